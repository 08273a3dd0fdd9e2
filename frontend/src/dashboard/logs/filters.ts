import type { Query } from '@/api/basePath';
import { formatTime } from '@/lib/format';
import { textsOf } from '@/lib/util';
import { colors } from '@/ui/theme';

const LEVEL_COLORS: Record<string, string> = {
  ERROR: colors.red,
  WARN: colors.amber,
  INFO: '#666666',
  DEBUG: colors.accent,
};
export const LEVELS = Object.keys(LEVEL_COLORS);
export const levelColor = (level: string) => LEVEL_COLORS[level] ?? colors.grey;

const COMPONENT_COLORS: Record<string, string> = {
  ovix: colors.accent,
  qg: colors.accent,
  vctl: colors.accent,
  brenlo: colors.accent,
  guacd: '#339899',
  'rdp-proxy': '#5A9AAB',
};
export const componentColor = (name: string) => COMPONENT_COLORS[name] ?? '#828282';

export type Preset = 'all' | '15m' | '1h' | '24h' | 'custom';

export const TIME_PRESETS: Record<Preset, { label: string; minutes?: number }> = {
  all: { label: 'All Available' },
  '15m': { label: 'Last 15 min', minutes: 15 },
  '1h': { label: 'Last hour', minutes: 60 },
  '24h': { label: 'Last 24 hours', minutes: 1440 },
  custom: { label: 'Custom range...' },
};

export interface TimeRange {
  preset: Preset;
  start?: string;
  end?: string;
}

export interface Filters {
  /** Every component seen so far; tells a new one from one that was deselected. */
  components: string[];
  selectedComponents: string[];
  selectedLevels: string[];
  timeRange: TimeRange;
  followMode: boolean;
}

export function reviveFilters(stored: string | null): Filters {
  const saved = JSON.parse(stored ?? '{}');
  return {
    components: textsOf(saved.components),
    selectedComponents: textsOf(saved.selectedComponents),
    selectedLevels: LEVELS.filter((level) =>
      textsOf(saved.selectedLevels ?? LEVELS).includes(level),
    ),
    timeRange: Object.hasOwn(TIME_PRESETS, saved.timeRange?.preset)
      ? saved.timeRange
      : { preset: 'all' },
    followMode: saved.followMode === true,
  };
}

/** `filters` once the daemon has listed `components`: newcomers start out selected. */
export function withComponents(filters: Filters, components: string[]): Filters {
  const added = components.filter((name) => !filters.components.includes(name));
  const kept = filters.selectedComponents.filter((name) => components.includes(name));
  return { ...filters, components, selectedComponents: [...new Set([...kept, ...added])] };
}

export function sortComponents(names: string[]): string[] {
  const rank = (name: string) =>
    name === 'ovix' || name === 'qg' ? 0 : name === 'launcher' ? 2 : 1;
  return names.toSorted((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

export function rangeLabel({ preset, start = '', end = '' }: TimeRange): string {
  return preset === 'custom'
    ? `${formatTime(start, 'dayMinute')} - ${formatTime(end, 'dayMinute')}`
    : TIME_PRESETS[preset].label;
}

/** The component and level filters, without time bounds. */
export function sourceQuery({ selectedComponents, selectedLevels }: Filters): Query {
  const levels = LEVELS.filter((level) => selectedLevels.includes(level));
  return {
    components: selectedComponents.join(','),
    level: levels.length % LEVELS.length === 0 ? undefined : levels.join(','),
  };
}

/** All filters. A preset's window is worked out afresh, so it slides with the clock. */
export function filterQuery(filters: Filters): Query {
  const { preset, start, end } = filters.timeRange;
  const { minutes } = TIME_PRESETS[preset];
  const now = Date.now();
  const bounds = minutes
    ? { start: new Date(now - minutes * 60_000).toISOString(), end: new Date(now).toISOString() }
    : { start, end };
  return { ...sourceQuery(filters), ...bounds };
}
