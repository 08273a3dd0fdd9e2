import { act, renderHook } from '@testing-library/react';
import { beforeEach, expect, test, vi } from 'vitest';
import type { ComponentStatus, SemanticEvent } from '@/api/records';
import { LauncherStreamProvider } from '@/shell/LauncherStreamContext';
import { advance, lastStream, refusal, serve } from '@/testing/daemon';
import { pipelineStage } from './componentsShared';
import { type ComponentView, offeredActions } from './parts';
import { useActions, usePendingChanges } from './useActions';
import { useEvents, useSupervisor } from './useSupervisor';

const OVIX: ComponentStatus = { name: 'ovix', type: 'main', state: 'running', pid: 7 };

beforeEach(() => {
  vi.useFakeTimers();
  // The page paints each frame at once, so that a state's half second counts from its commit.
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((paint) => {
    queueMicrotask(() => paint(performance.now()));
    return 0;
  });
});

test.each<[Partial<ComponentStatus>, string, string[]]>([
  [{}, 'running', ['Stop', 'Restart']],
  [{ state: 'failed' }, 'failed', ['Start']],
  [{ state: 'failed', retry_pending: true }, 'failed', ['Stop retrying', 'Start now']],
  [{ state: 'not_installed' }, 'installing', []],
  [{ state: 'waiting_for_info' }, 'starting', ['Restart']],
  [{ state: 'installed', type: 'subcomponent', on_demand: true }, 'stopped', ['Start']],
])('%j stands at %s and offers %j', (changes, stage, labels) => {
  const component = { ...OVIX, ...changes };
  expect(pipelineStage(component)).toBe(stage);
  expect(
    offeredActions({ component } as ComponentView).flatMap(({ label, disabled }) =>
      disabled ? [] : [label],
    ),
  ).toEqual(labels);
});

test('a burst of states is shown one by one, each for half a second, and a dead process loses its PID', async () => {
  serve({ 'GET components/status': { components: [OVIX] } });
  const { result } = renderHook(useSupervisor, { wrapper: LauncherStreamProvider });
  await advance();
  const send = (change: object) =>
    lastStream().send({ component_name: 'ovix', ...change }, 'stateChange');
  send({ to_state: 'stopping', pid: 7 });
  send({ to_state: 'stopped' });
  send({ to_state: 'starting', pid: 8 });
  send({ to_state: 'running' });
  for (const shown of [
    { state: 'stopping', pid: 7 },
    { state: 'stopped', pid: undefined },
    { state: 'starting', pid: 8 },
  ]) {
    expect(result.current.components).toMatchObject([shown]);
    await advance(499);
    expect(result.current.components).toMatchObject([shown]);
    await advance(1);
  }
  expect(result.current.components).toMatchObject([{ state: 'running', pid: 8 }]);
  send({ to_state: 'failed' });
  expect(result.current.components).toMatchObject([{ state: 'running' }]);
  await advance(500);
  expect(result.current.components).toMatchObject([{ state: 'failed', pid: undefined }]);
});

test('a restart with its activity texts shows each state once, for half a second, and a text for the state shown holds nothing back', async () => {
  serve({ 'GET components/status': { components: [OVIX] } });
  const { result } = renderHook(useSupervisor, { wrapper: LauncherStreamProvider });
  await advance();
  // As the daemon tells a restart: a state's first text comes before the change into it.
  const texts: [string, string, string, number?][] = [
    ['running', 'running', 'Serving'],
    ['restarting', 'restarting', 'Stopping process...'],
    ['running', 'restarting', 'Stopping process...'],
    ['starting', 'starting', 'Starting process...'],
    ['starting', 'starting', 'Waiting for ready', 8],
    ['restarting', 'starting', 'Waiting for ready', 8],
    ['running', 'running', 'Ready', 8],
    ['starting', 'running', 'Ready', 8],
  ];
  for (const [from_state, to_state, activity, pid] of texts)
    lastStream().send(
      { component_name: 'ovix', from_state, to_state, activity, pid },
      'stateChange',
    );
  for (const shown of [
    { state: 'restarting', activity: 'Stopping process...', pid: undefined },
    { state: 'starting', activity: 'Waiting for ready', pid: 8 },
  ]) {
    expect(result.current.components).toMatchObject([shown]);
    await advance(499);
    expect(result.current.components).toMatchObject([shown]);
    await advance(1);
  }
  expect(result.current.components).toMatchObject([
    { state: 'running', activity: 'Ready', pid: 8 },
  ]);
});

test('an open page takes in a return of the components, events and all, without a reload', async () => {
  const started = (id: string): SemanticEvent => ({
    id,
    timestamp: '2030-03-05T02:35:00Z',
    severity: 'info',
    component: 'ovix',
    message: 'ovix v1.0.0 started',
  });
  const calls = serve({
    'GET components/status': { components: [OVIX] },
    'GET events': { events: [started('first')] },
  });
  const { result } = renderHook(() => ({ page: useSupervisor(), events: useEvents() }), {
    wrapper: LauncherStreamProvider,
  });
  await advance();
  const stream = lastStream();
  stream.send({ components: [OVIX] }, 'status');
  for (const [from_state, to_state] of [
    ['running', 'stopping'],
    ['stopping', 'stopped'],
  ])
    stream.send({ component_name: 'ovix', from_state, to_state }, 'stateChange');
  // The new supervisor's snapshot, and then all that it does.
  stream.send({ components: [{ ...OVIX, state: 'installed', pid: undefined }] }, 'status');
  stream.send(
    { component_name: 'ovix', from_state: 'installed', to_state: 'starting', pid: 8 },
    'stateChange',
  );
  stream.send(started('again'), 'semanticEvent');
  stream.send(
    { component_name: 'ovix', from_state: 'starting', to_state: 'running', pid: 8 },
    'stateChange',
  );
  await advance(1000);

  expect(result.current.events.map(({ id }) => id)).toEqual(['again', 'first']);
  expect(result.current.page.components).toMatchObject([{ state: 'running', pid: 8 }]);
  expect([calls('GET events').length, calls('GET components/status').length]).toEqual([1, 1]);
});

test('a baseline that the stream overtook while it was asked for leaves what the stream told', async () => {
  const replies: ((snapshot: object) => void)[] = [];
  const calls = serve({
    'GET components/status': () => new Promise((resolve) => replies.push(resolve)),
  });
  const { result } = renderHook(useSupervisor, { wrapper: LauncherStreamProvider });
  await advance();
  const stream = lastStream();
  stream.onopen!();
  replies.shift()!({ components: [OVIX] });
  await advance();
  expect(result.current.components).toMatchObject([{ state: 'running', pid: 7 }]);

  // The stream comes back, as a new leader's does, and ovix stops before the page's new request
  // for the components is answered with what the daemon had when it was asked.
  stream.onopen!();
  await advance();
  expect(calls('GET components/status')).toHaveLength(2);
  stream.send(
    { component_name: 'ovix', from_state: 'running', to_state: 'stopped' },
    'stateChange',
  );
  replies.shift()!({ components: [OVIX] });
  await advance(1000);
  expect(result.current.components).toMatchObject([{ state: 'stopped', pid: undefined }]);

  // A baseline that nothing overtook is taken.
  stream.onopen!();
  await advance();
  replies.shift()!({ components: [{ ...OVIX, pid: 9 }] });
  await advance();
  expect(result.current.components).toMatchObject([{ state: 'running', pid: 9 }]);
});

test.each([
  ['running', { config: { enabled: true }, in_window: false }, true],
  ['running', refusal(503), true],
  ['running', { config: { enabled: true }, in_window: true }, false],
  ['running', { config: { enabled: false } }, false],
  ['stopped', refusal(503), false],
])(
  'restarting a %s component with maintenance %j asks first: %s',
  async (state, maintenance, asks) => {
    const calls = serve({ 'GET maintenance': maintenance, 'POST components/restart': {} });
    const { result } = renderHook(useActions);
    act(() => void result.current.ask('restart', { ...OVIX, state }));
    await vi.waitFor(async () => {
      await advance();
      expect([!!result.current.unconfirmed, calls('POST components/restart').length]).toEqual([
        asks,
        asks ? 0 : 1,
      ]);
    });
  },
);

test.each(['running', 'failed'])(
  'applying changes ends when the component gets to %s',
  async (outcome) => {
    serve({ 'GET operations/restart-status': {}, 'POST operations/restart-all': {} });
    const { result, rerender } = renderHook(
      ({ state, pid }: { state: string; pid?: number }) => usePendingChanges(state, pid),
      { initialProps: { state: outcome, pid: 1 } },
    );
    act(() => void result.current.apply());
    await advance(1000);
    rerender({ state: 'starting', pid: 2 });
    await advance(1000);
    expect(result.current.applying).toBe(true);
    rerender({ state: outcome, pid: 2 });
    await advance();
    expect(result.current.applying).toBe(false);
  },
);

test('applying changes ends when a new process runs, though no change of state was seen', async () => {
  // The page followed the components only once the restart was over: running before, running
  // after, and only the process is another.
  serve({ 'GET operations/restart-status': {}, 'POST operations/restart-all': {} });
  const { result, rerender } = renderHook(
    ({ pid }: { pid: number }) => usePendingChanges('running', pid),
    { initialProps: { pid: 1 } },
  );
  act(() => void result.current.apply());
  await advance(1000);
  expect(result.current.applying).toBe(true);
  rerender({ pid: 2 });
  await advance();
  expect(result.current.applying).toBe(false);
});
