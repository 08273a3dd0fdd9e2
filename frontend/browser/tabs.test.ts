import type { Page, Route } from 'playwright-core';
import { expect, onTestFinished } from 'vitest';
import { watchBrowser } from './support/devtools';
import { launchBrowser, newProfile, test } from './support/fixtures';
import { type Link, openLink } from './support/link';
import type { Machine } from './support/machine';
import { Operator } from './support/operator';

const TABS = 10;
// A tab must come up even when its browser already holds the other tabs' connections.
const RENDER_MS = 20_000;
const ANSWER_MS = 2000;
// The screens hold each state that a change passes through for half a second, so a stop shows a
// second after it was made at the earliest. Ten tabs rendering it on a machine as busy as CI's
// took up to 4.6 s.
const CHANGE_MS = 10_000;
// How soon the next tab takes a slot that was freed, or the lead of one that stopped answering.
const GRANT_MS = 5000;
// How long a late tab's own request for the components is held back.
const HELD_MS = 4000;
const DOWNLOADS = '/api/package/download';
// How long a tab stands still in the debugger.
const PAUSE_MS = 10_000;
// How soon a stop reaches every tab after the leader left, and one that stood still ran again.
const HANDOVER_MS = 3000;
const CAUGHT_UP_MS = 5000;
// A follower stands still this long, and the component is stopped this long after it began.
const FOLLOWER_PAUSE_MS = 1000;
// A leader stands still this long, and shows the present this soon after it runs again.
const LEADER_PAUSE_MS = 20_000;
const RESUMED_MS = 2500;
const STOP_AFTER_MS = 200;
const ROUNDS = 2;
/**
 * For a tab in the background, as under the browser's intensive throttling: the page is hidden
 * and every timer fires only once a minute, until `runAgain()` shows the page again and lets the
 * timers that are due fire at once. `ranAgainAt` is when it did.
 */
const THROTTLE_TIMERS = `{
  const MINUTE = 60000;
  const [later, clear] = [window.setTimeout, window.clearTimeout];
  const timers = new Map();
  let throttled = true;
  Object.defineProperty(document, 'visibilityState', {
    get: () => (throttled ? 'hidden' : 'visible'),
  });
  Object.defineProperty(document, 'hidden', { get: () => throttled });
  let next = 0;
  const schedule = (timer) => {
    const wait = Math.max(0, timer.due - performance.now());
    timer.handle = later(timer.fire, throttled ? Math.max(wait, MINUTE) : wait);
  };
  const start = (call, ms, rest, every) => {
    const id = ++next;
    const timer = { due: performance.now() + (ms || 0) };
    timer.fire = () => {
      if (every) { timer.due = performance.now() + (ms || 0); schedule(timer); }
      else timers.delete(id);
      call(...rest);
    };
    timers.set(id, timer);
    schedule(timer);
    return id;
  };
  const stop = (id) => { const timer = timers.get(id); if (timer) clear(timer.handle); timers.delete(id); };
  window.setTimeout = (call, ms, ...rest) => start(call, ms, rest, false);
  window.setInterval = (call, ms, ...rest) => start(call, ms, rest, true);
  window.clearTimeout = window.clearInterval = stop;
  window.runAgain = () => {
    throttled = false;
    window.ranAgainAt = performance.now();
    document.dispatchEvent(new Event('visibilitychange'));
    for (const timer of timers.values()) { clear(timer.handle); schedule(timer); }
  };
}`;

/** A browser that offers its tabs neither locks nor channels. */
const NO_SHARING = `{
  delete Navigator.prototype.locks;
  delete window.BroadcastChannel;
  delete window.SharedWorker;
}`;

/** A browser that has no shared workers, as several mobile ones have none. */
const NO_WORKERS = `{ delete window.SharedWorker; }`;

/** Counts the event streams that a page opens itself. */
const COUNT_STREAMS = `{
  window.streamsOpened = 0;
  const Source = window.EventSource;
  window.EventSource = class extends Source {
    constructor(url, ...rest) { super(url, ...rest); if (String(url).includes('/api/stream')) window.streamsOpened++; }
  };
}`;

/**
 * Counts the event streams that the page holds open, and notes in the tab's session storage, which
 * outlives a reload, whether the page ever covered itself for a restart.
 */
const NOTE_STREAMS_AND_RESTARTS = `{
  window.streamsHeld = 0;
  const Source = window.EventSource;
  window.EventSource = class extends Source {
    constructor(...args) { super(...args); window.streamsHeld++; }
    close() { if (this.readyState !== Source.CLOSED) window.streamsHeld--; super.close(); }
  };
  new MutationObserver(() => {
    if (document.body?.innerText.includes('Server restarting...'))
      sessionStorage.setItem('restartShown', 'yes');
  }).observe(document, { subtree: true, childList: true, characterData: true });
}`;

/**
 * Notes every text of the page that names a PID, and every alert, from the first frame on, and
 * in `firstSeenAt` when each PID was first drawn.
 */
const NOTE_TEXTS = `{
  const seen = (window.textsSeen = new Set());
  const firstSeenAt = (window.firstSeenAt = {});
  new MutationObserver(() => {
    for (const pid of document.body?.innerText.match(/PID: \\d+/g) ?? []) {
      seen.add(pid);
      firstSeenAt[pid] ??= performance.now();
    }
    if (document.body?.innerText.includes('Download connection lost')) seen.add('lost');
  }).observe(document, { subtree: true, childList: true, characterData: true });
}`;
const progressWatches = new WeakMap<Page, () => number>();
/** Follows the progress streams that a page has open, as its DevTools see them. */
async function watchProgress(page: Page) {
  const session = await page.context().newCDPSession(page);
  const open = new Set<string>();
  const ended = ({ requestId }: { requestId: string }) => open.delete(requestId);
  session.on('Network.requestWillBeSent', ({ requestId, request }) => {
    if (request.url.includes(DOWNLOADS)) open.add(requestId);
  });
  session.on('Network.loadingFinished', ended);
  session.on('Network.loadingFailed', ended);
  await session.send('Network.enable');
  progressWatches.set(page, () => open.size);
}
const progressOpen = (tab: Operator) => progressWatches.get(tab.page)!();
const textsSeen = (tab: Operator) =>
  tab.page.evaluate('[...window.textsSeen]') as Promise<string[]>;

async function openTabs(operator: Operator, count: number, context = operator.page.context()) {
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

/**
 * Waits for what the daemon already reports to show in every tab, within the bound, and says which
 * tabs did not, and what they showed instead, if any did not.
 */
async function everySees(tabs: Operator[], text: string, timeout = CHANGE_MS) {
  const waits = await Promise.allSettled(
    tabs.map((tab) => tab.region('ovix').getByText(text).first().waitFor({ timeout })),
  );
  const late = tabs.filter((_, index) => waits[index]!.status === 'rejected');
  if (!late.length) return;
  const shown = await Promise.all(
    late.map(async (tab) => {
      const region = await tab.region('ovix').innerText({ timeout: ANSWER_MS }).catch(String);
      return `tab ${tabs.indexOf(tab)}: ${JSON.stringify(region)}`;
    }),
  );
  throw new Error(`"${text}" not shown within ${timeout} ms by ${shown.join('; ')}`);
}

/**
 * Tabs at the wizard's component selection, six unless `count` says otherwise, the first five
 * following a download of ovix that stalls, so that each keeps its progress stream open.
 * `beforeOpen` runs in the second and third tab before their page loads.
 */
async function followingDownloads(
  machine: Machine,
  operator: Operator,
  beforeOpen?: string,
  count = 6,
) {
  await machine.cloud('settings', { tenant_online: false });
  await machine.run('start');
  await operator.page.addInitScript(NOTE_TEXTS);
  await operator.open(machine.port);
  await operator.choose('Tovak Cloud', 'Tovak Router', 'Direct Internet Access');
  await operator.press('Continue');
  await operator.reaches('Component Selection');
  await machine.cloud('faults', { service: 'storage', stall_after: 1000 });
  const tabs = await openTabs(operator, count);
  if (beforeOpen) for (const tab of tabs.slice(1, 3)) await tab.page.addInitScript(beforeOpen);
  for (const tab of tabs.slice(1)) await tab.page.addInitScript(NOTE_TEXTS);
  for (const tab of tabs.slice(1)) {
    await tab.open(machine.port);
    await tab.reaches('Component Selection');
  }
  for (const tab of tabs) await watchProgress(tab.page);
  for (const tab of tabs.slice(0, 5)) {
    await tab.choose('OVIX');
    await tab.press(/^Download OVIX v1\.0\.0/);
    await tab.sees(/^Downloading OVIX/);
  }
  return tabs;
}

/**
 * Dashboard tabs of one browser, each showing ovix running; `script` runs before the page of each
 * from the one numbered `from`. They reach korvend at `port`.
 */
async function dashboards(
  machine: Machine,
  operator: Operator,
  count: number,
  script?: string,
  from = 0,
  port = machine.port,
) {
  await machine.run('start', 'install');
  await expect.poll(async () => (await ovix(machine))?.state).toBe('running');
  const tabs = await openTabs(operator, count);
  for (const [index, tab] of tabs.entries()) {
    tab.page.setDefaultTimeout(RENDER_MS);
    if (script && index >= from) await tab.page.addInitScript(script);
    await tab.open(port);
    await tab.region('ovix').waitFor();
  }
  await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
  return tabs;
}

/** How many event streams `korvend` has served at once: now, and at the most since it started. */
async function daemonStreams(machine: Machine) {
  const log: string = await machine.run('log');
  const totals = [...log.matchAll(/SSE subscriber \w+ \(total: (\d+)\)/g)].map((it) =>
    Number(it[1]),
  );
  return { now: totals.at(-1) ?? 0, most: Math.max(0, ...totals) };
}

/** How many progress streams `korvend` holds for the browser: now, and at the most. */
async function daemonProgressStreams(machine: Machine) {
  const lines = await machine.logLines('Progress streams of one browser: ');
  const counts = lines.map((line) => Number(line.split(': ').at(-1)));
  return { now: counts.at(-1) ?? 0, most: Math.max(0, ...counts) };
}

/** How many package downloads `korvend` has cancelled because their stream closed. */
async function cancelledDownloads(machine: Machine) {
  const log: string = await machine.run('log');
  return log.split('Download cancelled').length - 1;
}

/** Stops the page in the debugger, as a developer does, until the result is called. */
async function pause(page: Page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Debugger.enable');
  const paused = new Promise((resolve) => session.once('Debugger.paused', resolve));
  // A request to pause takes hold only when the page next runs its script, and now and then it
  // never did; a statement of the debugger's own stops the page at once, and is answered once the
  // page runs again.
  void session.send('Runtime.evaluate', { expression: 'debugger' }).catch(() => {});
  await paused;
  return () => session.send('Debugger.resume');
}

/** The tab that holds the stream, once only one does. */
async function leaderOf(tabs: Operator[]) {
  const held = () => Promise.all(tabs.map((tab) => tab.page.evaluate('window.streamsHeld')));
  await expect.poll(async () => (await held()).filter(Boolean).length).toBe(1);
  return tabs[(await held()).findIndex(Boolean)]!;
}

const sleepUntil = (time: number) =>
  new Promise((resolve) => setTimeout(resolve, Math.max(0, time - Date.now())));
const eventLog = (tab: Operator) => tab.page.getByRole('log', { name: 'Event Log' }).innerText();

/** Ends the renderer of the page at once, as a crash does. */
async function crash(page: Page) {
  const session = await page.context().newCDPSession(page);
  // The renderer is gone before it can answer.
  void session.send('Page.crash').catch(() => {});
  await page.waitForEvent('crash');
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

/**
 * The first tab of a browser profile: the fixture's own, served over plain HTTP as an appliance
 * serves it, where the tabs keep their locks among themselves; or one of a browser that takes the
 * console's address for a secure one, and so gives the tabs its own locks.
 */
async function firstTab(
  machine: Machine,
  operator: Operator,
  secure: boolean,
  port = machine.port,
) {
  if (!secure) return operator;
  const browser = await launchBrowser(`http://appliance.test:${port}`);
  onTestFinished(() => browser.close());
  return new Operator(await (await newProfile(browser)).newPage());
}

const LOCKS = [
  ['kept by the tabs', false],
  ["of the browser's own", true],
] as const;

test.for(LOCKS)(
  'ten tabs with locks %s share one stream through the leader, whichever way it goes',
  async ([, secure], { machine, operator }) => {
    const first = await firstTab(machine, operator, secure);
    const tabs = await dashboards(machine, first, TABS, `${NO_WORKERS}${COUNT_STREAMS}`);
    expect(await first.page.evaluate('!!navigator.locks')).toBe(secure);
    for (const tab of tabs) expect(await timeStatus(tab)).toBeGreaterThan(0);
    await tabs[0]!.screenshot('tabs-first');

    // The leader closes, then the next renderer crashes; which one leads, none of them can tell.
    await tabs[0]!.page.close();
    await crash(tabs[1]!.page);
    const rest = tabs.slice(2);
    await machine.api('components/stop?name=ovix', {});
    await expect.poll(async () => (await ovix(machine)).state).toBe('stopped');
    await everySees(rest, 'PID: –');
    for (const tab of rest) expect(await timeStatus(tab)).toBeGreaterThan(0);
    await machine.api('components/restart?name=ovix', {});
    await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
    await everySees(rest, `PID: ${(await ovix(machine)).pid}`, GRANT_MS);
    await rest.at(-1)!.screenshot('tabs-after-close');

    await expect.poll(async () => (await daemonStreams(machine)).now).toBe(1);
    expect((await daemonStreams(machine)).most).toBe(1);
    const opened = await Promise.all(rest.map((tab) => tab.page.evaluate('window.streamsOpened')));
    expect(opened.reduce((sum: number, it) => sum + Number(it), 0)).toBeLessThanOrEqual(3);
    for (const tab of rest) expect(tab.faults).toEqual([]);
  },
);

/** Ways for a page to leave and come back. */
const LEAVE = [
  (page: Page) => page.reload(),
  async (page: Page) => {
    await page.goto('about:blank');
    await page.goBack();
  },
];

test.for(LOCKS)(
  'a leader with locks %s that reloads or leaves hands over, and no other tab takes it for a restart',
  async ([, secure], { machine, operator }) => {
    const first = await firstTab(machine, operator, secure);
    const tabs = await dashboards(machine, first, 4, NOTE_STREAMS_AND_RESTARTS);
    const loads = new Map(tabs.map((tab) => [tab, 0]));
    for (const tab of tabs) tab.page.on('load', () => loads.set(tab, loads.get(tab)! + 1));
    for (let round = 0; round < ROUNDS * LEAVE.length; round++) {
      const leader = await leaderOf(tabs);
      const before = new Map(loads);
      await LEAVE[round % LEAVE.length]!(leader.page);
      await leader.region('ovix').waitFor();
      await machine.api('components/stop?name=ovix', {});
      await everySees(tabs, 'PID: –', HANDOVER_MS);
      await machine.api('components/restart?name=ovix', {});
      await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
      await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
      for (const tab of tabs.filter((it) => it !== leader)) {
        expect(loads.get(tab)).toBe(before.get(tab));
        expect(await tab.page.evaluate("sessionStorage.getItem('restartShown')")).toBeNull();
      }
    }

    // A daemon that goes away and comes back is a restart for every tab, which reloads.
    const before = new Map(loads);
    await machine.run('stop', 'start');
    for (const tab of tabs) {
      await expect
        .poll(() => loads.get(tab)!, { timeout: RENDER_MS })
        .toBeGreaterThan(before.get(tab)!);
      expect(await tab.page.evaluate("sessionStorage.getItem('restartShown')")).toBe('yes');
    }
    await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
  },
);

/** A note typed into each tab, kept only by its page, as the text of a form not yet saved is. */
async function typeNote(tab: Operator, note: string) {
  await tab.page.evaluate(() => {
    const field = document.createElement('textarea');
    field.setAttribute('aria-label', 'Note');
    document.body.append(field);
  });
  await tab.field('Note').fill(note);
}
const noteOf = (tab: Operator) => tab.page.evaluate('document.querySelector("textarea")?.value');

const restartShown = (tab: Operator) => tab.page.evaluate("sessionStorage.getItem('restartShown')");

/**
 * Answers each status request of the tabs with `answer` from when `during` runs until every tab
 * has asked again since korvend served the stream anew, or one has taken it for a restart.
 */
async function whileStatus(
  machine: Machine,
  tabs: Operator[],
  answer: (route: Route) => Promise<void>,
  during: () => Promise<void>,
) {
  const served = async () => (await machine.logLines('SSE subscriber added')).length;
  const anyRestart = async () => (await Promise.all(tabs.map(restartShown))).some(Boolean);
  const before = await served();
  const asked = new Map(tabs.map((tab) => [tab, 0]));
  const handlers = tabs.map((tab) => async (route: Route) => {
    asked.set(tab, asked.get(tab)! + 1);
    await answer(route).catch(() => {});
  });
  for (const [index, tab] of tabs.entries())
    await tab.page.route('**/api/status', handlers[index]!);
  await during();
  await expect.poll(async () => (await served()) > before || (await anyRestart())).toBe(true);
  const since = new Map(asked);
  await expect
    .poll(
      async () => tabs.every((tab) => asked.get(tab)! > since.get(tab)!) || (await anyRestart()),
    )
    .toBe(true);
  for (const [index, tab] of tabs.entries())
    await tab.page.unroute('**/api/status', handlers[index]);
}

// How soon a change reaches every tab once the network is back.
const BACK_MS = 5000;
// Longer than a tab waits for its status.
const STATUS_HELD_MS = 6000;
// How long korvend stays away when it is stopped.
const AWAY_MS = 30_000;
const UNREACHABLE = 'Cannot reach the launcher service — retrying…';

/** What the network does to the tabs while korvend runs on. */
const BLIPS: [string, (link: Link, machine: Machine, tabs: Operator[]) => Promise<void>][] = [
  ['a cut of 0.2 s', (link) => link.cut(200)],
  ['a cut of 1 s', (link) => link.cut(1000)],
  ['a cut of 3 s', (link) => link.cut(3000)],
  [
    'a status refused while the stream reconnects',
    (link, machine, tabs) =>
      whileStatus(
        machine,
        tabs,
        (route) => route.fulfill({ status: 503, body: 'Service Unavailable' }),
        () => link.cut(200),
      ),
  ],
  [
    'a status held while the stream reconnects',
    (link, machine, tabs) =>
      whileStatus(
        machine,
        tabs,
        async (route) => {
          await new Promise((resolve) => setTimeout(resolve, STATUS_HELD_MS));
          await route.continue();
        },
        () => link.cut(200),
      ),
  ],
];

test.for(LOCKS)(
  'tabs with locks %s keep their page through a blip, and reload once for a korvend that went away',
  async ([, secure], { machine, operator }) => {
    const link = await openLink(machine.port);
    const first = await firstTab(machine, operator, secure, link.port);
    const tabs = await dashboards(machine, first, 3, NOTE_STREAMS_AND_RESTARTS, 0, link.port);
    const loads = new Map(tabs.map((tab) => [tab, 0]));
    for (const tab of tabs) tab.page.on('load', () => loads.set(tab, loads.get(tab)! + 1));
    for (const [index, tab] of tabs.entries()) await typeNote(tab, `unsaved ${index}`);

    for (const [name, blip] of BLIPS) {
      await blip(link, machine, tabs);
      await machine.api('components/stop?name=ovix', {});
      await everySees(tabs, 'PID: –', BACK_MS);
      for (const [index, tab] of tabs.entries()) {
        expect(loads.get(tab), name).toBe(0);
        expect(await restartShown(tab), name).toBeNull();
        expect(await noteOf(tab), name).toBe(`unsaved ${index}`);
      }
      await machine.api('components/restart?name=ovix', {});
      await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
      await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
    }

    // A korvend that was killed and started again, and one that stayed away: every tab covers
    // itself and reloads once it is back.
    const AWAY: [string, () => Promise<void>][] = [
      ['killed', async () => void (await machine.run('kill'))],
      [
        'stopped',
        async () => {
          const stoppedAt = Date.now();
          await machine.run('stop');
          for (const tab of tabs) await tab.sees(UNREACHABLE);
          await sleepUntil(stoppedAt + AWAY_MS);
        },
      ],
    ];
    for (const [name, away] of AWAY) {
      for (const tab of tabs) await tab.page.evaluate("sessionStorage.removeItem('restartShown')");
      const before = new Map(loads);
      await away();
      await machine.run('start');
      for (const tab of tabs) {
        await expect
          .poll(() => loads.get(tab)!, { timeout: RENDER_MS })
          .toBeGreaterThan(before.get(tab)!);
        expect(await restartShown(tab), name).toBe('yes');
      }
      await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
      for (const tab of tabs) expect(loads.get(tab), name).toBe(before.get(tab)! + 1);
    }
    for (const tab of tabs) expect(tab.faults).toEqual([]);
  },
);

test.for(LOCKS)(
  'a follower with locks %s that stood still while a component stopped shows the stop and its entry',
  async ([, secure], { machine, operator }) => {
    const first = await firstTab(machine, operator, secure);
    const tabs = await dashboards(machine, first, 2, NOTE_STREAMS_AND_RESTARTS);
    for (let round = 0; round < ROUNDS; round++) {
      const leader = await leaderOf(tabs);
      const follower = tabs.find((tab) => tab !== leader)!;
      const pausedAt = Date.now();
      const resume = await pause(follower.page);
      await sleepUntil(pausedAt + STOP_AFTER_MS);
      await machine.api('components/stop?name=ovix', {});
      await sleepUntil(pausedAt + FOLLOWER_PAUSE_MS);
      await resume();
      await everySees([follower], 'PID: –', CAUGHT_UP_MS);
      const stops = async () => (await eventLog(follower)).split('ovix v1.0.0 stopping').length - 1;
      await expect.poll(stops, { timeout: CAUGHT_UP_MS }).toBe(round + 1);
      await expect.poll(() => eventLog(follower)).toBe(await eventLog(leader));
      await machine.api('components/restart?name=ovix', {});
      await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
      await everySees(tabs, `PID: ${(await ovix(machine)).pid}`);
    }
  },
);

test('ten tabs of a browser with neither locks nor channels load, show ovix and ask in time', async ({
  machine,
  operator,
}) => {
  const tabs = await dashboards(machine, operator, TABS, `${NO_SHARING}${COUNT_STREAMS}`);
  for (const tab of tabs) expect(await timeStatus(tab)).toBeGreaterThan(0);
  for (const tab of tabs) expect(await tab.page.evaluate('window.streamsOpened')).toBe(0);
  await machine.api('components/stop?name=ovix', {});
  await everySees(tabs, 'PID: –');
  expect((await daemonStreams(machine)).most).toBe(0);
});

test('the tabs of two browser profiles have a stream each', async ({ machine, operator }) => {
  await dashboards(machine, operator, 2);
  const other = new Operator(
    await (await newProfile(operator.page.context().browser()!)).newPage(),
  );
  await other.open(machine.port);
  await other.region('ovix').waitFor();
  await expect.poll(async () => (await daemonStreams(machine)).now).toBe(2);
});

test.for(LOCKS)(
  'a leader with locks %s paused in the debugger is replaced, and the others follow every change',
  async ([, secure], { machine, operator }) => {
    const first = await firstTab(machine, operator, secure);
    const tabs = await dashboards(machine, first, 3);
    await expect.poll(async () => (await daemonStreams(machine)).now).toBe(1);
    // The first tab leads, being the one that asked first; the others are followers.
    const pausedAt = Date.now();
    const resume = await pause(tabs[0]!.page);
    const rest = tabs.slice(1);
    await machine.api('components/stop?name=ovix', {});
    await everySees(rest, 'PID: –', GRANT_MS);
    await machine.api('components/restart?name=ovix', {});
    await expect.poll(async () => (await ovix(machine)).pid).toBeGreaterThan(0);
    const pid = (await ovix(machine)).pid;
    await everySees(rest, `PID: ${pid}`, GRANT_MS);
    await sleepUntil(pausedAt + LEADER_PAUSE_MS);
    await resume();
    // Once it runs again it shows the present, not what it missed.
    await everySees([tabs[0]!], `PID: ${pid}`, RESUMED_MS);
    // The leader that was replaced closes its stream, and hears the new one.
    await expect.poll(async () => (await daemonStreams(machine)).now).toBe(1);
    await machine.api('components/stop?name=ovix', {});
    await everySees(tabs, 'PID: –');
  },
);

test('throttled tabs show the present state when they run again, not what they missed', async ({
  machine,
  operator,
}) => {
  const tabs = await dashboards(machine, operator, 3, `${THROTTLE_TIMERS}${NOTE_TEXTS}`, 1);
  const throttled = tabs.slice(1);
  const pids = [(await ovix(machine)).pid];
  for (let turn = 0; turn < 4; turn++) {
    await machine.api('components/restart?name=ovix', {});
    // While it restarts, ovix has no PID at all.
    await expect
      .poll(async () => {
        const { pid } = await ovix(machine);
        return pid !== undefined && pid !== pids.at(-1);
      })
      .toBe(true);
    pids.push((await ovix(machine)).pid);
    await everySees([operator], `PID: ${pids.at(-1)}`);
  }
  const present = `PID: ${pids.at(-1)}`;
  for (const tab of throttled) await tab.page.evaluate('runAgain()');
  const seenBefore = await Promise.all(throttled.map(textsSeen));
  await everySees(throttled, present, 3000);
  for (const [index, tab] of throttled.entries()) {
    const since = (await textsSeen(tab)).filter((it) => !seenBefore[index]!.includes(it));
    expect(since.filter((it) => it !== present)).toEqual([]);
    // Caught up with at once, not after the states that it missed took their turns.
    const late = await tab.page.evaluate(`firstSeenAt[${JSON.stringify(present)}] - ranAgainAt`);
    expect(late).toBeLessThan(1000);
  }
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
  await late.page.addInitScript(NOTE_TEXTS);
  await late.open(machine.port);
  await late.region('ovix').getByText('PID: –').waitFor({ timeout: HELD_MS });
  expect(await textsSeen(late)).toEqual([]);
  release();
});

test('downloads followed in five tabs leave a sixth tab room to ask', async ({
  machine,
  operator,
}) => {
  const browser = await watchBrowser(operator.page.context().browser()!);
  const tabs = await followingDownloads(machine, operator);
  await expect.poll(() => browser.openRequests(DOWNLOADS)).toBe(3);
  expect(await timeStatus(tabs[5]!)).toBeGreaterThan(0);
  await tabs[4]!.screenshot('tabs-waiting-download');
});

test('a download outlives the tab that leads and a pause of its own page', async ({
  machine,
  operator,
}) => {
  await machine.cloud('settings', { tenant_online: false });
  await machine.run('start');
  await operator.open(machine.port);
  const downloading = new Operator(await operator.page.context().newPage());
  await downloading.page.addInitScript(NOTE_TEXTS);
  await downloading.open(machine.port);
  await downloading.choose('Tovak Cloud', 'Tovak Router', 'Direct Internet Access');
  await downloading.press('Continue');
  await downloading.reaches('Component Selection');
  await machine.cloud('faults', { service: 'storage', stall_after: 1000 });
  await downloading.choose('OVIX');
  await downloading.press(/^Download OVIX v1\.0\.0/);
  await downloading.sees(/^Downloading OVIX/);

  await operator.page.close();
  const resume = await pause(downloading.page);
  await new Promise((resolve) => setTimeout(resolve, PAUSE_MS));
  await resume();
  await fetch(`${machine.control}/faults`, { method: 'DELETE' });
  await downloading.sees('System Resource Validation');
  expect(await cancelledDownloads(machine)).toBe(0);
  expect(await textsSeen(downloading)).not.toContain('lost');
});

test('stalled downloads in six tabs, two of them throttled, hold three progress streams', async ({
  machine,
  operator,
}) => {
  const browser = await watchBrowser(operator.page.context().browser()!);
  const tabs = await followingDownloads(machine, operator, THROTTLE_TIMERS);
  expect(await peak(() => browser.openRequests(DOWNLOADS), 2 * GRANT_MS)).toBe(3);
  expect(await timeStatus(tabs[5]!)).toBeGreaterThan(0);

  // A tab that waits leaves, then the one that leads: the other that waits is next, and no
  // download but the leader's own, if it had one yet, is cancelled. Which tabs wait depends on
  // their timers.
  const [leader, ...others] = tabs.slice(0, 5);
  const leaderFollows = progressOpen(leader!);
  const open = others.map(progressOpen);
  const waiting = others.filter((_, index) => !open[index]);
  expect(waiting.length).toBeGreaterThan(0);
  await waiting[0]!.page.close({ runBeforeUnload: true });
  await leader!.page.close({ runBeforeUnload: true });
  await expect.poll(() => browser.openRequests(DOWNLOADS), { timeout: GRANT_MS * 2 }).toBe(3);
  expect(await peak(() => browser.openRequests(DOWNLOADS), GRANT_MS)).toBe(3);
  expect(await timeStatus(tabs[5]!)).toBeGreaterThan(0);
  expect(await cancelledDownloads(machine)).toBe(leaderFollows);
  for (const tab of others.filter((it) => it !== waiting[0]))
    expect(await textsSeen(tab)).not.toContain('lost');
});

test('ten tabs with the stand-in locks hold three progress streams while the holders stand still', async ({
  machine,
  operator,
}) => {
  // The daemon tells its count of a browser's progress streams at the debug level only.
  await machine.configure({ LAUNCHER_LOG_LEVEL: 'DEBUG' });
  const browser = await watchBrowser(operator.page.context().browser()!);
  const tabs = await followingDownloads(machine, operator, undefined, TABS);
  expect(await operator.page.evaluate('!!navigator.locks')).toBe(false);
  await expect.poll(() => browser.openRequests(DOWNLOADS)).toBe(3);

  const downloading = tabs.slice(0, 5);
  for (const count of [2, 3]) {
    const paused = downloading.filter((tab) => progressOpen(tab) > 0).slice(0, count);
    expect(paused).toHaveLength(count);
    const resumes = await Promise.all(paused.map((tab) => pause(tab.page)));
    const others = tabs.filter((tab) => !paused.includes(tab));
    for (const end = Date.now() + PAUSE_MS; Date.now() < end;)
      for (const tab of others) expect(await timeStatus(tab)).toBeGreaterThan(0);
    for (const resume of resumes) await resume();
    // A tab that led the stream before it stood still closes it once it has run again and heard
    // that another leads. One stopped again before that keeps its stream open beside that of the
    // tab that replaced it, and the browser runs short of connections to the daemon.
    await expect.poll(() => browser.openRequests('/api/stream')).toBe(1);
  }
  // The browser sees the requests that the daemon refuses as well, so the daemon's count judges.
  expect((await daemonProgressStreams(machine)).most).toBe(3);

  await fetch(`${machine.control}/faults`, { method: 'DELETE' });
  for (const tab of downloading) await tab.sees('System Resource Validation');
  await expect.poll(async () => (await daemonProgressStreams(machine)).now).toBe(0);
  expect((await daemonProgressStreams(machine)).most).toBe(3);
  expect(await cancelledDownloads(machine)).toBe(0);
  for (const tab of downloading) expect(await textsSeen(tab)).not.toContain('lost');
});
