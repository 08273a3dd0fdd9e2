import { expect, test, vi } from 'vitest';
import { LauncherStream } from '@/shell/launcherStream';
import { PROGRESS_SLOTS, SLOT_LEASE_MS, StreamHub } from '@/shell/streamFeed';
import { advance, FakeEventSource, shareWorker } from '@/testing/daemon';
import { openProgressStream } from './progressStream';

const progressStreams = () => FakeEventSource.opened.filter((it) => it.url.startsWith('progress'));
const live = () => progressStreams().filter((it) => it.readyState !== FakeEventSource.CLOSED);

async function openTab(hub?: StreamHub) {
  vi.useFakeTimers();
  shareWorker(hub);
  const close = new LauncherStream().connect(vi.fn(), vi.fn());
  await advance();
  return close;
}

function follow(count: number) {
  return Array.from({ length: count }, (_, index) => {
    const handlers = { onFrame: vi.fn(), onLost: vi.fn() };
    return { handlers, close: openProgressStream(`progress/${index}`, handlers) };
  });
}

test('the tabs of a browser hold only so many progress streams, and the rest wait their turn', async () => {
  await openTab();
  const [first, second, ...rest] = follow(PROGRESS_SLOTS + 2);
  await advance(3 * SLOT_LEASE_MS);
  expect(live().map((it) => it.url)).toEqual(['progress/0', 'progress/1', 'progress/2']);

  progressStreams()[0]!.send({ complete: true });
  expect(first!.handlers.onFrame).toHaveBeenCalledWith({ complete: true });
  second!.close();
  // One that is given up while it waits never opens.
  rest.at(-1)!.close();
  await advance();
  expect(live().map((it) => it.url)).toEqual(['progress/2', 'progress/3']);
});

test('a slot that its tab stops renewing goes to the next claim', async () => {
  const hub = new StreamHub();
  const silent = {
    postMessage: vi.fn(),
    onmessage: null as ((event: MessageEvent) => void) | null,
  };
  hub.connect(silent);
  for (let id = 1; id <= PROGRESS_SLOTS; id++)
    silent.onmessage!({ data: { type: 'claim', id } } as MessageEvent);
  await openTab(hub);
  follow(1);
  await advance(SLOT_LEASE_MS - 100);
  expect(live()).toEqual([]);
  await advance(100);
  expect(live()).toHaveLength(1);
});

test('without a worker to count, and once it is gone, a progress stream opens at once', async () => {
  const close = await openTab(new StreamHub());
  follow(PROGRESS_SLOTS + 1);
  await advance();
  expect(live()).toHaveLength(PROGRESS_SLOTS);
  close();
  expect(live()).toHaveLength(PROGRESS_SLOTS + 1);
  follow(1);
  expect(live()).toHaveLength(PROGRESS_SLOTS + 2);
});
