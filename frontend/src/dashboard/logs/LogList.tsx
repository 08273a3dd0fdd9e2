import { Box } from '@mui/material';
import { useVirtualizer } from '@tanstack/react-virtual';
import { type KeyboardEvent, useLayoutEffect, useRef, useState } from 'react';
import { useTimeout } from '@/lib/hooks';
import { VerticalAlignBottomIcon, VerticalAlignTopIcon } from '@/ui/icons';
import { Centered, IconAction, Spinner } from '@/ui/widgets';
import { isSameLine, type LogLine } from './lines';
import { LogRow, ROW_HEIGHT } from './LogRow';
import type { LogLines, Scroll } from './useLogLines';

const LOAD_MARGIN_PX = 100;
const HOLD_MS = 500;
const OPENING_FRAMES = 120;

const corner = { position: 'absolute', right: 24 };
const floating = {
  bgcolor: '#fff',
  boxShadow: 2,
  '&:hover, &.Mui-disabled': { bgcolor: 'grey.100' },
};

interface Props {
  log: LogLines;
  emptyText: string;
  needle?: string;
  highlighted?: LogLine;
  following: boolean;
  onFollow(following: boolean): void;
}

function offsetOf(scroll: Scroll, viewport: HTMLElement, lines: LogLine[]): number {
  switch (scroll.to) {
    case 'top':
      return 0;
    case 'bottom':
      return viewport.scrollHeight;
    case 'opening':
      // Not quite at the top, so that the scroll bar shows that there is more above.
      return viewport.scrollHeight / 10;
    case 'same-lines':
      return viewport.scrollTop + scroll.added * ROW_HEIGHT;
    case 'line': {
      const index = lines.findIndex((line) => isSameLine(line, scroll.line));
      return index < 0
        ? viewport.scrollTop
        : (index + 0.5) * ROW_HEIGHT - viewport.clientHeight / 2;
    }
  }
}

export function LogList({ log, emptyText, needle, highlighted, following, onFollow }: Props) {
  const { lines, scroll } = log;
  const viewport = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => viewport.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
  });

  const move = (target: Scroll) =>
    (viewport.current!.scrollTop = offsetOf(target, viewport.current!, lines));
  useLayoutEffect(() => {
    if (!scroll) return;
    const target: Scroll = following && scroll.to === 'opening' ? { to: 'bottom' } : scroll;
    if (target.to !== 'opening') return void move(target);
    // A list that has not been laid out yet has no height to scroll in: try again on later frames.
    let frames = 0;
    let frame = 0;
    const attempt = () => {
      if (viewport.current!.clientHeight > 0 || ++frames > OPENING_FRAMES) move(target);
      else frame = requestAnimationFrame(attempt);
    };
    attempt();
    return () => cancelAnimationFrame(frame);
  }, [scroll]);
  useLayoutEffect(() => {
    if (following) move({ to: 'bottom' });
  }, [following]);

  function showOldest() {
    onFollow(false);
    void log.loadAll();
  }

  const topTitle = log.hasMore ? 'Load all & scroll to top' : 'Scroll to top';
  return (
    <Box sx={{ position: 'relative', flex: 1, minHeight: 0 }}>
      <Box
        ref={viewport}
        tabIndex={0}
        onScroll={(event) =>
          event.currentTarget.scrollTop < LOAD_MARGIN_PX && void log.loadEarlier()
        }
        sx={{ height: '100%', overflowY: 'auto', overflowAnchor: 'none', outlineOffset: -2 }}
      >
        {lines.length === 0 && (
          <Centered>{log.loading ? <Spinner size={28} /> : emptyText}</Centered>
        )}
        <div
          role="table"
          aria-label="Log lines"
          aria-rowcount={lines.length}
          style={{ position: 'relative', height: lines.length * ROW_HEIGHT }}
        >
          {virtualizer.getVirtualItems().map(({ index }) => (
            <LogRow
              key={index}
              index={index}
              line={lines[index]!}
              needle={needle}
              highlighted={!!highlighted && isSameLine(lines[index]!, highlighted)}
            />
          ))}
        </div>
      </Box>
      <Box sx={{ ...corner, top: 12 }}>
        <IconAction
          title={log.loadingEarlier ? 'Loading earlier logs...' : topTitle}
          disabled={lines.length === 0 || log.loadingEarlier}
          onClick={showOldest}
          sx={floating}
        >
          {log.loadingEarlier ? <Spinner size={20} /> : <VerticalAlignTopIcon fontSize="small" />}
        </IconAction>
      </Box>
      <Box sx={{ ...corner, bottom: 12 }}>
        <FollowButton
          disabled={lines.length === 0}
          following={following}
          onFollow={onFollow}
          onTap={() => move({ to: 'bottom' })}
        />
      </Box>
    </Box>
  );
}

/** A tap scrolls to the end or stops following; holding it, by pointer or space bar, follows. */
function FollowButton({
  disabled,
  following,
  onFollow,
  onTap,
}: Pick<Props, 'following' | 'onFollow'> & { disabled: boolean; onTap(): void }) {
  const [holding, setHolding] = useState(false);
  const holdFired = useRef(false);
  useTimeout(holding ? 'hold' : null, HOLD_MS, () => {
    holdFired.current = true;
    onFollow(true);
  });

  function press() {
    holdFired.current = false;
    setHolding(!following);
  }

  function click() {
    if (holdFired.current) return;
    if (following) onFollow(false);
    else onTap();
  }

  const release = () => setHolding(false);
  return (
    <IconAction
      title={following ? 'Following new logs (click to stop)' : 'Scroll to bottom (hold to follow)'}
      disabled={disabled}
      onPointerDown={press}
      onPointerUp={release}
      onPointerLeave={release}
      onKeyDown={(event: KeyboardEvent) =>
        !event.repeat && (event.key === ' ' || event.key === 'Enter') && press()
      }
      onKeyUp={release}
      onBlur={release}
      onClick={click}
      sx={[floating, following && { color: '#10B981', '&, &:hover': { bgcolor: '#d1fae5' } }]}
    >
      <VerticalAlignBottomIcon fontSize="small" />
    </IconAction>
  );
}
