import { act, renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { DaemonProvider } from '@/shell/DaemonContext';
import { advance, lastProgress, serve } from '@/testing/daemon';
import { WizardProvider } from '../WizardContext';
import { planProfiles } from './selection';
import { useSelection } from './useSelection';

const SCHEMA = {
  Component: 'qg',
  profiles: { standard: {}, 'top-level': {} },
  install_modes: {
    first: { required_profile: 'standard' },
    usual: { default_profile: 'standard' },
  },
};

test.each([
  ['none', '', '', ''],
  ['usual', '', '', 'standard'],
  ['usual', '', 'top-level', 'top-level'],
  ['first', 'unknown', 'top-level', 'standard'],
  ['first', 'top-level', '', 'top-level'],
])(
  'mode %s, imposed "%s" and chosen "%s" select "%s"',
  (mode, required_profile, chosen, selected) => {
    expect(
      planProfiles(SCHEMA, mode, { selectable: true, required_profile }, chosen).selected,
    ).toBe(selected);
  },
);

test('a provisioned component goes from its plan to a resource check', async () => {
  vi.useFakeTimers();
  const calls = serve({
    'GET wizard/state': {},
    'POST wizard/state': {},
    'POST wizard/state/reset': {},
    'POST cluster/reset-provisioning': {},
    'GET components/availability': {
      components: { ovix: { selectable: true, requires_token: true, mode: 'provisioned' } },
    },
    'POST package/metadata': { version: '6.32.4', sha256: 'abc', cached: false },
    'GET v1/components/ovix/schema': () => {
      expect(calls('POST wizard/state').at(-1)?.body).toMatchObject({
        component: { sha256: 'abc', docker_digest: 'd' },
      });
      return { Component: 'ovix' };
    },
    'POST system/resources/check': { all_sufficient: true },
  });
  const { result } = renderHook(useSelection, {
    wrapper: ({ children }) => (
      <DaemonProvider>
        <WizardProvider>{children}</WizardProvider>
      </DaemonProvider>
    ),
  });
  const step = async (action: () => unknown) => {
    await act(async () => action());
    await advance();
  };
  const download = () =>
    step(() => result.current.pkg.download({ version: '6.32.4', sha256: 'abc' }));

  await advance();
  await step(() => result.current.choose('ovix'));
  expect(calls('POST package/metadata')).toEqual([]);
  await step(() => result.current.provisioning.accept({ token: 't@1', version: '6.32.4' }));
  expect(calls('POST package/metadata')).toMatchObject([{ body: { version: '6.32.4' } }]);

  await download();
  await step(() => lastProgress().fail());
  expect(lastProgress().closed).toBe(true);
  expect(result.current).toMatchObject({
    error: 'Download connection lost',
    pkg: { state: { phase: 'missing' } },
  });

  await download();
  expect(lastProgress().url).toMatch('version=6.32.4');
  await step(() => lastProgress().send({ complete: true, docker_digest: 'd' }));
  expect(result.current.complete).toBe(true);
  expect(calls('POST system/resources/check')).toMatchObject([
    { body: { cpu_min_cores: 2, disk_path: '' } },
  ]);

  await step(() => result.current.resetProvisioning());
  await step(() => result.current.provisioning.accept({ token: 't@2', version: '7.0.0' }));
  expect(calls('POST package/metadata').at(-1)).toMatchObject({ body: { version: '7.0.0' } });
});
