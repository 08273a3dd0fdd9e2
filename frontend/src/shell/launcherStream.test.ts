import { expect, test, vi } from 'vitest';
import {
  advance,
  FakeEventSource,
  lastStream,
  muteErrors,
  refusal,
  serve,
  shareWorker,
} from '@/testing/daemon';
import { LauncherStream } from './launcherStream';
import {
  BEAT_MS,
  StreamHub,
  TAB_SILENCE_MS,
  type TabMessage,
  WORKER_SILENCE_MS,
} from './streamFeed';

function connect() {
  vi.useFakeTimers();
  const stream = new LauncherStream();
  const disconnected = vi.fn();
  const recovered = vi.fn();
  stream.connect(disconnected, recovered);
  return { stream, source: lastStream(), disconnected, recovered };
}

test('a late subscriber gets the snapshot with the changes since, unless it has left', async () => {
  const { stream, source } = connect();
  source.send(
    { components: [{ name: 'ovix', state: 'starting', activity: 'Warming up', pid: 7 }] },
    'status',
  );
  source.send({ component_name: 'ovix', to_state: 'running' }, 'stateChange');
  source.send({ component_name: 'unknown', to_state: 'failed' }, 'stateChange');
  const [stayed, left] = [vi.fn(), vi.fn()];
  stream.subscribe('status', stayed);
  stream.subscribe('status', left)();
  await advance();
  expect(stayed.mock.calls).toEqual([
    [{ components: [{ name: 'ovix', state: 'running', pid: 7 }] }],
  ]);
  expect(left).not.toHaveBeenCalled();
});

test('only a second open is a reconnect, and a listener that throws stops no other', () => {
  muteErrors();
  const { stream, source } = connect();
  const listener = vi.fn();
  stream.onReconnect(() => {
    throw new Error('broken');
  });
  stream.onReconnect(listener);
  source.onopen!();
  source.onopen!();
  expect(listener).toHaveBeenCalledOnce();
});

test('a restart starts one recovery poll, which waits for a good status', async () => {
  const { source, disconnected, recovered } = connect();
  const calls = serve({ 'GET status': refusal(502) });
  source.onerror!();
  expect(disconnected).not.toHaveBeenCalled();

  source.send({}, 'restarting');
  expect(source.readyState).toBe(FakeEventSource.CLOSED);
  source.onerror!();
  await advance(4000);
  expect(calls('GET status')).toHaveLength(2);
  expect(recovered).not.toHaveBeenCalled();

  serve({ 'GET status': {} });
  await advance(2000);
  expect(recovered).toHaveBeenCalledOnce();
});

function openTab() {
  const stream = new LauncherStream();
  const tab = {
    stream,
    disconnected: vi.fn(),
    recovered: vi.fn(),
    resumed: vi.fn(),
    reconnected: vi.fn(),
    heard: vi.fn(),
    close: () => {},
  };
  tab.close = stream.connect(tab.disconnected, tab.recovered, tab.resumed);
  stream.onReconnect(tab.reconnected);
  for (const name of ['semanticEvent', 'restarting'] as const)
    stream.subscribe(name, (payload) => tab.heard(name, payload));
  return tab;
}

/** Tabs that share one worker, and the stream it has opened for them. */
async function sharedTabs(count: number) {
  vi.useFakeTimers();
  shareWorker();
  const tabs = Array.from({ length: count }, () => openTab());
  await advance();
  const source = lastStream();
  source.onopen!();
  return { tabs, source };
}

test('the tabs of one browser share one stream, which outlives the tab that opened it', async () => {
  const { tabs, source } = await sharedTabs(1);
  const first = tabs[0]!;
  source.send({ components: [{ name: 'ovix', state: 'starting' }] }, 'status');
  source.send({ component_name: 'ovix', to_state: 'running', pid: 9 }, 'stateChange');
  source.send({ message: 'one' }, 'semanticEvent');
  await advance();
  expect(first.heard.mock.calls).toEqual([['semanticEvent', { message: 'one' }]]);

  // A tab that comes later hears the open as its first and gets the status as it is now.
  const second = openTab();
  const snapshot = vi.fn();
  second.stream.subscribe('status', snapshot);
  await advance();
  expect(FakeEventSource.opened).toHaveLength(1);
  expect(snapshot.mock.calls).toEqual([
    [{ components: [{ name: 'ovix', state: 'running', pid: 9 }] }],
  ]);

  first.close();
  source.send({ message: 'two' }, 'semanticEvent');
  source.onopen!();
  await advance();
  expect(first.heard).toHaveBeenCalledOnce();
  expect(second.heard.mock.calls).toEqual([['semanticEvent', { message: 'two' }]]);
  expect([first.reconnected, second.reconnected].map((it) => it.mock.calls.length)).toEqual([0, 1]);
  expect(source.readyState).not.toBe(FakeEventSource.CLOSED);

  second.close();
  await advance();
  expect(source.readyState).toBe(FakeEventSource.CLOSED);
});

test('a restart reaches every tab, each waits for the daemon, and the next tab opens anew', async () => {
  const { tabs, source } = await sharedTabs(2);
  source.send({ components: [] }, 'status');
  serve({ 'GET status': refusal(502) });
  source.send({}, 'restarting');
  await advance();
  expect(source.readyState).toBe(FakeEventSource.CLOSED);
  for (const tab of tabs) {
    expect(tab.heard.mock.calls).toEqual([['restarting', {}]]);
    expect(tab.disconnected).toHaveBeenCalledOnce();
  }

  await advance(2000);
  serve({ 'GET status': {} });
  await advance(2000);
  for (const tab of tabs) expect(tab.recovered).toHaveBeenCalledOnce();
  // What the daemon that went away said is no news for a tab of the one that came back.
  const snapshot = vi.fn();
  openTab().stream.subscribe('status', snapshot);
  await advance();
  expect(FakeEventSource.opened).toHaveLength(2);
  expect(snapshot).not.toHaveBeenCalled();
});

test('a tab alone lets the stream go while it is frozen, and hears a reconnect on resuming', async () => {
  const { tabs, source: frozen } = await sharedTabs(1);
  const tab = tabs[0]!;
  document.dispatchEvent(new Event('freeze'));
  await advance();
  expect(frozen.readyState).toBe(FakeEventSource.CLOSED);

  document.dispatchEvent(new Event('resume'));
  await advance();
  const resumed = lastStream();
  expect(resumed).not.toBe(frozen);
  resumed.onopen!();
  resumed.send({ message: 'back' }, 'semanticEvent');
  await advance();
  expect(tab.reconnected).toHaveBeenCalledOnce();
  expect(tab.heard.mock.calls).toEqual([['semanticEvent', { message: 'back' }]]);
  expect(tab.disconnected).not.toHaveBeenCalled();
});

test('tabs whose worker ends follow on with a new one, and take in what they missed', async () => {
  vi.useFakeTimers();
  const workers = shareWorker();
  const tabs = [openTab(), openTab()];
  await advance();
  const first = lastStream();
  first.onopen!();
  first.send({ components: [{ name: 'ovix', state: 'running', pid: 100 }] }, 'status');
  const statuses = tabs.map((tab) => {
    const status = vi.fn();
    tab.stream.subscribe('status', status);
    return status;
  });
  await advance();

  workers.end();
  await advance(WORKER_SILENCE_MS + BEAT_MS);
  for (const tab of tabs) expect(tab.disconnected).toHaveBeenCalledOnce();
  // Both tabs have joined the one new worker, and it has opened one stream for them.
  expect(FakeEventSource.opened).toHaveLength(2);
  const second = lastStream();
  second.onopen!();
  second.send({ components: [{ name: 'ovix', state: 'stopped' }] }, 'status');
  second.send({ message: 'after' }, 'semanticEvent');
  await advance();
  for (const [index, tab] of tabs.entries()) {
    expect(tab.resumed).toHaveBeenCalledOnce();
    expect(tab.reconnected).toHaveBeenCalledOnce();
    expect(statuses[index]!.mock.lastCall).toEqual([
      { components: [{ name: 'ovix', state: 'stopped' }] },
    ]);
    expect(tab.heard.mock.calls).toEqual([['semanticEvent', { message: 'after' }]]);
    expect(tab.recovered).not.toHaveBeenCalled();
  }
});

test('a tab that stops answering is told nothing more, and the stream goes with the last', async () => {
  vi.useFakeTimers();
  const hub = new StreamHub();
  const posted: string[] = [];
  const hung = {
    postMessage: ({ type }: { type: string }) => posted.push(type),
    onmessage: null as ((event: MessageEvent<TabMessage>) => void) | null,
  };
  hub.connect(hung);
  hung.onmessage!({
    data: { type: 'hello', url: 'http://console/api/stream' },
  } as MessageEvent<TabMessage>);
  const source = lastStream();
  source.onopen!();
  await advance(TAB_SILENCE_MS + BEAT_MS);
  expect(posted.at(-1)).toBe('dropped');
  expect(source.readyState).toBe(FakeEventSource.CLOSED);
  const told = posted.length;
  source.send({ message: 'late' }, 'semanticEvent');
  await advance(TAB_SILENCE_MS);
  expect(posted.length).toBe(told);

  // Should it come back after all, it joins again as after a lost connection.
  hung.onmessage!({
    data: { type: 'hello', url: 'http://console/api/stream' },
  } as MessageEvent<TabMessage>);
  expect(lastStream()).not.toBe(source);
});

type Workers = ReturnType<typeof shareWorker>;
test.each([
  ['the worker cannot start', new StreamHub(), (workers: Workers) => workers[0]!.onerror!()],
  ['the worker has no event streams', new StreamHub(false), () => {}],
  [
    'the worker never answers',
    { connect() {} } as unknown as StreamHub,
    () => advance(WORKER_SILENCE_MS + BEAT_MS),
  ],
])('a tab keeps a stream of its own when %s', async (_, hub, fail) => {
  vi.useFakeTimers();
  const workers = shareWorker(hub);
  const tab = openTab();
  await fail(workers);
  await advance();
  const open = FakeEventSource.opened.filter((it) => it.readyState !== FakeEventSource.CLOSED);
  expect(open).toHaveLength(1);
  open[0]!.send({ message: 'mine' }, 'semanticEvent');
  expect(tab.heard.mock.calls).toEqual([['semanticEvent', { message: 'mine' }]]);
});
