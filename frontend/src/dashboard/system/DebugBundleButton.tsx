import { Tooltip, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { request } from '@/api/http';
import { pad2 } from '@/lib/format';
import { useNow } from '@/lib/hooks';
import { DownloadIcon } from '@/ui/icons';
import { BusyButton, Caption, Row } from '@/ui/widgets';

const COLLECT_TIMEOUT_MS = 600_000;

/** Saves the bundle, unless `signal` says that the operator has left the page meanwhile. */
async function downloadBundle(signal: AbortSignal): Promise<void> {
  const reply = await request('GET', 'system/api/v1/diagnostics', undefined, {
    signal,
    timeoutMs: COLLECT_TIMEOUT_MS,
  });
  // A proxy on the way may answer 200 with an error page of its own.
  if (!reply.headers.get('Content-Type')?.includes('application/zip'))
    throw new Error('not a zip file');
  const givenName = /filename="?([^";]+)/i.exec(
    reply.headers.get('Content-Disposition') ?? '',
  )?.[1];

  const bundle = await reply.blob();
  if (signal.aborted) return;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(bundle);
  link.download = givenName ?? `tovak-debug-${new Date().toISOString().replace(/[:.]/g, '-')}.zip`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href));
}

export function DebugBundleButton() {
  const [startedAt, setStartedAt] = useState<number>();
  const [error, setError] = useState('');
  const collecting = startedAt !== undefined;
  const now = useNow(collecting);
  const elapsed = Math.round((now - (startedAt ?? now)) / 1000);
  const mounted = useRef(new AbortController());
  useEffect(() => {
    const controller = (mounted.current = new AbortController());
    return () => controller.abort();
  }, []);

  async function collect() {
    const { signal } = mounted.current;
    setStartedAt(Date.now());
    setError('');
    await downloadBundle(signal).catch((cause: Error) => {
      if (signal.aborted) return;
      setError(
        cause.name === 'TimeoutError' ? 'Collection timed out' : 'Could not collect diagnostics',
      );
    });
    if (!signal.aborted) setStartedAt(undefined);
  }

  return (
    <Row sx={{ justifyContent: 'flex-end' }}>
      {collecting && (
        <Caption>This can take a few minutes — you can keep using the dashboard</Caption>
      )}
      {error && (
        <Typography role="alert" variant="caption" sx={{ color: '#d32f2f' }}>
          {error}
        </Typography>
      )}
      <Tooltip
        describeChild
        title={
          !collecting &&
          'Collects logs, OS and appliance versions, storage layout and service status into a single file for Tovak support. Secrets are removed. Can take a few minutes.'
        }
      >
        <span>
          <BusyButton
            size="small"
            busy={collecting}
            startIcon={<DownloadIcon />}
            onClick={collect}
            sx={{ color: 'text.secondary', '&.Mui-disabled': { color: 'primary.main' } }}
          >
            {collecting
              ? `Collecting diagnostics… ${Math.floor(elapsed / 60)}:${pad2(elapsed % 60)}`
              : 'Download debug bundle'}
          </BusyButton>
        </span>
      </Tooltip>
    </Row>
  );
}
