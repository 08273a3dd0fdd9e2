import { Box, Skeleton, Stack } from '@mui/material';
import { useRef, useState } from 'react';
import { api } from '@/api/client';
import { get, HttpError, logFailure } from '@/api/http';
import { usePoll, useRequest } from '@/lib/hooks';
import { fonts } from '@/ui/theme';
import { DebugBundleButton } from './DebugBundleButton';
import type { Metric } from './history';
import { type CurrentAddress, type CurrentMetrics, MetricCard } from './MetricCard';
import { MetricChart } from './MetricChart';

const METRICS: Metric[] = ['network', 'disk', 'cpu', 'memory'];

export function StatusPage() {
  const [selected, setSelected] = useState<Metric>('network');
  const [metrics, setMetrics] = useState<CurrentMetrics>();
  const [address, setAddress] = useState<CurrentAddress>();
  const addressRouteAbsent = useRef(false);
  const status = useRequest('status', api.getStatus);

  async function fetchAddress(signal: AbortSignal) {
    try {
      const reply = await get<CurrentAddress>('system/api/v1/network/current-address', { signal });
      setAddress(reply.address ? reply : undefined);
    } catch (error) {
      // Only an appliance has this route; a container is not asked again.
      if (error instanceof HttpError && error.status === 404) {
        addressRouteAbsent.current = true;
        setAddress(undefined);
      }
    }
  }

  usePoll(async (signal) => {
    const reply = await get<CurrentMetrics>('metrics/current', { signal }).catch(
      logFailure('Failed to fetch metrics:'),
    );
    setMetrics((last) => reply ?? last ?? {});
    if (!addressRouteAbsent.current) await fetchAddress(signal);
  }, 5000);

  return (
    <Stack spacing={2} sx={{ maxWidth: 1174, mx: 'auto', fontFamily: fonts.heading }}>
      {metrics ? <MetricChart metric={selected} /> : <Skeleton variant="rounded" height={450} />}
      <Box
        sx={{
          display: 'grid',
          gap: 2,
          gridTemplateColumns: {
            sm: 'repeat(2, minmax(200px, 1fr))',
            md: 'repeat(4, minmax(200px, 1fr))',
          },
        }}
      >
        {METRICS.map((metric) =>
          metrics ? (
            <MetricCard
              key={metric}
              metric={metric}
              selected={metric === selected}
              onClick={() => setSelected(metric)}
              metrics={metrics}
              address={metric === 'network' ? address : undefined}
            />
          ) : (
            <Skeleton key={metric} variant="rounded" height={140} />
          ),
        )}
      </Box>
      {status.data?.deployment_mode === 'appliance' && <DebugBundleButton />}
    </Stack>
  );
}
