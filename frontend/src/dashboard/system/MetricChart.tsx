import { Box, Card, Skeleton, Typography } from '@mui/material';
import { memo, type ReactNode, useState } from 'react';
import { get, logFailure } from '@/api/http';
import { usePoll } from '@/lib/hooks';
import { Centered, RangeSelector, Row, Spacer } from '@/ui/widgets';
import {
  type ChartData,
  memoryCeiling,
  type Metric,
  type Range,
  RANGES,
  rateScale,
} from './history';
import { LoadAverageColumn, MountColumn } from './sideColumns';
import { TimeChart } from './TimeChart';
import { useHistory } from './useHistory';

const TITLES: Record<Metric, string> = {
  network: 'Network Traffic',
  memory: 'Memory Usage',
  disk: 'Disk Space & I/O',
  cpu: 'CPU Usage',
};
const BODY_HEIGHT = 320;

export function MetricChart({ metric }: { metric: Metric }) {
  const [available, setAvailable] = useState<Range[]>(['1h']);
  const [range, setRange] = useState<Range>('1h');
  const { loading, chart } = useHistory(metric, range);

  usePoll(async (signal) => {
    const reply = await get<{ availableRanges?: Range[] | null }>('metrics/availability', {
      signal,
    }).catch(logFailure('Failed to fetch metrics availability:'));
    const ranges = RANGES.filter((known) => reply?.availableRanges?.includes(known));
    if (ranges.length === 0) return;
    setAvailable(ranges);
    setRange((selected) => (ranges.includes(selected) ? selected : ranges[0]!));
  }, 60_000);

  return (
    <Card
      component="section"
      aria-label={TITLES[metric]}
      sx={{
        display: 'grid',
        gridTemplate: 'auto 1fr / minmax(0, 1fr)',
        alignItems: 'center',
        minHeight: 480,
        p: 3,
      }}
    >
      <Row sx={{ mb: 2 }}>
        <Typography variant="h5">{TITLES[metric]}</Typography>
        <Spacer />
        <RangeSelector ranges={available} value={range} onChange={setRange} />
      </Row>
      {loading ? (
        <Skeleton variant="rounded" height={BODY_HEIGHT} />
      ) : chart ? (
        <ChartBody chart={chart} />
      ) : (
        <Message>No data available</Message>
      )}
    </Card>
  );
}

const ChartBody = memo(function ChartBody({ chart }: { chart: ChartData }) {
  const series = chart.series ?? [];
  const hasPoints = series.some(({ data }) => data?.length);
  const common = { range: chart.range, height: BODY_HEIGHT };
  switch (chart.chartType) {
    case 'dual-line':
      if (!hasPoints) return <Message>No data available</Message>;
      return (
        <TimeChart {...common} shape="fade" series={series} {...rateScale(series)} unitInTooltip />
      );
    case 'stacked-area': {
      const visible = series.filter(({ name }) => name !== 'Available');
      return (
        <TimeChart
          {...common}
          shape="stack"
          series={visible}
          unit="GB"
          max={memoryCeiling(series)}
        />
      );
    }
    case 'combined': {
      const io = chart.io?.series ?? [];
      return (
        <Split
          width={220}
          titles={['Space by Mount', 'I/O Throughput']}
          side={<MountColumn mounts={chart.mounts} dirSizes={chart.dirSizes} />}
        >
          <TimeChart {...common} shape="line" series={io} {...rateScale(io)} />
        </Split>
      );
    }
    case 'cpu-combined':
      return (
        <Split
          width={200}
          titles={['Load Average', 'CPU Breakdown']}
          side={chart.loadAverage && <LoadAverageColumn load={chart.loadAverage} />}
        >
          {hasPoints ? (
            <TimeChart {...common} shape="line" series={series} unit="%" max={100} marker />
          ) : (
            <Message>Loading chart data...</Message>
          )}
        </Split>
      );
  }
});

function Message({ children }: { children: string }) {
  return (
    <Box sx={{ height: BODY_HEIGHT }}>
      <Centered>{children}</Centered>
    </Box>
  );
}

function Split({
  width,
  titles,
  side,
  children,
}: {
  width: number;
  titles: [string, string];
  side: ReactNode;
  children: ReactNode;
}) {
  return (
    <Box
      sx={{ display: 'grid', gridTemplateColumns: `${width}px minmax(0, 1fr)`, gap: '12px 24px' }}
    >
      {titles.map((title) => (
        <Typography key={title} variant="h6" color="textSecondary" sx={{ fontSize: 13 }}>
          {title}
        </Typography>
      ))}
      <Box sx={{ height: BODY_HEIGHT, overflowY: 'auto' }}>{side}</Box>
      {children}
    </Box>
  );
}
