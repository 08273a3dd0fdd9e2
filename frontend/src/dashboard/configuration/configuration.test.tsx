import { fireEvent, render, screen } from '@testing-library/react';
import { expect, test } from 'vitest';
import { refusal, serve } from '@/testing/daemon';
import { ConfigurationPage } from './ConfigurationPage';
import { formOf, hasChanges, saveRequest, type StoredConnectivity } from './connectivityForm';

const AIRGAPPED: StoredConnectivity = {
  mode: 'airgapped',
  upstream: '',
  upstream_sni: '',
  proxy_url_display: 'http://u:****@p:1',
  qg_address: 'qg.lan:443',
  qg_tenant_type: '',
  base_domain: 'b.test',
};

test('a typed proxy URL is not sent once direct access is chosen', () => {
  const typed = { ...formOf(AIRGAPPED), proxyUrl: 'http://other:1' };
  expect(saveRequest(typed, AIRGAPPED)).toMatchObject({
    mode: 'airgapped',
    upstream: '',
    proxyUrl: 'http://other:1',
  });
  expect(saveRequest({ ...typed, internet: 'direct' }, AIRGAPPED).proxyUrl).toBe('');
});

test('a field that takes no effect is no change', () => {
  const direct = { ...AIRGAPPED, mode: 'direct', upstream: 'tcp.b.test:443' };
  expect(hasChanges({ ...formOf(direct), qgAddress: 'x:1', proxyUrl: 'http://p:1' }, direct)).toBe(
    false,
  );
  expect(hasChanges({ ...formOf(AIRGAPPED), qgSni: 'unused' }, AIRGAPPED)).toBe(false);
  expect(hasChanges({ ...formOf(AIRGAPPED), qgAddress: 'x:1' }, AIRGAPPED)).toBe(true);
});

test('a save sends only what changed, and nothing when the connectivity is refused', async () => {
  const calls = serve({
    'GET operations/connectivity': AIRGAPPED,
    'POST operations/connectivity': refusal(400, '{"success":false,"error":"No route"}'),
    'GET operations/configuration': {
      component: 'ovix',
      advanced: null,
      standard: [
        { name: 'PORT', type: 'integer', value: '443' },
        { name: 'TRACE', type: 'boolean', value: 'false' },
        { name: 'SECRET', type: 'password', value: '****', validation: { min_length: 8 } },
        { name: 'UNSET', type: 'string', value: null, validation: { pattern: '^a' } },
      ],
    },
    'POST operations/configuration': {
      requires_restart: true,
      changed_params: [{ name: 'PORT', prompt: 'The port' }],
    },
  });
  render(<ConfigurationPage />);
  fireEvent.change(await screen.findByLabelText('PORT'), { target: { value: '8443' } });
  fireEvent.click(await screen.findByLabelText('Direct Network Access'));
  fireEvent.click(screen.getByText('Validate & Save'));
  await screen.findByText('No route');
  expect(calls('POST operations/configuration')).toEqual([]);

  fireEvent.click(screen.getByLabelText('Custom Web Proxy'));
  fireEvent.click(screen.getByText('Save'));
  await screen.findByText('The port');
  expect(calls('POST operations/configuration').map(({ body }) => body)).toEqual([
    { parameters: { PORT: 8443 } },
  ]);
});
