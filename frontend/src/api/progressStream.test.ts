import { beforeEach, expect, test, vi } from 'vitest';
import { PROGRESS_SLOTS } from '@/shell/streamFeed';
import { advance, browserTabs, FakeEventSource } from '@/testing/daemon';
import { openProgressStream } from './progressStream';

const progressStreams = () => FakeEventSource.opened.filter((it) => it.url.includes('/progress'));
const live = () => progressStreams().filter((it) => it.readyState !== FakeEventSource.CLOSED);
const liveUrls = () => live().map((it) => new URL(it.url, 'http://console').pathname);

beforeEach(() => void vi.useFakeTimers());

function follow(count: number, from = 0) {
  return Array.from({ length: count }, (_, index) => {
    const handlers = { onFrame: vi.fn(), onLost: vi.fn() };
    return { handlers, close: openProgressStream(`/progress/${from + index}`, handlers) };
  });
}

test('the tabs of a browser hold only so many progress streams, and the rest wait their turn', async () => {
  const browser = browserTabs();
  browser.next();
  const [first, second] = follow(2);
  browser.next();
  const rest = follow(PROGRESS_SLOTS, 2);
  await advance();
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

test('a tab that ends gives its slots back with it, and one that only waits keeps them', async () => {
  const browser = browserTabs();
  const ending = browser.next();
  follow(PROGRESS_SLOTS);
  browser.next();
  follow(1, PROGRESS_SLOTS);
  await advance(60_000);
  expect(live()).toHaveLength(PROGRESS_SLOTS);
  ending.end();
  await advance();
  expect(liveUrls()).toContain(`/progress/${PROGRESS_SLOTS}`);
});
