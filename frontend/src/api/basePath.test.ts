import { expect, test } from 'vitest';
import { apiUrl, basePathOf } from './basePath';

test.each([
  ['/launcher-8ff56453/wizard', '/launcher-8ff56453/'],
  ['/launcher-/', '/'],
  ['/other/launcher-1/', '/'],
])('the page %s has the base path %s', (page, base) => expect(basePathOf(page)).toBe(base));

test('a query value cannot add parameters', () => {
  expect(apiUrl('/logs/search', { q: 'a&b=#', level: 'ERROR,WARN', end: undefined })).toBe(
    '/api/logs/search?q=a%26b%3D%23&level=ERROR,WARN',
  );
});
