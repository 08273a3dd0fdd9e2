import { act, render } from '@testing-library/react';
import { createElement, useState } from 'react';
import { expect, test, vi } from 'vitest';
import { formatUptime } from './format';
import { useWhenPainted } from './hooks';
import { Pacer, type WhenPainted } from './pacer';
import { copyText } from './util';

test.each([
  [59, 'days', '59s'],
  [61, 'days', '1m 1s'],
  [3661, 'days', '1h 1m'],
  [90_061, 'days', '1d 1h'],
  [90_061, 'hours', '25h 1m'],
  [-5, 'days', undefined],
] as const)('%i s of uptime in %s read %s', (seconds, largest, text) => {
  expect(formatUptime('1970-01-01T00:00:00Z', seconds * 1000, largest)).toBe(text);
});

test('copying works without the clipboard object', async () => {
  let copied;
  document.execCommand = () => Boolean((copied = document.querySelector('textarea')?.value));
  expect(await copyText('secret')).toBe(true);
  expect(copied).toBe('secret');
  expect(document.querySelector('textarea')).toBeNull();
});

/**
 * Plays `script` to a pacer of half a second: "name@ms" hands it an action at that time, and
 * "name:key@ms" one that leads to the step `key`; "name+late@ms" one after which the page is busy
 * for `late`, and paints the step that it ran only then. "clear@ms" clears it, "clear:key@ms" with
 * `key` shown; "busy@ms" holds the page's thread until then, so that a timer that comes due
 * meanwhile fires only then; "hide@ms" and "show@ms" hide the page and show it again. The page paints each step as soon as it is free to, before a timer that
 * comes due with it, and a hidden one paints nothing and tells at once. The timer fires when due,
 * but while the page is hidden, as a browser holds it back, only when "timer@ms" says or the page
 * is shown.
 */
function play(script: string): string {
  let now = 0;
  let timer: { fire: () => void; at: number } | undefined;
  let paintings: { then: () => void; at: number }[] = [];
  let busyFor = 0;
  let hidden = false;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() =>
    hidden ? 'hidden' : 'visible',
  );
  vi.spyOn(window, 'setTimeout').mockImplementation(((fire: () => void, ms: number) => {
    timer = { fire, at: now + ms };
    return 1;
  }) as never);
  vi.spyOn(window, 'clearTimeout').mockImplementation(() => (timer = undefined));
  const whenPainted = (then: () => void) => {
    if (hidden) then();
    else paintings.push({ then, at: now + busyFor });
    busyFor = 0;
  };
  // Paints what is due by `until`, and fires the timer if `timers` lets it, in the order due.
  const runUntil = (until: number, timers: boolean) => {
    for (;;) {
      const [painting] = paintings.filter(({ at }) => at <= until).sort((a, b) => a.at - b.at);
      const due = timers && timer && timer.at <= until ? timer : undefined;
      if (!painting && !due) return;
      if (painting && (!due || painting.at <= due.at)) {
        now = Math.max(now, painting.at);
        paintings = paintings.filter((it) => it !== painting);
        painting.then();
      } else {
        now = Math.max(now, due!.at);
        timer = undefined;
        due!.fire();
      }
    }
  };

  const seen: string[] = [];
  const pacer = new Pacer<string>(500, whenPainted);
  for (const step of script.split(' ')) {
    const [action, at] = step.split('@') as [string, string];
    const [named, key] = action.split(':') as [string, string?];
    const [name, late] = named.split('+') as [string, string?];
    // A busy page fires what came due meanwhile only once it is free.
    if (name === 'busy') now = Number(at);
    runUntil(Number(at), !hidden);
    now = Number(at);
    if (name === 'hide' || name === 'show') {
      hidden = name === 'hide';
      // What the page had yet to paint it never will; it tells at once.
      if (hidden) for (const { then } of paintings.splice(0)) then();
      document.dispatchEvent(new Event('visibilitychange'));
    } else if (name === 'timer') runUntil(now, true);
    else if (name === 'clear') pacer.clear(key);
    else if (name !== 'busy')
      pacer.push(() => {
        seen.push(`${name}@${now}`);
        busyFor = Number(late ?? 0);
      }, key);
  }
  runUntil(Infinity, !hidden);
  return seen.join(' ');
}

/** What a pacer runs, given each script. */
test.each([
  ['a@0 b@0 c@0', 'a@0 b@500 c@1000'],
  ['a@0 b@700 c@900', 'a@0 b@700 c@1200'],
  ['a@0 b@0 clear@100 c@200', 'a@0 c@200'],
  // A restart as the daemon tells it: each state's first text comes before the change into it.
  // Three states, read in a second, the last as soon as its turn comes.
  [
    'text:restarting@0 stop:restarting@1 text:starting@39 text:starting@39 start:starting@40 text:running@530 run:running@531',
    'text@0 stop@1 text@500 text@500 start@500 text@1000 run@1000',
  ],
  // What joins a waiting step moves no turn; only the last waiting step or the one shown is
  // joined, and an action without a key never joins.
  ['a:x@0 b:y@100 c:y@400 d:x@450 e:x@460', 'a@0 b@500 c@500 d@1000 e@1000'],
  ['a:x@0 b:x@600 c:y@700 d@800 e@900', 'a@0 b@600 c@700 d@1200 e@1700'],
  // After a clear the step that was shown then is known, and joined.
  ['a:x@0 b:y@0 clear:y@100 c:y@200 d:z@300', 'a@0 c@200 d@300'],
  // A step whose turn came while the page was busy runs when it is free, and keeps a whole pause
  // from when it was painted then, however long the page was busy; only one whose turn came
  // seconds before, in a tab that stood still, is caught up with at once.
  ['a@0 b@0 c@0 busy@650', 'a@0 b@650 c@1150'],
  ['a@0 b@0 c@0 d@0 busy@1200', 'a@0 b@1200 c@1700 d@2200'],
  ['a@0 b@0 c@0 busy@3000 d@3100', 'a@0 b@3000 c@3500 d@4000'],
  [
    'text:restarting@0 stop:restarting@1 text:starting@39 start:starting@40 busy@1500 text:running@1510 run:running@1511',
    'text@0 stop@1 text@1500 start@1500 text@2000 run@2000',
  ],
  ['a@0 b@0 c@0 busy@5000 d@5100', 'a@0 b@5000 c@5000 d@5100'],
  // So does one that the page paints late, as when it is busy as it takes a change in, however late.
  ['a+100@0 b@100 c@100', 'a@0 b@600 c@1100'],
  ['a@0 b+300@0 c@0', 'a@0 b@500 c@1300'],
  [
    'text+200:restarting@0 stop:restarting@200 text:starting@200 start:starting@200 text:running@530 run:running@531',
    'text@0 stop@200 text@700 start@700 text@1200 run@1200',
  ],
  ['a+5000@0 b@0 c@0', 'a@0 b@5500 c@6000'],
  // A painting told after a clear is that of a step that no longer counts.
  ['a+100@0 clear@50 b@60 c@70', 'a@0 b@60 c@560'],
  // While the page is hidden its timer is held back, and what would have run by then runs
  // together, whether the timer or a new action wakes it; what comes before its turn waits.
  [
    'hide@0 a@0 b@0 c@0 timer@10000 d@10100 e@10200 timer@20000',
    'a@0 b@10000 c@10000 d@10100 e@20000',
  ],
  ['hide@0 a@0 b@0 c@0 d@700 e@2600', 'a@0 b@700 c@2600 d@2600 e@2600'],
  ['hide@0 a:x@0 b:y@0 c:y@300 d:z@2000 e:z@2100 timer@10000', 'a@0 b@2000 c@2000 d@2000 e@2100'],
  // Each step counts from its turn, however it came to run, so that when the page is shown again
  // it has missed no more than an ordinary tab would have, and shows at once what that one shows;
  // the steps whose turns come after are each seen for a whole pause.
  ['hide@0 a@0 b@0 c@0 d@700 e@1300 show@2100', 'a@0 b@700 c@1300 d@2100 e@2100'],
  ['hide@0 a@0 b@100 c@600 d@900 e@1400 show@1600', 'a@0 b@600 c@1400 d@1600 e@2000'],
  ['hide@0 a@0 b@0 c@0 show@700', 'a@0 b@700 c@1000'],
  ['a@0 b@0 hide@100 show@800 c@900', 'a@0 b@800 c@1000'],
  ['a@0 b@0 c@0 d@0 hide@600 show@800', 'a@0 b@500 c@1000 d@1500'],
  // A step that the page was hidden before painting was never seen, and counts from its turn.
  ['a+400@0 b@0 c@0 hide@100 show@700', 'a@0 b@700 c@1000'],
])('a pacer given %s runs %s', (script, seen) => {
  expect(play(script)).toBe(seen);
});

/**
 * Renders a page whose text `show` sets, and gives a `whenPainted` of it; `frame()` runs the page's
 * next frame, in which it paints what it holds, and `hide()` hides it.
 */
function paintingPage() {
  const frames: (FrameRequestCallback | undefined)[] = [];
  let ran = 0;
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((call) => frames.push(call));
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => (frames[id - 1] = undefined));
  let hidden = false;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() =>
    hidden ? 'hidden' : 'visible',
  );
  const page = {} as { show: (text: string) => void; whenPainted: WhenPainted };
  function Page() {
    const [shown, setShown] = useState('old');
    [page.show, page.whenPainted] = [setShown, useWhenPainted()];
    return createElement('p', null, shown);
  }
  const { container } = render(createElement(Page));
  const frame = () => {
    for (const end = frames.length; ran < end; ran++) {
      const call = frames[ran];
      if (call) act(() => call(performance.now()));
    }
  };
  const hide = () => {
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  return { ...page, text: () => container.textContent!, frame, hide };
}

test.each(['new', 'old'])(
  'a painting asked for after %s is set is told in the frame after the one that paints it, also when nothing changed',
  (text) => {
    const page = paintingPage();
    const seen: string[] = [];
    act(() => {
      page.show(text);
      page.whenPainted(() => seen.push(page.text()));
    });
    // Taken into the page, but not yet painted.
    expect(page.text()).toBe(text);
    expect(seen).toEqual([]);
    page.frame();
    expect(seen).toEqual([]);
    page.frame();
    expect(seen).toEqual([text]);
    page.frame();
    expect(seen).toEqual([text]);
  },
);

test.each([
  ['hidden when it takes the change in', true],
  ['hidden before it paints it', false],
])('a page %s tells at once, and only once', (_, early) => {
  const page = paintingPage();
  if (early) page.hide();
  const seen: string[] = [];
  act(() => {
    page.show('new');
    page.whenPainted(() => seen.push(page.text()));
  });
  if (!early) {
    page.frame();
    expect(seen).toEqual([]);
    page.hide();
  }
  expect(seen).toEqual(['new']);
  page.frame();
  page.frame();
  expect(seen).toEqual(['new']);
});
