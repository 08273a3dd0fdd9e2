import { Box } from '@mui/material';
import { memo, useState } from 'react';
import { Area, AreaChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { get, logFailure } from '@/api/http';
import type { ComponentStatus, Point } from '@/api/records';
import { formatTime } from '@/lib/format';
import { usePoll } from '@/lib/hooks';
import { colors } from '@/ui/theme';
import { RangeSelector, Row } from '@/ui/widgets';
import { peakOf, type Range, RANGES, toRows } from '../system/history';
import { AXIS, TIME_AXIS, TOOLTIP } from '../system/TimeChart';
import { axisMaximum } from './componentsShared';

const PROCESS_RANGES = RANGES.filter((range) => range !== '1y');

interface ProcessMetrics {
  cpu?: Point[] | null;
  memory?: Point[] | null;
}

export function ProcessCharts({
  component: { name, state },
  height,
}: {
  component: ComponentStatus;
  height: number;
}) {
  const [range, setRange] = useState<Range>('1h');
  const [metrics, setMetrics] = useState<ProcessMetrics>({});
  usePoll(
    (signal) =>
      get<ProcessMetrics>('metrics/process', { query: { component: name, range }, signal }).then(
        setMetrics,
        logFailure('Failed to fetch process metrics:'),
      ),
    10_000,
    { key: state === 'running' ? range : null },
  );
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 1.5 }}>
      <Box sx={{ gridColumn: '1 / -1', justifySelf: 'end' }}>
        <RangeSelector ranges={PROCESS_RANGES} value={range} onChange={setRange} />
      </Box>
      <MiniMetricChart
        title="CPU"
        unit="%"
        decimals={1}
        color={colors.teal}
        points={metrics.cpu}
        height={height}
      />
      <MiniMetricChart
        title="Memory"
        unit="MB"
        decimals={0}
        color={colors.tealPale}
        points={metrics.memory}
        height={height}
      />
    </Box>
  );
}

interface ChartProps {
  title: string;
  unit: string;
  decimals: number;
  color: string;
  points?: Point[] | null;
  height: number;
}

const MiniMetricChart = memo(function MiniMetricChart({
  title,
  unit,
  decimals,
  color,
  points,
  height,
}: ChartProps) {
  const series = [{ name: title, data: points ?? [] }];
  const rows = toRows(series);
  const max = axisMaximum(peakOf(series));
  const format = (value: number) => `${value.toFixed(decimals)} ${unit}`;
  const startLabel = (time: number) =>
    formatTime(
      time,
      new Date(time).toDateString() === new Date().toDateString() ? 'minute' : 'dayMinute',
    );
  return (
    <Box sx={{ p: 1.5, pb: 0.5, border: 1, borderColor: 'divider', borderRadius: 2 }}>
      <Row sx={{ justifyContent: 'space-between', mb: 0.5, fontSize: 13, fontWeight: 600 }}>
        <Box
          sx={{
            fontSize: 11,
            letterSpacing: 0.6,
            textTransform: 'uppercase',
            color: 'text.secondary',
          }}
        >
          {title}
        </Box>
        {format(points?.at(-1)?.value ?? 0)}
      </Row>
      <ResponsiveContainer height={height}>
        <AreaChart data={rows} margin={{ top: 8, right: 0, bottom: 0, left: 0 }}>
          <XAxis
            {...TIME_AXIS}
            height={20}
            ticks={rows.slice(0, 1).map(({ time }) => time)}
            interval={0}
            tickFormatter={startLabel}
          />
          <YAxis {...AXIS} width={40} domain={[0, max]} ticks={[max / 2, max]} />
          <Tooltip
            {...TOOLTIP}
            labelFormatter={(time) => formatTime(Number(time), 'second')}
            formatter={(value) => format(Number(value))}
          />
          <Area
            dataKey={title}
            type="monotone"
            stroke={color}
            strokeWidth={1.5}
            fill={color}
            fillOpacity={0.25}
            isAnimationActive={false}
          />
        </AreaChart>
      </ResponsiveContainer>
    </Box>
  );
});
