import type { MaintenanceWindow } from '@/api/records';
import { pad2 } from '@/lib/format';

export const DAY_LABELS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
export const EMPTY_WINDOW: MaintenanceWindow = { days: [0], start: '02:00', end: '04:00' };

export interface ScheduleSettings {
  enabled: boolean;
  schedule: MaintenanceWindow[];
}

const DAY_MINUTES = 1440;
const modulo = (value: number, base: number) => ((value % base) + base) % base;
const clock = (minutes: number) => `${pad2(Math.floor(minutes / 60))}:${pad2(minutes % 60)}`;

/** Minutes since midnight; undefined for anything but a time of day. */
export function parseClock(text: string): number | undefined {
  const match = /^([01]?\d|2[0-3]):([0-5]\d)$/.exec(text);
  return match ? Number(match[1]) * 60 + Number(match[2]) : undefined;
}

/** The window as seen `offset` minutes east of UTC; undefined when that would add nothing. */
export function formatLocalWindow(
  window: MaintenanceWindow,
  offset = -new Date().getTimezoneOffset(),
  zone = Intl.DateTimeFormat().resolvedOptions().timeZone,
): string | undefined {
  const start = parseClock(window.start);
  const end = parseClock(window.end);
  const shift = Math.floor(((start ?? 0) + offset) / DAY_MINUTES);
  const days = DAY_LABELS.filter((_, day) => window.days?.includes(modulo(day - shift, 7)));
  if (offset === 0 || days.length === 0 || start === undefined || end === undefined)
    return undefined;

  const local = (minutes: number) => clock(modulo(minutes + offset, DAY_MINUTES));
  const zoneName = zone || `UTC${offset < 0 ? '-' : '+'}${clock(Math.abs(offset))}`;
  return `${days.length === 7 ? 'Every day' : days.join(', ')} ${local(start)}-${local(end)} ${zoneName}`;
}
