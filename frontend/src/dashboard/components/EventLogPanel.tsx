import { Box, Card, Typography } from '@mui/material';
import type { SemanticEvent } from '@/api/records';
import { displayName, formatTime } from '@/lib/format';
import { colors } from '@/ui/theme';
import { Centered, Row, Spacer } from '@/ui/widgets';

const INFO = { color: colors.accent, background: '#F0F7F7' };
const SEVERITIES: Record<string, typeof INFO> = {
  error: { color: colors.rose, background: '#fff5f5' },
  warning: { color: colors.amber, background: 'rgba(255, 183, 77, 0.08)' },
  debug: { color: '#6c757d', background: '#f8f9fa' },
};

export function EventLogPanel({ events }: { events: SemanticEvent[] }) {
  return (
    <Card>
      <Typography
        variant="h5"
        sx={{
          px: 2.5,
          py: 2,
          fontSize: 16,
          fontWeight: 600,
          borderBottom: 1,
          borderColor: 'divider',
        }}
      >
        Event Log
      </Typography>
      <Box
        role="log"
        aria-label="Event Log"
        tabIndex={0}
        sx={{ display: 'grid', gap: 1, p: 1.5, maxHeight: 640, overflowY: 'auto', fontSize: 13 }}
      >
        {events.length === 0 && <Centered>No events yet</Centered>}
        {/* Stored and streamed events are numbered apart, so an id cannot serve as a key. */}
        {events.map((event, index) => (
          <Entry key={index} {...event} />
        ))}
      </Box>
    </Card>
  );
}

function Entry({ severity, component, timestamp, message, details }: SemanticEvent) {
  const { color, background } = SEVERITIES[severity] ?? INFO;
  return (
    <Box
      sx={{
        px: 1.5,
        py: 1,
        borderLeft: `3px solid ${color}`,
        borderRadius: 1,
        background,
        overflowWrap: 'anywhere',
      }}
    >
      <Row sx={{ mb: 0.25, fontSize: 11, color: 'text.secondary' }}>
        <Box sx={{ color, fontWeight: 600, textTransform: 'uppercase', flexShrink: 0 }}>
          {severity}
        </Box>
        {displayName(component)}
        <Spacer />
        <time dateTime={timestamp}>{formatTime(timestamp, 'daySecond')}</time>
      </Row>
      <Box sx={{ fontWeight: 500 }}>{message}</Box>
      {details && <Box sx={{ fontSize: 11, color: 'text.secondary' }}>{details}</Box>}
    </Box>
  );
}
