import { expect } from 'vitest';
import { watchBrowser } from './support/devtools';
import { test } from './support/fixtures';
import type { Machine } from './support/machine';
import { Operator } from './support/operator';

const TABS = 10;
// A tab must come up even when its browser already holds the other tabs' connections.
const RENDER_MS = 20_000;
const ANSWER_MS = 1000;
// The screens hold each state that a change passes through for half a second, so a stop shows a
// second after it was made at the earliest. Ten tabs rendering it on a machine as busy as CI's
// (15 busy loops beside other builds, a load of 40 to 80) took up to 2.9 s, and 4.6 s with a
// second browser of ten tabs and a build of the console beside them. A tab that hears a change
// only after it judged its worker gone is caught by the links it made, not by the clock.
const CHANGE_MS = 6000;
// How soon the worker hands a slot that was freed to the next tab that waits.
const GRANT_MS = 2000;
// Tabs whose worker has ended learn of it within seconds, and then need a stream again.
const FOLLOW_ON_MS = 15_000;
// How long a late tab's own request for the components is held back.
const HELD_MS = 4000;
const DOWNLOADS = '/api/package/download';
// A tab or worker that has stopped answering is judged gone within this.
const SILENCE_MS = 12_000;

/**
 * For a tab in the background, as under the browser's intensive throttling: a timer of a second
 * or more, and every repeating one, fires only once a minute.
 */
const THROTTLE_TIMERS = `{
  const MINUTE = 60000;
  const [later, every] = [window.setTimeout, window.setInterval];
  window.setTimeout = (call, ms, ...rest) => later(call, ms >= 1000 ? MINUTE : ms, ...rest);
  window.setInterval = (call, ms, ...rest) => every(call, MINUTE, ...rest);
}`;

/** Counts the shared workers that a page joins and the event streams that it opens itself. */
const COUNT_LINKS = `{
  const links = (window.streamLinks = { workers: 0, streams: 0 });
  const [Worker, Source] = [window.SharedWorker, window.EventSource];
  if (Worker)
    window.SharedWorker = class extends Worker {
      constructor(...args) { super(...args); links.workers++; }
    };
  window.EventSource = class extends Source {
    constructor(url, ...rest) { super(url, ...rest); if (String(url).includes('/api/stream')) links.streams++; }
  };
}`;

/** Each tab has heard everything through the worker it joined first, never judging it gone. */
async function keptTheirLinks(tabs: Operator[]) {
  for (const tab of tabs)
    expect(await tab.page.evaluate('window.streamLinks')).toEqual({ workers: 1, streams: 0 });
}

async function openTabs(operator: Operator, count: number) {
  const context = operator.page.context();
  const tabs = [operator];
  while (tabs.length < count) tabs.push(new Operator(await context.newPage()));
  return tabs;
}

async function ovix(machine: Machine): Promise<{ state: string; pid?: number }> {
  const { components } = await machine.api('components/status');
  return components.find((it: { name: string }) => it.name === 'ovix');
}

/** How long each tab's own status request takes; a request that hangs fails. */
function timeStatus(operator: Operator) {
  return operator.page.evaluate(async (limit) => {
    const start = performance.now();
    const reply = await fetch('/api/status', { signal: AbortSignal.timeout(limit) });
    return reply.ok ? performance.now() - start : -reply.status;
  }, ANSWER_MS);
}

/** Waits for what the daemon already reports to show in every tab, within the bound. */
async function everySees(tabs: Operator[], text: string, timeout = CHANGE_MS) {
  await Promise.all(
    tabs.map((tab) => tab.region('ovix').getByText(text).first().waitFor({ timeout })),
  );
}

/**
 * Six tabs at the wizard's component selection, the first five following a download of ovix that
 * stalls, so that each keeps its progress stream open. `beforeOpen` runs in the second and third
 * tab before their page loads.
 */
async function followingDownloads(machine: Machine, operator: Operator, beforeOpen?: string) {
  await machine.cloud('settings', { tenant_online: false });
  await machine.run('start');
  await operator.open(machine.port);
  await operator.choose('Tovak Cloud', 'Tovak Router', 'Direct Internet Access');
  await operator.press('Continue');
  await operator.reaches('Component Selection');
  await machine.cloud('faults', { service: 'storage', stall_after: 1000 });
  const tabs = await openTabs(operator, 6);
  if (beforeOpen) for (const tab of tabs.slice(1, 3)) await tab.page.addInitScript(beforeOpen);
  for (const tab of tabs.slice(1)) {
    await tab.open(machine.port);
    await tab.reaches('Component Selection');
  }
  for (const tab of tabs.slice(0, 5)) {
    await tab.choose('OVIX');
    await tab.press(/^Download OVIX v1\.0\.0/);
    await tab.sees(/^Downloading OVIX/);
  }
  return tabs;
}

/** Dashboard tabs of one browser, each showing ovix running. */
async function dashboards(machine: Machine, operator: Operator, count: number) {
  await machine.run('start', 'install');
  await expect.poll(async () => (await ovix(machine))?.state).toBe('running');
  const tabs = await openTabs(operator, count);
  for (const tab of tabs) {
    await tab.open(machine.port);
    await tab.region('ovix').waitFor();
  }
  await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
  return tabs;
}

/** How many event streams `korvend` serves, as it last said. */
async function daemonStreams(machine: Machine) {
  const log: string = await machine.run('log');
  return Number([...log.matchAll(/SSE subscriber \w+ \(total: (\d+)\)/g)].at(-1)?.[1]);
}

/** The highest that `count` reaches while it is watched for `ms`. */
async function peak(count: () => number, ms: number) {
  let highest = count();
  for (const end = Date.now() + ms; Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    highest = Math.max(highest, count());
  }
  return highest;
}

test('ten tabs of one browser each render, ask and hear the components', async ({
  machine,
  operator,
}) => {
  await machine.run('start', 'install');
  await expect.poll(async () => (await ovix(machine))?.state).toBe('running');
  // The fixture's own tab stays open to the end, so the first tab is a new one.
  const context = operator.page.context();
  const tabs = [new Operator(await context.newPage()), operator];
  while (tabs.length < TABS) tabs.push(new Operator(await context.newPage()));
  for (const tab of tabs) {
    tab.page.setDefaultTimeout(RENDER_MS);
    await tab.page.addInitScript(COUNT_LINKS);
    await tab.open(machine.port);
    await tab.reaches('Event Log');
    await tab.region('ovix').waitFor();
  }
  for (const tab of tabs) expect(await timeStatus(tab)).toBeGreaterThan(0);
  await tabs[0]!.screenshot('tabs-first');
  await tabs.at(-1)!.screenshot('tabs-last');

  await machine.api('components/stop?name=ovix', {});
  await expect.poll(async () => (await ovix(machine)).state).toBe('stopped');
  await everySees(tabs, 'PID: –');
  await keptTheirLinks(tabs);

  // The first tab is the one that opened the stream that the others hear.
  const [first, ...rest] = tabs;
  await first!.page.close();
  await machine.api('components/restart?name=ovix', {});
  await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
  await everySees(rest, `PID: ${(await ovix(machine)).pid}`);
  for (const tab of rest) expect(await timeStatus(tab)).toBeGreaterThan(0);
  await keptTheirLinks(rest);
  await rest.at(-1)!.screenshot('tabs-after-close');
  for (const tab of [first!, ...rest]) expect(tab.faults).toEqual([]);
});

test('downloads followed in five tabs leave a sixth tab room to ask', async ({
  machine,
  operator,
}) => {
  const tabs = await followingDownloads(machine, operator);
  // Time for every stream that is going to open to take its connection.
  await tabs[5]!.page.waitForTimeout(1000);
  expect(await timeStatus(tabs[5]!)).toBeGreaterThan(0);
  await tabs[4]!.screenshot('tabs-waiting-download');
});

test('tabs whose shared worker ends follow on by themselves', async ({ machine, operator }) => {
  const browser = await watchBrowser(operator.page.context().browser()!);
  const tabs = await dashboards(machine, operator, 2);
  await expect.poll(browser.workers).toBe(1);
  await browser.endWorker();
  await machine.api('components/stop?name=ovix', {});
  await expect.poll(async () => (await ovix(machine)).state).toBe('stopped');
  await everySees(tabs, 'PID: –', FOLLOW_ON_MS);

  // They follow the next change as before, on one stream again.
  await machine.api('components/restart?name=ovix', {});
  await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
  await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
  await expect.poll(() => daemonStreams(machine)).toBe(1);
  await tabs[1]!.screenshot('tabs-after-worker-ended');
});

test('a tab that stops answering is let go, and the stream with the last of them', async ({
  machine,
  operator,
}) => {
  const tabs = await dashboards(machine, operator, 2);
  await expect.poll(() => daemonStreams(machine)).toBe(1);
  // Their pages stop at the next line of script, as a hung or killed tab would.
  const debuggers = await Promise.all(
    tabs.map(async (tab) => {
      const session = await tab.page.context().newCDPSession(tab.page);
      await session.send('Debugger.enable');
      await session.send('Debugger.pause');
      return session;
    }),
  );
  await expect.poll(() => daemonStreams(machine), { timeout: SILENCE_MS }).toBe(0);

  // Should they come back after all, they join again and hear what they missed.
  for (const session of debuggers) await session.send('Debugger.resume');
  await machine.api('components/stop?name=ovix', {});
  await everySees(tabs, 'PID: –', FOLLOW_ON_MS);
  await expect.poll(() => daemonStreams(machine)).toBe(1);
});

test('a tab opened after a stop shows it from its first frame', async ({ machine, operator }) => {
  await dashboards(machine, operator, 1);
  await machine.api('components/stop?name=ovix', {});
  await everySees([operator], 'PID: –');

  const late = new Operator(await operator.page.context().newPage());
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  await late.page.route('**/api/components/status', async (route) => {
    await Promise.race([held, new Promise((resolve) => setTimeout(resolve, HELD_MS))]);
    await route.continue().catch(() => {});
  });
  await late.page.addInitScript(`{
    const shown = (window.pidsShown = new Set());
    new MutationObserver(() => {
      for (const pid of document.body?.innerText.match(/PID: \\d+/g) ?? []) shown.add(pid);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  }`);
  await late.open(machine.port);
  await late.region('ovix').getByText('PID: –').waitFor({ timeout: HELD_MS });
  expect(await late.page.evaluate('[...window.pidsShown]')).toEqual([]);
  release();
});

test('stalled downloads in six tabs, two of them throttled, hold three progress streams', async ({
  machine,
  operator,
}) => {
  const browser = await watchBrowser(operator.page.context().browser()!);
  const tabs = await followingDownloads(machine, operator, THROTTLE_TIMERS);
  // Long enough for any lease that the throttled tabs fail to renew to have lapsed twice.
  expect(await peak(() => browser.openRequests(DOWNLOADS), 2 * SILENCE_MS)).toBe(3);
  expect(await timeStatus(tabs[5]!)).toBeGreaterThan(0);

  // The first tab that waits leaves, then one that holds a stream: the other that waits is next.
  await tabs[3]!.page.close({ runBeforeUnload: true });
  await tabs[0]!.page.close({ runBeforeUnload: true });
  await expect.poll(() => browser.openRequests(DOWNLOADS), { timeout: GRANT_MS * 2 }).toBe(3);
  expect(await peak(() => browser.openRequests(DOWNLOADS), GRANT_MS)).toBe(3);
  expect(await timeStatus(tabs[5]!)).toBeGreaterThan(0);
});
