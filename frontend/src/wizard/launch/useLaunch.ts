import { useEffect, useState } from 'react';
import { useProgressStream } from '@/api/progressStream';
import { useWhenPainted } from '@/lib/hooks';
import { Pacer } from '@/lib/pacer';

const MIN_PHASE_DISPLAY_MS = 500;

interface LaunchProgress {
  message?: string;
  complete?: boolean;
  error?: string;
  start_failed?: boolean;
}

export interface Launch {
  status: 'idle' | 'installing' | 'success' | 'start-failed' | 'error';
  /** The current phase, or what went wrong. */
  text?: string;
}

/** Runs the installation. Every phase is shown long enough to be read; failures show at once. */
export function useLaunch(): [Launch, () => void] {
  const stream = useProgressStream<LaunchProgress>();
  const [launch, setLaunch] = useState<Launch>({ status: 'idle' });
  const whenPainted = useWhenPainted();
  const [pacer] = useState(() => new Pacer(MIN_PHASE_DISPLAY_MS, whenPainted));
  useEffect(() => () => pacer.clear(), [pacer]);

  function start() {
    const show = (next: Launch) => pacer.push(() => setLaunch(next));
    const fail = (status: Launch['status'], text: string) => {
      pacer.clear();
      setLaunch({ status, text });
    };
    let lastMessage: string | undefined;
    show({ status: 'installing', text: 'Starting installation...' });
    stream.open(
      'wizard/launch',
      {},
      {
        onFrame({ message, complete, error, start_failed }) {
          if (start_failed) fail('start-failed', error || 'Component failed to start');
          else if (error) fail('error', error);
          else if (complete) show({ status: 'success' });
          else if (message && message !== lastMessage)
            show({ status: 'installing', text: (lastMessage = message) });
        },
        onLost: () => fail('error', 'Connection lost during installation'),
      },
    );
  }

  return [launch, start];
}
