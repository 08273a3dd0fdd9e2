export const pad2 = (value: number) => String(value).padStart(2, '0');
export const bytesAsMB = (bytes = 0) => (bytes / 2 ** 20).toFixed(1);
export const mbAsGB = (megabytes: number) => (megabytes / 1024).toFixed(1);

export function normalizeTenantDomain(domain: unknown): string {
  return typeof domain === 'string' ? domain.trim().replace(/^\*\./, '') : '';
}

export function formatVersion(version = ''): string {
  const text = version.trim();
  if (text === '' || text === '--') return '--';
  return /^v/i.test(text) ? text : `v${text}`;
}

/** The two largest units of the time since `startedAt`; undefined when unknown or in the future. */
export function formatUptime(
  startedAt: string | undefined,
  now: number,
  largest: 'hours' | 'days',
): string | undefined {
  const seconds = Math.floor((now - Date.parse(startedAt ?? '')) / 1000);
  if (!(seconds >= 0)) return undefined;
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (minutes === 0) return `${seconds}s`;
  if (hours === 0) return `${minutes}m ${seconds % 60}s`;
  if (hours < 24 || largest === 'hours') return `${hours}h ${minutes % 60}m`;
  return `${Math.floor(hours / 24)}d ${hours % 24}h`;
}

const DAY = { month: 'short', day: 'numeric' } as const;
const MINUTE = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' } as const;
const SECOND = { ...MINUTE, second: '2-digit' } as const;
const TIME_STYLES = {
  day: DAY,
  minute: MINUTE,
  second: SECOND,
  dayMinute: { ...DAY, ...MINUTE },
  daySecond: { ...DAY, ...SECOND },
  full: { year: 'numeric', ...DAY, ...SECOND },
} as const;

/** An instant in the browser's locale and zone, on a 24-hour clock. */
export function formatTime(instant: string | number, style: keyof typeof TIME_STYLES): string {
  return new Date(instant).toLocaleString(undefined, TIME_STYLES[style]);
}

const UPGRADE_NAMES: Record<string, string> = {
  'os-image': 'OS updates',
  'appliance-core': 'Appliance Core',
};

/** The name under which a component or an appliance upgrade kind is shown. */
export const displayName = (key: string) => UPGRADE_NAMES[key] ?? key;
