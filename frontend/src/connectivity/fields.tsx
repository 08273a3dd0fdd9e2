import { TextField } from '@mui/material';
import { fonts } from '@/ui/theme';
import { domainOf } from './connectivity';

export const EXAMPLE = {
  address: '10.0.0.5:443',
  sni: 'tcp.tenant.example.com',
  proxy: 'http://user:password@proxy.example.com:8080',
};

export const TEXTS = {
  internetCaption: 'How this system reaches the internet to connect to its upstream.',
  gatewayIsProxy: 'Outbound access will use the Quillon Gateway as a proxy.',
  proxyFormat: 'Format: http://[username:password@]host:port',
  proxyInvalid: 'Please enter a valid URL (e.g., http://proxy.example.com:8080)',
  addressInvalid: `Expected format: hostname:port (e.g., ${EXAMPLE.address})`,
  sniCaption:
    'SNI presented to the Quillon Gateway (used as UPSTREAM_SNI by components). Required because the QG address is an IP.',
  sniRequired: `QG SNI is required when the QG address is an IP (e.g., ${EXAMPLE.sni})`,
};

export const TENANT_OPTIONS = { same: 'Same tenant', different: 'Different tenant' };

export const accessLabel = (airgapped: boolean) =>
  airgapped ? 'Network Access' : 'Internet Access';
export const accessOptions = (airgapped: boolean) => ({
  direct: `Direct ${accessLabel(airgapped)}`,
  custom: 'Custom Web Proxy',
});

/** The two environments, each with the host that `hostOf` gives for its domain. */
export function environmentOptions(hostOf: (domain: string) => string) {
  return {
    prod: `Production (${hostOf(domainOf('prod'))})`,
    dev: `Development (${hostOf(domainOf('dev'))})`,
  };
}

interface AddressFieldProps {
  label: string;
  /** The label stands beside the field, so it only names the input. */
  labelOutside?: boolean;
  value: string;
  onChange(value: string): void;
  onBlur?(): void;
  placeholder: string;
  hint?: string;
  error?: string | false;
}

/** A required field for a host, an address or a URL. */
export function AddressField({
  label,
  labelOutside,
  onChange,
  hint,
  error,
  ...props
}: AddressFieldProps) {
  return (
    <TextField
      {...props}
      required
      label={labelOutside ? undefined : label}
      autoComplete="off"
      error={!!error}
      helperText={error || hint}
      onChange={(event) => onChange(event.target.value)}
      slotProps={{
        inputLabel: { shrink: true },
        htmlInput: {
          'aria-label': label,
          spellCheck: false,
          sx: { fontFamily: fonts.mono, fontSize: 14 },
        },
      }}
    />
  );
}
