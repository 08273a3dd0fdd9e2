/** The tenant portal publishes the console below "/launcher-<id>/"; locally it lives at "/". */
export function basePathOf(pathname: string): string {
  return /^\/launcher-[^/]+\//.exec(pathname)?.[0] ?? '/';
}

export const BASE_PATH = basePathOf(window.location.pathname);
export const API_BASE = BASE_PATH.slice(0, -1);

export type Query = Record<string, string | number | undefined>;

/** The address of an API route. Query entries that are undefined are left out. */
export function apiUrl(path: string, query: Query = {}): string {
  const pairs = Object.entries(query).flatMap(([name, value]) =>
    value === undefined ? [] : [`${name}=${encodeURIComponent(value).replaceAll('%2C', ',')}`],
  );
  return `${API_BASE}/api/${path.replace(/^\//, '')}${pairs.length ? `?${pairs.join('&')}` : ''}`;
}
