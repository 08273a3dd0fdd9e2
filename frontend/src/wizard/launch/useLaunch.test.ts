import { act, renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { advance, lastProgress, serve } from '@/testing/daemon';
import { useLaunch } from './useLaunch';

async function launch() {
  vi.useFakeTimers();
  // The page paints each frame at once, so that a phase's half second counts from its commit.
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((paint) => {
    queueMicrotask(() => paint(performance.now()));
    return 0;
  });
  serve({});
  const { result } = renderHook(useLaunch);
  act(() => result.current[1]());
  // The stream opens once the tab holds a slot for it.
  await advance();
  return () => result.current[0];
}

test('every phase of a burst is shown for half a second before success', async () => {
  const shown = await launch();
  for (const frame of [{ message: 'a' }, { message: 'a' }, { message: 'b' }, { complete: true }])
    lastProgress().send(frame);
  await advance();
  expect(lastProgress().closed).toBe(true);
  for (const text of ['Starting installation...', 'a', 'b']) {
    await advance(499);
    expect(shown()).toEqual({ status: 'installing', text });
    await advance(1);
  }
  expect(shown().status).toBe('success');
});

test.each([
  ['start-failed', 'crashed', () => lastProgress().send({ error: 'crashed', start_failed: true })],
  ['error', 'no space', () => lastProgress().send({ error: 'no space' })],
  ['error', 'Connection lost during installation', () => lastProgress().fail()],
])('%s (%s) closes the stream, so that nothing is installed twice', async (status, text, fail) => {
  const shown = await launch();
  lastProgress().send({ message: 'waiting its turn' });
  await advance();
  fail();
  await advance(5000);
  expect(shown()).toEqual({ status, text });
  expect(lastProgress().closed).toBe(true);
});
