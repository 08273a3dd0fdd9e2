import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, expect, test, vi } from 'vitest';
import { advance, muteErrors, serve } from '@/testing/daemon';
import { DebugBundleButton } from './DebugBundleButton';

const ROUTE = 'GET system/api/v1/diagnostics';
const saved: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  saved.length = 0;
  vi.stubGlobal(
    'URL',
    Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL() {} }),
  );
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
    this: HTMLAnchorElement,
  ) {
    saved.push(this.download);
  });
});

const bundle =
  (headers: Record<string, string>, delayMs = 0) =>
  () =>
    new Promise((resolve) => setTimeout(resolve, delayMs)).then(
      () => new Response('PK', { headers }),
    );

test.each([
  [
    { 'Content-Type': 'application/zip', 'Content-Disposition': 'attachment; filename="b.zip"' },
    ['b.zip'],
    '',
  ],
  [
    { 'Content-Type': 'application/zip' },
    [expect.stringMatching(/^tovak-debug-[\dT-]+Z\.zip$/)],
    '',
  ],
  [{ 'Content-Type': 'text/html' }, [], 'Could not collect diagnostics'],
])('a reply with %j saves %j', async (headers, files, error) => {
  muteErrors();
  serve({ [ROUTE]: bundle(headers) });
  render(<DebugBundleButton />);
  fireEvent.click(screen.getByRole('button', { name: 'Download debug bundle' }));
  await advance(10);
  expect(saved).toEqual(files);
  expect(screen.queryByRole('alert')?.textContent ?? '').toBe(error);
  expect(screen.getByRole('button', { name: 'Download debug bundle' })).toBeTruthy();
});

test('a bundle that arrives after the operator left the page is not saved', async () => {
  serve({ [ROUTE]: bundle({ 'Content-Type': 'application/zip' }, 5000) });
  const { unmount } = render(<DebugBundleButton />);
  fireEvent.click(screen.getByRole('button', { name: 'Download debug bundle' }));
  await advance(2000);
  expect(screen.getByRole('button', { name: /^Collecting diagnostics… 0:02/ })).toBeTruthy();
  unmount();
  await advance(5000);
  expect(saved).toEqual([]);
});
