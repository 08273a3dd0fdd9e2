import { useEffect, useState } from 'react';
import { api } from '@/api/client';
import { replyText } from '@/api/http';
import { useProgressStream } from '@/api/progressStream';
import { useLatest } from '@/lib/hooks';
import { useDaemonContext } from '@/shell/DaemonContext';
import { useWizard } from '../WizardContext';

interface DownloadFrame {
  bytes_downloaded?: number;
  total_bytes?: number;
  percentage?: number;
  speed_bps?: number;
  complete?: boolean;
  error?: string;
  docker_digest?: string;
  version?: string;
  sha256?: string;
}

interface Identity {
  version: string;
  sha256: string;
}

export type PackageState =
  | { phase: 'unknown' | 'checking' }
  | (Identity & { phase: 'missing' | 'downloading' | 'ready'; progress?: DownloadFrame });

/**
 * Gets the chosen component's package into the daemon's cache. It starts over whenever `key`
 * changes, and waits while that is null. "ready" comes only after the identity has been saved,
 * because the daemon resolves the schema from the saved identity.
 */
export function usePackage(
  key: string | null,
  pinnedVersion: string | undefined,
  onError: (text: string) => void,
) {
  const wizard = useWizard();
  const { architecture } = useDaemonContext();
  const stream = useProgressStream<DownloadFrame>();
  const [held, setHeld] = useState<{ key: string | null; state: PackageState }>();
  const currentKey = useLatest(key);
  const show = (state: PackageState) => currentKey.current === key && setHeld({ key, state });

  async function adopt({ version, sha256 }: Identity, dockerDigest?: string) {
    await wizard.trySave({
      componentVersion: version,
      componentSHA256: sha256,
      ...(dockerDigest && { componentDockerDigest: dockerDigest }),
    });
    show({ phase: 'ready', version, sha256 });
  }

  async function look(signal: AbortSignal) {
    const { component, componentVersion: version, componentSHA256: sha256 } = wizard.getState();
    if (version && sha256) return show({ phase: 'ready', version, sha256 });
    show({ phase: 'checking' });
    try {
      const metadata = await api.getPackageMetadata(component, architecture, pinnedVersion, signal);
      if (metadata.cached) await adopt(metadata);
      else show({ ...metadata, phase: 'missing' });
    } catch (error) {
      if (signal.aborted) return;
      show({ phase: 'unknown' });
      onError(replyText(error) || 'Failed to fetch package metadata');
    }
  }

  useEffect(() => {
    if (key === null) return;
    const controller = new AbortController();
    void look(controller.signal);
    return () => {
      controller.abort();
      stream.close();
    };
  }, [key]);

  function download({ version, sha256 }: Identity) {
    const fail = (text: string) => {
      show({ phase: 'missing', version, sha256 });
      onError(text);
    };
    onError('');
    show({ phase: 'downloading', version, sha256 });
    stream.open(
      'package/download',
      { component: wizard.component, arch: architecture, version: pinnedVersion },
      {
        onFrame(frame) {
          if (frame.error) fail(frame.error);
          else if (frame.complete)
            void adopt(
              { version: frame.version || version, sha256: frame.sha256 || sha256 },
              frame.docker_digest,
            );
          else show({ phase: 'downloading', version, sha256, progress: frame });
        },
        onLost: () => fail('Download connection lost'),
      },
    );
  }

  const state: PackageState = key !== null && held?.key === key ? held.state : { phase: 'unknown' };
  return { state, download };
}
