import { Alert, Chip } from '@mui/material';
import type { ComponentProps, ReactNode } from 'react';
import {
  addressIsIp,
  hasRouterEnvChoice,
  isValidGatewayAddress,
  isValidProxyUrl,
  isValidSniValue,
  routerOf,
} from '@/connectivity/connectivity';
import {
  accessLabel,
  accessOptions,
  AddressField,
  environmentOptions,
  EXAMPLE,
  TENANT_OPTIONS,
  TEXTS,
} from '@/connectivity/fields';
import { SettingRow } from '@/parameters/layout';
import { RadioChoice } from '@/ui/choices';
import { Caption } from '@/ui/widgets';
import { baseDomainOf, isAirgapped } from './connectivityForm';
import { SetDuringSetup } from './ParameterRow';
import type { ConnectivityEditor } from './useForms';

export function ConnectivitySection(editor: ConnectivityEditor) {
  const { stored, form, change } = editor;
  if (isAirgapped(stored)) return <Airgapped {...editor} />;
  return (
    <>
      <ChoiceRow
        label="Router or QG?"
        caption="Reach upstream via the Tovak Router or a self-hosted Quillon Gateway"
        options={{ router: 'Tovak Router', qg: 'Quillon Gateway' }}
        value={form.upstream}
        onChange={(upstream) => change({ upstream })}
      />
      {form.upstream === 'router' && hasRouterEnvChoice(baseDomainOf(stored)) && (
        <ChoiceRow
          label="Router target"
          caption="Which Tovak Router environment to connect to"
          options={environmentOptions((domain) => routerOf(domain).upstream)}
          value={form.routerEnv}
          onChange={(routerEnv) => change({ routerEnv })}
        />
      )}
      {form.upstream === 'qg' && (
        <>
          <ChoiceRow
            label="QG Tenant"
            caption="Whether the upstream QG belongs to the same or a different tenant"
            options={TENANT_OPTIONS}
            value={form.tenantType}
            onChange={(tenantType) => change({ tenantType })}
          />
          <GatewayRows {...editor} />
        </>
      )}
      <AccessRows {...editor} />
    </>
  );
}

function Airgapped(editor: ConnectivityEditor) {
  return (
    <>
      <SettingRow
        label="Tovak Services Access"
        marks={<SetDuringSetup />}
        description="Airgapped or cloud is a one-time decision made during setup and cannot be changed."
      >
        <Chip label="Airgapped" color="primary" variant="outlined" />
      </SettingRow>
      {editor.stored.qg_address ? (
        <>
          <GatewayRows {...editor} />
          <AccessRows {...editor} />
        </>
      ) : (
        <Alert severity="success" role="note" sx={{ mb: 2.5 }}>
          Top Level Quillon Gateway — this system is the root of the airgapped deployment and has no
          upstream. Software installs from seed bundles staged on this appliance.
        </Alert>
      )}
    </>
  );
}

function GatewayRows({ form: { qgAddress, qgSni }, dirty, change }: ConnectivityEditor) {
  const sniError = qgSni.trim()
    ? !isValidSniValue(qgSni.trim()) &&
      `Expected a domain name without a port (e.g., ${EXAMPLE.sni})`
    : TEXTS.sniRequired;
  return (
    <>
      <FieldRow
        label="QG Address"
        caption="IP or hostname with port of the upstream Quillon Gateway"
        placeholder={EXAMPLE.address}
        value={qgAddress}
        error={
          dirty && qgAddress.trim() && !isValidGatewayAddress(qgAddress) && TEXTS.addressInvalid
        }
        onChange={(value) => change({ qgAddress: value })}
      />
      {addressIsIp(qgAddress) && (
        <FieldRow
          label="QG SNI"
          caption={TEXTS.sniCaption}
          placeholder={EXAMPLE.sni}
          value={qgSni}
          error={sniError}
          onChange={(value) => change({ qgSni: value })}
        />
      )}
    </>
  );
}

function AccessRows({ stored, form, change }: ConnectivityEditor) {
  const airgapped = isAirgapped(stored);
  const current = (airgapped || stored.mode === 'custom_proxy') && stored.proxy_url_display;
  return (
    <>
      <ChoiceRow
        label={accessLabel(airgapped)}
        caption={
          airgapped
            ? 'How this system reaches the upstream Quillon Gateway.'
            : TEXTS.internetCaption
        }
        options={accessOptions(airgapped)}
        value={form.internet}
        onChange={(internet) => change({ internet })}
      >
        {!airgapped && form.upstream === 'qg' && form.internet === 'direct' && (
          <Caption>{TEXTS.gatewayIsProxy}</Caption>
        )}
      </ChoiceRow>
      {form.internet === 'custom' && (
        <FieldRow
          label="Proxy URL"
          caption={current ? `Current: ${current}` : TEXTS.proxyFormat}
          placeholder={EXAMPLE.proxy}
          value={form.proxyUrl}
          error={form.proxyUrl.trim() && !isValidProxyUrl(form.proxyUrl) && TEXTS.proxyInvalid}
          onChange={(proxyUrl) => change({ proxyUrl })}
        />
      )}
    </>
  );
}

function ChoiceRow<T extends string>({
  caption,
  children,
  ...choice
}: ComponentProps<typeof RadioChoice<T>> & { caption: string; children?: ReactNode }) {
  return (
    <SettingRow label={choice.label} description={caption}>
      <RadioChoice row {...choice} />
      {children}
    </SettingRow>
  );
}

function FieldRow({
  caption,
  ...field
}: ComponentProps<typeof AddressField> & { caption: string }) {
  return (
    <SettingRow label={field.label} description={caption}>
      <AddressField labelOutside {...field} />
    </SettingRow>
  );
}
