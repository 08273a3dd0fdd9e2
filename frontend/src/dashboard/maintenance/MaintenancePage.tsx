import {
  Box,
  Button,
  Card,
  Chip,
  LinearProgress,
  Skeleton,
  Stack,
  Typography,
} from '@mui/material';
import { type ReactNode, useState } from 'react';
import type { ApplianceUpgrade, PendingUpgrade } from '@/api/records';
import { displayName, formatVersion } from '@/lib/format';
import { colors, fonts } from '@/ui/theme';
import { BusyButton, Dot, Row, Spacer, useNotice } from '@/ui/widgets';
import { ScheduleEditor } from './ScheduleEditor';
import { useMaintenance } from './useMaintenance';

const AMBER = '#e8a838';

const PHASES: Record<string, { label: string; color: string; inFlight?: boolean }> = {
  pending: { label: 'Pending', color: AMBER },
  applying: { label: 'Applying', color: colors.accent, inFlight: true },
  restarting: { label: 'Restarting', color: '#d66b00', inFlight: true },
  rebooting: { label: 'Rebooting', color: '#d66b00', inFlight: true },
};

export function MaintenancePage() {
  const [notice, notify] = useNotice();
  const { status, save, setManualMode, upgradeComponent, upgradeAppliance } =
    useMaintenance(notify);
  return (
    <Stack spacing={3} useFlexGap sx={{ maxWidth: 900, mx: 'auto' }}>
      {status ? (
        <>
          <ScheduleEditor
            saved={{ enabled: status.config.enabled, schedule: status.config.schedule ?? [] }}
            inWindow={status.in_window}
            onSave={save}
          />
          {!status.applianceUpgrades && (
            <ManualMode active={status.config.manual_mode_active} onChange={setManualMode} />
          )}
          <PendingUpgrades upgrades={status.pending_upgrades ?? []} onUpgrade={upgradeComponent} />
          {status.applianceUpgrades && (
            <ApplianceUpgrades upgrades={status.applianceUpgrades} onUpgrade={upgradeAppliance} />
          )}
        </>
      ) : (
        <Skeleton
          role="status"
          aria-label="Loading maintenance settings"
          variant="rounded"
          height={240}
        />
      )}
      {notice}
    </Stack>
  );
}

function Section({
  title,
  count,
  countColor,
  action,
  children,
}: {
  title: string;
  count?: number;
  countColor?: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <Card component="section" aria-label={title} sx={{ display: 'grid', gap: 1.25, p: 3 }}>
      <Row>
        <Typography variant="h6" component="h2">
          {title}
        </Typography>
        {!!count && (
          <Box
            sx={{
              minWidth: 20,
              borderRadius: 10,
              lineHeight: '20px',
              textAlign: 'center',
              fontSize: 12,
              fontWeight: 600,
              color: '#fff',
              bgcolor: countColor,
            }}
          >
            {count}
          </Box>
        )}
        <Spacer />
        {action}
      </Row>
      {children}
    </Card>
  );
}

const Nothing = ({ children }: { children: string }) => (
  <Typography variant="body2" color="textSecondary" sx={{ fontStyle: 'italic' }}>
    {children}
  </Typography>
);

function ManualMode({ active, onChange }: { active: boolean; onChange(active: boolean): void }) {
  const button = (
    <Button
      variant={active ? 'contained' : 'outlined'}
      color={active ? 'error' : 'primary'}
      onClick={() => onChange(!active)}
      sx={{ bgcolor: active ? '#e55' : undefined }}
    >
      {active ? 'Exit Maintenance Mode' : 'Enter Maintenance Mode'}
    </Button>
  );
  return (
    <Section title="Manual Maintenance Mode" action={button}>
      <Typography variant="body2" color="textSecondary">
        Temporarily allow eligible pending upgrades to proceed now, regardless of the schedule
        above.
      </Typography>
    </Section>
  );
}

function PendingUpgrades({
  upgrades,
  onUpgrade,
}: {
  upgrades: PendingUpgrade[];
  onUpgrade(component: string): void;
}) {
  return (
    <Section title="Pending Upgrades" count={upgrades.length} countColor={AMBER}>
      {upgrades.length === 0 && <Nothing>No pending upgrades</Nothing>}
      {/* The daemon lists them in no fixed order; rows must not jump under the pointer. */}
      {upgrades
        .toSorted((a, b) => a.component.localeCompare(b.component))
        .map(({ component, version, sha256 }) => (
          <UpgradeRow
            key={component}
            name={component}
            version={version}
            digest={sha256}
            color={AMBER}
          >
            <Button size="small" variant="outlined" onClick={() => onUpgrade(component)}>
              Upgrade Now
            </Button>
          </UpgradeRow>
        ))}
    </Section>
  );
}

function ApplianceUpgrades({
  upgrades,
  onUpgrade,
}: {
  upgrades: ApplianceUpgrade[];
  onUpgrade(): Promise<void>;
}) {
  const [requesting, setRequesting] = useState(false);
  async function upgrade() {
    setRequesting(true);
    await onUpgrade();
    setRequesting(false);
  }
  const offered = requesting || upgrades.some(({ phase }) => phase === 'pending');
  return (
    <Section
      title="Appliance Upgrades"
      count={upgrades.length}
      countColor={colors.accent}
      action={
        offered && (
          <BusyButton size="small" variant="contained" busy={requesting} onClick={upgrade}>
            Upgrade now
          </BusyButton>
        )
      }
    >
      {upgrades.length === 0 && <Nothing>No appliance upgrades</Nothing>}
      {upgrades.map(({ kind, version, build_id, phase }) => {
        const { label, color, inFlight } = PHASES[phase] ?? { label: phase, color: '#777' };
        return (
          <UpgradeRow
            key={`${kind}/${version}`}
            name={kind}
            version={version}
            digest={build_id}
            color={color}
            inFlight={inFlight}
          >
            <Typography variant="subtitle2" sx={{ color }}>
              {label}
            </Typography>
          </UpgradeRow>
        );
      })}
    </Section>
  );
}

interface UpgradeRowProps {
  name: string;
  version: string;
  digest?: string;
  color: string;
  inFlight?: boolean;
  children: ReactNode;
}

function UpgradeRow({ name, version, digest, color, inFlight, children }: UpgradeRowProps) {
  return (
    <Row
      role="group"
      aria-label={displayName(name)}
      gap={1.5}
      sx={{
        position: 'relative',
        overflow: 'hidden',
        minHeight: 50,
        px: 2,
        border: 1,
        borderColor: 'divider',
        borderRadius: 2,
        bgcolor: colors.panel,
      }}
    >
      <Dot color={color} pulseSeconds={inFlight && 1.4} />
      <Typography variant="subtitle2">{displayName(name)}</Typography>
      <Typography variant="body2" color="textSecondary">
        {formatVersion(version)}
      </Typography>
      {digest && (
        <Chip
          size="small"
          label={digest.slice(0, 12)}
          sx={{ height: 20, fontFamily: fonts.mono, fontSize: 11 }}
        />
      )}
      <Spacer />
      {children}
      {inFlight && (
        <LinearProgress
          aria-label="Upgrade in progress"
          color="inherit"
          sx={{ position: 'absolute', inset: 'auto 0 0', height: 2, color }}
        />
      )}
    </Row>
  );
}
