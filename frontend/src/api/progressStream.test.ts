import { beforeEach, expect, test, vi } from 'vitest';
import { PROGRESS_SLOTS } from '@/shell/streamFeed';
import {
  advance,
  browserTabs,
  FakeProgressStream,
  lastProgress,
  muteErrors,
  serve,
} from '@/testing/daemon';
import { browserName, openProgressStream } from './progressStream';

const progressStreams = () => FakeProgressStream.opened;
const live = () => progressStreams().filter((it) => !it.closed);
const liveUrls = () => live().map((it) => new URL(it.url, 'http://console').pathname);

beforeEach(() => {
  vi.useFakeTimers();
  serve({});
});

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

  // A stream that breaks is not asked for again, and its screen hears of it.
  live()[0]!.fail();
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

test('a stream that the daemon refuses is asked for again when it says, until it is taken', async () => {
  FakeProgressStream.refuse = 2;
  const [{ handlers, close }] = follow(1) as [ReturnType<typeof follow>[0]];
  await advance();
  expect(progressStreams()).toHaveLength(1);
  await advance(1999);
  expect(progressStreams()).toHaveLength(1);
  await advance(1);
  expect(progressStreams()).toHaveLength(2);
  await advance(2000);
  expect(live()).toHaveLength(1);
  expect(handlers.onLost).not.toHaveBeenCalled();

  live()[0]!.send({ percentage: 5 });
  await advance();
  expect(handlers.onFrame).toHaveBeenCalledWith({ percentage: 5 });
  // Every request names the same browser, whichever tab makes it.
  const names = progressStreams().map((it) => new URL(it.url, 'http://console').searchParams);
  expect(names.map((it) => it.get('browser'))).toEqual(Array(3).fill(browserName()));

  // One given up while it waits to ask again never asks.
  FakeProgressStream.refuse = 1;
  close();
  const [again] = follow(1, 1);
  await advance();
  again!.close();
  await advance(60_000);
  expect(progressStreams()).toHaveLength(4);
  expect(again!.handlers.onLost).not.toHaveBeenCalled();
});

test('a browser keeps one name that the daemon takes, and replaces one that it would not', () => {
  localStorage.setItem('launcher-browser', 'not one');
  const name = browserName();
  expect(name).toMatch(/^[0-9a-f]{24}$/);
  expect(browserName()).toBe(name);
  expect(localStorage.getItem('launcher-browser')).toBe(name);
});

test('frames are read however the stream is cut and whatever line breaks it uses', async () => {
  const errors = muteErrors();
  const handlers = { onFrame: vi.fn(), onLost: vi.fn() };
  openProgressStream('/progress/0', handlers);
  await advance();
  const pieces = [
    ': hello\r',
    '\ndata: {"percentage"',
    ':1}\r\n\r',
    '\n',
    'event: other\n',
    'data: {}\n\n',
    'data: {"percentage":\r',
    '\ndata: 2}\r\r',
    'data: x\n\n',
  ];
  for (const piece of pieces) lastProgress().write(piece);
  await advance();
  expect(handlers.onFrame.mock.calls).toEqual([[{ percentage: 1 }], [{ percentage: 2 }]]);
  expect(errors).toHaveBeenCalledOnce();
  expect(handlers.onLost).not.toHaveBeenCalled();
});
