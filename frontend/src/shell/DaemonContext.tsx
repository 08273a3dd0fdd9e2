import { createContext, type ReactNode, useCallback, useContext, useMemo, useState } from 'react';
import { api } from '@/api/client';
import type { DaemonStatus } from '@/api/records';
import { sleep } from '@/lib/util';

interface Daemon extends DaemonStatus {
  loading: boolean;
  /** Status requests that have failed in a row. */
  statusFailures: number;
  /** Returns only once the daemon has answered. */
  fetchStatus(): Promise<void>;
}

const DaemonContext = createContext<Daemon | null>(null);

export function DaemonProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<DaemonStatus>({
    state: 'Unscoped',
    scope: '',
    architecture: '',
  });
  const [loading, setLoading] = useState(true);
  const [statusFailures, setStatusFailures] = useState(0);

  const fetchStatus = useCallback(async () => {
    setLoading(true);
    for (let attempt = 0; ; attempt++) {
      try {
        setStatus(await api.getStatus());
        setStatusFailures(0);
        setLoading(false);
        return;
      } catch (error) {
        console.error(`Failed to fetch daemon status (attempt ${attempt + 1}):`, error);
        setStatusFailures(attempt + 1);
        await sleep(Math.min(1000 * 2 ** attempt, 15_000));
      }
    }
  }, []);

  const daemon = useMemo(
    () => ({ ...status, loading, statusFailures, fetchStatus }),
    [status, loading, statusFailures, fetchStatus],
  );
  return <DaemonContext value={daemon}>{children}</DaemonContext>;
}

export function useDaemonContext(): Daemon {
  const daemon = useContext(DaemonContext);
  if (!daemon) throw new Error('useDaemonContext must be used within DaemonProvider');
  return daemon;
}
