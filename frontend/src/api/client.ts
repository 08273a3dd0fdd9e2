import { get, post } from './http';
import type { DaemonStatus } from './records';

export interface ComponentAvailability {
  selectable: boolean;
  requires_token?: boolean;
  mode?: string;
  disabled_reason?: string;
  required_profile?: string;
  profile_reason?: string;
}

export interface AvailabilityReply {
  components?: Record<string, ComponentAvailability> | null;
  suggested_component?: string;
}

export interface PackageMetadata {
  version: string;
  sha256: string;
  cached: boolean;
}

export interface Profile {
  name?: string;
  description?: string;
  resource_overrides?: {
    cpu?: { MinCores?: number } | null;
    memory?: { MinMB?: number } | null;
    disk?: { MinMB?: number; Path?: string } | null;
  } | null;
}

export interface InstallationMode {
  required_profile?: string;
  default_profile?: string;
}

export interface ComponentSchema {
  Component: string;
  Version?: string;
  install_modes?: Record<string, InstallationMode> | null;
  profiles?: Record<string, Profile> | null;
  Parameters?: unknown[] | null;
  parameters?: unknown[] | null;
  ResourceRequirements?: {
    CPU?: { MinCores?: number };
    Memory?: { MinMB?: number };
    Disk?: { MinMB?: number; Path?: string };
  };
}

export interface ResourceRequirements {
  cpu_min_cores: number;
  memory_min_mb: number;
  disk_min_mb: number;
  disk_path: string;
}

export interface ResourceCheck {
  available: number;
  required: number;
  sufficient: boolean;
  unit: string;
  message?: string;
}

export interface ResourceResult {
  cpu: ResourceCheck;
  memory: ResourceCheck;
  disk: ResourceCheck;
  all_sufficient: boolean;
}

export interface SummaryItem {
  label: string;
  value: string;
  type?: string;
  format?: string;
}

export interface LaunchSummary {
  description: string;
  items: SummaryItem[] | null;
}

export const api = {
  getStatus: () => get<DaemonStatus>('status', { timeoutMs: 10_000 }),
  getComponentAvailability: () => get<AvailabilityReply>('components/availability'),
  getPackageMetadata: (component: string, arch: string, version?: string, signal?: AbortSignal) =>
    post<PackageMetadata>('package/metadata', { component, arch, version }, { signal }),
  getComponentSchema: (component: string, arch: string, signal?: AbortSignal) =>
    get<ComponentSchema>(`v1/components/${encodeURIComponent(component)}/schema`, {
      query: { arch },
      signal,
    }),
  checkSystemResources: (requirements: ResourceRequirements) =>
    post<ResourceResult>('system/resources/check', requirements),
  getLaunchSummary: () => get<LaunchSummary>('wizard/summary'),
};
