import { Alert, Chip, Stack, Typography } from '@mui/material';
import { type ComponentProps, type ReactNode, useState } from 'react';
import {
  addressIsIp,
  defaultGatewaySni,
  hasRouterEnvChoice,
  hasServicesEnvChoice,
  isValidGatewayAddress,
  isValidProxyUrl,
  isValidSniValue,
  routerOf,
  servicesHost,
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
import { OptionCards, RadioChoice } from '@/ui/choices';
import { colors } from '@/ui/theme';
import { Caption } from '@/ui/widgets';
import { useWizard } from '../WizardContext';
import { type Answers, usesGateway } from './answers';

interface Props {
  answers: Answers;
  onChange(change: Partial<Answers>): void;
}

export function Questions(props: Props) {
  const { services } = props.answers;
  return (
    <>
      <ServicesQuestion {...props} />
      {services === 'airgapped' && <AirgappedUpstreamQuestion {...props} />}
      {services === 'cloud' && <CloudUpstreamQuestion {...props} />}
      {(services === 'cloud' || usesGateway(props.answers)) && <AccessQuestion {...props} />}
    </>
  );
}

function Question<T extends string>({
  caption,
  ...cards
}: ComponentProps<typeof OptionCards<T>> & { caption: string }) {
  return (
    <Stack
      spacing={1.5}
      sx={{ p: 2.5, border: 1, borderColor: 'divider', borderRadius: 2, bgcolor: colors.panel }}
    >
      <div>
        <Typography variant="h6">{cards.label}</Typography>
        <Caption>{caption}</Caption>
      </div>
      <OptionCards {...cards} />
    </Stack>
  );
}

function SubQuestion<T extends string>(props: ComponentProps<typeof RadioChoice<T>>) {
  return (
    <div>
      <Typography variant="subtitle2">{props.label}</Typography>
      <RadioChoice row {...props} />
    </div>
  );
}

const Note = ({ children }: { children: ReactNode }) => (
  <Alert severity="success" role="note">
    {children}
  </Alert>
);

/** Holds its complaint back until the operator has left the field once. */
function PatientField({ error, ...props }: ComponentProps<typeof AddressField>) {
  const [visited, setVisited] = useState(false);
  return <AddressField {...props} error={visited && error} onBlur={() => setVisited(true)} />;
}

function ServicesQuestion({ answers, onChange }: Props) {
  const { baseDomain } = useWizard();
  const choice = hasServicesEnvChoice(baseDomain);
  return (
    <Question
      label="Tovak Services Access"
      caption="Whether this environment can reach Tovak-hosted services on the internet."
      value={answers.services}
      onChange={(services) => onChange({ services })}
      options={[
        {
          value: 'cloud',
          title: 'Tovak Cloud',
          caption: `Software and updates come from Tovak-hosted services${choice ? '' : ` (${servicesHost(baseDomain)})`}`,
          details: choice && (
            <SubQuestion
              label="Services target:"
              options={environmentOptions(servicesHost)}
              value={answers.servicesEnv}
              onChange={(servicesEnv) => onChange({ servicesEnv })}
            />
          ),
        },
        {
          value: 'airgapped',
          title: 'Airgapped',
          badge: (
            <Chip
              size="small"
              variant="outlined"
              label="OVIX v8.x+ tenants"
              sx={{ ml: 0.5, height: 20, fontSize: 11 }}
            />
          ),
          caption:
            "No internet access to Tovak services - software comes from this environment's local update service or from pre-staged seed bundles",
        },
      ]}
    />
  );
}

function AirgappedUpstreamQuestion(props: Props) {
  return (
    <Question
      label="Upstream"
      caption="The upstream this system connects to within the airgapped environment."
      value={props.answers.airgapUpstream}
      onChange={(airgapUpstream) => props.onChange({ airgapUpstream })}
      options={[
        {
          value: 'first_qg',
          title: 'Top Level Quillon Gateway',
          caption:
            "This machine is the environment's first component - there is no upstream to connect to",
          details: <Note>Software installs from seed bundles staged on this appliance.</Note>,
        },
        {
          value: 'qg',
          title: 'Existing Quillon Gateway',
          caption: 'Connect through an existing Quillon Gateway in this environment',
          details: <GatewayFields {...props} />,
        },
      ]}
    />
  );
}

function CloudUpstreamQuestion(props: Props) {
  const { answers, onChange } = props;
  const { baseDomain } = useWizard();
  const choice = hasRouterEnvChoice(baseDomain);
  const routerAddress = (domain: string) => routerOf(domain).upstream;
  return (
    <Question
      label="Upstream"
      caption="The Tovak endpoint this system connects to for secure access."
      value={answers.upstream}
      onChange={(upstream) => onChange({ upstream })}
      options={[
        {
          value: 'router',
          title: 'Tovak Router',
          caption: `Connect to the Tovak Router${choice ? '' : ` (${routerAddress(baseDomain)})`}`,
          details: choice && (
            <SubQuestion
              label="Router target:"
              options={environmentOptions(routerAddress)}
              value={answers.routerEnv}
              onChange={(routerEnv) => onChange({ routerEnv })}
            />
          ),
        },
        {
          value: 'qg',
          title: 'Quillon Gateway',
          caption: 'Connect to a self-hosted Quillon Gateway instead of the Tovak Router',
          details: <CloudGateway {...props} />,
        },
      ]}
    />
  );
}

function CloudGateway(props: Props) {
  const { answers, onChange } = props;
  const { tenant } = useWizard();
  return (
    <>
      <SubQuestion
        label="Quillon Gateway tenant:"
        options={TENANT_OPTIONS}
        value={answers.tenantType}
        onChange={(tenantType) => onChange({ tenantType })}
      />
      {answers.tenantType === 'same' && tenant && <Note>Tenant: {tenant}</Note>}
      {answers.tenantType === 'different' && (
        <AddressField
          label="QG Tenant"
          placeholder="tenant.example.com"
          value={answers.qgTenant}
          onChange={(qgTenant) => onChange({ qgTenant })}
        />
      )}
      {answers.tenantType && <GatewayFields {...props} />}
    </>
  );
}

function GatewayFields({
  answers: { services, tenantType, qgTenant, qgAddress, qgSni },
  onChange,
}: Props) {
  const { tenant } = useWizard();
  const usualName = defaultGatewaySni(
    services === 'cloud' && tenantType === 'different' ? qgTenant : tenant,
  );
  return (
    <>
      <PatientField
        label="QG Address"
        hint={`Hostname:port or IP address if no DNS (e.g., ${services === 'cloud' ? '192.168.1.10:443' : EXAMPLE.address})`}
        placeholder={usualName || 'qg.example.com:443'}
        value={qgAddress}
        error={
          qgAddress.trim()
            ? !isValidGatewayAddress(qgAddress) && TEXTS.addressInvalid
            : 'QG address is required'
        }
        onChange={(value) => onChange({ qgAddress: value })}
      />
      {addressIsIp(qgAddress) && (
        <PatientField
          label="QG SNI"
          hint={TEXTS.sniCaption}
          placeholder={usualName || EXAMPLE.sni}
          value={qgSni}
          error={!isValidSniValue(qgSni.trim()) && TEXTS.sniRequired}
          onChange={(value) => onChange({ qgSni: value })}
        />
      )}
    </>
  );
}

function AccessQuestion({ answers, onChange }: Props) {
  const airgapped = answers.services === 'airgapped';
  const titles = accessOptions(airgapped);
  const proxyField = (
    <PatientField
      label="Proxy URL"
      hint={TEXTS.proxyFormat}
      placeholder={EXAMPLE.proxy}
      value={answers.proxyUrl}
      error={
        answers.proxyUrl.trim()
          ? !isValidProxyUrl(answers.proxyUrl) && TEXTS.proxyInvalid
          : 'Proxy URL is required'
      }
      onChange={(proxyUrl) => onChange({ proxyUrl })}
    />
  );
  return (
    <Question
      label={accessLabel(airgapped)}
      caption={
        airgapped
          ? 'How this system reaches the Quillon Gateway on the network.'
          : TEXTS.internetCaption
      }
      value={answers.internet}
      onChange={(internet) => onChange({ internet })}
      options={[
        {
          value: 'direct',
          title: titles.direct,
          details: usesGateway(answers) && <Note>{TEXTS.gatewayIsProxy}</Note>,
        },
        { value: 'custom', title: titles.custom, details: proxyField },
      ]}
    />
  );
}
