import { type Browser, chromium } from 'playwright-core';
import { test as plainTest, expect } from 'vitest';
import { createMachine, type Machine } from './machine';
import { HOST, Operator } from './operator';

const TIMEOUT_MS = Number(process.env.TOVAK_TEST_TIMEOUT ?? 60) * 1000;

/** Every test has a machine and a browser of its own, and fails on any fault of the page. */
export const test = plainTest.extend<{ machine: Machine; operator: Operator }>({
  machine: async ({ task }, use) => {
    const machine = await createMachine();
    await use(machine);
    if (task.result?.state === 'fail') console.error(await machine.run('log').catch(String));
    await machine.close();
  },

  operator: async ({ task }, use) => {
    const browser = await launchBrowser();
    try {
      const page = await (await newProfile(browser)).newPage();
      page.setDefaultTimeout(TIMEOUT_MS);
      const operator = new Operator(page);
      await use(operator);
      if (task.result?.state === 'fail') console.error(await page.locator('body').ariaSnapshot());
      expect(operator.faults).toEqual([]);
    } finally {
      await browser.close();
    }
  },
});

/** Chromium as the tests use it; `secureAt` names an origin that it takes for a secure one. */
export function launchBrowser(secureAt?: string) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-proxy-server',
      '--font-render-hinting=none',
      `--host-resolver-rules=MAP ${HOST} 127.0.0.1, MAP * ~NOTFOUND`,
      ...(secureAt ? [`--unsafely-treat-insecure-origin-as-secure=${secureAt}`] : []),
    ],
  });
}

/** A browser profile of its own, in which a test can open further tabs. */
export function newProfile(browser: Browser) {
  return browser.newContext({
    viewport: { width: 1440, height: 900 },
    locale: 'en-US',
    timezoneId: 'Europe/Istanbul', // Three hours east of UTC all year.
    reducedMotion: 'reduce',
  });
}
