import { readFile } from 'node:fs/promises';
import { expect } from 'vitest';
import { test } from './support/fixtures';
import type { Machine } from './support/machine';
import type { Operator } from './support/operator';

async function openDashboard(machine: Machine, operator: Operator) {
  await machine.run('start', 'install');
  await operator.open(machine.port);
  await operator.reaches('Event Log');
}

async function pidOf(machine: Machine, name: string): Promise<number | undefined> {
  const { components } = await machine.api('components/status');
  const running = (it: { name: string; state: string }) =>
    it.name === name && it.state === 'running';
  return components?.find(running)?.pid;
}

/** Waits until the card shows a running ovix that is not the process `earlier`. */
async function seesNewProcess(machine: Machine, operator: Operator, earlier?: number) {
  await expect.poll(async () => (await pidOf(machine, 'ovix')) ?? earlier).not.toBe(earlier);
  const pid = await pidOf(machine, 'ovix');
  await operator.sees(`PID: ${pid}`, operator.region('ovix'));
  return pid;
}

test('a maintenance window decides whether a restart asks first', async ({ machine, operator }) => {
  await openDashboard(machine, operator);
  const first = await seesNewProcess(machine, operator);

  // Three days from now, so that the test never runs inside it.
  const day = (new Date().getUTCDay() + 3) % 7;
  const days = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  await operator.visit('Maintenance');
  await operator.field('Enable Maintenance Windows').check();
  while (await operator.button('Remove window').count())
    await operator.button('Remove window').first().click();
  await operator.sees('Add at least one maintenance window to enable.');
  await operator.press('Add Window');
  await operator.press('Sun');
  await operator.press(days[day]!);
  await operator.page.getByRole('spinbutton', { name: 'Hours' }).last().click();
  await operator.page.keyboard.type('0530');
  await operator.sees(`Local: ${days[day]} 05:00-08:30 Europe/Istanbul`);
  await operator.press('Save');
  await operator.wasTold('Maintenance settings saved');
  await operator.screenshot('maintenance');
  expect((await machine.api('maintenance')).config).toMatchObject({
    enabled: true,
    schedule: [{ days: [day], start: '02:00', end: '05:30' }],
  });

  await operator.visit('Components');
  await operator.press('Restart', operator.region('ovix'));
  await operator.sees('Restart outside maintenance window?');
  await operator.screenshot('restart-dialog');
  await operator.press('Restart Anyway');
  await seesNewProcess(machine, operator, first);

  await operator.visit('Maintenance');
  await operator.press('Enter Maintenance Mode');
  await operator.wasTold('Manual maintenance mode activated');
  await operator.visit('Components');
  await operator.press('Stop', operator.region('ovix'));
  await operator.sees('PID: –', operator.region('ovix'));
  await operator.press('Start', operator.region('ovix'));
  await seesNewProcess(machine, operator);
});

test('saved settings reach the component', async ({ machine, operator }) => {
  const environment = () => readFile(`${machine.home}/software/ovix/bin/.launcher.env`, 'utf8');
  await openDashboard(machine, operator);
  const first = await seesNewProcess(machine, operator);

  await operator.visit('Configuration');
  await operator.field('Site').fill('harbour');
  await operator.screenshot('configuration');
  await operator.field('Allowed domains').fill('example.org');
  await operator.field('Allowed domains').press('Enter');
  await operator.field('Close idle sessions after').fill('45');
  await operator.screenshot('configuration-advanced');
  await operator.press('Save');
  await operator.sees('Configuration Saved');
  await operator.screenshot('configuration-saved');
  await operator.press('Restart Later');

  await operator.visit('Components');
  await operator.sees('Configuration changes pending restart');
  await operator.screenshot('pending-changes');
  await operator.press('Apply Changes');
  await operator.losesSightOf('Configuration changes pending restart');
  await seesNewProcess(machine, operator, first);
  expect(await environment()).toMatch(/^SITE=.?harbour/m);
  expect(await environment()).toMatch(/^IDLE_TIMEOUT=.?45m/m);
  expect(await environment()).toMatch(/^ALLOWED_DOMAINS=.?example\.com,example\.org/m);
  expect(await environment()).toMatch(/^ADMIN_PASSWORD=.?first-secret/m);

  await operator.visit('Configuration');
  await operator.field('Administrator password').click();
  await operator.page.keyboard.type('second-secret');
  expect(await operator.field('Administrator password').inputValue()).toBe('second-secret');
  await operator.choose('Custom Web Proxy');
  await operator.field('Proxy URL').fill('http://127.0.0.1:1');
  await operator.press('Validate & Save');
  await operator.wasTold('Connection failed');
  await operator.screenshot('configuration-refused');
  expect((await machine.api('operations/connectivity')).mode).toBe('direct');
});

test('logs are searched and exported, and the layout is kept', async ({ machine, operator }) => {
  await openDashboard(machine, operator);
  const order = () =>
    operator
      .button(/^Reorder /)
      .evaluateAll((handles) => handles.map((handle) => handle.ariaLabel!));
  await expect.poll(order).toHaveLength(3);
  const [top, middle, bottom] = await order();
  await operator.button(top!).hover();
  await operator.page.mouse.down();
  const { x, y, height } = (await operator.button(bottom!).boundingBox())!;
  await operator.page.mouse.move(x, y + height / 2, { steps: 8 });
  await operator.sees(/was moved over droppable area/);
  await operator.page.mouse.up();
  await expect.poll(order).toEqual([middle, bottom, top]);
  await operator.page.reload();
  await expect.poll(order).toEqual([middle, bottom, top]);
  await operator.press('Expand ovix');
  await operator.screenshot('components');

  await expect
    .poll(async () => (await machine.api('logs/search?q=ready&components=ovix')).matches?.length)
    .toBeGreaterThan(0);
  await operator.visit('Logs');
  await operator.sees(/lines loaded/);
  await operator.field('Search logs').fill('ovix is ready');
  await operator.press('Find');
  await operator
    .button(/ovix is ready$/, operator.region('Search results'))
    .first()
    .click();
  await operator.sees('ovix is ready', operator.page.locator('[role=row][aria-current]'));
  await operator.screenshot('logs');

  const { name, content } = await operator.download('Export filtered logs');
  const [, ...rows] = content.toString().trim().split('\n');
  expect(name).toMatch(/\.csv$/);
  expect(rows.length).toBeGreaterThan(0);
  for (const row of rows) expect(row).toContain('ovix is ready');
});

test('outlives a plain restart and a self-update', async ({ machine, operator }) => {
  await openDashboard(machine, operator);
  const first = await seesNewProcess(machine, operator);

  await machine.run('stop', 'start');
  await seesNewProcess(machine, operator, first);

  await machine.api('debug/simulate-launcher-update?mode=immediate', {});
  await operator.sees('Server restarting...');
  await operator.screenshot('restarting');
  expect(await machine.run('wait')).toBe(42);
  await Promise.all([operator.page.waitForEvent('load'), machine.run('start')]);
  await seesNewProcess(machine, operator);
});

test('an open page hears the components come back when no reboot follows its preparation', async ({
  machine,
  operator,
}) => {
  await machine.configure({ LAUNCHER_REBOOT_WAIT: '5s' }, true);
  await machine.run('start', 'finish_os_setup', 'install');
  await operator.open(machine.port);
  const starts = operator.page
    .getByRole('log', { name: 'Event Log' })
    .getByText('ovix v1.0.0 started', { exact: true });
  await expect.poll(() => starts.count()).toBe(1);
  const first = await seesNewProcess(machine, operator);

  await machine.api('reboot/prepare', {});
  await operator.sees('PID: –', operator.region('ovix'));
  await operator.screenshot('components-stopped-for-reboot');
  await seesNewProcess(machine, operator, first);
  await expect.poll(() => starts.count()).toBe(2);
  await operator.screenshot('components-returned');
});

test('an appliance waits for its OS setup, then offers a debug bundle', async ({
  machine,
  operator,
}) => {
  await machine.configure({}, true);
  await machine.run('start');
  await operator.open(machine.port);
  await operator.sees('OS setup in progress');
  await operator.screenshot('os-setup');

  await machine.run('finish_os_setup', 'install');
  await operator.page.reload();
  await operator.visit('Maintenance');
  await operator.sees('No appliance upgrades');
  await operator.screenshot('maintenance-appliance');

  await operator.visit('System');
  for (const [card, chart] of [
    [/^Disk/i, 'Space by Mount'],
    [/^CPU/i, 'Load Average'],
    [/^Memory/i, 'Memory Usage'],
    [/^Network/i, 'Network Traffic'],
  ] as const) {
    await operator.press(card);
    await operator.sees(chart);
    await operator.screenshot(`system-${chart.replaceAll(' ', '-')}`);
  }
  const { name, content } = await operator.download('Download debug bundle');
  expect([name.slice(-4), content.toString('latin1', 0, 2)]).toEqual(['.zip', 'PK']);
});

test('the log demo pages back and follows', async ({ machine, operator }) => {
  const loaded = async () =>
    Number(await operator.page.getByRole('table').getAttribute('aria-rowcount'));
  await machine.run('start_log_demo');
  await operator.open(machine.port);
  await operator.screenshot('demo-components');
  await operator.visit('Logs');
  await operator.sees('500 lines loaded');
  await operator.screenshot('demo-logs');

  await operator.page.getByRole('table').evaluate((table) => table.parentElement!.scrollTo(0, 0));
  await operator.sees('1,000 lines loaded');

  await operator.button(/hold to follow/).hover();
  await operator.page.mouse.down();
  await operator.button(/^Following new logs/).waitFor();
  await operator.page.mouse.up();
  await expect.poll(loaded).toBeGreaterThan(1000);
  expect(await operator.page.getByRole('row').count()).toBeLessThan(100);
});
