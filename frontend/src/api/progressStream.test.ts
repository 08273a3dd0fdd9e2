import { beforeEach, expect, test, vi } from 'vitest';
import { LauncherStream } from '@/shell/launcherStream';
import { PROGRESS_SLOTS, StreamHub, TAB_SILENCE_MS, type TabMessage } from '@/shell/streamFeed';
import { advance, FakeEventSource, shareWorker } from '@/testing/daemon';
import { openProgressStream } from './progressStream';

const progressStreams = () => FakeEventSource.opened.filter((it) => it.url.includes('/progress'));
const live = () => progressStreams().filter((it) => it.readyState !== FakeEventSource.CLOSED);
const liveUrls = () => live().map((it) => new URL(it.url).pathname);

beforeEach(() => void vi.useFakeTimers());

async function openTab(hub?: StreamHub) {
  shareWorker(hub);
  const close = new LauncherStream().connect(vi.fn(), vi.fn());
  await advance();
  return close;
}

function follow(count: number, from = 0) {
  return Array.from({ length: count }, (_, index) => {
    const handlers = { onFrame: vi.fn(), onLost: vi.fn() };
    return { handlers, close: openProgressStream(`/progress/${from + index}`, handlers) };
  });
}

/**
 * Another tab of the browser, which does only what the test tells it. It answers the worker's
 * beats from its message handler, as a tab whose timers are throttled still does.
 */
function otherTab(hub: StreamHub, answers = true) {
  const heard: string[] = [];
  const port = {
    onmessage: null as ((event: MessageEvent<TabMessage>) => void) | null,
    postMessage({ type }: { type: string }) {
      heard.push(type);
      if (type === 'beat' && answers) tell({ type: 'alive' });
    },
  };
  const tell = (data: TabMessage) => port.onmessage!({ data } as MessageEvent<TabMessage>);
  hub.connect(port);
  tell({ type: 'hello', url: 'http://console/api/stream' });
  return { tell, heard };
}

test('the tabs of a browser hold only so many progress streams, and the rest wait their turn', async () => {
  await openTab();
  const [first, second, ...rest] = follow(PROGRESS_SLOTS + 2);
  await advance(3 * TAB_SILENCE_MS);
  expect(liveUrls()).toEqual(['/progress/0', '/progress/1', '/progress/2']);

  progressStreams()[0]!.send({ complete: true });
  await advance();
  expect(first!.handlers.onFrame).toHaveBeenCalledWith({ complete: true });
  second!.close();
  // One that is given up while it waits never opens.
  rest.at(-1)!.close();
  await advance();
  expect(liveUrls()).toEqual(['/progress/2', '/progress/3']);

  // A stream that breaks is not opened again by the browser, and its screen hears of it.
  live()[0]!.onerror!();
  await advance();
  expect(rest[0]!.handlers.onLost).toHaveBeenCalledOnce();
  expect(liveUrls()).toEqual(['/progress/3']);
});

test('a tab keeps its slots for as long as it answers, whatever its timers do', async () => {
  const hub = new StreamHub();
  const other = otherTab(hub);
  for (let id = 1; id <= PROGRESS_SLOTS; id++)
    other.tell({ type: 'follow', id, url: `http://console/progress/other-${id}` });
  await openTab(hub);
  follow(1);
  await advance(10 * TAB_SILENCE_MS);
  expect(live()).toHaveLength(PROGRESS_SLOTS);
  other.tell({ type: 'unfollow', id: 2 });
  await advance();
  expect(liveUrls()).toEqual(['/progress/other-1', '/progress/other-3', '/progress/0']);
});

test.each([
  ['says goodbye', (other: ReturnType<typeof otherTab>) => other.tell({ type: 'bye' })],
  ['stops answering', () => {}],
])('a tab that %s leaves neither a stream nor a claim behind', async (_, leave) => {
  const hub = new StreamHub();
  const gone = otherTab(hub, false);
  const waiting = otherTab(hub, false);
  gone.tell({ type: 'follow', id: 1, url: 'http://console/progress/gone' });
  for (let id = 1; id < PROGRESS_SLOTS; id++)
    waiting.tell({ type: 'follow', id, url: `http://console/progress/held-${id}` });
  waiting.tell({ type: 'follow', id: PROGRESS_SLOTS, url: 'http://console/progress/waited' });
  await openTab(hub);
  follow(1);
  leave(gone);
  waiting.tell({ type: 'bye' });
  await advance(TAB_SILENCE_MS + 2000);
  // Only this tab is left, and the one it waited for is open.
  expect(liveUrls()).toEqual(['/progress/0']);
  // Nor is it told anything more.
  const heard = gone.heard.length;
  FakeEventSource.opened[0]!.send({ message: 'news' }, 'semanticEvent');
  await advance(TAB_SILENCE_MS);
  expect(gone.heard.slice(heard)).toEqual([]);
});

test('without a worker to count, and once it is gone, a progress stream opens at once', async () => {
  const close = await openTab(new StreamHub());
  const held = follow(PROGRESS_SLOTS + 1);
  await advance();
  expect(live()).toHaveLength(PROGRESS_SLOTS);
  close();
  await advance();
  // What the worker held for this tab went with it.
  expect(live()).toHaveLength(0);
  expect(held.filter((it) => it.handlers.onLost.mock.calls.length)).toHaveLength(
    PROGRESS_SLOTS + 1,
  );
  follow(1, 10);
  expect(live().map((it) => it.url)).toEqual(['/progress/10']);
});
