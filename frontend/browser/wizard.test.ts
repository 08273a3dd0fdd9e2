import { readFile } from 'node:fs/promises';
import { expect } from 'vitest';
import { test } from './support/fixtures';
import type { Machine } from './support/machine';
import type { Operator } from './support/operator';
import { openPortal } from './support/portal';

const DIRECTLY = ['Tovak Cloud', 'Tovak Router', 'Direct Internet Access'];

async function uploadPair(operator: Operator, { cert, key }: { cert: string; key: string }) {
  await operator.upload('Certificate file', cert);
  await operator.sees('Certificate format validated');
  await operator.upload('Private key file', key);
}

async function launch(operator: Operator) {
  await operator.press('Launch Installation');
  await operator.wasTold('Installation Complete');
  await operator.reaches('Event Log');
}

const environmentOf = (machine: Machine, component: string) =>
  readFile(`${machine.home}/software/${component}/bin/.launcher.env`, 'utf8');

test('installs from a fresh home, resuming after each reload', async ({ machine, operator }) => {
  const resumesAt = async (title: string) => {
    await operator.reaches(title);
    await operator.page.reload();
    await operator.reaches(title);
  };
  await machine.cloud('settings', { tenant_online: false });
  await machine.run('start');
  await operator.open(machine.port);

  await operator.choose(...DIRECTLY);
  await operator.sees('Access to services.tovak.example verified');
  await operator.screenshot('connectivity');
  await operator.press('Continue');
  await resumesAt('Component Selection');

  await operator.choose('OVIX');
  await machine.cloud('faults', { service: 'storage', corrupt: true, times: 1 });
  await operator.press(/^Download OVIX v1\.0\.0/);
  await operator.sees(/mismatch/i);
  await operator.screenshot('component-error');
  await operator.press(/^Download OVIX/);
  await operator.sees('System Resource Validation');
  await operator.screenshot('component');
  await operator.press('Continue');
  await resumesAt('Component Settings');

  // The stored schema holds no base requirements, which this profile's check still needs.
  await operator.press('Back');
  await operator.choose('Management node');
  await operator.sees(/Memory: .* \(0\.3 GB required\)/);
  await operator.sees(/Disk: .* \(0\.1 GB required\)/);
  await operator.press('Continue');

  await operator.field('Administrator password').fill('short');
  await operator.sees('Use at least 8 characters');
  await operator.screenshot('settings');
  await operator.field('Administrator password').fill('first-secret');
  await operator.press(/^Advanced Settings/);
  await operator.field('Allowed domains').fill('Example.org');
  await operator.field('Allowed domains').press('Enter');
  await operator.screenshot('settings-advanced');
  await operator.press('Continue');
  await resumesAt('TLS Certificates');

  // After a reload the password is only a mask; passing the step again must not store that.
  await operator.press('Back');
  await operator.press('Continue');

  const pair = await machine.cloud('certificates', { domain: machine.tenant });
  const stranger = await machine.cloud('certificates', { domain: 'stranger.example' });
  await operator.choose('Upload Existing Certificate');
  await operator.screenshot('certificates');
  await uploadPair(operator, { cert: pair.cert, key: stranger.key });
  await operator.button('Reset').waitFor();
  expect(await operator.button('Continue').isDisabled()).toBe(true);
  await operator.screenshot('certificates-error');
  await operator.press('Reset');
  await uploadPair(operator, pair);
  await operator.sees('Certificates uploaded successfully');
  await operator.press('Continue');
  await resumesAt('Launch Installation');

  await operator.press('Show');
  await operator.press('Copy');
  expect(await operator.paste()).toBe('first-secret');
  await operator.screenshot('launch');
  await launch(operator);
  const environment = await environmentOf(machine, 'ovix');
  expect(environment).toMatch(/^ADMIN_PASSWORD=.?first-secret/m);
  expect(environment).toMatch(/^ALLOWED_DOMAINS=.?example\.com,example\.org/m);
});

test('joins a cluster through the portal, with the embedded console', async ({
  machine,
  operator,
}) => {
  const configs = { SITE: 'headquarters', UPSTREAM: 'tcp.elsewhere.example:443' };
  const { token } = await machine.cloud('plans', { component: 'ovix', configs });
  await machine.configure({ LAUNCHER_FRONTEND_DIR: '' });
  await machine.run('start');
  await operator.open(await openPortal(machine.port, '/launcher-8f/'), '/launcher-8f/');

  await operator.choose(...DIRECTLY);
  await operator.press('Continue with Remote Access');
  await operator.press('Tenant connection menu');
  const { launcher_id } = await machine.api('remote-access');
  expect(await operator.page.getByRole('menuitem', { name: 'Portal' }).getAttribute('href')).toBe(
    `https://portal.${machine.tenant}/${launcher_id}/`,
  );
  await operator.screenshot('portal-menu');
  await operator.page.keyboard.press('Escape');

  await operator.choose('OVIX');
  await operator.field('Plan token').fill(`${machine.tenant}@unknown`);
  await operator.press('Validate');
  await operator.page.locator('[aria-invalid=true]').waitFor();
  await operator.screenshot('token-error');
  await operator.field('Plan token').fill(token);
  await operator.press('Validate');
  await operator.press(/^Download OVIX/);
  await operator.sees('System Resource Validation');
  await operator.screenshot('provisioned');
  await operator.press('Continue');

  expect(await operator.field('Site').inputValue()).toBe('headquarters');
  expect(await operator.field('Site').isDisabled()).toBe(true);
  await operator.press(/^Advanced Settings/);
  await operator.press(/^Using \w+ value/);
  await operator.screenshot('conflict');
  await operator.press('Launcher: tcp.tovak.example:443');
  await operator.press('Continue');
  await launch(operator);
  expect(await environmentOf(machine, 'ovix')).toMatch(/^UPSTREAM=.?tcp\.tovak\.example:443/m);

  // A portal answers for an absent daemon with an error, which ends the browser's own retries.
  await machine.run('stop');
  await operator.sees('Server restarting...');
  await Promise.all([operator.page.waitForEvent('load'), machine.run('start')]);
  await operator.reaches('Event Log');
});

test('installs an airgapped gateway from a seed', async ({ machine, operator }) => {
  await machine.cloud('settings', { tenant_online: false });
  await machine.run('start');
  await operator.open(machine.port);

  await operator.choose('Airgapped', 'Top Level Quillon Gateway');
  await operator.sees(/no seed bundles found/i);
  await operator.screenshot('airgapped-error');
  await machine.cloud('seeds', { directory: `${machine.home}/seeds`, component: 'qg' });
  await operator.choose('Existing Quillon Gateway', 'Custom Web Proxy');
  await operator.field('QG Address').fill('10.0.0.5:443');
  await operator.screenshot('airgapped-gateway');
  await operator.choose('Top Level Quillon Gateway');
  await operator.press('Continue');

  await operator.reaches('Component Selection');
  await operator.choose('Quillon Gateway');
  await operator.sees('System Resource Validation');
  expect(await operator.radio('Top Level Quillon Gateway').isChecked()).toBe(true);
  expect(await operator.radio('OVIX').count()).toBe(0);
  await operator.screenshot('airgapped-component');
  await operator.press('Continue');
  await operator.sees('Room for packages');
  await operator.press('Continue');

  await operator.sees("airgapped deployments have no route to Let's Encrypt");
  await operator.choose('Upload Existing Certificate');
  await uploadPair(operator, await machine.cloud('certificates', { domain: machine.tenant }));
  await operator.press('Continue');
  await launch(operator);
  await operator.visit('Configuration');
  await operator.sees('this system is the root of the airgapped deployment');
  await operator.screenshot('airgapped-configuration');
});

test('by keyboard alone, up to a component that crashes', async ({ machine, operator }) => {
  const pick = (name: string) => operator.tabTo(operator.radio(name), 'Space');
  const press = (name: string | RegExp) => operator.tabTo(operator.button(name), 'Enter');
  await machine.cloud('settings', { tenant_online: false });
  await machine.cloud('publish', {
    name: 'ovix',
    version: '1.1.0',
    sample: { behaviour: 'crash' },
  });
  await machine.run('start');
  await operator.open(machine.port);

  for (const answer of DIRECTLY) await pick(answer);
  await press('Continue');
  await pick('OVIX');
  await press(/^Download OVIX/);
  await operator.sees('System Resource Validation');
  await press('Continue');
  await operator.tabTo(operator.field('Administrator password'), ...'first-secret');
  await press('Continue');
  await pick("Let's Encrypt (Automatic)");
  await press('Request Certificate');
  await operator.sees('certificate obtained successfully');
  await operator.screenshot('letsencrypt');
  await press('Continue');
  await press('Launch Installation');
  await operator.wasTold('Installed, but the service failed to start');

  await operator.sees('error', operator.page.getByRole('log'));
  await operator.screenshot('components-failed');
  await operator.tabTo(operator.page.getByRole('tab', { name: 'Components' }));
  for (const page of ['Logs', 'System', 'Maintenance', 'Configuration']) {
    await operator.page.keyboard.press('ArrowRight');
    await operator.page.keyboard.press('Enter');
    await operator.page.getByRole('tabpanel', { name: page }).waitFor();
  }
  await operator.tabTo(operator.field('Site'), 'x');
  await press('Save');
  await press('Restart Later');
  await operator.wasTold('Restart the component from the Components tab');

  const tabBack = async (page: string) => {
    await operator.tabTo(operator.page.getByRole('tab', { selected: true }));
    await operator.page.keyboard.press('ArrowLeft');
    await operator.page.keyboard.press('Enter');
    await operator.page.getByRole('tabpanel', { name: page }).waitFor();
  };
  await tabBack('Maintenance');
  const windows = operator.field('Enable Maintenance Windows');
  await operator.tabTo(windows);
  if (!(await windows.isChecked())) await operator.page.keyboard.press('Space');
  await press('Add Window');
  await operator.tabTo(operator.button('Wed').last(), 'Enter');
  await press('Save');
  await operator.wasTold('Maintenance settings saved');
  expect((await machine.api('maintenance')).config.schedule).toContainEqual({
    days: [0, 3],
    start: '02:00',
    end: '04:00',
  });

  for (const page of ['System', 'Logs']) await tabBack(page);
  await operator.tabTo(operator.field('Search logs'), ...'ovix', 'Enter');
  await operator.sees('Search Results for "ovix"');
});
