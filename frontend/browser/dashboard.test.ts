import { readFile } from 'node:fs/promises';
import { expect } from 'vitest';
import { newProfile, test } from './support/fixtures';
import type { Machine } from './support/machine';
import { Operator } from './support/operator';

// A screen holds each state of a burst for a turn of half a second from the frame that paints
// it, then paints the next, which may take it a while, the more so on a busy machine. Each state
// is so seen for a whole turn, whenever the page painted it, less the moment between the frame
// that paints it and the page noting that frame.
const TURN_MS = 500;
const HELD_MS = 480;
// What a page takes to show a state that is due, besides the times that it stalls: a timer that
// fires late, and the frames of its painting.
const DRAWN_MS = 300;
// A page that goes longer than this without a frame has stalled, whatever held it.
const STALL_MS = 50;
// How long before a state's turn a page that is to be busy then starts to be.
const BUSY_AHEAD_MS = 50;
// On the whole, a state is shown for as long as this.
const SHOWN_MS = [450, 800] as const;
// How long the hidden tab stays hidden, and how soon after it is shown again it shows the present.
const HIDDEN_MS = 30_000;
const BACK_MS = 1000;
// The stage of the card that shows each state of a restart.
const STAGES: Record<string, string> = {
  restarting: 'Stopping',
  stopping: 'Stopping',
  starting: 'Starting',
  running: 'Running',
  stopped: 'Stopped',
};

/**
 * Notes, at every frame that the page paints, from the first on, each stage and PID that ovix's
 * card shows, and when (on the clock of every tab); `streamOpen()` tells whether the page's own
 * event stream is open, `streamsOpened()` how many it opened, `changes` holds the state changes it
 * brought and when, and `told` the last of them. `stopWhenRunning()` has the page stop ovix the
 * moment its stream says that ovix runs. Each of the following keeps the page's thread busy for
 * `ms`, once: `busyAsDue(state, ms)` from a little before the turn of what follows the next news
 * of `state` that the page hears, from its stream or from the tab that leads; `busyAsTold(state,
 * ms)` from the moment that the page has taken that news in, before it renders it;
 * `busyAsTaken(stage, ms)` from the moment that the card has taken `stage` in, before the frame
 * that paints it; and `busyAfterShown(stage, after, ms)` from `after` ms after the first frame
 * that shows `stage`. `busy` then holds when it was busy, and `stalls` every time the page went
 * longer than `STALL_MS` without a frame, busy or not, in which it could show nothing new.
 */
const NOTE_STATES = `{
  const streams = [];
  const now = () => performance.timeOrigin + performance.now();
  let stopWhenRunning = false;
  window.stopWhenRunning = () => (stopWhenRunning = true);
  let busyAfter;
  window.busyAsDue = (state, ms) => (busyAfter = { state, ms, told: false });
  window.busyAsTold = (state, ms) => (busyAfter = { state, ms, told: true });
  let busyTaken;
  window.busyAsTaken = (stage, ms) => (busyTaken = { stage, ms });
  let busyShown;
  window.busyAfterShown = (stage, after, ms) => (busyShown = { stage, after, ms });
  const hold = (ms) => {
    const start = now();
    while (now() < start + ms);
    window.busy = { from: start, to: now() };
  };
  // Heard before the page's own listeners. Busy as due, the page is busy before the turn after
  // this change comes, however late it paints the change. Busy as told, it is busy from the
  // moment its own listeners have taken the change in, so that it renders it only after. The
  // daemon tells a state's first text before the change into it, and the page's turns count from
  // the first.
  let afterPage;
  const heard = ({ to_state: to }) => {
    if (!busyAfter || to !== busyAfter.state) return;
    const { ms, told } = busyAfter;
    busyAfter = undefined;
    if (told) afterPage = () => hold(ms);
    else setTimeout(() => hold(ms), ${TURN_MS - BUSY_AHEAD_MS});
  };
  const pageDone = () => {
    const then = afterPage;
    afterPage = undefined;
    then?.();
  };
  const Channel = window.BroadcastChannel;
  window.BroadcastChannel = class extends Channel {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', ({ data }) => {
        if (data?.type === 'event' && data.name === 'stateChange') heard(data.payload);
      });
    }
    get onmessage() {
      return super.onmessage;
    }
    set onmessage(handler) {
      super.onmessage = handler && ((event) => (handler.call(this, event), pageDone()));
    }
  };
  window.changes = [];
  const Source = window.EventSource;
  const note = ({ data }) => {
    const change = JSON.parse(data);
    heard(change);
    const { from_state: from, to_state: to } = change;
    window.changes.push({ from, to, at: now() });
    window.told = { state: to };
    if (stopWhenRunning && to === 'running' && from !== to) {
      stopWhenRunning = false;
      fetch('/api/components/stop?name=ovix', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
    }
  };
  window.EventSource = class extends Source {
    constructor(url, ...rest) {
      super(url, ...rest);
      if (!String(url).includes('/api/stream')) return;
      streams.push(this);
      this.addEventListener('stateChange', note);
    }
    addEventListener(type, listener, ...rest) {
      super.addEventListener(type, listener, ...rest);
      if (type === 'stateChange' && listener !== note && streams.includes(this))
        super.addEventListener(type, pageDone);
    }
  };
  window.streamOpen = () => streams.some((it) => it.readyState === Source.OPEN);
  window.streamsOpened = () => streams.length;
  const card = () => {
    const card = document.querySelector('section[aria-label=ovix]');
    if (!card) return undefined;
    const stage = card.querySelector('[role=listitem][aria-current]')?.textContent ?? '';
    return { stage, pid: card.textContent.match(/PID: (\\d+|–)/)?.[1] };
  };
  // What the card holds as it takes a change in, before any frame paints it.
  let taken;
  new MutationObserver(() => {
    const stage = card()?.stage;
    if (stage === taken) return;
    taken = stage;
    if (busyTaken?.stage !== stage) return;
    const { ms } = busyTaken;
    busyTaken = undefined;
    hold(ms);
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  // What each frame paints. A frame's callbacks run before it paints, and these before those
  // that the page asks for meanwhile, so each frame is noted with what it paints.
  const shown = (window.statesShown = []);
  const stalls = (window.stalls = []);
  let lastFrame;
  const frame = () => {
    requestAnimationFrame(frame);
    const at = now();
    if (at - lastFrame > ${STALL_MS}) stalls.push({ from: lastFrame, to: at });
    lastFrame = at;
    const seen = card();
    if (!seen) return;
    const last = shown.at(-1);
    if (last?.stage === seen.stage && last?.pid === seen.pid) return;
    shown.push({ ...seen, at: now() });
    if (busyShown?.stage !== seen.stage || last?.stage === seen.stage) return;
    const { after, ms } = busyShown;
    busyShown = undefined;
    setTimeout(() => hold(ms), after);
  };
  requestAnimationFrame(frame);
}`;

/**
 * For a tab that the browser hides, as when another tab of its window is in front: `hide()` hides
 * the page, which then gets no frames, and whose timers fire only once a minute, as under the
 * browser's intensive throttling, until `show()` shows it again and lets the frames and the timers
 * that are due come at once. `hiddenAt` and `shownAt` are when it did, on the clock of every tab.
 */
const HIDES = `{
  const MINUTE = 60000;
  const [later, clear] = [window.setTimeout, window.clearTimeout];
  const [frame, cancelFrame] = [window.requestAnimationFrame, window.cancelAnimationFrame];
  const now = () => performance.timeOrigin + performance.now();
  let hidden = false;
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  Object.defineProperty(document, 'hidden', { get: () => hidden });
  const timers = new Map();
  let next = 0;
  const schedule = (timer) => {
    const wait = Math.max(0, timer.due - performance.now());
    timer.handle = later(timer.fire, hidden ? Math.max(wait, MINUTE) : wait);
  };
  const start = (call, ms, rest, every) => {
    const id = ++next;
    const timer = { due: performance.now() + (Number(ms) || 0) };
    timer.fire = () => {
      if (every) { timer.due = performance.now() + (Number(ms) || 0); schedule(timer); }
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
  // A frame asked for while the page is hidden comes once it is shown again.
  const held = new Map();
  window.requestAnimationFrame = (call) => {
    const id = frame((time) => (hidden ? held.set(id, call) : call(time)));
    return id;
  };
  window.cancelAnimationFrame = (id) => { held.delete(id); cancelFrame(id); };
  const turn = (to) => {
    hidden = to;
    window[hidden ? 'hiddenAt' : 'shownAt'] = now();
    document.dispatchEvent(new Event('visibilitychange'));
    for (const timer of timers.values()) { clear(timer.handle); schedule(timer); }
  };
  window.hide = () => turn(true);
  window.show = () => {
    turn(false);
    for (const call of held.values()) frame(call);
    held.clear();
  };
}`;

interface Shown {
  stage: string;
  pid?: string;
  at: number;
}
const statesShown = (operator: Operator) =>
  operator.page.evaluate('window.statesShown') as Promise<Shown[]>;

interface Told {
  from: string;
  to: string;
  at: number;
}
const changesTold = (operator: Operator) =>
  operator.page.evaluate('window.changes') as Promise<Told[]>;

interface Span {
  from: number;
  to: number;
}
const stalls = (operator: Operator) => operator.page.evaluate('window.stalls') as Promise<Span[]>;
/** How much of the time from `from` to `to` lies in `spans`. */
const within = (spans: Span[], from: number, to: number) =>
  spans.reduce((sum, it) => sum + Math.max(0, Math.min(it.to, to) - Math.max(it.from, from)), 0);

/** The stages that a card showed from `since` on, each with how long it stayed but the last. */
function stagesFrom(shown: Shown[], since: number) {
  const stages = shown
    .filter(({ at }) => at >= since)
    .filter((it, index, all) => it.stage !== all[index - 1]?.stage);
  return stages.map(({ stage, at }, index) => ({
    stage,
    at,
    held: (stages[index + 1]?.at ?? NaN) - at,
  }));
}

/** Another tab of the profile of `operator`, in a window of its own beside it. */
async function besideIt(operator: Operator) {
  const [page] = await Promise.all([
    operator.page.context().waitForEvent('page'),
    operator.page.evaluate(() => void window.open('about:blank', '_blank', 'popup,noopener')),
  ]);
  return new Operator(page);
}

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

test('a burst shows each state for half a second from the frame that paints it, in every tab and however busy the page, and a tab that was hidden the present one as soon as it is shown again', async ({
  machine,
  operator,
}) => {
  await machine.run('start', 'install');
  const hidden = new Operator(
    await (await newProfile(operator.page.context().browser()!)).newPage(),
  );
  await operator.page.addInitScript(NOTE_STATES);
  await hidden.page.addInitScript(`${HIDES}${NOTE_STATES}`);
  await operator.open(machine.port);
  const first = await seesNewProcess(machine, operator);
  await expect.poll(() => operator.page.evaluate('streamOpen()')).toBe(true);
  // A second tab of the same profile follows the stream of the first, which leads. It has a
  // window of its own, so that both are in view and the browser paints both.
  const follower = await besideIt(operator);
  await follower.page.addInitScript(NOTE_STATES);
  await follower.open(machine.port);
  await hidden.open(machine.port);
  for (const tab of [follower, hidden]) await tab.sees(`PID: ${first}`, tab.region('ovix'));
  // The hidden tab is alone in its profile, so it keeps a stream of its own, which tells it every
  // change from when it opened, while its timers are held back and it paints nothing.
  await expect.poll(() => hidden.page.evaluate('streamOpen()')).toBe(true);
  await hidden.page.evaluate('hide()');
  const tabs = [operator, follower];

  /** Plays `act` and waits until the daemon has told `last`; gives what it told meanwhile. */
  async function burst(act: () => Promise<unknown>, last: (told: Told[]) => boolean) {
    const before = (await changesTold(operator)).length;
    await act();
    await expect.poll(async () => last((await changesTold(operator)).slice(before))).toBe(true);
    return (await changesTold(operator)).slice(before);
  }
  const into = (state: string) => (told: Told) => told.to === state && told.from !== state;

  /** Waits until both tabs have shown what they show for a whole turn. */
  async function settled() {
    for (const tab of tabs)
      await expect
        .poll(async () => {
          const now = await tab.page.evaluate(() => performance.timeOrigin + performance.now());
          return now - (await statesShown(tab)).at(-1)!.at;
        })
        .toBeGreaterThanOrEqual(TURN_MS);
  }
  const holds: number[] = [];
  /**
   * Checks that each of `stages` but the last was held for its turn, and that each was shown as
   * soon as both the turn of the one before had passed and the daemon had told of it, but for what
   * it takes to show it and the times that `tab` stalled meanwhile; and keeps how long each was
   * held.
   */
  async function heldInTurn(tab: Operator, stages: ReturnType<typeof stagesFrom>, told: Told[]) {
    const busy = await stalls(tab);
    stages.forEach(({ stage, at, held }, index) => {
      const news = told.find(({ to }) => STAGES[to] === stage)!.at;
      const due = Math.max(news, (stages[index - 1]?.at ?? -Infinity) + TURN_MS);
      expect(at - due - within(busy, due, at)).toBeLessThanOrEqual(DRAWN_MS);
      if (index === stages.length - 1) return;
      expect(held).toBeGreaterThanOrEqual(HELD_MS);
      holds.push(held);
    });
  }

  // Restarts, each once both tabs show the one before it settled. In some each tab is busy as the
  // turn of Starting comes, and shows it late but for a whole turn; in others it is busy as it
  // hears of the restart, and so renders Stopping late, and holds it for a whole turn from then;
  // or as it has taken Starting in, before the frame that paints it; or for a second from a
  // little after it painted Stopping, across the turn of Starting, which it shows after all.
  const rounds = [
    { busy: '' },
    ...[150, 300].map((ms) => ({ busy: `busyAsDue('restarting', ${ms})`, late: 1 })),
    ...[100, 200].flatMap((ms) => Array(4).fill({ busy: `busyAsTold('restarting', ${ms})` })),
    ...Array(4).fill({ busy: "busyAsTaken('Starting', 300)", late: 1 }),
    ...Array(4).fill({ busy: "busyAfterShown('Stopping', 100, 1000)", late: 1, across: true }),
  ];
  let pid = first;
  for (const { busy: busyAs, late = 0, across } of rounds) {
    await settled();
    if (busyAs) for (const tab of tabs) await tab.page.evaluate(busyAs);
    const told = await burst(
      () => machine.api('components/restart?name=ovix', {}),
      (told) => told.some(into('running')),
    );
    pid = await seesNewProcess(machine, operator, pid);
    const running = { stage: 'Running', pid: String(pid) };
    for (const tab of tabs) {
      await expect.poll(async () => (await statesShown(tab)).at(-1)).toMatchObject(running);
      const stages = stagesFrom(await statesShown(tab), told[0]!.at);
      expect(stages.map(({ stage }) => stage)).toEqual(['Stopping', 'Starting', 'Running']);
      await heldInTurn(tab, stages, told);
      if (!busyAs) continue;
      // The stage that the page was busy before it could paint was painted only after.
      const busy = (await tab.page.evaluate('busy')) as Span;
      expect(stages[late]!.at).toBeGreaterThanOrEqual(busy.to);
      if (across) expect(busy.from).toBeGreaterThanOrEqual(stages[0]!.at + 100);
      if (busyAs.startsWith('busyAsDue') || across)
        expect(busy.from).toBeLessThan(stages[0]!.at + TURN_MS);
    }
  }

  // Started, and stopped the moment the daemon tells that it runs: the card shows each state in
  // turn, running too though its process has ended by then, and the stop as soon as turns allow.
  await machine.api('components/stop?name=ovix', {});
  for (const tab of tabs) await tab.sees('PID: –', tab.region('ovix'));
  await settled();
  await operator.page.evaluate('stopWhenRunning()');
  const told = await burst(
    () => machine.api('components/restart?name=ovix', {}),
    (told) => told.some(into('stopped')),
  );
  const done = { stage: 'Stopped', pid: '–' };
  for (const tab of tabs) {
    await expect.poll(async () => (await statesShown(tab)).at(-1)).toMatchObject(done);
    const stages = stagesFrom(await statesShown(tab), told[0]!.at);
    expect(stages.map(({ stage }) => stage)).toEqual([
      'Starting',
      'Running',
      'Stopping',
      'Stopped',
    ]);
    await heldInTurn(tab, stages, told);
  }
  // A slow painting lengthens a state by what it takes; the states as a whole keep time.
  const middle = holds.toSorted((a, b) => a - b)[Math.floor(holds.length / 2)]!;
  expect(middle).toBeGreaterThanOrEqual(SHOWN_MS[0]);
  expect(middle).toBeLessThanOrEqual(SHOWN_MS[1]);
  expect(await follower.page.evaluate('streamsOpened()')).toBe(0);

  // The hidden tab heard every change, and shows, from the first frame that it paints again or
  // within a second of it, the present state, and never again what came before.
  await expect.poll(() => hidden.page.evaluate('told')).toMatchObject({ state: 'stopped' });
  const inPage = () => hidden.page.evaluate(() => performance.timeOrigin + performance.now());
  const hiddenAt = (await hidden.page.evaluate('hiddenAt')) as number;
  await expect.poll(inPage).toBeGreaterThanOrEqual(hiddenAt + HIDDEN_MS);
  await hidden.page.evaluate('show()');
  const shownAt = (await hidden.page.evaluate('shownAt')) as number;
  await expect.poll(inPage).toBeGreaterThanOrEqual(shownAt + BACK_MS);
  const since = (await statesShown(hidden)).filter(({ at }) => at >= shownAt);
  const present = since.findIndex(({ stage, pid }) => stage === done.stage && pid === done.pid);
  expect(present).toBeGreaterThanOrEqual(0);
  expect(since[present]!.at).toBeLessThanOrEqual(shownAt + BACK_MS);
  expect(since.slice(present)).toEqual([expect.objectContaining(done)]);
  for (const tab of [follower, hidden]) expect(tab.faults).toEqual([]);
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
  await operator.page.addInitScript(`{
    const Source = window.EventSource;
    window.EventSource = class extends Source {
      constructor(...args) { super(...args); this.addEventListener('open', () => (window.streamOpen = true)); }
    };
  }`);
  await openDashboard(machine, operator);
  const first = await seesNewProcess(machine, operator);

  // The page reloads for the new korvend, whose console may have changed.
  await Promise.all([operator.page.waitForEvent('load'), machine.run('stop', 'start')]);
  await seesNewProcess(machine, operator, first);

  // korvend tells of its restart on the event stream, which the page has to hold by then.
  await expect.poll(() => operator.page.evaluate('window.streamOpen')).toBe(true);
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
