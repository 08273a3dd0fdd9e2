import { expect, test, vi } from 'vitest';
import {
  advance,
  browserTabs,
  FakeBroadcastChannel,
  FakeEventSource,
  lastStream,
  muteErrors,
  refusal,
  serve,
  unreachable,
} from '@/testing/daemon';
import { LauncherStream, UNREACHABLE_MS } from './launcherStream';
import { ANSWER_MS, BEAT_MS, LEADER_SILENCE_MS, POLL_MS } from './sharedFeed';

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

const live = () => FakeEventSource.opened.filter((it) => it.readyState !== FakeEventSource.CLOSED);

/** A tab of `browser`, with what its screens hear. */
function openTab(browser = browserTabs()) {
  const locks = browser.next();
  const before = FakeBroadcastChannel.all.length;
  const stream = new LauncherStream();
  // The page's own comings and goings reach this tab alone, as each tab has a window of its own.
  const page = new EventTarget();
  const tab = {
    stream,
    disconnected: vi.fn(),
    recovered: vi.fn(),
    unreachable: vi.fn(),
    reconnected: vi.fn(),
    heard: vi.fn(),
    close: () => {},
    channels: [] as FakeBroadcastChannel[],
    /** Ends the tab as a crash would: it says nothing more, and the browser takes its locks. */
    crash() {
      for (const channel of tab.channels) channel.close();
      locks.end();
    },
    /** The page starts to leave, as when it reloads or another page is opened in its place. */
    leave: () => page.dispatchEvent(Object.assign(new Event('pagehide'), { persisted: false })),
  };
  const add = window.addEventListener;
  window.addEventListener = function (type: string, ...rest: unknown[]) {
    const [target, adds] = ['pagehide', 'pageshow'].includes(type)
      ? [page, page.addEventListener]
      : [window, add];
    Reflect.apply(adds, target, [type, ...rest]);
  } as typeof add;
  try {
    tab.close = stream.connect(tab.disconnected, tab.recovered, tab.unreachable);
  } finally {
    window.addEventListener = add;
  }
  tab.channels = FakeBroadcastChannel.all.slice(before);
  stream.onReconnect(tab.reconnected);
  for (const name of ['semanticEvent', 'restarting'] as const)
    stream.subscribe(name, (payload) => tab.heard(name, payload));
  return tab;
}

/** Two tabs of one browser, the first leading, once the daemon has opened its stream. */
/** Two tabs of one browser, once the first leads a stream that has yet to open. */
async function twoTabs() {
  vi.useFakeTimers();
  const browser = browserTabs();
  const tabs = [openTab(browser), openTab(browser)] as const;
  await advance();
  return { browser, tabs, source: lastStream() };
}

async function twoTabsSharingAStream() {
  const shared = await twoTabs();
  shared.source.onopen!();
  return shared;
}

test('the tabs of a browser share the stream of the tab with the lock, and the next leads when it ends', async () => {
  const {
    browser,
    tabs: [first, second],
    source,
  } = await twoTabs();
  expect(live()).toHaveLength(1);
  source.onopen!();
  source.send({ components: [{ name: 'ovix', state: 'starting' }] }, 'status');
  source.send({ component_name: 'ovix', to_state: 'running', pid: 9 }, 'stateChange');
  source.send({ message: 'one' }, 'semanticEvent');
  await advance();
  for (const tab of [first, second])
    expect(tab.heard.mock.calls).toEqual([['semanticEvent', { message: 'one' }]]);

  // A tab that comes later hears the open as its first and gets the status as it is now.
  const late = openTab(browser);
  const snapshot = vi.fn();
  late.stream.subscribe('status', snapshot);
  await advance();
  expect(snapshot.mock.calls).toEqual([
    [{ components: [{ name: 'ovix', state: 'running', pid: 9 }] }],
  ]);

  first.crash();
  source.close();
  await advance();
  expect(live()).toHaveLength(1);
  const next = lastStream();
  next.onopen!();
  next.send({ message: 'two' }, 'semanticEvent');
  await advance(10 * BEAT_MS);
  for (const tab of [second, late]) {
    expect(tab.heard.mock.lastCall).toEqual(['semanticEvent', { message: 'two' }]);
    expect(tab.reconnected).toHaveBeenCalledOnce();
    expect(tab.disconnected).not.toHaveBeenCalled();
  }
  expect(live()).toEqual([next]);

  // The last tab closes the stream with it.
  second.close();
  await advance();
  late.close();
  await advance();
  expect(live()).toEqual([]);
});

test('a leader that stops answering is replaced, and closes its stream once it runs again', async () => {
  const {
    tabs: [paused, other],
    source: first,
  } = await twoTabsSharingAStream();
  // A leader that is only slow, or whose timers are throttled, still answers and keeps the lead.
  await advance(10 * LEADER_SILENCE_MS);
  expect(live()).toEqual([first]);

  for (const channel of paused.channels) channel.pause();
  await advance(LEADER_SILENCE_MS + 2 * BEAT_MS + ANSWER_MS);
  const next = lastStream();
  expect(next).not.toBe(first);
  next.onopen!();
  next.send({ message: 'while paused' }, 'semanticEvent');
  await advance();
  expect(other.heard.mock.calls).toEqual([['semanticEvent', { message: 'while paused' }]]);

  for (const channel of paused.channels) channel.resume();
  await advance(BEAT_MS);
  expect(live()).toEqual([next]);
  next.send({ message: 'after' }, 'semanticEvent');
  await advance();
  // What came while it was busy waited for it, as a browser keeps a busy page's messages.
  expect(paused.heard.mock.calls).toEqual([
    ['semanticEvent', { message: 'while paused' }],
    ['semanticEvent', { message: 'after' }],
  ]);
  expect(paused.reconnected).toHaveBeenCalledOnce();
});

test('a restart reaches every tab, each waits for the daemon, and none leads a stream meanwhile', async () => {
  const { tabs, source } = await twoTabsSharingAStream();
  serve({ 'GET status': refusal(502) });
  source.send({}, 'restarting');
  await advance(4000);
  expect(live()).toEqual([]);
  for (const tab of tabs) {
    expect(tab.heard.mock.calls).toEqual([['restarting', {}]]);
    expect(tab.disconnected).toHaveBeenCalledOnce();
  }
  serve({ 'GET status': {} });
  await advance(2000);
  for (const tab of tabs) expect(tab.recovered).toHaveBeenCalledOnce();
});

test('a tab of a browser with neither locks nor channels asks for the status instead', async () => {
  vi.useFakeTimers();
  Object.assign(navigator, { locks: undefined });
  vi.stubGlobal('BroadcastChannel', undefined);
  const calls = serve({
    'GET components/status': { components: [{ name: 'ovix' }] },
    'GET status': { instance: 'first' },
  });
  const stream = new LauncherStream();
  const [disconnected, recovered, snapshot] = [vi.fn(), vi.fn(), vi.fn()];
  stream.connect(disconnected, recovered);
  stream.subscribe('status', snapshot);
  await advance();
  expect(snapshot.mock.calls).toEqual([[{ components: [{ name: 'ovix' }] }]]);
  await advance(POLL_MS);
  expect(calls('GET components/status')).toHaveLength(2);
  expect(FakeEventSource.opened).toEqual([]);

  // A poll that fails is a blip; one answered by another daemon process is a restart.
  serve({ 'GET components/status': refusal(502), 'GET status': refusal(502) });
  await advance(POLL_MS);
  expect(disconnected).not.toHaveBeenCalled();
  serve({ 'GET components/status': { components: [] }, 'GET status': { instance: 'second' } });
  await advance(POLL_MS);
  expect(disconnected).toHaveBeenCalledOnce();
  await advance(2000);
  expect(recovered).toHaveBeenCalledOnce();
});

test('a leader whose stream is cut as its page leaves hands over, and no tab takes it for a restart', async () => {
  // Nor can the tabs ask the daemon: only the hand-over tells them why the stream broke.
  serve({ 'GET status': refusal(503) });
  const {
    tabs: [leaving, staying],
    source,
  } = await twoTabsSharingAStream();
  leaving.leave();
  // The browser ends what the page still holds open as the page goes.
  if (source.readyState !== FakeEventSource.CLOSED) {
    source.close();
    source.onerror!();
  }
  leaving.crash();
  // The next leader's stream is slow to open, as on a busy machine.
  await advance(UNREACHABLE_MS + BEAT_MS);
  const next = lastStream();
  expect(live()).toEqual([next]);
  next.onopen!();
  next.send({ message: 'after' }, 'semanticEvent');
  await advance(10 * BEAT_MS);
  expect(staying.heard.mock.lastCall).toEqual(['semanticEvent', { message: 'after' }]);
  expect(staying.reconnected).toHaveBeenCalledOnce();
  for (const tab of [leaving, staying]) {
    expect(tab.disconnected).not.toHaveBeenCalled();
    expect(tab.unreachable).not.toHaveBeenCalled();
  }
});

test('a follower that stood still while the leader told a change asks for what it missed', async () => {
  vi.useFakeTimers();
  const browser = browserTabs();
  const [, follower] = [openTab(browser), openTab(browser)];
  const shown = vi.fn();
  follower.stream.subscribe('status', shown);
  await advance();
  const source = lastStream();
  source.onopen!();
  source.send({ components: [{ name: 'ovix', state: 'running', pid: 9 }] }, 'status');
  await advance(BEAT_MS);

  // A page stopped in the debugger loses what its channels were sent meanwhile.
  for (const channel of follower.channels) channel.standStill();
  source.send({ component_name: 'ovix', to_state: 'stopping' }, 'stateChange');
  source.send({ component_name: 'ovix', to_state: 'stopped' }, 'stateChange');
  source.send({ message: 'stopped' }, 'semanticEvent');
  await advance(BEAT_MS / 2);
  for (const channel of follower.channels) channel.resume();
  await advance(BEAT_MS);
  expect(shown.mock.lastCall).toEqual([{ components: [{ name: 'ovix', state: 'stopped' }] }]);
  // The screens ask again for what the stream told, the Event Log among them.
  expect(follower.reconnected).toHaveBeenCalledOnce();

  // Nothing more is asked for while nothing more was missed.
  source.send({ message: 'later' }, 'semanticEvent');
  await advance(10 * BEAT_MS);
  expect(follower.heard.mock.lastCall).toEqual(['semanticEvent', { message: 'later' }]);
  expect(follower.reconnected).toHaveBeenCalledOnce();
  expect(shown).toHaveBeenCalledTimes(2);
});

test.for([
  ['refused', refusal(503)],
  ['not reached', unreachable],
] as const)(
  'tabs that hear the daemon again while its status is %s ask until it answers, and reload only for another process',
  async ([, failure]) => {
    serve({ 'GET status': { instance: 'first' } });
    const { tabs, source } = await twoTabsSharingAStream();
    await advance();

    // A blip, which the browser mends by itself.
    const calls = serve({ 'GET status': failure });
    source.onerror!();
    await advance(3 * BEAT_MS);
    source.onopen!();
    await advance(3 * 2000);
    expect(calls('GET status').length).toBeGreaterThan(2 * tabs.length);
    serve({ 'GET status': { instance: 'first' } });
    await advance(UNREACHABLE_MS);
    expect(live()).toEqual([source]);
    for (const tab of tabs) {
      expect(tab.reconnected).toHaveBeenCalledOnce();
      expect(tab.disconnected).not.toHaveBeenCalled();
      expect(tab.unreachable).not.toHaveBeenCalled();
    }

    // The daemon was killed and started again before the browser tried the stream once more.
    source.onerror!();
    serve({ 'GET status': failure });
    source.onopen!();
    await advance(2000);
    serve({ 'GET status': { instance: 'second' } });
    await advance(2000);
    expect(live()).toEqual([]);
    for (const tab of tabs) expect(tab.disconnected).toHaveBeenCalledOnce();
    await advance(2000);
    for (const tab of tabs) expect(tab.recovered).toHaveBeenCalled();
  },
);

test('a tab whose stream first opens once the daemon that served its page was replaced reloads', async () => {
  vi.useFakeTimers();
  serve({ 'GET status': { instance: 'first' } });
  const tab = openTab();
  await advance();
  serve({ 'GET status': { instance: 'second' } });
  lastStream().onopen!();
  await advance();
  expect(tab.disconnected).toHaveBeenCalledOnce();
});

test('a stream away for longer than a blip is told, until it is back', async () => {
  serve({ 'GET status': { instance: 'first' } });
  const { tabs, source } = await twoTabsSharingAStream();
  serve({ 'GET status': unreachable });
  source.onerror!();
  await advance(UNREACHABLE_MS - BEAT_MS);
  source.onerror!();
  for (const tab of tabs) expect(tab.unreachable).not.toHaveBeenCalled();
  await advance(2 * BEAT_MS);
  for (const tab of tabs) expect(tab.unreachable.mock.calls).toEqual([[true]]);
  serve({ 'GET status': { instance: 'first' } });
  source.onopen!();
  await advance();
  for (const tab of tabs) {
    expect(tab.unreachable.mock.calls).toEqual([[true], [false]]);
    expect(tab.disconnected).not.toHaveBeenCalled();
  }
});

test('a follower that hears an event after a gap asks at once for what it missed', async () => {
  const {
    tabs: [, follower],
    source,
  } = await twoTabsSharingAStream();
  const shown = vi.fn();
  follower.stream.subscribe('status', shown);
  source.send({ components: [{ name: 'ovix', state: 'running' }] }, 'status');
  await advance();

  // It misses a change, as a page stopped for a moment does, and hears the event after it.
  for (const channel of follower.channels) channel.standStill();
  source.send({ component_name: 'ovix', to_state: 'stopping' }, 'stateChange');
  for (const channel of follower.channels) channel.resume();
  source.send({ message: 'stopping' }, 'semanticEvent');
  // Before any beat of the leader, whose timers the browser may hold back for a minute.
  await advance();
  expect(shown.mock.lastCall).toEqual([{ components: [{ name: 'ovix', state: 'stopping' }] }]);
  expect(follower.reconnected).toHaveBeenCalledOnce();
});

test('a follower whose timers ran late asks what it missed, though what it heard since left no gap', async () => {
  const {
    tabs: [leader, follower],
    source,
  } = await twoTabs();

  // The stream opens while the follower's page stands still, its timers with it; the first event
  // that it hears when it runs again is the one after the open.
  for (const channel of follower.channels) channel.standStill();
  source.onopen!();
  vi.setSystemTime(Date.now() + 10 * BEAT_MS);
  for (const channel of follower.channels) channel.resume();
  source.send({ components: [{ name: 'ovix', state: 'running' }] }, 'status');
  await advance(BEAT_MS);

  // It knows that the stream was open, so the next open is a reconnect for its screens too.
  source.onopen!();
  await advance();
  for (const tab of [leader, follower]) expect(tab.reconnected).toHaveBeenCalledOnce();
});
