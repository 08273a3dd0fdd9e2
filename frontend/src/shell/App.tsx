import { Alert, Backdrop, Box, Button, CircularProgress, Stack, Typography } from '@mui/material';
import { useEffect } from 'react';
import { OperatingDashboard } from '@/dashboard/OperatingDashboard';
import { PRODUCT_TITLE } from '@/settings';
import { Centered, Spinner } from '@/ui/widgets';
import { SetupWizard } from '@/wizard/SetupWizard';
import { WizardProvider } from '@/wizard/WizardContext';
import { useDaemonContext } from './DaemonContext';
import { DiskSpaceAlert } from './DiskSpaceAlert';
import { Header } from './Header';
import { useServerConnection, useServerUnreachable } from './LauncherStreamContext';

const UNREACHABLE_TEXT = 'Cannot reach the launcher service — retrying…';

const STAGE_TITLES: Record<string, string> = {
  tovak_wizard: 'Setup',
  operation: 'Operations',
  os_setup: 'OS Setup',
};

export function App() {
  const { stage = '', loading, statusFailures, fetchStatus } = useDaemonContext();
  const disconnected = useServerConnection() === 'disconnected';
  const unreachable = useServerUnreachable() && !disconnected;
  const title = STAGE_TITLES[stage] && `${PRODUCT_TITLE} - ${STAGE_TITLES[stage]}`;

  useEffect(() => void fetchStatus(), [fetchStatus]);
  useEffect(() => {
    if (title) document.title = title;
  }, [title]);

  if (loading) return <LoadingScreen failures={statusFailures} />;
  return (
    <>
      <Stack inert={disconnected} sx={{ height: '100vh', overflow: 'hidden' }}>
        <Header title={title && stage !== 'operation' ? title : PRODUCT_TITLE} />
        {unreachable && (
          <Alert square severity="warning" variant="filled">
            {UNREACHABLE_TEXT}
          </Alert>
        )}
        <DiskSpaceAlert />
        <Box
          component="main"
          sx={{ flex: 1, minHeight: 0, overflow: 'auto', position: 'relative' }}
        >
          <StageContent stage={stage} />
        </Box>
      </Stack>
      {disconnected && <RestartOverlay />}
    </>
  );
}

function StageContent({ stage }: { stage: string }) {
  switch (stage) {
    case 'tovak_wizard':
      return (
        <WizardProvider>
          <SetupWizard />
        </WizardProvider>
      );
    case 'operation':
      return <OperatingDashboard />;
    default:
      return (
        <Centered>
          <Typography>OS setup in progress — please use the terminal UI.</Typography>
        </Centered>
      );
  }
}

function LoadingScreen({ failures }: { failures: number }) {
  return (
    <Centered>
      <CircularProgress size={32} aria-hidden />
      <Typography role="status">{failures === 0 ? 'Loading...' : UNREACHABLE_TEXT}</Typography>
      {failures >= 3 && (
        <Button variant="outlined" size="small" onClick={() => window.location.reload()}>
          Reload
        </Button>
      )}
    </Centered>
  );
}

function RestartOverlay() {
  return (
    <Backdrop
      open
      role="alert"
      aria-hidden={false}
      sx={{
        zIndex: 9999,
        flexDirection: 'column',
        gap: 1.5,
        color: '#fff',
        bgcolor: 'rgba(0, 0, 0, 0.6)',
      }}
    >
      <Spinner size={40} />
      <Typography variant="h5">Server restarting...</Typography>
      <Typography sx={{ opacity: 0.7 }}>Reconnecting automatically</Typography>
    </Backdrop>
  );
}
