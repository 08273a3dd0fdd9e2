import { Alert, Box, Button, Skeleton, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import type { LaunchSummary, SummaryItem } from '@/api/client';
import { errorText } from '@/api/http';
import { type RequestState, useTimeout } from '@/lib/hooks';
import { copyText } from '@/lib/util';
import { RocketLaunchIcon } from '@/ui/icons';
import { Row } from '@/ui/widgets';

export function Summary({ loading, data, error }: RequestState<LaunchSummary>) {
  if (loading) {
    return (
      <Stack role="status" aria-label="Loading summary" spacing={1}>
        <Skeleton width="70%" height={48} />
        {Array.from({ length: 5 }, (_, row) => (
          <Skeleton key={row} variant="rounded" height={36} />
        ))}
      </Stack>
    );
  }
  if (!data)
    return (
      <Alert severity="error" variant="outlined">
        Failed to load configuration summary: {errorText(error) || 'Failed to load summary'}
      </Alert>
    );
  return (
    <Stack spacing={3} sx={{ maxWidth: 550, mx: 'auto' }}>
      <Row gap={2}>
        <RocketLaunchIcon color="primary" sx={{ fontSize: 48, opacity: 0.8 }} />
        <Typography sx={{ fontSize: 18, fontWeight: 600 }}>{data.description}</Typography>
      </Row>
      <Box
        component="dl"
        sx={{ border: 1, borderColor: 'divider', borderRadius: 2, '&:empty': { display: 'none' } }}
      >
        {data.items?.map((item, index) => (
          <SummaryRow key={index} {...item} />
        ))}
      </Box>
    </Stack>
  );
}

function SummaryRow({ label, value, type, format }: SummaryItem) {
  return (
    <Box
      sx={{
        display: 'grid',
        gridTemplateColumns: '60% 40%',
        alignItems: 'center',
        px: 2,
        py: 1.25,
        fontSize: 14,
        '& + &': { borderTop: 1, borderColor: 'divider' },
      }}
    >
      <dt style={{ color: '#666' }}>{label}</dt>
      <Box
        component="dd"
        sx={{
          m: 0,
          fontWeight: 500,
          overflowWrap: 'anywhere',
          fontVariantNumeric: format === 'date' ? 'tabular-nums' : undefined,
        }}
      >
        {value && type === 'password' ? <Secret value={value} /> : value || '—'}
      </Box>
    </Box>
  );
}

function Secret({ value }: { value: string }) {
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState(false);
  useTimeout(copied ? 'copied' : null, 2000, () => setCopied(false));
  return (
    <Row gap={0.5} sx={{ button: { minWidth: 0, px: 0.75, py: 0, flexShrink: 0 } }}>
      <Box sx={{ flex: 1 }}>{shown ? value : '••••••••'}</Box>
      <Button size="small" onClick={() => setShown(!shown)}>
        {shown ? 'Hide' : 'Show'}
      </Button>
      <Button size="small" onClick={async () => setCopied(await copyText(value))}>
        {copied ? 'Copied!' : 'Copy'}
      </Button>
    </Row>
  );
}
