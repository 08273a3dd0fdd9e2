import { useId } from 'react';
import {
  Area,
  CartesianGrid,
  ComposedChart,
  Legend,
  Line,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import { formatTime } from '@/lib/format';
import { colors } from '@/ui/theme';
import { type Range, RANGE_MS, type Series, toRows } from './history';

const SERIES_COLORS: Record<string, string> = {
  Upstream: colors.teal,
  Internal: colors.tealPale,
  User: colors.teal,
  System: colors.tealLight,
  IOWait: colors.amber,
  Other: colors.tealPale,
  Used: colors.teal,
  Cached: colors.tealPale,
  Read: colors.teal,
  Write: colors.tealPale,
};

export const AXIS = { tick: { fontSize: 11, fill: '#757575' }, stroke: '#e0e0e0' };
export const TIME_AXIS = {
  ...AXIS,
  dataKey: 'time',
  type: 'number',
  domain: ['dataMin', 'dataMax'] as [string, string],
} as const;
export const TOOLTIP = {
  isAnimationActive: false,
  separator: ': ',
  contentStyle: { fontSize: 12, borderRadius: 6 },
  itemStyle: { color: '#212121', padding: 0 },
};

interface Props {
  shape: 'fade' | 'stack' | 'line';
  series: Series[];
  range: Range;
  height: number;
  unit: string;
  factor?: number;
  max?: number;
  unitInTooltip?: boolean;
  /** Marks the point under the pointer. */
  marker?: boolean;
}

export function TimeChart({
  shape,
  series,
  range,
  height,
  unit,
  factor,
  max,
  unitInTooltip,
  marker,
}: Props) {
  const id = useId();
  const timeStyle = RANGE_MS[range] >= RANGE_MS['7d'] ? 'day' : 'minute';
  const curves = series.map(({ name, color }) => ({
    dataKey: name,
    stroke: SERIES_COLORS[name] ?? color,
    type: 'monotone' as const,
    strokeWidth: 2,
    dot: false,
    connectNulls: true,
    activeDot: !!marker && { r: 4 },
    isAnimationActive: false,
  }));
  return (
    <ResponsiveContainer height={height}>
      <ComposedChart data={toRows(series, factor)}>
        <defs>
          {curves.map(({ dataKey, stroke }) => (
            <linearGradient key={dataKey} id={id + dataKey} x2={0} y2={1}>
              <stop offset={0} stopColor={stroke} stopOpacity={0.3} />
              <stop offset={1} stopColor={stroke} stopOpacity={0.05} />
            </linearGradient>
          ))}
        </defs>
        <CartesianGrid strokeDasharray="3 3" stroke="#e0e0e0" />
        <XAxis
          {...TIME_AXIS}
          scale="time"
          minTickGap={64}
          tickFormatter={(time: number) => formatTime(time, timeStyle)}
        />
        {/* The unbreakable blank keeps a label on one line. */}
        <YAxis
          {...AXIS}
          width={unit.length > 2 ? 76 : 52}
          domain={[0, max ?? 'auto']}
          allowDataOverflow={max !== undefined}
          tickFormatter={(value: number) => (unit === '%' ? `${value}%` : `${value}\u00a0${unit}`)}
        />
        <Tooltip
          {...TOOLTIP}
          labelFormatter={(time) => formatTime(Number(time), 'full')}
          formatter={(value) => Number(value).toFixed(2) + (unitInTooltip ? ` ${unit}` : '')}
        />
        <Legend
          iconType="circle"
          iconSize={8}
          itemSorter={null}
          formatter={(name) => <span style={{ fontSize: 12, color: '#616161' }}>{name}</span>}
        />
        {curves.map((curve) => {
          if (shape === 'line') return <Line key={curve.dataKey} {...curve} />;
          const fill =
            shape === 'stack'
              ? { stackId: id, fill: curve.stroke, fillOpacity: 0.7 }
              : { fill: `url(#${id}${curve.dataKey})`, fillOpacity: 1 };
          return <Area key={curve.dataKey} {...curve} {...fill} />;
        })}
      </ComposedChart>
    </ResponsiveContainer>
  );
}
