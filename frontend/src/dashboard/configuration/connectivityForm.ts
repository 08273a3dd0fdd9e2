// The connectivity form: filled from the stored settings, compared with them, and sent back.
import {
  cloudMode,
  deriveChoices,
  type Environment,
  gatewaySni,
  hasRouterEnvChoice,
  type Internet,
  isValidGateway,
  isValidProxyUrl,
  routerValues,
  type TenantType,
  type Upstream,
} from '@/connectivity/connectivity';
import { DEFAULT_BASE_DOMAIN } from '@/settings';

export interface StoredConnectivity {
  mode: string;
  upstream: string;
  upstream_sni: string;
  proxy_url_display: string;
  qg_address: string;
  qg_tenant_type: string;
  base_domain: string;
}

export interface ConnectivityForm {
  upstream: Upstream;
  internet: Internet;
  routerEnv: Environment;
  /** Only what the operator has typed: the stored one may hold a password and is never filled in. */
  proxyUrl: string;
  qgAddress: string;
  qgSni: string;
  tenantType: TenantType;
}

export const isAirgapped = (stored: StoredConnectivity) => stored.mode === 'airgapped';
export const baseDomainOf = (stored: StoredConnectivity) =>
  stored.base_domain || DEFAULT_BASE_DOMAIN;

export function formOf(stored: StoredConnectivity): ConnectivityForm {
  const choices = deriveChoices(stored.mode, stored.upstream, baseDomainOf(stored));
  // An airgapped record makes no choices: its upstream is a gateway, behind a proxy if it has one.
  const {
    upstream = 'qg',
    internet = stored.proxy_url_display ? 'custom' : 'direct',
    routerEnv = 'dev',
  } = choices;
  return {
    upstream,
    internet,
    routerEnv,
    proxyUrl: '',
    qgAddress:
      choices.upstream === 'qg'
        ? choices.qgAddress || stored.qg_address || stored.upstream
        : stored.qg_address,
    qgSni: upstream === 'qg' ? stored.upstream_sni : '',
    tenantType: stored.qg_tenant_type === 'different' ? 'different' : 'same',
  };
}

const typedProxy = (form: ConnectivityForm) =>
  form.internet === 'custom' ? form.proxyUrl.trim() : '';

/** Whether anything that takes effect differs from what is stored. */
export function hasChanges(form: ConnectivityForm, stored: StoredConnectivity): boolean {
  const effective = (of: ConnectivityForm) => {
    const route =
      of.upstream === 'qg'
        ? [of.qgAddress, gatewaySni(of.qgAddress, of.qgSni), of.tenantType]
        : hasRouterEnvChoice(baseDomainOf(stored)) && of.routerEnv;
    return JSON.stringify([of.upstream, of.internet, typedProxy(of), route]);
  };
  return effective(form) !== effective(formOf(stored));
}

export function isComplete({
  upstream,
  internet,
  qgAddress,
  qgSni,
  proxyUrl,
}: ConnectivityForm): boolean {
  return (
    (upstream !== 'qg' || isValidGateway(qgAddress, qgSni)) &&
    (internet !== 'custom' || isValidProxyUrl(proxyUrl))
  );
}

export function saveRequest(form: ConnectivityForm, stored: StoredConnectivity) {
  const qgAddress = form.qgAddress.trim();
  const route =
    form.upstream === 'qg'
      ? { upstream: qgAddress, sni: gatewaySni(qgAddress, form.qgSni) }
      : routerValues(baseDomainOf(stored), form.routerEnv);
  return {
    mode: isAirgapped(stored) ? 'airgapped' : cloudMode(form.upstream, form.internet),
    proxyUrl: typedProxy(form),
    qgAddress,
    qgTenantType: form.tenantType,
    upstream: isAirgapped(stored) ? '' : route.upstream,
    upstreamSni: route.sni,
  };
}
