import { expect, test, vi } from 'vitest';
import { advance, FakeBroadcastChannel } from '@/testing/daemon';
import { ChannelLocks, CLAIM_MS, RETRY_MS } from './tabLocks';

/** Tabs that keep their locks among themselves, and which of them hold what, in turn. */
function tabs(count: number) {
  vi.useFakeTimers();
  const held: string[] = [];
  return Array.from({ length: count }, (_, index) => {
    const before = FakeBroadcastChannel.all.length;
    const locks = new ChannelLocks('locks');
    const [channel] = FakeBroadcastChannel.all.slice(before);
    const tab = {
      locks,
      channel: channel!,
      releases: [] as (() => void)[],
      outcomes: [] as string[],
      ask(name = 'lock', steal = false) {
        locks
          .request(name, { steal }, () => {
            held.push(`${index}:${name}`);
            return new Promise<void>((release) => tab.releases.push(release));
          })
          .then(
            () => tab.outcomes.push('released'),
            (error: DOMException) => tab.outcomes.push(error.name),
          );
      },
    };
    return Object.assign(tab, { held });
  });
}

test('a lock is held by one tab at a time, the others waiting their turn', async () => {
  const [first, second, third] = tabs(3);
  for (const tab of [first!, second!, third!]) tab.ask();
  await advance(CLAIM_MS);
  expect(first!.held).toHaveLength(1);
  // The holder answers for as long as it holds the lock, however long that is.
  await advance(20 * RETRY_MS);
  expect(first!.held).toHaveLength(1);
  const [holder] = [first!, second!, third!].filter((tab) => tab.releases.length);
  holder!.releases[0]!();
  await advance(CLAIM_MS);
  expect(first!.held).toHaveLength(2);
  expect(new Set(first!.held.map((it) => it.split(':')[0])).size).toBe(2);
  expect(holder!.outcomes).toEqual(['released']);
});

test('a lock released while another tab asks for it is taken one claim after the release', async () => {
  const [holder, waiting] = tabs(2);
  holder!.ask();
  await advance(CLAIM_MS);
  waiting!.ask();
  // The holder has answered this claim already, so it stands contested when the lock is freed.
  await advance(CLAIM_MS / 2);
  holder!.releases[0]!();
  await advance(CLAIM_MS);
  expect(waiting!.releases).toHaveLength(1);
});

test('a tab that has stopped loses its lock, and yields it once it runs again', async () => {
  const [stopped, waiting] = tabs(2);
  stopped!.ask();
  await advance(CLAIM_MS);
  waiting!.ask();
  await advance(RETRY_MS + CLAIM_MS);
  expect(waiting!.releases).toEqual([]);

  stopped!.channel.pause();
  await advance(RETRY_MS + 2 * CLAIM_MS);
  expect(waiting!.releases).toHaveLength(1);
  stopped!.channel.resume();
  await advance();
  expect(stopped!.outcomes).toEqual(['AbortError']);
  await advance(10 * RETRY_MS);
  expect(waiting!.outcomes).toEqual([]);
  expect(stopped!.held.at(-1)).toBe('1:lock');
});

test('a tab that steals a lock has it at once, and the holder hears that it lost it', async () => {
  const [holder, thief] = tabs(2);
  holder!.ask();
  await advance(CLAIM_MS);
  thief!.ask('lock', true);
  await advance();
  expect(holder!.held).toEqual(['0:lock', '1:lock']);
  expect(holder!.outcomes).toEqual(['AbortError']);
});
