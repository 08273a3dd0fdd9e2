import { Alert, Box, Button, Stack, Typography } from '@mui/material';
import type { ResourceCheck, ResourceResult } from '@/api/client';
import { bytesAsMB, mbAsGB } from '@/lib/format';
import { OptionCards } from '@/ui/choices';
import { DownloadIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { Busy, Caption, Row } from '@/ui/widgets';
import { ProgressAlert } from '../StepFrame';
import { useWizard } from '../WizardContext';
import { ProvisionedLine, TokenEntry } from './Provisioning';
import type { ProfilePlan } from './selection';
import type { Selection } from './useSelection';

/** Everything that appears inside the chosen component's card. */
export function SelectionStatus({ selection }: { selection: Selection }) {
  const { provisioning, pkg, schema, plan, resources } = selection;
  if (provisioning.loading) return null;
  if (selection.needsToken) return <TokenEntry onProvisioned={provisioning.accept} />;
  return (
    <>
      {provisioning.data && (
        <ProvisionedLine
          data={provisioning.data}
          locked={pkg.state.phase === 'downloading'}
          onReset={selection.resetProvisioning}
        />
      )}
      <PackageStatus {...pkg} />
      {schema.loading && <Busy>Loading installation options...</Busy>}
      {plan && (plan.profiles.length > 1 || plan.lockReason) && (
        <Profiles plan={plan} onChoose={selection.chooseProfile} />
      )}
      {resources.checking && (
        <Box sx={{ p: 2, borderRadius: 2, bgcolor: 'grey.100' }}>
          <Busy>Validating System Resources...</Busy>
          <Caption>Checking CPU, memory, and disk availability</Caption>
        </Box>
      )}
      {resources.result && <Resources result={resources.result} />}
    </>
  );
}

function PackageStatus({ state, download }: Selection['pkg']) {
  const { component } = useWizard();
  if (!('version' in state))
    return state.phase === 'checking' && <Busy>Checking package version...</Busy>;

  const name = `${component.toUpperCase()} v${state.version} (${state.sha256.slice(0, 6)})`;
  const { progress } = state;
  switch (state.phase) {
    case 'ready':
      return <Alert severity="success">{name} - Ready to install</Alert>;
    case 'missing':
      return (
        <Button
          variant="contained"
          startIcon={<DownloadIcon />}
          onClick={() => download(state)}
          sx={{ justifySelf: 'start' }}
        >
          Download {name}
        </Button>
      );
    case 'downloading':
      return (
        <ProgressAlert
          title={`Downloading ${name}`}
          left={
            progress &&
            `${bytesAsMB(progress.bytes_downloaded)} MB / ${bytesAsMB(progress.total_bytes)} MB`
          }
          right={
            progress &&
            `${(progress.percentage ?? 0).toFixed(0)}% • ${bytesAsMB(progress.speed_bps)} MB/s`
          }
          percent={progress && (progress.percentage ?? 0)}
        />
      );
  }
}

function Profiles({
  plan: { profiles, selected, lockReason },
  onChoose,
}: {
  plan: ProfilePlan;
  onChoose(profile: string): void;
}) {
  const options = profiles.map(({ name, display_name, description }) => ({
    value: name,
    title: display_name,
    caption: description,
    disabled: !!lockReason,
  }));
  return (
    <Stack spacing={1}>
      <Typography variant="subtitle2">Profile:</Typography>
      <OptionCards
        label="Profile"
        cardWidth={280}
        options={options}
        value={selected}
        onChange={onChoose}
      />
      {lockReason && <Caption>{lockReason}</Caption>}
    </Stack>
  );
}

function Resources({ result: { cpu, memory, disk, all_sufficient } }: { result: ResourceResult }) {
  const inGB = ({ available, required }: ResourceCheck) =>
    `${mbAsGB(available)} GB (${mbAsGB(required)} GB required)`;
  const line = (label: string, { sufficient }: ResourceCheck, text: string) => (
    <Row sx={{ fontSize: 14 }}>
      <Box
        role="img"
        aria-label={sufficient ? 'sufficient' : 'insufficient'}
        sx={{
          width: 20,
          lineHeight: '20px',
          borderRadius: '50%',
          textAlign: 'center',
          fontSize: 12,
          color: '#fff',
          bgcolor: sufficient ? colors.teal : '#f44336',
        }}
      >
        {sufficient ? '✓' : '✗'}
      </Box>
      <span>
        <b>{label}</b> {text}
      </span>
    </Row>
  );
  return (
    <Stack spacing={1}>
      <Typography variant="subtitle2">System Resource Validation:</Typography>
      {line('CPU:', cpu, `${cpu.available} ${cpu.unit} (${cpu.required} required)`)}
      {line('Memory:', memory, inGB(memory))}
      {line('Disk:', disk, inGB(disk))}
      {!all_sufficient && (
        <Alert severity="warning">
          Insufficient resources detected. Installation may fail or perform poorly.
        </Alert>
      )}
    </Stack>
  );
}
