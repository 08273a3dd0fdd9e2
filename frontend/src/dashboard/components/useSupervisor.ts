import { useEffect, useState } from 'react';
import { get, logFailure } from '@/api/http';
import type {
  AvailableVersionInfo,
  ComponentStatus,
  DownloadProgress,
  SemanticEvent,
  StatusSnapshot,
} from '@/api/records';
import { useWhenPainted } from '@/lib/hooks';
import { Pacer } from '@/lib/pacer';
import { useLauncherEvent, useLauncherReconnect } from '@/shell/LauncherStreamContext';
import { applyStateChange, installable, isUnderWay, withDownload } from '@/api/supervisorStatus';

const MIN_STATE_DISPLAY_TIME = 500;
const MAX_EVENTS = 50;

/** The supervisor's components, from a baseline and the stream. `components` is unset until then. */
export function useSupervisor() {
  const [components, setComponents] = useState<ComponentStatus[]>();
  const [downloads, setDownloads] = useState<DownloadProgress[]>([]);
  const [available, setAvailable] = useState<AvailableVersionInfo>();
  // Each component's changes, paced by the state that they lead to, from when the page shows it.
  const [pacers] = useState(() => new Map<string, Pacer<string>>());
  const whenPainted = useWhenPainted();
  // Counts what the stream has told; a baseline asked for before the latest of it is older.
  const [told] = useState(() => ({ count: 0 }));

  function pacerOf(name: string) {
    const pacer = pacers.get(name) ?? new Pacer<string>(MIN_STATE_DISPLAY_TIME, whenPainted);
    pacers.set(name, pacer);
    return pacer;
  }

  function takeSnapshot(snapshot: StatusSnapshot) {
    // Changes still waiting their turn are older than the snapshot.
    pacers.forEach((pacer) => pacer.clear());
    for (const { name, state } of snapshot.components ?? []) pacerOf(name).clear(state);
    setComponents(snapshot.components ?? []);
    setDownloads(snapshot.downloads ?? []);
  }

  async function fetchBaseline() {
    const asked = told.count;
    const snapshot = await get<StatusSnapshot>('components/status').catch(
      logFailure('Failed to fetch component status:'),
    );
    // An empty list means that the supervisor is still warming up; the stream will tell. A reply
    // that the stream has overtaken would undo the changes it told since.
    if (!snapshot?.components?.length || told.count !== asked) return;
    takeSnapshot(snapshot);
    setAvailable(installable(snapshot.available_version));
  }

  const setDownload = (name: string, download?: DownloadProgress) =>
    setDownloads((all) => withDownload(all, name, download));

  useEffect(() => {
    void fetchBaseline();
    return () => pacers.forEach((pacer) => pacer.clear());
  }, []);
  useLauncherReconnect(fetchBaseline);

  useLauncherEvent('status', (snapshot) => {
    told.count += 1;
    takeSnapshot(snapshot);
    if (snapshot.available_version) setAvailable(installable(snapshot.available_version));
  });
  useLauncherEvent('stateChange', function queueStateUpdate(change) {
    told.count += 1;
    const name = change.component_name;
    const pacer = pacerOf(name);
    // A change into the state that is shown, or that waits last, is no step of its own: the
    // daemon tells a state's activity texts, even the first, apart from the change into it.
    pacer.push(
      () =>
        setComponents((all) =>
          all?.map((component) =>
            component.name === name ? applyStateChange(component, change) : component,
          ),
        ),
      change.to_state ?? pacer.latestKey,
    );
  });
  useLauncherEvent('downloadProgress', (download) => {
    setDownload(download.component_name, isUnderWay(download) ? download : undefined);
  });
  useLauncherEvent('versionAvailable', (version) => {
    setAvailable(installable(version));
    if (installable(version)) setDownload(version.component_name);
  });

  return { components, downloads, available };
}

/** The latest events, newest first. */
export function useEvents(): SemanticEvent[] {
  const [events, setEvents] = useState<SemanticEvent[]>([]);

  async function fetchEvents() {
    const reply = await get<{ events?: SemanticEvent[] | null }>('events', {
      query: { limit: MAX_EVENTS },
    }).catch(logFailure('Failed to fetch events:'));
    if (reply?.events) setEvents(reply.events);
  }

  useEffect(() => void fetchEvents(), []);
  useLauncherReconnect(fetchEvents);
  useLauncherEvent('semanticEvent', (event) =>
    setEvents((all) => [event, ...all].slice(0, MAX_EVENTS)),
  );
  return events;
}
