// The history of one metric, and how increments are folded into it.
import type { Point } from '@/api/records';
import { colors } from '@/ui/theme';

export type Metric = 'network' | 'disk' | 'cpu' | 'memory';

const HOUR_MS = 3_600_000;
export const RANGE_MS = {
  '1h': HOUR_MS,
  '6h': 6 * HOUR_MS,
  '24h': 24 * HOUR_MS,
  '7d': 7 * 24 * HOUR_MS,
  '30d': 30 * 24 * HOUR_MS,
  '1y': 365 * 24 * HOUR_MS,
};
export type Range = keyof typeof RANGE_MS;
export const RANGES = Object.keys(RANGE_MS) as Range[];

export interface Series {
  name: string;
  color?: string;
  data: Point[] | null;
}

export interface Mount {
  mountPoint: string;
  usedGB: number;
  totalGB: number;
  roles?: string[] | null;
}

export interface DirSize {
  role: string;
  sizeGB: number;
}

export interface LoadAverage {
  current: { load1: number; load5: number; load15: number };
  cores?: number;
  sparkline?: Record<string, Point[] | null> | null;
}

export interface ChartData {
  metric: Metric;
  range: Range;
  chartType: string;
  latestTimestamp?: string;
  series?: Series[] | null;
  mounts?: Mount[];
  dirSizes?: DirSize[];
  io?: { series?: Series[] | null };
  loadAverage?: LoadAverage;
}

// The daemon writes times in the appliance's zone, so they must never be compared as texts.
const instantOf = (point: Point) => Date.parse(point.timestamp);
const near = (a: number, b: number, tolerance: number) => Math.abs(a - b) < tolerance;

function pairwise<T>(
  a: T[] | undefined,
  b: T[] | undefined,
  same: (a: T, b: T) => boolean,
): boolean {
  return !!a && a.length === b?.length && a.every((item, index) => same(item, b[index]!));
}

const sameMounts = (a: ChartData, b: ChartData) =>
  pairwise(
    a.mounts,
    b.mounts,
    (x, y) =>
      x.mountPoint === y.mountPoint &&
      near(x.usedGB, y.usedGB, 0.1) &&
      near(x.totalGB, y.totalGB, 0.1),
  );

const sameDirSizes = (a: ChartData, b: ChartData) =>
  pairwise(a.dirSizes, b.dirSizes, (x, y) => x.role === y.role && near(x.sizeGB, y.sizeGB, 0.1));

function sameLoads({ loadAverage: a }: ChartData, { loadAverage: b }: ChartData): boolean {
  return (
    !!a &&
    !!b &&
    (['load1', 'load5', 'load15'] as const).every((key) =>
      near(a.current[key], b.current[key], 0.01),
    )
  );
}

function mergeSeries(
  shown: ChartData['series'],
  fresh: ChartData['series'],
  cutoff: number,
): ChartData['series'] {
  if (!shown?.length || !fresh?.length) return fresh;
  return shown.map((series, index) => {
    if (!fresh[index]) return series;
    const points = [
      ...(series.data ?? []).filter((point) => instantOf(point) >= cutoff),
      ...(fresh[index].data ?? []),
    ];
    const distinct = new Map(points.map((point) => [instantOf(point), point]));
    return { ...series, data: [...distinct].sort(([a], [b]) => a - b).map(([, point]) => point) };
  });
}

/** Parts that have not changed stay the same objects, so that they are not drawn again. */
export function mergeChartData(shown: ChartData, reply: ChartData, now: number): ChartData {
  const cutoff = now - RANGE_MS[reply.range];
  return {
    ...reply,
    series: mergeSeries(shown.series, reply.series, cutoff),
    io: reply.io && { series: mergeSeries(shown.io?.series, reply.io.series, cutoff) },
    mounts: sameMounts(shown, reply) ? shown.mounts : reply.mounts,
    dirSizes: sameDirSizes(shown, reply) ? shown.dirSizes : reply.dirSizes,
    loadAverage:
      sameLoads(shown, reply) && !reply.loadAverage?.sparkline
        ? shown.loadAverage
        : reply.loadAverage,
  };
}

/** The chart to show once `reply` has come in. */
export function applyReply(shown: ChartData | undefined, reply: ChartData, now: number): ChartData {
  if (shown?.metric !== reply.metric || shown.range !== reply.range) return reply;
  if (!shown.latestTimestamp) {
    const unchanged =
      !reply.latestTimestamp && (sameMounts(shown, reply) || sameLoads(shown, reply));
    return unchanged ? shown : reply;
  }
  return reply.latestTimestamp && reply.latestTimestamp !== shown.latestTimestamp
    ? mergeChartData(shown, reply, now)
    : shown;
}

export type ChartRow = Record<string, number> & { time: number };

/** One row per instant, holding each series' value under its name. */
export function toRows(series: Series[], factor = 1): ChartRow[] {
  const rows = new Map<number, ChartRow>();
  for (const { name, data } of series) {
    for (const point of data ?? []) {
      const time = instantOf(point);
      rows.set(time, { ...rows.get(time), time, [name]: point.value * factor });
    }
  }
  return [...rows.values()].sort((a, b) => a.time - b.time);
}

export function peakOf(series: Series[]): number {
  return series
    .flatMap(({ data }) => data ?? [])
    .reduce((peak, { value }) => Math.max(peak, value), 0);
}

export function rateScale(series: Series[]): { unit: string; factor: number } {
  const peak = peakOf(series);
  return peak > 0 && peak < 1 ? { unit: 'KB/s', factor: 1024 } : { unit: 'MB/s', factor: 1 };
}

/** The top of the memory axis, in GB. The kernel counts most of its cache as available too. */
export function memoryCeiling(series: Series[]): number {
  const first: Record<string, number> = toRows(series)[0] ?? {};
  const { Used = 0, Cached = 0, Available = 0 } = first;
  return Math.ceil(Used + Math.max(Cached, Available)) || 12;
}

export function getLoadColor(load: number, cores?: number): string {
  const perCore = load / (cores || 4);
  if (perCore < 0.7) return colors.teal;
  if (perCore < 1) return colors.amber;
  return perCore < 2 ? '#FF6B35' : colors.rose;
}

const SPARKLINE_SAMPLES = 6;

/** A few evenly spaced values of the last `minutes`, the newest always among them. */
export function decimateToSamples(points: Point[], minutes: number, now: number): number[] {
  const values = points
    .filter((point) => instantOf(point) >= now - minutes * 60_000)
    .map(({ value }) => value);
  if (values.length <= SPARKLINE_SAMPLES) return values;
  const step = Math.floor(values.length / SPARKLINE_SAMPLES);
  return Array.from({ length: SPARKLINE_SAMPLES }, (_, back) =>
    values.at(-1 - back * step)!,
  ).reverse();
}
