import { useState } from 'react';
import { get, ignoreRefusal } from '@/api/http';
import type {
  ApplianceUpgradeStatus,
  DaemonStatus,
  MaintenanceStatus,
  TenantCheck,
} from '@/api/records';
import { normalizeTenantDomain } from '@/lib/format';
import { usePoll, useRequest } from '@/lib/hooks';
import { useLauncherEvent } from '@/shell/LauncherStreamContext';

interface ProcessStatus {
  process?: { started_at?: string };
  installation?: { component?: string; display_name?: string; version?: string };
}

export interface Overview {
  installation?: ProcessStatus['installation'];
  startedAt?: string;
  /** Only on an appliance. */
  applianceVersions?: ApplianceUpgradeStatus['current_versions'];
  tenantDomain: string;
  pendingUpgrades: number;
}

/** What the navigation bar says about the installation. Failures keep the last values. */
export function useOverview(): Overview {
  const [installation, setInstallation] = useState<Overview['installation']>();
  const [startedAt, setStartedAt] = useState<string>();
  const [isAppliance, setIsAppliance] = useState(false);
  const [appliance, setAppliance] = useState<ApplianceUpgradeStatus>();
  const [containerCount, setContainerCount] = useState(0);

  async function poll(signal: AbortSignal): Promise<boolean> {
    const [process, status] = await Promise.all([
      get<ProcessStatus>('process/status', { signal }),
      get<DaemonStatus>('status', { signal }).catch(ignoreRefusal),
    ]);
    if (!process.installation?.component) return false;
    setInstallation(process.installation);
    if (process.process?.started_at) setStartedAt(process.process.started_at);

    const applianceMode = status?.deployment_mode === 'appliance';
    if (status) setIsAppliance(applianceMode);
    setAppliance(
      applianceMode
        ? ((await get<ApplianceUpgradeStatus>('appliance/upgrades', { signal }).catch(
            ignoreRefusal,
          )) ?? {})
        : undefined,
    );

    const maintenance = await get<MaintenanceStatus>('maintenance', { signal }).catch(
      () => undefined,
    );
    if (maintenance) setContainerCount(maintenance.pending_upgrades?.length ?? 0);
    return true;
  }

  usePoll((signal) => poll(signal).catch(() => false), 30_000, { retryMs: 2000 });
  useLauncherEvent(
    'maintenance',
    ({ pending_upgrades }) => pending_upgrades && setContainerCount(pending_upgrades.length),
  );
  const tenant = useRequest('tenant', (signal) =>
    get<TenantCheck>('remote-access/check-tenant', { signal }),
  );

  const applianceCount =
    appliance?.upgrades?.filter(({ phase }) => phase === 'pending').length ?? 0;
  return {
    installation,
    startedAt,
    applianceVersions: appliance && (appliance.current_versions ?? {}),
    tenantDomain: normalizeTenantDomain(tenant.data?.tenant_domain),
    pendingUpgrades: isAppliance ? applianceCount : containerCount,
  };
}
