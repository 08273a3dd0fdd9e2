import { Alert, AlertTitle, Box, Button } from '@mui/material';
import confetti from 'canvas-confetti';
import { useEffect } from 'react';
import { api } from '@/api/client';
import { useRequest, useTimeout } from '@/lib/hooks';
import { RocketLaunchIcon } from '@/ui/icons';
import { ProgressAlert, StepFrame } from '../StepFrame';
import type { StepProps } from '../steps';
import { useWizard } from '../WizardContext';
import { Summary } from './Summary';
import { type Launch, useLaunch } from './useLaunch';

const CONFETTI: confetti.Options = {
  particleCount: 150,
  startVelocity: 30,
  colors: ['#4a75ff', '#e41c1c', '#fad11b', '#8429fb'],
  spread: 360,
  ticks: 1000,
  zIndex: 1200,
  shapes: ['square'],
  origin: { y: 0.35 },
  disableForReducedMotion: true,
};

export function LaunchStep({ onBack }: Pick<StepProps, 'onBack'>) {
  const { component, componentVersion } = useWizard();
  const summary = useRequest('summary', api.getLaunchSummary);
  const [launch, start] = useLaunch();
  const { status } = launch;
  const name = `${component.toUpperCase() || 'Component'} v${componentVersion || '...'}`;
  const installed = status === 'success' || status === 'start-failed';

  useEffect(() => {
    if (status === 'success') void confetti(CONFETTI);
  }, [status]);
  // The stage is read once per page load, so a reload is what leads to the dashboard.
  useTimeout(installed ? status : null, status === 'success' ? 2000 : 3000, () =>
    window.location.reload(),
  );

  return (
    <StepFrame
      title="Launch Installation"
      intro={
        status === 'idle'
          ? 'Review your configuration and launch the installation.'
          : `Installing ${name}`
      }
      onBack={installed ? undefined : onBack}
      backDisabled={status === 'installing'}
      next={
        (status === 'idle' || status === 'error') && (
          <Button
            size="large"
            variant="contained"
            startIcon={<RocketLaunchIcon />}
            disabled={!summary.data}
            onClick={start}
          >
            {status === 'idle' ? 'Launch Installation' : 'Retry'}
          </Button>
        )
      }
    >
      <Box sx={{ width: '100%', maxWidth: 600, alignSelf: 'center' }}>
        {status === 'idle' ? <Summary {...summary} /> : <Progress name={name} {...launch} />}
      </Box>
    </StepFrame>
  );
}

function Progress({ name, status, text }: Launch & { name: string }) {
  switch (status) {
    case 'installing':
      return <ProgressAlert title={`Installing ${name}`} left={text} />;
    case 'success':
      return (
        <Alert severity="success">
          <AlertTitle>Installation Complete</AlertTitle>
          {name} is running. Redirecting to dashboard...
        </Alert>
      );
    case 'start-failed':
      return (
        <Alert severity="warning">
          <AlertTitle>Installed, but the service failed to start</AlertTitle>
          {name} was installed, but the service crashed on startup ({text}). Opening the dashboard
          where you can inspect the logs, adjust the configuration, and start it.
        </Alert>
      );
    default:
      return (
        <Alert severity="error">
          <AlertTitle>Installation Failed</AlertTitle>
          {text || 'An unexpected error occurred during installation.'}
        </Alert>
      );
  }
}
