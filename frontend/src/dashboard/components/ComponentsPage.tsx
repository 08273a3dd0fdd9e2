import { Alert, AlertTitle, Box, Card, Chip, Skeleton, Stack, Typography } from '@mui/material';
import { useEffect, useRef } from 'react';
import type { ComponentStatus } from '@/api/records';
import { useStoredState } from '@/lib/hooks';
import { textsOf, toggled } from '@/lib/util';
import { fonts } from '@/ui/theme';
import { BusyButton, Centered, ConfirmDialog, Row } from '@/ui/widgets';
import { ComponentCard } from './ComponentCard';
import { inOrder, isSubcomponent } from './componentsShared';
import { EventLogPanel } from './EventLogPanel';
import type { ComponentView } from './parts';
import { SubcomponentsPanel } from './SubcomponentsPanel';
import { type Action, useActions, usePendingChanges } from './useActions';
import { useEvents, useSupervisor } from './useSupervisor';

const columns = {
  display: 'grid',
  gridTemplateColumns: { xs: 'minmax(0, 770px)', lg: 'minmax(0, 770px) 380px' },
  justifyContent: 'center',
  alignItems: 'start',
  gap: 3,
  maxWidth: 1300,
  mx: 'auto',
  fontFamily: fonts.heading,
};

/** The operator's order of the sub-components, and which views are open. */
function useLayout(components: ComponentStatus[] | undefined) {
  const [layout, setLayout] = useStoredState(
    'localStorage',
    'launcher.componentsPage.layout.v1',
    (stored) => {
      const { order, expanded } = JSON.parse(stored ?? '{}');
      return { order: textsOf(order), expanded: textsOf(expanded) };
    },
  );

  const alone =
    components?.length === 1 && components[0]?.state === 'running' ? components[0].name : undefined;
  const autoExpanded = useRef(false);
  useEffect(() => {
    if (!alone || autoExpanded.current) return;
    autoExpanded.current = true;
    setLayout((last) => ({ ...last, expanded: [...new Set([...last.expanded, alone])] }));
  }, [alone, setLayout]);

  return [layout, setLayout] as const;
}

export function ComponentsPage() {
  const { components, downloads, available } = useSupervisor();
  const events = useEvents();
  const actions = useActions();
  const main = components?.find(({ type }) => type === 'main');
  const pending = usePendingChanges(main?.state, main?.pid);
  const [layout, setLayout] = useLayout(components);

  if (!components) return <Placeholder />;
  if (components.length === 0) return <NoComponents />;

  const viewOf = (component: ComponentStatus): ComponentView => ({
    component,
    download: downloads.find(({ component_name }) => component_name === component.name),
    expanded: layout.expanded.includes(component.name),
    onToggle: () => setLayout({ ...layout, expanded: toggled(layout.expanded, component.name) }),
    restarting:
      actions.marks.restart === component.name || (pending.applying && component === main),
    stopping: actions.marks.stop === component.name,
    onAction: (kind) => void actions.ask(kind, component),
  });
  const subcomponents = inOrder(components.filter(isSubcomponent), layout.order);

  return (
    <Box sx={columns}>
      {pending.changes.length > 0 && <PendingBanner {...pending} />}
      <Stack spacing={3}>
        {components
          .filter((component) => !isSubcomponent(component))
          .map((component) => (
            <ComponentCard
              key={component.name}
              view={viewOf(component)}
              newVersion={
                available?.component_name === component.name ? available.semver : undefined
              }
            />
          ))}
        {subcomponents.length > 0 && (
          <SubcomponentsPanel
            views={subcomponents.map(viewOf)}
            onReorder={(order) => setLayout({ ...layout, order })}
          />
        )}
      </Stack>
      <EventLogPanel events={events} />
      {actions.unconfirmed && (
        <DisruptionDialog
          action={actions.unconfirmed}
          onCancel={actions.cancel}
          onConfirm={actions.run}
        />
      )}
    </Box>
  );
}

function Placeholder() {
  return (
    <Box role="status" aria-label="Loading components" sx={columns}>
      <Stack spacing={3}>
        <Skeleton variant="rounded" height={200} />
        <Skeleton variant="rounded" height={200} />
      </Stack>
      <Skeleton variant="rounded" height={424} />
    </Box>
  );
}

function NoComponents() {
  return (
    <Card sx={{ maxWidth: 770, mx: 'auto', py: 4 }}>
      <Centered>
        <Typography variant="h5" color="textPrimary">
          Component Status
        </Typography>
        <Typography>
          Component state information will appear here once the supervisor is running.
        </Typography>
      </Centered>
    </Card>
  );
}

function PendingBanner({ changes, applying, error, apply }: ReturnType<typeof usePendingChanges>) {
  return (
    <Alert
      severity="info"
      color="warning"
      sx={{ gridColumn: '1 / -1', borderRadius: 3, border: 1, borderColor: 'warning.main' }}
      slotProps={{ action: { sx: { alignItems: 'center', pt: 0, mr: 0 } } }}
      action={
        <BusyButton variant="contained" busy={applying} onClick={apply}>
          {applying ? 'Applying...' : 'Apply Changes'}
        </BusyButton>
      }
    >
      <AlertTitle>Configuration changes pending restart</AlertTitle>
      <Row sx={{ flexWrap: 'wrap' }}>
        {changes.map(({ name, prompt }) => (
          <Chip key={name} size="small" label={prompt} />
        ))}
      </Row>
      {error && (
        <Typography variant="body2" color="error" sx={{ mt: 1 }}>
          {error}
        </Typography>
      )}
    </Alert>
  );
}

function DisruptionDialog({
  action,
  onCancel,
  onConfirm,
}: {
  action: Action;
  onCancel(): void;
  onConfirm(action: Action): void;
}) {
  const verb = action.kind === 'stop' ? 'Stop' : 'Restart';
  const name = <b>{action.name}</b>;
  return (
    <ConfirmDialog
      title={`${verb} outside maintenance window?`}
      confirm={`${verb} Anyway`}
      confirmColor="#e65100"
      onCancel={onCancel}
      onConfirm={() => onConfirm(action)}
    >
      {action.kind === 'stop' ? (
        <Typography>
          Stopping {name} will terminate active sessions and interrupt service availability until it
          is started again.
        </Typography>
      ) : (
        <Typography>
          Restarting {name} will terminate active sessions and briefly interrupt service
          availability.
        </Typography>
      )}
    </ConfirmDialog>
  );
}
