// From the operator's answers to the settings that the daemon tests and stores, and back.
import {
  addressIsIp,
  cloudMode,
  defaultGatewaySni,
  deriveChoices,
  type Environment,
  gatewaySni,
  type Internet,
  isValidGateway,
  isValidProxyUrl,
  type Mode,
  routerValues,
  servicesDomainFor,
  servicesEnvFromDomain,
  type TenantType,
  type Upstream,
} from '@/connectivity/connectivity';
import type { OutboundConnectivity } from '../state';

export interface Answers {
  services: 'cloud' | 'airgapped' | '';
  airgapUpstream: 'first_qg' | 'qg' | '';
  upstream: Upstream | '';
  internet: Internet | '';
  routerEnv: Environment;
  servicesEnv: Environment;
  tenantType: TenantType | '';
  qgTenant: string;
  qgAddress: string;
  qgSni: string;
  proxyUrl: string;
}

export const NO_ANSWERS: Answers = {
  services: '',
  airgapUpstream: '',
  upstream: '',
  internet: '',
  routerEnv: 'dev',
  servicesEnv: 'dev',
  tenantType: '',
  qgTenant: '',
  qgAddress: '',
  qgSni: '',
  proxyUrl: '',
};

/** `answers` after `change`, without the later answers that the change makes void. */
export function withChange(answers: Answers, change: Partial<Answers>): Answers {
  const next = { ...answers, ...change };
  if (change.services) next.airgapUpstream = '';
  if (change.services === 'airgapped') next.upstream = '';
  if (change.services === 'airgapped' || change.airgapUpstream) next.internet = '';
  if (change.tenantType === 'same') next.qgTenant = '';
  return next;
}

export const isFirstGateway = (answers: Answers) =>
  answers.services === 'airgapped' && answers.airgapUpstream === 'first_qg';

export function usesGateway({ services, airgapUpstream, upstream }: Answers): boolean {
  return (services === 'airgapped' ? airgapUpstream : upstream) === 'qg';
}

/** Every question on the screen has an answer; the text fields may still be wanting. */
export function questionsAnswered(answers: Answers): boolean {
  if (answers.services === 'cloud') return !!(answers.upstream && answers.internet);
  return isFirstGateway(answers) || (usesGateway(answers) && !!answers.internet);
}

export function isComplete(answers: Answers): boolean {
  const { services, internet, proxyUrl, qgAddress, qgSni, tenantType, qgTenant } = answers;
  if (!questionsAnswered(answers)) return false;
  if (internet === 'custom' && !isValidProxyUrl(proxyUrl)) return false;
  if (!usesGateway(answers)) return true;
  const tenantKnown =
    tenantType === 'same' || (tenantType === 'different' && qgTenant.trim() !== '');
  return isValidGateway(qgAddress, qgSni) && (services === 'airgapped' || tenantKnown);
}

/** The answers that take effect; two equal settings need only one test. */
export interface Settings {
  mode: Mode;
  gateway: boolean;
  upstream: string;
  upstreamSni: string;
  /** Absent without a custom proxy. */
  proxyUrl?: string;
  tenantType: string;
  qgTenant: string;
  servicesDomain: string;
}

export function effectiveSettings(answers: Answers, baseDomain: string): Settings {
  const cloud = answers.services !== 'airgapped';
  const gateway = usesGateway(answers);
  let route = cloud ? routerValues(baseDomain, answers.routerEnv) : { upstream: '', sni: '' };
  if (gateway)
    route = {
      upstream: answers.qgAddress.trim(),
      sni: gatewaySni(answers.qgAddress, answers.qgSni),
    };
  return {
    mode: cloud ? cloudMode(answers.upstream, answers.internet) : 'airgapped',
    gateway,
    upstream: route.upstream,
    upstreamSni: route.sni,
    proxyUrl: answers.internet === 'custom' ? answers.proxyUrl.trim() : undefined,
    tenantType: cloud && gateway ? answers.tenantType : '',
    qgTenant: cloud && gateway ? answers.qgTenant.trim() : '',
    servicesDomain: cloud ? servicesDomainFor(baseDomain, answers.servicesEnv) : '',
  };
}

export const signatureOf = (settings: Settings) => JSON.stringify(settings);

export function testRequest({
  mode,
  gateway,
  upstream,
  upstreamSni,
  proxyUrl,
  tenantType,
  qgTenant,
  servicesDomain,
}: Settings): object {
  const viaGateway = { qgAddress: upstream, upstreamSni: upstreamSni || undefined };
  switch (mode) {
    case 'airgapped':
      return { proxyType: 'airgapped', ...(gateway && { ...viaGateway, proxyUrl }) };
    case 'direct':
      return { proxyType: 'direct', upstream, upstreamSni, servicesDomain };
    case 'custom_proxy':
      return { proxyType: 'custom', proxyUrl, upstream, upstreamSni, servicesDomain };
    case 'upstream_qg':
      return {
        proxyType: 'upstream',
        qgTenantType: tenantType,
        ...viaGateway,
        servicesDomain,
        qgTenant: tenantType === 'different' ? qgTenant : undefined,
      };
  }
}

export function verifiedRecord(settings: Settings): OutboundConnectivity {
  return {
    mode: settings.mode,
    upstream: settings.gateway && settings.proxyUrl === undefined ? '' : settings.upstream,
    upstream_sni: settings.upstreamSni,
    proxy_url: settings.proxyUrl ?? '',
    proxy_credentials: '',
    qg_address: settings.gateway ? settings.upstream : '',
    qg_tenant_type: settings.tenantType,
    services_domain: settings.servicesDomain,
    verified: true,
  };
}

export function restoreAnswers(
  record: OutboundConnectivity,
  baseDomain: string,
  tenant: string,
): Answers {
  const {
    services,
    upstream = '',
    internet = '',
    routerEnv = 'dev',
    qgAddress,
  } = deriveChoices(record.mode, record.upstream, baseDomain);
  const answers: Answers = {
    ...NO_ANSWERS,
    services,
    upstream,
    internet,
    routerEnv,
    servicesEnv: servicesEnvFromDomain(record.services_domain || baseDomain),
  };

  if (services === 'airgapped') {
    if (!record.qg_address) return { ...answers, airgapUpstream: 'first_qg' };
    return {
      ...answers,
      airgapUpstream: 'qg',
      qgAddress: record.qg_address,
      qgSni: gatewaySni(record.qg_address, record.upstream_sni),
      internet: record.proxy_url ? 'custom' : 'direct',
      proxyUrl: record.proxy_url,
    };
  }
  if (internet === 'custom') answers.proxyUrl = record.proxy_url;
  if (upstream === 'qg') {
    answers.qgAddress = qgAddress || record.qg_address || record.upstream;
    answers.tenantType = record.qg_tenant_type === 'different' ? 'different' : 'same';
    const implied =
      !addressIsIp(answers.qgAddress) && record.upstream_sni === defaultGatewaySni(tenant);
    answers.qgSni = implied ? '' : record.upstream_sni;
  }
  return answers;
}
