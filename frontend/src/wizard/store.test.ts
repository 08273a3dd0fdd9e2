import { beforeEach, expect, test, vi } from 'vitest';
import { advance, muteErrors, refusal, serve, unreachable } from '@/testing/daemon';
import { fromProgress, INITIAL_STATE, rebuildResourceResult } from './state';
import { resumeStep } from './steps';
import { WizardStore } from './store';

const SAVE = 'POST wizard/state';
const CHECK = {
  cpu: { available: 4, required: 2, met: false },
  memory: { available: 8192, required: 4096 },
  disk: { available: 10240, required: 20480 },
};
const STORED = {
  component: { package: 'qg', installation_mode: 'bootstrap', selected_profile: 'standard' },
  validations: { resources: { 'qg-bootstrap-standard': CHECK } },
  certificates: {
    method: 'letsencrypt',
    domain: 'a.example',
    letsencrypt: { cert: 'C', key: 'K', validated: true },
  },
};

async function load(routes: Parameters<typeof serve>[0] = {}) {
  const calls = serve({
    'GET wizard/state': STORED,
    [SAVE]: {},
    'POST wizard/state/reset': {},
    ...routes,
  });
  const store = new WizardStore();
  await store.load();
  return { store, calls };
}

beforeEach(() => void vi.useFakeTimers());

test('the stored progress survives a failure of the other requests', async () => {
  const { calls } = await load({
    'GET connectivity': unreachable,
    'GET operations/connectivity': unreachable,
  });
  await advance(500);
  expect(calls(SAVE)[0]?.body).toMatchObject({
    component: STORED.component,
    certificates: STORED.certificates,
  });
});

test.each([refusal(500), unreachable])(
  'unread progress is not overwritten until an answer changes',
  async (failure) => {
    muteErrors();
    const { store, calls } = await load({ 'GET wizard/state': failure });
    store.update({ tenantAvailable: true });
    await advance(5000);
    expect(store.getState().isLoaded).toBe(true);
    expect(calls(SAVE)).toEqual([]);

    await store.clearFromComponent();
    await advance(500);
    expect(calls(SAVE)).toHaveLength(1);
  },
);

test('a burst of changes is saved once, and a flush replaces the waiting save', async () => {
  const { store, calls } = await load();
  for (let port = 1; port <= 10; port++) {
    store.update({ config: { port } });
    await advance(40);
  }
  await advance(500);
  store.update({ config: { port: 11 } });
  await store.flushSave({ config: { port: 12 } });
  await advance(5000);
  expect(calls(SAVE)).toMatchObject([
    { body: { config: { port: 10 } } },
    { body: { config: { port: 12 } } },
  ]);
});

test('a refused flush rejects, and a reset that never arrived clears nothing', async () => {
  muteErrors();
  const { store } = await load({
    [SAVE]: refusal(409, 'installed\n'),
    'POST wizard/state/reset': unreachable,
  });
  await expect(store.flushSave()).rejects.toThrow('Failed to save: installed');
  expect(await store.clearFromConnectivity()).toBe(false);
  expect(store.getState().component).toBe('qg');
});

test('another component keeps the certificate; another route does not', async () => {
  const { store } = await load();
  await store.clearFromComponent();
  expect(store.getState()).toMatchObject({ selectedProfile: '', letsencrypt: { key: 'K' } });
  await store.clearFromConnectivity();
  expect(store.getState()).toMatchObject({ component: '', letsencrypt: { key: '' } });
});

test('a stored resource check gets its verdicts back', () => {
  expect(rebuildResourceResult(CHECK)).toMatchObject({
    cpu: { sufficient: true, message: '4 cores available' },
    disk: { sufficient: false, message: 'Only 10.0 GB available, 20.0 GB required' },
    all_sufficient: false,
  });
  expect(rebuildResourceResult({})).toBeNull();
});

test.each([
  [{ outboundConnectivity: INITIAL_STATE.outboundConnectivity }, 'network'],
  [{ selectedProfile: 'other' }, 'component'],
  [{}, 'configuration'],
  [{ config: { a: 1 }, letsencrypt: INITIAL_STATE.letsencrypt }, 'certificates'],
  [{ config: { a: 1 } }, 'launch'],
])('resuming, case %#', (changes, step) => {
  const outboundConnectivity = { ...INITIAL_STATE.outboundConnectivity, verified: true };
  expect(resumeStep({ ...fromProgress(STORED), outboundConnectivity, ...changes })).toBe(step);
});
