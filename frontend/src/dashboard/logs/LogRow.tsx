import { keyframes, styled, Tooltip } from '@mui/material';
import { memo } from 'react';
import { fonts } from '@/ui/theme';
import { componentColor, levelColor } from './filters';
import { type LogLine, shortTimestamp } from './lines';
import { highlightText, plainText, renderAnsi } from './text';

/** Rows have one fixed height, so positions follow from indices and nothing is measured. */
export const ROW_HEIGHT = 20;
export const COLUMNS = { timestamp: 185, component: 115, level: 85, pid: 60 };

const flash = keyframes({ from: { background: 'rgba(16, 185, 129, 0.4)' } });

const Line = styled('div')({
  position: 'absolute',
  insetInline: 0,
  display: 'grid',
  gridTemplateColumns: `${Object.values(COLUMNS).join('px ')}px minmax(0, 1fr)`,
  borderLeft: '4px solid',
  font: `12px/${ROW_HEIGHT}px ${fonts.log}`,
  color: '#666',
  '& > *': {
    paddingLeft: 8,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'pre',
    height: ROW_HEIGHT,
  },
  '&:hover': { background: 'rgba(0, 0, 0, 0.04)' },
  '&[aria-current]': { background: 'rgba(0, 126, 127, 0.12)', animation: `${flash} 1s ease-out` },
});

const TOOLTIP_SLOTS = {
  tooltip: { sx: { maxWidth: 600, whiteSpace: 'pre-wrap', fontFamily: fonts.log } },
};

interface Props {
  line: LogLine;
  index: number;
  needle?: string;
  highlighted: boolean;
}

export const LogRow = memo(function LogRow({ line, index, needle, highlighted }: Props) {
  const { timestamp, component, pid = 0, text } = line;
  const level = line.level || 'INFO';
  const color = componentColor(component);
  return (
    <Line
      role="row"
      aria-rowindex={index + 1}
      aria-current={highlighted || undefined}
      style={{ top: index * ROW_HEIGHT, borderColor: color }}
    >
      <div role="cell" style={{ userSelect: 'none', fontVariantNumeric: 'tabular-nums' }}>
        {shortTimestamp(timestamp)}
      </div>
      <div role="cell" style={{ color, fontWeight: 700 }}>
        {component}
      </div>
      <div
        role="cell"
        style={{
          color: levelColor(level),
          fontWeight: level === 'ERROR' || level === 'WARN' ? 700 : 400,
        }}
      >
        {level}
      </div>
      <div role="cell" style={{ textAlign: 'right', paddingLeft: 0 }}>
        {pid > 0 ? pid : '-'}
      </div>
      <Tooltip
        title={plainText(text)}
        describeChild
        disableInteractive
        enterDelay={500}
        enterNextDelay={200}
        placement="bottom-start"
        slotProps={TOOLTIP_SLOTS}
      >
        <div role="cell" style={{ paddingLeft: 16 }}>
          {needle ? highlightText(text, needle) : renderAnsi(text)}
        </div>
      </Tooltip>
    </Line>
  );
});
