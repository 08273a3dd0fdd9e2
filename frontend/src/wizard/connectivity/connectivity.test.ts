import { act, renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { advance, type Call, serve } from '@/testing/daemon';
import { WizardProvider } from '../WizardContext';
import { type Answers, effectiveSettings, isComplete, NO_ANSWERS, testRequest } from './answers';
import { useTestedAnswers } from './useConnectivity';

const GATEWAY: Answers = {
  ...NO_ANSWERS,
  services: 'cloud',
  upstream: 'qg',
  internet: 'direct',
  tenantType: 'same',
  qgAddress: 'qg.lan:443',
  qgSni: 'sni.lan',
  proxyUrl: 'http://p:1',
};

test.each<[Partial<Answers>, object]>([
  [
    {},
    {
      proxyType: 'upstream',
      qgTenantType: 'same',
      qgAddress: 'qg.lan:443',
      servicesDomain: 'b.test',
    },
  ],
  [
    { upstream: 'router' },
    {
      proxyType: 'direct',
      upstream: 'tcp.b.test:443',
      upstreamSni: 'tcp.b.test',
      servicesDomain: 'b.test',
    },
  ],
  [
    { internet: 'custom', qgAddress: '10.1.2.3:443' },
    {
      proxyType: 'custom',
      proxyUrl: 'http://p:1',
      upstream: '10.1.2.3:443',
      upstreamSni: 'sni.lan',
      servicesDomain: 'b.test',
    },
  ],
  [
    { services: 'airgapped', airgapUpstream: 'qg' },
    { proxyType: 'airgapped', qgAddress: 'qg.lan:443' },
  ],
  [{ services: 'airgapped', airgapUpstream: 'first_qg' }, { proxyType: 'airgapped' }],
])('the test request for %j', (changes, body) => {
  expect(isComplete({ ...GATEWAY, ...changes })).toBe(true);
  expect(testRequest(effectiveSettings({ ...GATEWAY, ...changes }, 'b.test'))).toEqual(body);
});

test.each<Partial<Answers>>([
  { qgAddress: '[fd00::1]:443' },
  { qgAddress: 'qg.lan:70000' },
  { qgAddress: '10.1.2.3:443', qgSni: 'a:1' },
  { tenantType: 'different' },
  { internet: 'custom', proxyUrl: 'proxy' },
])('%j is not complete', (changes) => expect(isComplete({ ...GATEWAY, ...changes })).toBe(false));

async function restored(test: (call: Call) => unknown) {
  vi.useFakeTimers();
  const calls = serve({
    'GET wizard/state': {},
    'POST wizard/state': {},
    'POST wizard/state/reset': {},
    'GET connectivity': {
      mode: 'custom_proxy',
      upstream: '10.1.2.3:443',
      upstream_sni: 'sni.lan',
      proxy_url: 'http://u:****@p:1',
      verified: true,
    },
    'POST connectivity/test': test,
  });
  const { result } = renderHook(useTestedAnswers, { wrapper: WizardProvider });
  await advance();
  async function change(changes: Partial<Answers>) {
    act(() => result.current.change(changes));
    await advance(800);
  }
  return { form: result, change, tests: () => calls('POST connectivity/test') };
}

test('the stored settings need no test, even after a detour that failed', async () => {
  const { form, change, tests } = await restored(() => ({ success: false }));
  expect(form.current).toMatchObject({
    validated: true,
    answers: { upstream: 'qg', qgAddress: '10.1.2.3:443', qgSni: 'sni.lan' },
  });
  await change({ qgSni: 'other.lan' });
  expect(form.current).toMatchObject({ validated: false, failed: true });
  await change({ qgSni: 'sni.lan' });
  expect(form.current).toMatchObject({ validated: true, failed: false });
  expect(tests()).toMatchObject([{ body: { proxyUrl: 'http://u:****@p:1' } }]);
});

test('they are tested again after an abandoned test, which may have replaced them', async () => {
  const { form, change, tests } = await restored(() => new Promise(() => {}));
  await change({ qgSni: 'other.lan' });
  await change({ qgSni: 'sni.lan' });
  expect(form.current.validated).toBe(false);
  expect(tests()).toHaveLength(2);
});

test('a masked proxy URL is emptied once settings without it have passed', async () => {
  const { form, change } = await restored(() => ({ success: true }));
  await change({ internet: 'direct' });
  expect(form.current).toMatchObject({ validated: true, answers: { proxyUrl: '' } });
});
