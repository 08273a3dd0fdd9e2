import { renderHook } from '@testing-library/react';
import { expect, onTestFinished, test, vi } from 'vitest';
import { useSupervisor } from '@/dashboard/components/useSupervisor';
import { LauncherStream } from '@/shell/launcherStream';
import { LauncherStreamProvider } from '@/shell/LauncherStreamContext';
import { advance, lastStream, serve } from '@/testing/daemon';
import type { ComponentStatus, DownloadProgress, StatusSnapshot } from './records';

const OVIX: ComponentStatus = {
  name: 'ovix',
  type: 'main',
  state: 'running',
  activity: 'Serving',
  pid: 100,
  started_at: '2030-03-05T02:35:00Z',
};
const DOWNLOAD: DownloadProgress = {
  component_name: 'ovix',
  version: '1.1.0',
  progress: 40,
  bytes_total: 10,
  bytes_done: 4,
  status: 'downloading',
};
const READY = { component_name: 'ovix', docker_digest: 'sha256:1', semver: '1.1.0', ready: true };
const RETRY_AT = '2030-03-05T02:36:00Z';
/** What a process that has ended leaves of its facts. */
const GONE = { pid: undefined, started_at: undefined, activity: undefined };
const change = (to_state: string, more = {}) => ({ component_name: 'ovix', to_state, ...more });

test.each<[string, [string, object][], Partial<ComponentStatus>, DownloadProgress[]]>([
  [
    'a stop',
    [
      ['stateChange', change('stopping')],
      ['stateChange', change('stopped')],
    ],
    { ...GONE, state: 'stopped' },
    [DOWNLOAD],
  ],
  [
    'a crash with a retry',
    [['stateChange', change('failed', { retry_pending: true, next_retry_at: RETRY_AT })]],
    { ...GONE, state: 'failed', retry_pending: true, next_retry_at: RETRY_AT },
    [DOWNLOAD],
  ],
  [
    'a retry that starts it again',
    [
      ['stateChange', change('failed', { retry_pending: true, next_retry_at: RETRY_AT })],
      ['stateChange', change('starting', { pid: 101 })],
    ],
    { ...GONE, state: 'starting', pid: 101, retry_pending: undefined, next_retry_at: undefined },
    [DOWNLOAD],
  ],
  [
    'a finished download and its version',
    [
      ['downloadProgress', { ...DOWNLOAD, progress: 100, status: 'extracting' }],
      ['downloadProgress', { ...DOWNLOAD, progress: 100, status: 'complete' }],
      ['versionAvailable', READY],
    ],
    { state: 'running', pid: 100 },
    [],
  ],
])(
  'after %s a tab that comes later is handed what an open page shows',
  async (_, events, component, downloads) => {
    vi.useFakeTimers();
    // The page's own request finds the supervisor warming up, and waits for the stream.
    serve({ 'GET components/status': { components: [] } });
    const page = renderHook(useSupervisor, { wrapper: LauncherStreamProvider });
    await advance();
    const stream = lastStream();
    stream.onopen!();
    stream.send({ components: [OVIX], downloads: [DOWNLOAD], available_version: null }, 'status');
    for (const [name, payload] of events) stream.send(payload, name);
    await advance(events.length * 500);

    const late = new LauncherStream();
    onTestFinished(late.connect(vi.fn(), vi.fn()));
    const handed = vi.fn<(snapshot: StatusSnapshot) => void>();
    late.subscribe('status', handed);
    await advance();
    const [snapshot] = handed.mock.lastCall!;
    const shown = page.result.current;
    expect(snapshot.components).toEqual([{ ...OVIX, ...component }]);
    expect(snapshot.components).toEqual(shown.components);
    expect(snapshot.downloads).toEqual(downloads);
    expect(snapshot.downloads).toEqual(shown.downloads);
  },
);
