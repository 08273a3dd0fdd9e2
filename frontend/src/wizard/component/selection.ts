import type { ComponentAvailability, ComponentSchema, ResourceRequirements } from '@/api/client';
import type { ProfileChoice } from '../state';

export const COMPONENTS = [
  { key: 'ovix', label: 'OVIX', description: 'Ovix' },
  {
    key: 'qg',
    label: 'Quillon Gateway',
    description: 'Secure access gateway for private networks',
  },
  { key: 'brenlo', label: 'Brenlo', description: 'Connects private resources to Tovak network' },
  {
    key: 'vctl',
    label: 'Varnel Controller',
    description: 'Network segmentation and traffic analysis',
  },
];

export const componentLabel = (key: string) =>
  COMPONENTS.find((component) => component.key === key)?.label ?? key;

export function tokenProblem(token: string): string | undefined {
  if (!token) return 'Please enter a join token';
  return /^[^@]+@[^@]+$/.test(token) ? undefined : 'Invalid token format. Expected: tenant@plan_id';
}

export interface ProfilePlan {
  profiles: ProfileChoice[];
  /** Empty while the operator still has to choose. */
  selected: string;
  /** Why no other profile may be chosen, when that is so. */
  lockReason?: string;
}

export function planProfiles(
  schema: ComponentSchema,
  mode: string,
  availability: ComponentAvailability | undefined,
  chosen: string,
): ProfilePlan {
  const profiles = Object.entries(schema.profiles ?? {}).map(([name, profile]) => ({
    name,
    display_name: profile.name || name,
    description: profile.description,
  }));
  const { required_profile, default_profile } = schema.install_modes?.[mode] ?? {};
  const firstOvix = 'The first OVIX in a cluster must be a Management Node.';

  const imposed = availability?.required_profile;
  if (imposed && schema.profiles?.[imposed])
    return { profiles, selected: imposed, lockReason: availability.profile_reason || firstOvix };
  if (required_profile) return { profiles, selected: required_profile, lockReason: firstOvix };
  const sole = profiles.length > 1 ? '' : (profiles[0]?.name ?? 'standard');
  return { profiles, selected: chosen || default_profile || sole };
}

export function requirementsOf(schema: ComponentSchema, profile: string): ResourceRequirements {
  const overrides = schema.profiles?.[profile]?.resource_overrides;
  const base = schema.ResourceRequirements;
  return {
    cpu_min_cores: overrides?.cpu?.MinCores || base?.CPU?.MinCores || 2,
    memory_min_mb: overrides?.memory?.MinMB || base?.Memory?.MinMB || 4096,
    disk_min_mb: overrides?.disk?.MinMB || base?.Disk?.MinMB || 20480,
    // The daemon takes an empty path for its home, which is where the component will live.
    disk_path: overrides?.disk?.Path || base?.Disk?.Path || '',
  };
}
