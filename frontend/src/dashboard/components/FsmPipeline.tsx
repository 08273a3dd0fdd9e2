import { Box, keyframes, Stack } from '@mui/material';
import { Fragment } from 'react';
import type { ComponentStatus } from '@/api/records';
import { ArrowForwardIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { Dot, Row } from '@/ui/widgets';
import { pipelineStage, styleOf, tint } from './componentsShared';

const glow = keyframes({ '50%': { boxShadow: '0 0 10px -2px currentColor' } });

export function FsmPipeline({ component, dense }: { component: ComponentStatus; dense?: boolean }) {
  const current = pipelineStage(component);
  const stages = [
    'installing',
    'starting',
    current === 'upgrading' ? 'upgrading' : 'running',
    'stopping',
    'stopped',
  ];
  return (
    <Stack
      spacing={1.5}
      sx={{ p: dense ? 1.25 : 2, borderRadius: 2, bgcolor: '#f7f8fa', fontSize: dense ? 11 : 13 }}
    >
      <Row role="list" aria-label="State" gap={0.75}>
        {stages.map((stage, index) => {
          const { label, color } = styleOf(stage);
          const look =
            stage === current
              ? {
                  color,
                  fontWeight: 600,
                  bgcolor: tint(color),
                  animation: `${glow} 3s ease-in-out infinite`,
                }
              : { color: 'grey.600', borderColor: 'grey.300', bgcolor: '#fff' };
          return (
            <Fragment key={stage}>
              {index > 0 && <ArrowForwardIcon sx={{ fontSize: 14, color: 'grey.400' }} />}
              <Row
                role="listitem"
                aria-current={stage === current || undefined}
                gap={0.75}
                sx={{
                  flex: 1,
                  justifyContent: 'center',
                  py: dense ? 0.5 : 1,
                  border: 1,
                  borderRadius: 1.5,
                  ...look,
                }}
              >
                {stage === current && <Dot color={color} size={6} pulseSeconds={2} />}
                {label}
              </Row>
            </Fragment>
          );
        })}
      </Row>
      {component.state === 'failed' && (
        <FailureBadge text={component.activity || 'Failed - will retry'} />
      )}
    </Stack>
  );
}

function FailureBadge({ text }: { text: string }) {
  const killedFromOutside = /Terminated|Killed|Interrupted/.test(text);
  const color = killedFromOutside ? colors.amber : colors.red;
  return (
    <Box
      role="status"
      sx={{
        alignSelf: 'center',
        px: 1.5,
        py: 0.25,
        border: 1,
        borderRadius: 3,
        fontSize: 12,
        fontWeight: 600,
        color,
        bgcolor: tint(color),
      }}
    >
      {text}
    </Box>
  );
}
