// How the appliance reaches its upstream: the rules shared by the wizard and the dashboard.
import { normalizeTenantDomain } from '@/lib/format';
import { SECRET_MASK } from '@/lib/util';
import { DEFAULT_BASE_DOMAIN, DEVELOPMENT_DOMAIN, SERVICES_LABEL } from '@/settings';

export type Mode = 'direct' | 'custom_proxy' | 'upstream_qg' | 'airgapped';
export type Environment = 'prod' | 'dev';
export type Upstream = 'router' | 'qg';
export type Internet = 'direct' | 'custom';
export type TenantType = 'same' | 'different';

export const hasRouterEnvChoice = (base: string) => base === DEVELOPMENT_DOMAIN;
export const hasServicesEnvChoice = hasRouterEnvChoice;

export const domainOf = (env: Environment) =>
  env === 'prod' ? DEFAULT_BASE_DOMAIN : DEVELOPMENT_DOMAIN;
export const servicesHost = (domain: string) => `${SERVICES_LABEL}.${domain}`;
export const routerOf = (domain: string) => ({
  upstream: `tcp.${domain}:443`,
  sni: `tcp.${domain}`,
});
export const defaultGatewaySni = (tenant: string) =>
  tenant ? `tcp.${normalizeTenantDomain(tenant)}` : '';

export function routerValues(base: string, env: Environment) {
  return routerOf(hasRouterEnvChoice(base) ? domainOf(env) : base);
}

export function servicesDomainFor(base: string, env: Environment): string {
  return hasServicesEnvChoice(base) ? domainOf(env) : base;
}

export function servicesEnvFromDomain(domain: string): Environment {
  return domain === DEFAULT_BASE_DOMAIN ? 'prod' : 'dev';
}

export function isRouterUpstreamValue(upstream: string, base: string): boolean {
  return [DEFAULT_BASE_DOMAIN, DEVELOPMENT_DOMAIN, base].some(
    (domain) => routerOf(domain).upstream === upstream,
  );
}

export function routerEnvFromUpstream(upstream: string): Environment {
  return upstream === routerOf(DEFAULT_BASE_DOMAIN).upstream ? 'prod' : 'dev';
}

export interface Choices {
  services: 'cloud' | 'airgapped';
  upstream?: Upstream;
  internet?: Internet;
  routerEnv?: Environment;
  /** Set when the record holds the gateway's address only as its upstream. */
  qgAddress?: string;
}

/** The answers that lead to a stored mode and upstream. */
export function deriveChoices(mode: string, upstream: string, base: string): Choices {
  if (mode === 'airgapped') return { services: 'airgapped' };
  if (mode === 'upstream_qg') return { services: 'cloud', upstream: 'qg', internet: 'direct' };
  const internet = mode === 'custom_proxy' ? 'custom' : 'direct';
  if (internet === 'custom' && !isRouterUpstreamValue(upstream, base))
    return { services: 'cloud', upstream: 'qg', internet, qgAddress: upstream };
  return {
    services: 'cloud',
    upstream: 'router',
    internet,
    routerEnv: routerEnvFromUpstream(upstream),
  };
}

export function cloudMode(upstream: Upstream | '', internet: Internet | ''): Mode {
  if (internet === 'custom') return 'custom_proxy';
  return upstream === 'qg' ? 'upstream_qg' : 'direct';
}

export function isValidUpstreamAddr(value: string): boolean {
  const port = Number(/^[^:]+:(\d+)$/.exec(value)?.[1]);
  return port >= 1 && port <= 65535;
}

/** A host name or IPv4 address with a port. */
export function isValidGatewayAddress(address: string): boolean {
  return /^[\w.-]+:\d+$/.test(address.trim()) && isValidUpstreamAddr(address.trim());
}

export function isValidSniValue(value: string): boolean {
  return /^[a-z\d]([a-z\d.-]*[a-z\d])?$/i.test(value);
}

export function extractAddressHost(address: string): string {
  const text = address.trim();
  if (text.startsWith('[')) return text.slice(1).split(']')[0]!;
  const colon = text.lastIndexOf(':');
  return colon > 0 ? text.slice(0, colon) : text;
}

export function addressIsIp(address: string): boolean {
  const host = extractAddressHost(address);
  const groups = host.split('.');
  return (
    host.includes(':') ||
    (groups.length === 4 &&
      groups.every((group) => /^\d{1,3}$/.test(group) && Number(group) <= 255))
  );
}

/** A host name is its own SNI; only an IP address needs one spelled out. */
export const gatewaySni = (address: string, sni: string) =>
  addressIsIp(address) ? sni.trim() : '';

export function isValidGateway(address: string, sni: string): boolean {
  return isValidGatewayAddress(address) && (!addressIsIp(address) || isValidSniValue(sni.trim()));
}

export const holdsMaskedPassword = (proxyUrl: string) => proxyUrl.includes(`:${SECRET_MASK}@`);

export function isValidProxyUrl(proxyUrl: string): boolean {
  if (holdsMaskedPassword(proxyUrl)) return true;
  try {
    return Boolean(new URL(proxyUrl.trim()));
  } catch {
    return false;
  }
}
