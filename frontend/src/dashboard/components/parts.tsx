// The pieces that a main component's card and a sub-component's row have in common.
import { Box, Button } from '@mui/material';
import type { ComponentStatus, DownloadProgress } from '@/api/records';
import { bytesAsMB, formatUptime } from '@/lib/format';
import { useNow } from '@/lib/hooks';
import { ExpandMoreIcon, PlayArrowIcon, RefreshIcon, StopIcon } from '@/ui/icons';
import { IconAction, ProgressBar, Row, Spacer } from '@/ui/widgets';
import {
  acceptsRestart,
  activityText,
  isSubcomponent,
  mayBeWorking,
  retryPending,
} from './componentsShared';
import type { ActionKind } from './useActions';

export interface ComponentView {
  component: ComponentStatus;
  download?: DownloadProgress;
  expanded: boolean;
  onToggle(): void;
  restarting: boolean;
  stopping: boolean;
  onAction(kind: ActionKind): void;
}

interface OfferedAction {
  kind: ActionKind;
  label: string;
  /** Replaces the label while the action is under way. */
  busyLabel: string | false;
  Icon: typeof StopIcon;
  disabled: boolean;
}

export function offeredActions({
  component,
  restarting,
  stopping,
}: ComponentView): OfferedAction[] {
  const { state } = component;
  const retrying = retryPending(component);
  const marked = restarting || stopping;
  const down =
    state === 'failed' ||
    state === 'stopped' ||
    (state === 'installed' && isSubcomponent(component));

  const stop: OfferedAction = {
    kind: 'stop',
    label: retrying ? 'Stop retrying' : 'Stop',
    busyLabel: stopping && 'Stopping...',
    Icon: StopIcon,
    disabled: marked,
  };
  const wording = down
    ? {
        label: retrying ? 'Start now' : 'Start',
        busyLabel: restarting && 'Starting...',
        Icon: PlayArrowIcon,
      }
    : { label: 'Restart', busyLabel: restarting && 'Restarting...', Icon: RefreshIcon };
  const restart: OfferedAction = {
    kind: 'restart',
    ...wording,
    disabled: marked || !acceptsRestart(component),
  };
  return state === 'running' || retrying ? [stop, restart] : [restart];
}

/** The texts that change with the clock, and the download worth showing. */
export function useProgress({ component, download }: ComponentView) {
  const now = useNow(!!component.started_at || retryPending(component));
  return {
    uptime: formatUptime(component.started_at, now, 'hours') ?? '–',
    activity: activityText(component, download, now),
    download: download?.status === 'downloading' && mayBeWorking(component) ? download : undefined,
  };
}

export function DownloadBar({ download, height }: { download: DownloadProgress; height: number }) {
  return (
    <Box sx={{ flex: 1, maxWidth: 260, fontSize: 11, color: 'text.secondary' }}>
      <Row sx={{ justifyContent: 'space-between', mb: 0.25, whiteSpace: 'nowrap' }}>
        <span>{`v${download.version} • ${bytesAsMB(download.bytes_done)} / ${bytesAsMB(download.bytes_total)} MB`}</span>
        <span>{download.progress}%</span>
      </Row>
      <ProgressBar
        label={`Downloading ${download.component_name}`}
        value={download.progress}
        height={height}
      />
    </Box>
  );
}

export function ExpandToggle({ view: { component, expanded, onToggle } }: { view: ComponentView }) {
  return (
    <IconAction
      title={`${expanded ? 'Collapse' : 'Expand'} ${component.name}`}
      aria-expanded={expanded}
      onClick={onToggle}
    >
      <ExpandMoreIcon
        fontSize="small"
        sx={{ transition: 'transform 0.2s', transform: expanded ? 'rotate(180deg)' : 'none' }}
      />
    </IconAction>
  );
}

export function InfoRow({ view, uptime }: { view: ComponentView; uptime: string }) {
  const facts = {
    'Version:': view.component.version || '--',
    'PID:': view.component.pid || '–',
    'Uptime:': uptime,
  };
  return (
    <Row sx={{ flexWrap: 'wrap', fontSize: 13 }}>
      {Object.entries(facts).map(([label, value]) => (
        <Box key={label} sx={{ mr: 1.5, color: 'text.secondary' }}>
          {label}{' '}
          <Box
            component="span"
            sx={{ color: 'text.primary', fontWeight: 600, fontVariantNumeric: 'tabular-nums' }}
          >
            {value}
          </Box>
        </Box>
      ))}
      <Spacer />
      {offeredActions(view).map(({ kind, label, busyLabel, Icon, disabled }) => (
        <Button
          key={kind}
          size="small"
          variant="outlined"
          color={kind === 'stop' ? 'error' : 'primary'}
          startIcon={<Icon />}
          disabled={disabled}
          onClick={() => view.onAction(kind)}
        >
          {busyLabel || label}
        </Button>
      ))}
    </Row>
  );
}
