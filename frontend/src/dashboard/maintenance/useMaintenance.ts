import { useRef, useState } from 'react';
import { get, HttpError, ignoreRefusal, replyText, request } from '@/api/http';
import type {
  ApplianceUpgrade,
  ApplianceUpgradeStatus,
  DaemonStatus,
  MaintenanceStatus,
  PendingUpgrade,
} from '@/api/records';
import { displayName } from '@/lib/format';
import { usePoll } from '@/lib/hooks';
import { useLauncherEvent } from '@/shell/LauncherStreamContext';
import type { Notify } from '@/ui/widgets';
import type { ScheduleSettings } from './schedule';

interface Loaded extends MaintenanceStatus {
  /** Unset in a container deployment. */
  applianceUpgrades?: ApplianceUpgrade[];
}

/** The maintenance status, and the actions on it. Each action reports through `notify`. */
export function useMaintenance(notify: Notify) {
  const [status, setStatus] = useState<Loaded>();
  // An event that overtakes the first fetch is newer than that fetch's reply.
  const earlyEvent = useRef<PendingUpgrade[]>(undefined);

  async function refresh(signal?: AbortSignal): Promise<boolean> {
    try {
      const [daemon, maintenance] = await Promise.all([
        get<DaemonStatus>('status', { signal }),
        get<MaintenanceStatus>('maintenance', { signal }),
      ]);
      const appliance = daemon.deployment_mode === 'appliance';
      const reply = appliance
        ? await get<ApplianceUpgradeStatus>('appliance/upgrades', { signal }).catch(ignoreRefusal)
        : undefined;
      setStatus({
        ...maintenance,
        pending_upgrades: earlyEvent.current ?? maintenance.pending_upgrades,
        applianceUpgrades: appliance ? (reply?.upgrades ?? []) : undefined,
      });
      earlyEvent.current = undefined;
      return true;
    } catch {
      return false;
    }
  }

  usePoll(refresh, 60_000, { retryMs: 2000 });
  useLauncherEvent('maintenance', ({ pending_upgrades }) => {
    if (!status) earlyEvent.current = pending_upgrades ?? [];
    setStatus((last) => last && { ...last, pending_upgrades });
  });

  /** `action` resolves to its success notice. */
  async function perform(
    action: () => Promise<string>,
    unreachable: string,
    refused = 'Failed: ',
  ): Promise<void> {
    try {
      notify('success', await action());
      await refresh();
    } catch (error) {
      notify('error', error instanceof HttpError ? refused + replyText(error) : unreachable);
    }
  }

  const save = (settings: ScheduleSettings) =>
    perform(
      async () => {
        await request('PUT', 'maintenance', settings);
        setStatus((last) => last && { ...last, config: { ...last.config, ...settings } });
        return 'Maintenance settings saved';
      },
      'Failed to save settings',
      'Failed to save: ',
    );

  const setManualMode = (active: boolean) =>
    perform(async () => {
      await request('POST', active ? 'maintenance/activate' : 'maintenance/deactivate');
      return active ? 'Manual maintenance mode activated' : 'Manual maintenance mode deactivated';
    }, 'Failed to toggle manual mode');

  const upgradeComponent = (component: string) =>
    perform(
      async () => {
        await request('POST', `upgrade/${encodeURIComponent(component)}/now`);
        return `Upgrade triggered for ${displayName(component)}`;
      },
      `Failed to trigger upgrade for ${displayName(component)}`,
    );

  const upgradeAppliance = () =>
    perform(async () => {
      const reply: { status: string; blocked_by?: string | null } = await (
        await request('POST', 'appliance/upgrades/apply-now')
      ).json();
      if (reply.status === 'no_updates') return 'No appliance upgrades available';
      return reply.blocked_by === 'component_upgrading'
        ? 'Appliance upgrade request accepted; waiting for current component upgrade'
        : 'Appliance upgrade request accepted';
    }, 'Failed to apply appliance upgrades');

  return { status, save, setManualMode, upgradeComponent, upgradeAppliance };
}
