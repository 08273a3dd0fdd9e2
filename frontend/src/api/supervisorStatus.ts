// How the supervisor's live events change what a page knows of the components. The screens and the
// stream's cached `status` both merge through these, so that a tab that joins late is handed the
// very record that the tabs before it show.
import type {
  AvailableVersionInfo,
  ComponentStatus,
  DownloadProgress,
  StateChangeEvent,
  StatusSnapshot,
} from './records';

/**
 * A component after a change of its state. The daemon leaves out a PID or a start time that is
 * empty, so only a process that still lives keeps the ones it had.
 */
export function applyStateChange(
  component: ComponentStatus,
  change: StateChangeEvent,
): ComponentStatus {
  const { to_state: state = component.state, activity, retry_pending, next_retry_at } = change;
  const alive = state === 'running' || state === 'starting' ? component : undefined;
  return {
    ...component,
    state,
    activity,
    retry_pending,
    next_retry_at,
    pid: change.pid ?? alive?.pid,
    started_at: change.started_at ?? alive?.started_at,
  };
}

/** Only a download under way is shown; one that has ended leaves no bar at 100 %. */
export const isUnderWay = ({ status }: DownloadProgress) =>
  status === 'downloading' || status === 'extracting';

/** The list of downloads with `name`'s entry replaced by `download`, or removed without one. */
export function withDownload(
  downloads: DownloadProgress[],
  name: string,
  download?: DownloadProgress,
): DownloadProgress[] {
  return [
    ...downloads.filter(({ component_name }) => component_name !== name),
    ...(download ? [download] : []),
  ];
}

/** A version that can be installed now, or none. */
export const installable = (version?: AvailableVersionInfo | null) =>
  version?.ready && version.docker_digest ? version : undefined;

/** The `status` snapshot after a live event; events that do not touch it leave it as it is. */
export function mergeIntoStatus(
  snapshot: StatusSnapshot,
  name: string,
  payload: unknown,
): StatusSnapshot {
  switch (name) {
    case 'stateChange': {
      const change = payload as StateChangeEvent;
      if (!snapshot.components) return snapshot;
      const components = snapshot.components.map((component) =>
        component.name === change.component_name ? applyStateChange(component, change) : component,
      );
      return { ...snapshot, components };
    }
    case 'downloadProgress': {
      const download = payload as DownloadProgress;
      const shown = isUnderWay(download) ? download : undefined;
      const downloads = withDownload(snapshot.downloads ?? [], download.component_name, shown);
      return { ...snapshot, downloads };
    }
    case 'versionAvailable': {
      const version = payload as AvailableVersionInfo;
      const downloads = installable(version)
        ? withDownload(snapshot.downloads ?? [], version.component_name)
        : snapshot.downloads;
      return { ...snapshot, downloads, available_version: version };
    }
  }
  return snapshot;
}
