import { Box, Chip, Tab, Tabs } from '@mui/material';
import { formatUptime, formatVersion } from '@/lib/format';
import { useNow } from '@/lib/hooks';
import { AccessTimeIcon } from '@/ui/icons';
import { fonts } from '@/ui/theme';
import { Row } from '@/ui/widgets';
import type { Overview } from './useOverview';

export const PAGE_LABELS = {
  components: 'Components',
  logs: 'Logs',
  status: 'System',
  maintenance: 'Maintenance',
  configuration: 'Configuration',
};
export type DashboardPage = keyof typeof PAGE_LABELS;

type Props = Overview & { page: DashboardPage; onPageChange(page: DashboardPage): void };

export function DashboardNav({
  page,
  onPageChange,
  installation,
  applianceVersions,
  tenantDomain,
  startedAt,
  pendingUpgrades,
}: Props) {
  const visibility = installation ? 'visible' : 'hidden';
  return (
    <Box
      component="nav"
      sx={{
        display: 'grid',
        gridTemplateColumns: 'minmax(0, 1fr) auto minmax(0, 1fr)',
        alignItems: 'center',
        gap: 2,
        px: 3,
        bgcolor: 'background.paper',
        borderBottom: 1,
        borderColor: 'divider',
        fontFamily: fonts.heading,
      }}
    >
      {/* An item that does not fit wraps out of sight instead of being cut in two. */}
      <Row
        gap={2.5}
        sx={{
          visibility,
          flexWrap: 'wrap',
          alignContent: 'flex-start',
          height: 36,
          overflow: 'hidden',
        }}
      >
        <VersionItem
          label={installation?.display_name || installation?.component?.toUpperCase()}
          value={formatVersion(installation?.version)}
          from="xs"
        />
        {applianceVersions && (
          <VersionItem label="OS" value={formatVersion(applianceVersions.os_image)} from="md" />
        )}
        {applianceVersions && (
          <VersionItem
            label="APPLIANCE"
            value={formatVersion(applianceVersions.appliance_core)}
            from="md"
          />
        )}
        {tenantDomain && <VersionItem label="Tenant" value={tenantDomain} from="lg" />}
      </Row>
      <Tabs
        aria-label="Dashboard pages"
        variant="scrollable"
        scrollButtons={false}
        value={page}
        onChange={(_, chosen: DashboardPage) => onPageChange(chosen)}
      >
        {Object.entries(PAGE_LABELS).map(([key, label]) => (
          <Tab
            key={key}
            value={key}
            label={
              <>
                {label}
                {key === 'maintenance' && pendingUpgrades > 0 && (
                  <UpgradeBadge count={pendingUpgrades} />
                )}
              </>
            }
            sx={{
              flexDirection: 'row',
              gap: 0.75,
              minWidth: 0,
              minHeight: 56,
              px: { xs: 1, md: 1.5 },
              color: '#666',
              fontFamily: 'inherit',
              textTransform: 'none',
              fontSize: { xs: 13, md: 14 },
            }}
          />
        ))}
      </Tabs>
      <Box sx={{ visibility, justifySelf: 'end' }}>
        <Uptime startedAt={startedAt} />
      </Box>
    </Box>
  );
}

function VersionItem({
  label,
  value,
  from,
}: {
  label?: string;
  value: string;
  from: 'xs' | 'md' | 'lg';
}) {
  return (
    <Box
      sx={{
        display: { xs: 'none', [from]: 'block' },
        minWidth: 0,
        '& > *': { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' },
      }}
    >
      <Box sx={{ fontSize: 10, fontWeight: 600, letterSpacing: 0.4, color: 'text.secondary' }}>
        {label}
      </Box>
      <Box sx={{ fontSize: 13, fontWeight: 500 }}>{value}</Box>
    </Box>
  );
}

function UpgradeBadge({ count }: { count: number }) {
  return (
    <Box
      component="span"
      role="img"
      aria-label={`${count} pending upgrade${count === 1 ? '' : 's'}`}
      sx={{
        minWidth: 18,
        px: 0.5,
        borderRadius: 9,
        lineHeight: '18px',
        fontSize: 11,
        fontWeight: 600,
        color: '#fff',
        background: 'linear-gradient(#f0b550, #e8a838)',
      }}
    >
      {count > 9 ? '9+' : count}
    </Box>
  );
}

function Uptime({ startedAt }: { startedAt?: string }) {
  const text = formatUptime(startedAt, useNow(!!startedAt), 'days') ?? '--';
  return (
    <Chip
      size="small"
      variant="outlined"
      color="primary"
      title="Uptime"
      icon={<AccessTimeIcon />}
      label={text}
      sx={{ width: 110, fontFamily: 'inherit', fontVariantNumeric: 'tabular-nums' }}
    />
  );
}
