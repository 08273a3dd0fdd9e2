import { useState } from 'react';
import { get, logFailure } from '@/api/http';
import { usePoll } from '@/lib/hooks';
import { applyReply, type ChartData, type Metric, type Range } from './history';

/** The history of `metric` over `range`: fetched whole once, then kept up by increments. */
export function useHistory(metric: Metric, range: Range): { loading: boolean; chart?: ChartData } {
  const [shown, setShown] = useState<{ metric: Metric; chart?: ChartData }>();

  usePoll(
    async (signal) => {
      const latest =
        shown?.chart?.metric === metric &&
        shown.chart.range === range &&
        shown.chart.latestTimestamp;
      const since = latest ? Math.floor(Date.parse(latest) / 1000) : undefined;
      const reply = await get<ChartData>('metrics/history', {
        query: { metric, range, since },
        signal,
      }).catch(logFailure('Failed to fetch metric history:'));
      // The selection has moved on; this reply belongs to a chart that is no longer wanted.
      if (signal.aborted) return;
      setShown((last) => {
        const chart = last?.metric === metric ? last.chart : undefined;
        return { metric, chart: reply ? applyReply(chart, reply, Date.now()) : chart };
      });
    },
    10_000,
    { key: `${metric}/${range}` },
  );

  return shown?.metric === metric ? { loading: false, chart: shown.chart } : { loading: true };
}
