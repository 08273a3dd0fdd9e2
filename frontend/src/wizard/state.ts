// The wizard's state, and its translation to and from the progress that the daemon stores.
import type {
  ComponentSchema,
  InstallationMode,
  Profile,
  ResourceCheck,
  ResourceResult,
} from '@/api/client';
import { mbAsGB } from '@/lib/format';
import { isEmpty, mapValues } from '@/lib/util';
import type { Parameter, Values } from '@/parameters/parameters';
import { DEFAULT_BASE_DOMAIN } from '@/settings';

export interface OutboundConnectivity {
  mode: string;
  upstream: string;
  upstream_sni: string;
  proxy_url: string;
  proxy_credentials: string;
  qg_address: string;
  qg_tenant_type: string;
  services_domain: string;
  verified: boolean;
}

export interface ProfileChoice {
  name: string;
  display_name: string;
  description?: string;
}

export interface CertificateValidation {
  valid: boolean;
  message: string;
  details?: {
    subject: string;
    issuer: string;
    validFrom: string;
    validUntil: string;
    daysRemaining: number;
  };
}

export interface CertificateSlot {
  cert: string;
  key: string;
  validated: boolean;
  validation: CertificateValidation | null;
}

export interface ParamWarning {
  local_value: string;
  cluster_value: string;
}

export interface ConfigData {
  standard: Parameter[] | null;
  advanced: Parameter[] | null;
  inherited?: Record<string, string>;
  locked_by_cluster?: Record<string, string>;
  warnings?: Record<string, ParamWarning>;
}

export interface ProvisioningData {
  token: string;
  member_name?: string;
  fetched_at?: string;
  configs?: Record<string, unknown> | null;
  version?: string;
}

export interface WizardState {
  tenant: string;
  baseDomain: string;
  tenantAvailable: boolean;
  outboundConnectivity: OutboundConnectivity;
  component: string;
  componentChoice: string;
  componentVersion: string;
  componentSHA256: string;
  componentDockerDigest: string;
  componentSchema: ComponentSchema | null;
  availableProfiles: ProfileChoice[];
  selectedProfile: string;
  installationMode: string;
  resourceValidations: Record<string, ResourceResult | null>;
  config: Values;
  configData: ConfigData | null;
  certificateMethod: string;
  certificateDomain: string;
  /** One slot per method, so that trying the other method loses nothing. */
  letsencrypt: CertificateSlot;
  upload: CertificateSlot;
}

export const EMPTY_SLOT: CertificateSlot = {
  cert: '',
  key: '',
  validated: false,
  validation: null,
};

export const INITIAL_STATE: WizardState = {
  tenant: '',
  baseDomain: DEFAULT_BASE_DOMAIN,
  tenantAvailable: false,
  outboundConnectivity: {
    mode: '',
    upstream: '',
    upstream_sni: '',
    proxy_url: '',
    proxy_credentials: '',
    qg_address: '',
    qg_tenant_type: '',
    services_domain: '',
    verified: false,
  },
  component: '',
  componentChoice: '',
  componentVersion: '',
  componentSHA256: '',
  componentDockerDigest: '',
  componentSchema: null,
  availableProfiles: [],
  selectedProfile: '',
  installationMode: '',
  resourceValidations: {},
  config: {},
  configData: null,
  certificateMethod: '',
  certificateDomain: '',
  letsencrypt: EMPTY_SLOT,
  upload: EMPTY_SLOT,
};

type StoredCheck = Partial<ResourceCheck> & { met?: boolean };
type StoredResources = Partial<Record<'cpu' | 'memory' | 'disk', StoredCheck>>;

export interface WizardProgress {
  component?: {
    package?: string;
    choice?: string;
    version?: string;
    sha256?: string;
    docker_digest?: string;
    installation_mode?: string;
    selected_profile?: string;
    profiles?: ProfileChoice[];
  };
  config?: Values;
  config_data?: ConfigData | null;
  validations?: {
    resources?: Record<string, StoredResources | null>;
    schema?: {
      validated: boolean;
      schema_version?: string;
      modes?: string[];
      profiles?: string[];
      modes_data?: Record<string, InstallationMode>;
      profiles_data?: Record<string, Profile>;
      parameters?: unknown[];
    };
  };
  certificates?: {
    method: string;
    domain: string;
    letsencrypt?: Partial<CertificateSlot>;
    upload?: Partial<CertificateSlot>;
  };
  provisioning?: Record<string, ProvisioningData>;
}

export function validationKey({
  component,
  installationMode,
  selectedProfile,
}: Pick<WizardState, 'component' | 'installationMode' | 'selectedProfile'>): string {
  return `${component}-${installationMode || 'default'}-${selectedProfile}`;
}

export function toProgress(state: WizardState): WizardProgress {
  const schema = state.componentSchema;
  const filled = (slot: CertificateSlot) => (slot.cert || slot.key ? slot : undefined);
  return {
    component: {
      package: state.component,
      choice: state.componentChoice,
      version: state.componentVersion,
      sha256: state.componentSHA256,
      docker_digest: state.componentDockerDigest,
      installation_mode: state.installationMode,
      selected_profile: state.selectedProfile,
      profiles: state.availableProfiles,
    },
    config: state.config,
    config_data: state.configData,
    validations: {
      resources: isEmpty(state.resourceValidations) ? undefined : state.resourceValidations,
      schema: schema
        ? {
            validated: true,
            schema_version: schema.Version ?? '',
            modes: Object.keys(schema.install_modes ?? {}),
            profiles: Object.keys(schema.profiles ?? {}),
            modes_data: schema.install_modes ?? {},
            profiles_data: schema.profiles ?? {},
            parameters: schema.Parameters ?? schema.parameters ?? [],
          }
        : undefined,
    },
    certificates: {
      method: state.certificateMethod,
      domain: state.certificateDomain || state.tenant,
      letsencrypt: filled(state.letsencrypt),
      upload: filled(state.upload),
    },
  };
}

export function fromProgress({
  component = {},
  validations = {},
  certificates,
  config,
  config_data,
}: WizardProgress): WizardState {
  const { schema, resources = {} } = validations;
  return {
    ...INITIAL_STATE,
    component: component.package ?? '',
    componentChoice: component.choice ?? '',
    componentVersion: component.version ?? '',
    componentSHA256: component.sha256 ?? '',
    componentDockerDigest: component.docker_digest ?? '',
    installationMode: component.installation_mode ?? '',
    selectedProfile: component.selected_profile ?? '',
    availableProfiles: component.profiles ?? [],
    componentSchema: schema?.profiles_data
      ? {
          Component: component.package ?? '',
          Version: schema.schema_version,
          profiles: schema.profiles_data,
          install_modes: schema.modes_data ?? {},
          Parameters: schema.parameters ?? [],
        }
      : null,
    resourceValidations: mapValues(resources, rebuildResourceResult),
    config: config ?? {},
    configData: config_data ?? null,
    certificateMethod: certificates?.method ?? '',
    certificateDomain: certificates?.domain ?? '',
    letsencrypt: restoreSlot(certificates?.letsencrypt),
    upload: restoreSlot(certificates?.upload),
  };
}

/** The text console stores a validation without a verdict, which would be shown as a failure. */
function restoreSlot(stored: Partial<CertificateSlot> = {}): CertificateSlot {
  const validation = stored.validation?.valid === undefined ? null : stored.validation;
  return { ...EMPTY_SLOT, ...stored, validation };
}

/** The daemon keeps only the figures of a resource check, so the verdicts are worked out again. */
export function rebuildResourceResult(stored: StoredResources | null): ResourceResult | null {
  if (stored?.cpu?.sufficient !== undefined || stored?.cpu?.unit !== undefined)
    return stored as ResourceResult;
  if (stored?.cpu?.met === undefined) return null;
  const cpu = rebuildCheck(stored.cpu, 'cores');
  const memory = rebuildCheck(stored.memory, 'MB');
  const disk = rebuildCheck(stored.disk, 'MB');
  return {
    cpu,
    memory,
    disk,
    all_sufficient: cpu.sufficient && memory.sufficient && disk.sufficient,
  };
}

function rebuildCheck(
  { available = 0, required = 0 }: StoredCheck = {},
  unit: 'cores' | 'MB',
): ResourceCheck {
  const sufficient = available >= required;
  const [have, need] =
    unit === 'cores'
      ? [`${available} cores`, required]
      : [`${mbAsGB(available)} GB`, `${mbAsGB(required)} GB`];
  const message = sufficient ? `${have} available` : `Only ${have} available, ${need} required`;
  return { available, required, sufficient, unit, message };
}
