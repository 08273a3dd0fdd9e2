// What a component's record means for the screen.
import type { ComponentStatus, DownloadProgress } from '@/api/records';
import {
  BuildIcon,
  CheckCircleIcon,
  ErrorIcon,
  HourglassEmptyIcon,
  PlayArrowIcon,
  RefreshIcon,
  StopIcon,
} from '@/ui/icons';
import { colors } from '@/ui/theme';

interface StateStyle {
  label: string;
  color: string;
  Icon: typeof StopIcon;
}

// prettier-ignore
const STATE_STYLES: Record<string, StateStyle> = {
  not_installed:    { label: 'Not Installed', color: colors.grey,      Icon: StopIcon },
  installing:       { label: 'Installing',    color: colors.amber,     Icon: BuildIcon },
  installed:        { label: 'Installed',     color: colors.teal,      Icon: CheckCircleIcon },
  starting:         { label: 'Starting',      color: colors.amber,     Icon: PlayArrowIcon },
  running:          { label: 'Running',       color: colors.teal,      Icon: CheckCircleIcon },
  stopping:         { label: 'Stopping',      color: colors.amber,     Icon: StopIcon },
  stopped:          { label: 'Stopped',       color: colors.grey,      Icon: StopIcon },
  failed:           { label: 'Failed',        color: colors.red,       Icon: ErrorIcon },
  upgrading:        { label: 'Upgrading',     color: colors.tealLight, Icon: RefreshIcon },
  waiting_for_info: { label: 'Waiting',       color: colors.amber,     Icon: HourglassEmptyIcon },
  restarting:       { label: 'Restarting',    color: colors.amber,     Icon: RefreshIcon },
};

export const styleOf = (state: string): StateStyle =>
  STATE_STYLES[state] ?? { label: state, color: colors.grey, Icon: StopIcon };

/** A state colour at a tenth of its strength, for backgrounds. */
export const tint = (color: string) => `${color}1a`;

const CHANGING = ['installing', 'starting', 'stopping', 'restarting', 'upgrading'];
const BEFORE_RUNNING = ['not_installed', 'installing', 'upgrading', 'stopping', 'starting'];

export const isSubcomponent = ({ type }: ComponentStatus) => type === 'subcomponent';
export const isTransitional = ({ state }: ComponentStatus) =>
  CHANGING.includes(state) || state === 'waiting_for_info';
export const acceptsRestart = ({ state }: ComponentStatus) =>
  !CHANGING.includes(state) && state !== 'not_installed';
export const retryPending = (component: ComponentStatus) =>
  component.state === 'failed' && !!component.retry_pending;

/** An upgrade is downloaded while the component still runs, so that state can be busy too. */
export const mayBeWorking = ({ state }: ComponentStatus) =>
  BEFORE_RUNNING.includes(state) || state === 'running';

/** An on-demand component idles in "installed" between runs; to the operator it is stopped. */
export const shownState = ({ state, on_demand }: ComponentStatus) =>
  on_demand && state === 'installed' ? 'stopped' : state;

/** Which of the pipeline's boxes is the current one, if any. */
export function pipelineStage(component: ComponentStatus): string {
  const nearest: Record<string, string> = {
    installed: 'starting',
    waiting_for_info: 'starting',
    restarting: 'stopping',
  };
  const state = shownState(component);
  if (state === 'not_installed' && !isSubcomponent(component)) return 'installing';
  return nearest[state] ?? state;
}

export function activityText(
  component: ComponentStatus,
  download: DownloadProgress | undefined,
  now: number,
): string | undefined {
  if (retryPending(component) && component.next_retry_at) {
    const seconds = Math.ceil((Date.parse(component.next_retry_at) - now) / 1000);
    return seconds > 0 ? `Retrying in ${seconds}s...` : 'Retrying...';
  }
  const extracting = download?.status === 'extracting' && BEFORE_RUNNING.includes(component.state);
  return (extracting && download.activity) || component.activity;
}

/** The components named in `order` first, then the rest as they come. */
export function inOrder(components: ComponentStatus[], order: string[]): ComponentStatus[] {
  const rank = ({ name }: ComponentStatus) =>
    order.includes(name) ? order.indexOf(name) : order.length;
  return components.toSorted((a, b) => rank(a) - rank(b));
}

/** The top of a small chart's axis: a round number with some room above `peak`. */
export function axisMaximum(peak: number): number {
  const wanted = peak * 1.1;
  return (
    [1, 2, 5, 10, 20, 50, 100, 200, 500].find((step) => step >= wanted) ??
    Math.ceil(wanted / 100) * 100
  );
}
