import { Button, Stack, TextField, Typography } from '@mui/material';
import { type FormEvent, useState } from 'react';
import { post, replyText } from '@/api/http';
import { useNow } from '@/lib/hooks';
import { sleep } from '@/lib/util';
import { CheckCircleIcon } from '@/ui/icons';
import { colors, fonts } from '@/ui/theme';
import { ConfirmDialog, Row } from '@/ui/widgets';
import type { ProvisioningData } from '../state';
import { ProgressAlert } from '../StepFrame';
import { useWizard } from '../WizardContext';
import { componentLabel, tokenProblem } from './selection';

const FETCH_DISPLAY_MS = 2000;

export function TokenEntry({ onProvisioned }: { onProvisioned(data: ProvisioningData): void }) {
  const { component } = useWizard();
  const [text, setText] = useState('');
  const [error, setError] = useState<string>();
  const [startedAt, setStartedAt] = useState<number>();
  const fetching = startedAt !== undefined;
  const now = useNow(fetching, 50);
  const percent = fetching ? Math.min(90, ((now - startedAt) / FETCH_DISPLAY_MS) * 90) : 0;

  async function validate(event: FormEvent) {
    event.preventDefault();
    const token = text.trim();
    const problem = tokenProblem(token);
    setError(problem);
    if (problem) return;
    setStartedAt(Date.now());
    try {
      const [{ member_name, fetched_at, configs, version }] = await Promise.all([
        post<ProvisioningData>('cluster/fetch-config', { token, component }),
        sleep(FETCH_DISPLAY_MS),
      ]);
      onProvisioned({ token, member_name, fetched_at, configs, version });
    } catch (cause) {
      setError(replyText(cause) || 'Failed to validate token');
    }
    setStartedAt(undefined);
  }

  return (
    <Stack component="form" spacing={1.5} onSubmit={validate}>
      <Typography variant="body2">
        Enter the plan token from your OVIX to provision this component.
      </Typography>
      <Row sx={{ alignItems: 'flex-start' }}>
        <TextField
          value={text}
          placeholder="tenant.example.com@4f9c2a7e"
          autoComplete="off"
          error={!!error}
          helperText={error ?? 'Format: tenant@plan_id'}
          onChange={(event) => setText(event.target.value)}
          slotProps={{
            htmlInput: {
              'aria-label': 'Plan token',
              readOnly: fetching,
              sx: { fontFamily: fonts.mono, fontSize: 14 },
            },
          }}
        />
        <Button
          type="submit"
          variant="contained"
          disabled={!text.trim() || fetching}
          sx={{ flexShrink: 0 }}
        >
          Validate
        </Button>
      </Row>
      {fetching && (
        <ProgressAlert
          title="Connecting to OVIX..."
          right={`${percent.toFixed(0)}%`}
          percent={percent}
        />
      )}
    </Stack>
  );
}

export function ProvisionedLine({
  data,
  locked,
  onReset,
}: {
  data: ProvisioningData;
  locked: boolean;
  onReset(): Promise<void>;
}) {
  const label = componentLabel(useWizard().component);
  const [reset, setReset] = useState<'idle' | 'asking' | 'running'>('idle');
  const tenant = /^([^@]+)@/.exec(data.token)?.[1];

  async function confirm() {
    setReset('running');
    await onReset();
    setReset('idle');
  }

  return (
    <Row>
      <CheckCircleIcon fontSize="small" sx={{ color: colors.teal }} />
      <Typography variant="body2">
        {label} "<b>{data.member_name}</b>" provisioned
        {tenant && (
          <>
            {' '}
            by <b>{tenant}</b>
          </>
        )}
      </Typography>
      <Button
        size="small"
        disabled={locked || reset === 'running'}
        onClick={() => setReset('asking')}
      >
        {reset === 'running' ? '...' : 'Reset'}
      </Button>
      {reset === 'asking' && (
        <ConfirmDialog
          title="Reset Provisioning"
          confirm="Reset"
          onConfirm={confirm}
          onCancel={() => setReset('idle')}
        >
          <Typography>
            This will clear the provisioning data for {label} "
            <b>{data.member_name || 'this component'}</b>" and discard the downloaded package.
          </Typography>
          <Typography>You will need to re-enter a plan token to provision again.</Typography>
        </ConfirmDialog>
      )}
    </Row>
  );
}
