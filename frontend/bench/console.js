// Builds the console and prints, as JSON, its gzipped size and how many rows its Logs page keeps
// in the document with a short and with a long log. The browser's requests never leave it.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { build } from 'vite';

function logPage(total, query) {
  const newestId = Number(query.get('before_id') ?? total + 1) - 1;
  const oldestId = Math.max(1, newestId - Number(query.get('lines')) + 1);
  const lines = [];
  for (let id = oldestId; id <= newestId; id++) {
    lines.push({
      id,
      component: 'ovix',
      timestamp: '2026/01/01 12:00:00',
      level: 'INFO',
      pid: 1,
      text: `line \x1b[32m${id}`,
    });
  }
  return { lines, oldestId, newestId, hasMore: oldestId > 1 };
}

function answer(route, dist, total) {
  const { pathname, searchParams } = new URL(route.request().url());
  switch (pathname) {
    case '/':
      return route.fulfill({ path: join(dist, 'index.html') });
    case '/api/stream':
      return route.fulfill({ contentType: 'text/event-stream', body: 'retry: 600000\n\n' });
    case '/api/status':
      return route.fulfill({ json: { stage: 'operation' } });
    case '/api/logs/components':
      return route.fulfill({ json: { components: ['ovix'] } });
    case '/api/logs/merged':
      return route.fulfill({ json: logPage(total, searchParams) });
    default:
      return route.fulfill(
        pathname.startsWith('/api/') ? { json: {} } : { path: join(dist, pathname) },
      );
  }
}

/** The rows in the document with all of `total` lines loaded and the middle one in view. */
async function countRows(browser, dist, total) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  page.setDefaultTimeout(120_000);
  await page.route('**/*', (route) => answer(route, dist, total));
  await page.goto('http://127.0.0.1/');
  await page.getByRole('tab', { name: 'Logs' }).click();
  await page.getByRole('button', { name: /scroll to top/i }).click();
  await page.getByText(`${total.toLocaleString('en-US')} lines loaded`).waitFor();
  await page
    .getByRole('table')
    .evaluate((table) => (table.parentElement.scrollTop = table.offsetHeight / 2));
  await page.getByRole('cell', { name: `line ${total / 2 + 1}`, exact: true }).waitFor();
  return page.getByRole('row').count();
}

const dist = mkdtempSync(join(tmpdir(), 'console-'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
  await build({ logLevel: 'error', build: { outDir: dist, emptyOutDir: true } });
  const scripts = readdirSync(dist, { recursive: true }).filter((name) => name.endsWith('.js'));
  const sizes = scripts.map((name) => gzipSync(readFileSync(join(dist, name))).length);
  console.log(
    JSON.stringify({
      gzipped_bytes: sizes.reduce((sum, size) => sum + size),
      rows_of_500: await countRows(browser, dist, 500),
      rows_of_50000: await countRows(browser, dist, 50_000),
    }),
  );
} finally {
  await browser.close();
  rmSync(dist, { recursive: true });
}
