import { Box, Card, CardActionArea } from '@mui/material';
import type { ReactNode } from 'react';
import { MemoryIcon, SpeedIcon, StorageIcon, SwapVertIcon } from '@/ui/icons';
import { Row } from '@/ui/widgets';
import type { Metric } from './history';

interface Usage {
  usedGB?: number;
  totalGB?: number;
  percent?: number;
}

export interface CurrentMetrics {
  cpu?: { usage?: number; cores?: number };
  memory?: Usage;
  disk?: Usage & { ioReadMBps?: number; ioWriteMBps?: number };
  network?: { upstreamMBps?: number; otherMBps?: number };
}

export interface CurrentAddress {
  interface?: string;
  address?: string;
}

const HEADINGS = {
  network: { label: 'Network', Icon: SwapVertIcon },
  disk: { label: 'Disk', Icon: StorageIcon },
  cpu: { label: 'CPU', Icon: SpeedIcon },
  memory: { label: 'Memory', Icon: MemoryIcon },
};

const tenths = (value = 0) => value.toFixed(1);

/** Two rates given in MB/s, in the unit that suits the larger one. */
export function formatRates(first = 0, second = 0, mbDecimals: number): [string, string, string] {
  return Math.max(first, second) < 1
    ? [tenths(first * 1024), tenths(second * 1024), 'KB/s']
    : [first.toFixed(mbDecimals), second.toFixed(mbDecimals), 'MB/s'];
}

interface Props {
  metric: Metric;
  selected: boolean;
  onClick(): void;
  metrics: CurrentMetrics;
  address?: CurrentAddress;
}

export function MetricCard({ metric, selected, onClick, metrics, address }: Props) {
  const { label, Icon } = HEADINGS[metric];
  return (
    <Card
      sx={{
        transition: 'background-color 0.2s',
        ...(selected && { bgcolor: 'primary.main', color: '#fff' }),
      }}
    >
      <CardActionArea
        aria-pressed={selected}
        onClick={onClick}
        sx={{
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'stretch',
          justifyContent: 'flex-start',
          gap: 0.5,
          height: '100%',
          minHeight: 140,
          p: 2.5,
          font: 'inherit',
        }}
      >
        <Row
          sx={{
            mb: 0.5,
            fontSize: 12,
            fontWeight: 600,
            letterSpacing: 0.6,
            textTransform: 'uppercase',
          }}
        >
          <Icon fontSize="small" color={selected ? 'inherit' : 'primary'} />
          {label}
        </Row>
        <Readings metric={metric} metrics={metrics} />
        {address && (
          <Detail title={[address.address, address.interface].filter(Boolean).join(' on ')}>
            {address.address}
            {address.interface && <span style={{ opacity: 0.75 }}> on {address.interface}</span>}
          </Detail>
        )}
      </CardActionArea>
    </Card>
  );
}

function Readings({
  metric,
  metrics: { cpu, memory, disk, network },
}: Pick<Props, 'metric' | 'metrics'>) {
  const space = (usage?: Usage) => (
    <Figure value={tenths(usage?.usedGB)} suffix={`/ ${tenths(usage?.totalGB)} GB`} />
  );
  switch (metric) {
    case 'cpu':
      return (
        <>
          <Figure value={tenths(cpu?.usage)} suffix="%" />
          <Detail>{cpu?.cores ?? 0} cores</Detail>
        </>
      );
    case 'memory':
      return (
        <>
          {space(memory)}
          <Detail>{tenths(memory?.percent)}% used</Detail>
        </>
      );
    case 'disk': {
      const [read, write, unit] = formatRates(disk?.ioReadMBps, disk?.ioWriteMBps, 1);
      return (
        <>
          {space(disk)}
          <Detail>{`R: ${read} · W: ${write} ${unit}`}</Detail>
        </>
      );
    }
    case 'network': {
      const [upstream, internal, unit] = formatRates(network?.upstreamMBps, network?.otherMBps, 2);
      return (
        <>
          <Row gap={3}>
            <div>
              <Figure value={upstream} />
              <Detail>Upstream</Detail>
            </div>
            <div>
              <Figure value={internal} />
              <Detail>Internal</Detail>
            </div>
          </Row>
          <Detail>{unit}</Detail>
        </>
      );
    }
  }
}

function Figure({ value, suffix }: { value: string; suffix?: string }) {
  return (
    <Box sx={{ fontSize: 26, fontWeight: 600, lineHeight: 1.2 }}>
      {value}{' '}
      <Box component="span" sx={{ fontSize: 14, fontWeight: 500, opacity: 0.8 }}>
        {suffix}
      </Box>
    </Box>
  );
}

function Detail({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <Box
      title={title}
      sx={{
        fontSize: 12,
        opacity: 0.85,
        whiteSpace: 'nowrap',
        overflow: 'hidden',
        textOverflow: 'ellipsis',
      }}
    >
      {children}
    </Box>
  );
}
