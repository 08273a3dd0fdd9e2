import { Alert, Chip, Typography } from '@mui/material';
import { get, post, replyText } from '@/api/http';
import type { PendingChange, StatusSnapshot } from '@/api/records';
import { ConfirmDialog, type Notify, Row } from '@/ui/widgets';

export interface RestartOffer {
  changes: PendingChange[];
  connectivitySaved: boolean;
  /** The main component's name, when it has not finished starting. */
  starting?: string;
}

export async function startingMainComponent(): Promise<string | undefined> {
  const status = await get<StatusSnapshot>('components/status').catch(() => undefined);
  const main = status?.components?.find(
    ({ type, state }) => type === 'main' && state === 'starting',
  );
  return main && (main.display_name || main.name);
}

export function RestartDialog({
  offer,
  notify,
  onClose,
}: {
  offer: RestartOffer;
  notify: Notify;
  onClose(): void;
}) {
  function postpone() {
    onClose();
    notify(
      'warning',
      'Configuration saved. Restart the component from the Components tab to apply changes.',
    );
  }

  async function restart() {
    onClose();
    try {
      const { components } = await post<{ components?: string[] | null }>('operations/restart-all');
      notify(
        'success',
        `Restart initiated for ${components?.join(', ') || 'component'}. Changes will be applied.`,
      );
    } catch (error) {
      notify('error', replyText(error) || 'Failed to restart components.');
    }
  }

  return (
    <ConfirmDialog
      title="Configuration Saved"
      cancel="Restart Later"
      confirm="Restart Now"
      onCancel={postpone}
      onConfirm={restart}
    >
      {offer.connectivitySaved && (
        <Typography>
          Upstream connectivity changes are already in effect for the Launcher.
        </Typography>
      )}
      <Typography>Restart the component to apply the following changes:</Typography>
      <Row sx={{ flexWrap: 'wrap' }}>
        {offer.changes.map(({ name, prompt }) => (
          <Chip key={name} size="small" label={prompt} />
        ))}
      </Row>
      {offer.starting && (
        <Alert severity="warning">
          {offer.starting} has not finished starting. Restarting now interrupts that startup and
          starts it again with these changes. If it has been stuck since an earlier change, that
          change may be what is preventing startup.
        </Alert>
      )}
      <Typography variant="body2">You can also restart later from the Components tab.</Typography>
    </ConfirmDialog>
  );
}
