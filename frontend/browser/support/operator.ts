import { readFile } from 'node:fs/promises';
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';

type Name = string | RegExp;

/** Not a loopback name, so the page is no secure context, just as on a real appliance. */
export const HOST = 'appliance.test';

const SCREENSHOTS = process.env.TOVAK_SCREENSHOTS;
const MAX_TAB_STOPS = 100;

/** Someone at the console, who finds things by their role and their words. */
export class Operator {
  /** Uncaught exceptions, warnings, and requests that left the console's own address. */
  readonly faults: string[] = [];
  private readonly alerts = new Set<string>();
  private base = '';

  constructor(readonly page: Page) {
    page.on('pageerror', (error) => this.faults.push(`uncaught: ${error.stack}`));
    page.on('console', (message) => {
      // A request that fails is logged, by the browser and by the console; tests provoke that.
      const failedRequest = /^(\[\w+\] )?Failed to /.test(message.text());
      if (['error', 'warning'].includes(message.type()) && !failedRequest)
        this.faults.push(message.text());
    });
    page.context().on('request', (request) => {
      if (request.url().startsWith('http') && !request.url().startsWith(this.base))
        this.faults.push(`stray request: ${request.url()}`);
    });
  }

  async open(port: number, path = '/') {
    this.base = `http://${HOST}:${port}${path}`;
    await this.page.exposeFunction('noteAlert', (text: string) => this.alerts.add(text));
    await this.page.addInitScript(`new MutationObserver(() => {
      for (const alert of document.querySelectorAll('[role=alert]')) noteAlert(alert.textContent);
    }).observe(document, { childList: true, subtree: true })`);
    await this.page.goto(this.base);
  }

  button = (name: Name, within: Page | Locator = this.page) =>
    within.getByRole('button', { name, exact: true });
  radio = (name: Name) => this.page.getByRole('radio', { name, exact: true });
  region = (name: Name) => this.page.getByRole('region', { name, exact: true });
  field = (name: Name) => this.page.getByLabel(name, { exact: true });

  press = (name: Name, within?: Locator) => this.button(name, within).click();
  visit = (tab: string) => this.page.getByRole('tab', { name: tab }).click();
  sees = (text: Name, within: Page | Locator = this.page) =>
    within.getByText(text).filter({ visible: true }).first().waitFor();
  losesSightOf = (text: Name) => this.page.getByText(text).waitFor({ state: 'hidden' });
  reaches = (title: string) => this.page.getByRole('heading', { name: title }).waitFor();

  /** For alerts that leave by themselves, which a busy machine would be too slow to catch. */
  wasTold = (text: string) => expect.poll(() => [...this.alerts].join('\n')).toContain(text);

  async choose(...names: Name[]) {
    for (const name of names) await this.radio(name).click();
  }

  /** Presses Tab until `target` has the focus, then `keys`. */
  async tabTo(target: Locator, ...keys: string[]) {
    await target.and(this.page.locator(':not(:disabled)')).waitFor();
    for (let stops = 0; !(await target.evaluate((it) => it === document.activeElement)); stops++) {
      if (stops > MAX_TAB_STOPS) throw new Error(`the keyboard does not reach ${target}`);
      await this.page.keyboard.press('Tab');
    }
    for (const key of keys) await this.page.keyboard.press(key);
  }

  async upload(zone: string, text: string) {
    const file = { name: 'upload.pem', mimeType: 'text/plain', buffer: Buffer.from(text) };
    await this.page.getByRole('group', { name: zone }).locator('input').setInputFiles(file);
  }

  /** What the clipboard holds. */
  async paste() {
    const pasted = await this.page.evaluateHandle(() => ({
      text: new Promise((resolve) =>
        document.addEventListener('paste', (event) =>
          resolve(event.clipboardData?.getData('text')),
        ),
      ),
    }));
    await this.page.keyboard.press('Control+V');
    return pasted.evaluate(({ text }) => text);
  }

  /** The file that the browser saves when `button` is pressed. */
  async download(button: string) {
    const [saved] = await Promise.all([this.page.waitForEvent('download'), this.press(button)]);
    return { name: saved.suggestedFilename(), content: await readFile(await saved.path()) };
  }

  /** Keeps a picture at a wide and at a narrow window, when TOVAK_SCREENSHOTS names a folder. */
  async screenshot(name: string) {
    if (!SCREENSHOTS) return;
    // A tooltip under the pointer would cover what the picture is meant to show.
    await this.page.mouse.move(0, 0);
    for (const width of [800, 1440]) {
      await this.page.setViewportSize({ width, height: 900 });
      await this.page.waitForTimeout(400);
      await this.page.screenshot({ path: `${SCREENSHOTS}/${name}-${width}.png` });
    }
  }
}
