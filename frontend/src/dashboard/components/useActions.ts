import { useEffect, useRef, useState } from 'react';
import { get, logFailure, replyText, request } from '@/api/http';
import type { ComponentStatus, MaintenanceStatus, PendingChange } from '@/api/records';
import { usePoll } from '@/lib/hooks';
import { sleep } from '@/lib/util';

const MARK_LINGER_MS = 2000;

/** The restart route also starts a component that is down. */
export type ActionKind = 'restart' | 'stop';

export interface Action {
  kind: ActionKind;
  name: string;
}

async function isMaintenanceSafe(): Promise<boolean> {
  const status = await get<MaintenanceStatus>('maintenance').catch(() => undefined);
  return (
    !!status && (!status.config.enabled || status.in_window || status.config.manual_mode_active)
  );
}

/** Starts, stops and restarts; interrupting a running component may need a confirmation first. */
export function useActions() {
  const [marks, setMarks] = useState<Partial<Record<ActionKind, string>>>({});
  const [unconfirmed, setUnconfirmed] = useState<Action>();

  async function run({ kind, name }: Action) {
    setUnconfirmed(undefined);
    setMarks((all) => ({ ...all, [kind]: name }));
    await request('POST', `components/${kind}`, undefined, { query: { name } }).catch(
      logFailure(`Failed to ${kind} ${name}:`),
    );
    await sleep(MARK_LINGER_MS);
    setMarks((all) => (all[kind] === name ? { ...all, [kind]: undefined } : all));
  }

  async function ask(kind: ActionKind, { name, state }: ComponentStatus) {
    if (state !== 'running' || (await isMaintenanceSafe())) await run({ kind, name });
    else setUnconfirmed({ kind, name });
  }

  return { marks, ask, run, unconfirmed, cancel: () => setUnconfirmed(undefined) };
}

/** The saved settings that wait for a restart, and the restart that applies them. */
export function usePendingChanges(mainState: string | undefined, mainPid?: number) {
  const [changes, setChanges] = useState<PendingChange[]>([]);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState('');
  const onSettled = useRef<() => void>(undefined);

  async function refresh(signal?: AbortSignal) {
    const status = await get<{ pending_changes?: PendingChange[] | null }>(
      'operations/restart-status',
      { signal },
    ).catch(logFailure('Failed to fetch restart status:'));
    if (status) setChanges(status.pending_changes ?? []);
  }

  usePoll(refresh, 10_000, { key: applying ? null : '' });

  // A bad setting never gets back to "running", so a change to "failed" ends the wait too. A page
  // that began to follow the components only once the restart was over sees no change of state,
  // only the new process running, which ends it as well.
  useEffect(() => {
    if (mainState === 'running' || mainState === 'failed') onSettled.current?.();
  }, [mainState, mainPid]);

  async function apply() {
    setApplying(true);
    setError('');
    try {
      await Promise.all([
        request('POST', 'operations/restart-all'),
        new Promise<void>((resolve) => (onSettled.current = resolve)),
      ]);
      await refresh();
    } catch (cause) {
      setError(replyText(cause) || 'Failed to apply changes.');
    }
    setApplying(false);
  }

  return { changes, applying, error, apply };
}
