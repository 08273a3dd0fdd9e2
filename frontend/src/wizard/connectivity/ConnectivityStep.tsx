import { Alert, Box, Stack } from '@mui/material';
import { servicesHost } from '@/connectivity/connectivity';
import { normalizeTenantDomain } from '@/lib/format';
import { UPDATE_SERVICE_LABEL } from '@/settings';
import { Busy, BusyButton } from '@/ui/widgets';
import { StepFrame } from '../StepFrame';
import type { StepProps } from '../steps';
import { useWizard } from '../WizardContext';
import { isFirstGateway, signatureOf, verifiedRecord } from './answers';
import { Questions } from './Questions';
import { useTenantAccess, useTestedAnswers } from './useConnectivity';

export function ConnectivityStep({ onNext, onBack }: StepProps) {
  const wizard = useWizard();
  const form = useTestedAnswers();
  const access = useTenantAccess(
    form.validated ? signatureOf(form.settings) : null,
    isFirstGateway(form.answers),
  );
  const locked = !form.ready || access.registering;

  async function proceed() {
    if (access.mustRegister && !(await access.register())) return;
    wizard.setOutboundConnectivity(verifiedRecord(form.settings));
    onNext();
  }

  let label = access.mustRegister ? 'Continue with Remote Access' : 'Continue';
  if (access.checking) label = 'Checking tenant...';
  if (access.registering) label = 'Registering...';

  return (
    <StepFrame
      title="Outbound Connectivity"
      intro="Configure how this system reaches Tovak services. First choose the upstream it connects to, then how it reaches the internet."
      onBack={onBack}
      backDisabled={form.testing || access.registering || access.checking}
      next={
        <BusyButton
          size="large"
          variant="contained"
          busy={access.registering || access.checking}
          disabled={!form.validated}
          onClick={proceed}
        >
          {label}
        </BusyButton>
      }
    >
      <Box
        component="fieldset"
        disabled={locked}
        sx={{ display: 'grid', gap: 2, border: 0, p: 0, minWidth: 0, opacity: locked ? 0.5 : 1 }}
      >
        <Questions answers={form.answers} onChange={form.change} />
      </Box>
      <Stack spacing={1} sx={{ minHeight: 80, justifyContent: 'center' }}>
        <Outcome form={form} access={access} tenant={wizard.tenant} />
        {access.error && (
          <Alert severity="error" onClose={access.dismissError}>
            Remote access registration failed: {access.error}
          </Alert>
        )}
      </Stack>
    </StepFrame>
  );
}

interface OutcomeProps {
  form: ReturnType<typeof useTestedAnswers>;
  access: ReturnType<typeof useTenantAccess>;
  tenant: string;
}

function Outcome({ form, access, tenant }: OutcomeProps) {
  const { settings, message } = form;
  const airgapped = settings.mode === 'airgapped';
  if (form.testing) {
    return (
      <Busy>
        {airgapped
          ? 'Checking local update service and seed bundles...'
          : 'Testing connection to Tovak package repository...'}
      </Busy>
    );
  }
  if (form.failed) {
    return (
      <Alert severity="error">
        {airgapped
          ? message || 'No local update service reachable and no seed bundles found.'
          : 'Failed to verify connectivity. Please check your selection and any proxy or Quillon Gateway details.'}
      </Alert>
    );
  }
  if (!form.validated || isFirstGateway(form.answers)) return null;
  if (access.checking) return <Busy>Verifying access...</Busy>;
  if (airgapped)
    return (
      <Alert severity="success">
        {message || <RestoredGateway address={settings.upstream} tenant={tenant} />}
      </Alert>
    );

  const services = servicesHost(settings.servicesDomain);
  return (
    <Alert severity="success">
      {access.domain
        ? `Access to ${access.domain} and to ${services} established`
        : `Access to ${services} verified`}
    </Alert>
  );
}

function RestoredGateway({ address, tenant }: { address: string; tenant: string }) {
  if (!address || !tenant) return 'Airgapped installation source verified';
  return (
    <>
      Quillon Gateway <b>{address}</b> reachable. Local update service at{' '}
      <b>{`https://${UPDATE_SERVICE_LABEL}.${normalizeTenantDomain(tenant)}`}</b>
    </>
  );
}
