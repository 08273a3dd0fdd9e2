import { Alert, AlertTitle } from '@mui/material';
import { useState } from 'react';
import { get } from '@/api/http';
import type { DiskShortfallInfo, StatusSnapshot } from '@/api/records';
import { usePoll } from '@/lib/hooks';

export function DiskSpaceAlert() {
  const [shortfalls, setShortfalls] = useState<DiskShortfallInfo[]>([]);
  const [dismissed, setDismissed] = useState<string[]>([]);

  usePoll(async (signal) => {
    const status = await get<StatusSnapshot>('components/status', { signal }).catch(
      () => undefined,
    );
    if (!status) return;
    const listed = status.disk_shortfalls ?? [];
    setShortfalls(listed);
    // A shortfall that went away and came back is news again.
    setDismissed((names) =>
      names.filter((name) => listed.some(({ component }) => component === name)),
    );
  }, 5000);

  return shortfalls
    .filter(({ component }) => !dismissed.includes(component))
    .map(({ component, details }) => (
      <Alert
        key={component}
        square
        severity="error"
        variant="filled"
        onClose={() => setDismissed([...dismissed, component])}
      >
        <AlertTitle>Not enough disk space to update {component}</AlertTitle>
        {details && `${details}. `}Free up space on the appliance, then retry the update.
      </Alert>
    ));
}
