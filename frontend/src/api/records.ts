// The daemon's records that more than one screen reads. It writes an empty list as null at times.

export interface DaemonStatus {
  state: string;
  stage?: string;
  deployment_mode?: string;
  scope: string;
  architecture: string;
  /** Made afresh each time the daemon starts. */
  instance?: string;
}

export interface RemoteAccessStatus {
  status: string;
  launcher_id?: string;
  tenant_domain?: string;
}

export interface TenantCheck {
  available?: boolean;
  tenant_domain?: string;
}

/** The part of a component's record that changes with its state. */
export interface ProcessFacts {
  activity?: string;
  pid?: number;
  started_at?: string;
  retry_pending?: boolean;
  next_retry_at?: string;
}

export interface ComponentStatus extends ProcessFacts {
  name: string;
  display_name?: string;
  type: string;
  state: string;
  version?: string;
  on_demand?: boolean;
}

export interface StateChangeEvent extends ProcessFacts {
  component_name: string;
  to_state?: string;
}

export interface DownloadProgress {
  component_name: string;
  version: string;
  progress: number;
  bytes_total: number;
  bytes_done: number;
  status: string;
  activity?: string;
}

export interface AvailableVersionInfo {
  component_name: string;
  docker_digest: string;
  semver: string;
  ready: boolean;
}

export interface DiskShortfallInfo {
  component: string;
  details?: string;
}

export interface StatusSnapshot {
  components?: ComponentStatus[] | null;
  downloads?: DownloadProgress[] | null;
  available_version?: AvailableVersionInfo | null;
  disk_shortfalls?: DiskShortfallInfo[] | null;
}

export interface SemanticEvent {
  id: number | string;
  timestamp: string;
  severity: string;
  component: string;
  message: string;
  details?: string;
}

export interface PendingChange {
  name: string;
  prompt: string;
}

export interface PendingUpgrade {
  component: string;
  version: string;
  sha256?: string;
}

/** Weekdays count from Sunday = 0; the times are "HH:MM" in UTC. */
export interface MaintenanceWindow {
  days: number[] | null;
  start: string;
  end: string;
}

export interface MaintenanceStatus {
  config: { enabled: boolean; schedule: MaintenanceWindow[] | null; manual_mode_active: boolean };
  in_window: boolean;
  pending_upgrades?: PendingUpgrade[] | null;
}

export interface ApplianceUpgrade {
  kind: string;
  version: string;
  build_id?: string;
  phase: string;
}

export interface ApplianceUpgradeStatus {
  current_versions?: { os_image?: string; appliance_core?: string };
  upgrades?: ApplianceUpgrade[] | null;
}

export interface Point {
  timestamp: string;
  value: number;
}
