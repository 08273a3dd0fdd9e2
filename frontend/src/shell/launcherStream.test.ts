import { expect, test, vi } from 'vitest';
import { advance, FakeEventSource, lastStream, muteErrors, refusal, serve } from '@/testing/daemon';
import { LauncherStream } from './launcherStream';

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
