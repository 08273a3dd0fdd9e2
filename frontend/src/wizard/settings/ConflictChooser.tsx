import { Box, Chip, Tooltip } from '@mui/material';
import { useState } from 'react';
import { fonts } from '@/ui/theme';
import { Caption, IconAction, Row, Spacer } from '@/ui/widgets';
import type { ParamWarning } from '../state';

const BACKGROUND = '#fff4e5';

/** Picks between the appliance's own value and the cluster's where the two disagree. */
export function ConflictChooser({
  warning,
  value,
  onChoose,
}: {
  warning: ParamWarning;
  value: string;
  onChoose(value: string): void;
}) {
  const [open, setOpen] = useState(false);
  const sources = Object.entries({ Launcher: warning.local_value, Cluster: warning.cluster_value });

  if (!open) {
    const source = sources.find(([, offered]) => offered === value)?.[0] ?? 'Unknown';
    return (
      <Tooltip title="Click to choose between Launcher and Cluster values" describeChild>
        <Chip
          size="small"
          label={`Using ${source} value`}
          onClick={() => setOpen(true)}
          sx={{ mt: 1, bgcolor: BACKGROUND }}
        />
      </Tooltip>
    );
  }
  return (
    <Box sx={{ mt: 1, p: 1.5, pt: 0.5, borderRadius: 1.5, bgcolor: BACKGROUND }}>
      <Row>
        <Caption>Value conflict - choose source:</Caption>
        <Spacer />
        <IconAction title="Close" onClick={() => setOpen(false)} sx={{ fontSize: 14 }}>
          ✕
        </IconAction>
      </Row>
      <Row sx={{ flexWrap: 'wrap' }}>
        {sources.map(([source, offered]) => (
          <Chip
            key={source}
            size="small"
            label={`${source}: ${offered}`}
            color={offered === value ? 'warning' : 'default'}
            variant={offered === value ? 'filled' : 'outlined'}
            onClick={() => {
              onChoose(offered);
              setOpen(false);
            }}
            sx={{ fontFamily: fonts.mono }}
          />
        ))}
      </Row>
    </Box>
  );
}
