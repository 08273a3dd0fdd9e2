import { Box, Stack } from '@mui/material';
import { memo } from 'react';
import { colors, fonts } from '@/ui/theme';
import { Row } from '@/ui/widgets';
import {
  decimateToSamples,
  type DirSize,
  getLoadColor,
  type LoadAverage,
  type Mount,
} from './history';

const spread = { justifyContent: 'space-between', whiteSpace: 'nowrap' };

export const MountColumn = memo(function MountColumn({
  mounts = [],
  dirSizes = [],
}: {
  mounts?: Mount[];
  dirSizes?: DirSize[];
}) {
  const sizeOf = (role: string) => {
    const size = dirSizes.find((entry) => entry.role === role)?.sizeGB;
    return size === undefined
      ? ''
      : size < 1
        ? `${(size * 1024).toFixed(0)} MB`
        : `${size.toFixed(1)} GB`;
  };
  return (
    <Stack spacing={2} sx={{ fontSize: 11, color: 'text.secondary' }}>
      {mounts.map(({ mountPoint, usedGB, totalGB, roles }) => {
        const percent = totalGB > 0 ? Math.min(100, (usedGB / totalGB) * 100) : 0;
        return (
          <div key={mountPoint}>
            <Row sx={spread}>
              <Box
                title={mountPoint}
                sx={{
                  maxWidth: 120,
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                  fontFamily: fonts.mono,
                  fontSize: 12,
                  color: 'text.primary',
                }}
              >
                {mountPoint}
              </Box>
              {`${usedGB.toFixed(1)} / ${totalGB.toFixed(1)} GB`}
            </Row>
            <Box
              role="meter"
              aria-label={mountPoint}
              aria-valuenow={Math.round(percent)}
              sx={{ my: 0.5, height: 8, borderRadius: 1, bgcolor: 'divider', overflow: 'hidden' }}
            >
              <Box
                sx={{
                  height: '100%',
                  bgcolor: percent > 90 ? colors.rose : percent > 70 ? colors.amber : colors.teal,
                }}
                style={{ width: `${percent}%` }}
              />
            </Box>
            {roles?.map((role, index) => (
              <Row key={role} sx={{ ...spread, fontFamily: fonts.mono }}>
                <span>
                  {index === roles.length - 1 ? '└─' : '├─'} {role}
                </span>
                {sizeOf(role)}
              </Row>
            ))}
          </div>
        );
      })}
    </Stack>
  );
});

const LOAD_MINUTES = [1, 5, 15] as const;

const fingerprint = ({ current, cores, sparkline }: LoadAverage) =>
  JSON.stringify([
    current,
    cores,
    LOAD_MINUTES.map((minutes) => sparkline?.[`${minutes}min`]?.at(-1)?.timestamp),
  ]);

export const LoadAverageColumn = memo(
  function LoadAverageColumn({ load }: { load: LoadAverage }) {
    return (
      <Stack spacing={2.5} sx={{ width: 160, fontFamily: fonts.mono, fontSize: 12 }}>
        {LOAD_MINUTES.map((minutes) => {
          const value = load.current[`load${minutes}`];
          const color = getLoadColor(value, load.cores);
          return (
            <div key={minutes}>
              <Row sx={{ ...spread, color: 'text.secondary' }}>
                {minutes} minute
                <span style={{ color, fontSize: 18 }}>{value.toFixed(2)}</span>
              </Row>
              <Box
                sx={{
                  display: 'flex',
                  mt: 0.5,
                  p: '7px',
                  borderRadius: 1.5,
                  bgcolor: `${color}15`,
                  border: `1px solid ${color}40`,
                }}
              >
                <LoadSparkline
                  color={color}
                  values={decimateToSamples(
                    load.sparkline?.[`${minutes}min`] ?? [],
                    minutes,
                    Date.now(),
                  )}
                />
              </Box>
            </div>
          );
        })}
      </Stack>
    );
  },
  (before, after) => fingerprint(before.load) === fingerprint(after.load),
);

const WIDTH = 144;
const HEIGHT = 24;
const MARGIN = 4;

function LoadSparkline({ values, color }: { values: number[]; color: string }) {
  const numbers = values.filter(Number.isFinite);
  const min = Math.min(...numbers);
  const span = Math.max(...numbers) - min || 1;
  const points = numbers.map((value, index) => ({
    x: (index / (numbers.length - 1)) * WIDTH,
    y: HEIGHT - MARGIN - ((value - min) / span) * (HEIGHT - 2 * MARGIN),
  }));
  const path = points.map(({ x, y }, index) => {
    const previous = points[index - 1];
    return previous ? `Q${(previous.x + x) / 2},${previous.y} ${x},${y}` : `M${x},${y}`;
  });
  return (
    <svg aria-hidden width={WIDTH} height={HEIGHT}>
      {[0.25, 0.5, 0.75].map((share) => (
        <path
          key={share}
          d={`M0,${HEIGHT * share}H${WIDTH}`}
          stroke="#e0e0e0"
          strokeWidth={0.5}
          opacity={0.5}
        />
      ))}
      {points.length > 1 && (
        <path
          d={path.join('')}
          fill="none"
          stroke={color}
          strokeWidth={2}
          strokeLinecap="round"
          strokeLinejoin="round"
          opacity={0.8}
        />
      )}
    </svg>
  );
}
