import { Alert, Box, Button, Card, Skeleton, Typography } from '@mui/material';
import { type ReactNode, useState } from 'react';
import { get, HttpError } from '@/api/http';
import { formatVersion } from '@/lib/format';
import { useRequest } from '@/lib/hooks';
import { AreaGroups, unsavedBar } from '@/parameters/layout';
import { AREAS, countSummary, type Parameter, valuesEqual } from '@/parameters/parameters';
import { BusyButton, Caption, type Notify, Row, Spacer, useNotice } from '@/ui/widgets';
import { ConnectivitySection } from './ConnectivitySection';
import { ParameterRow } from './ParameterRow';
import { RestartDialog, type RestartOffer, startingMainComponent } from './RestartDialog';
import { ConnectivityRefused, useConnectivityForm, useParameterForm } from './useForms';

interface Configuration {
  component: string;
  version: string;
  standard: Parameter[] | null;
  advanced: Parameter[] | null;
}

export function ConfigurationPage() {
  const [notice, notify] = useNotice();
  const { loading, data } = useRequest('configuration', (signal) =>
    get<Configuration>('operations/configuration', { signal }).catch((error: unknown) => {
      const notInstalled = error instanceof HttpError && error.status === 404;
      if (!notInstalled) notify('error', 'Failed to load configuration');
      return undefined;
    }),
  );
  return (
    <Box sx={{ maxWidth: 1000, mx: 'auto' }}>
      {loading && (
        <Skeleton role="status" aria-label="Loading configuration" variant="rounded" height={420} />
      )}
      {!loading && !data && (
        <Alert severity="info">
          No component is currently installed. Complete the setup wizard to configure a component.
        </Alert>
      )}
      {data && <Editor configuration={data} notify={notify} />}
      {notice}
    </Box>
  );
}

function Editor({ configuration, notify }: { configuration: Configuration; notify: Notify }) {
  const standard = configuration.standard ?? [];
  const advanced = configuration.advanced ?? [];
  const parameters = useParameterForm([...standard, ...advanced]);
  const connectivity = useConnectivityForm();
  const [saving, setSaving] = useState(false);
  const [offer, setOffer] = useState<RestartOffer>();

  const forms = connectivity ? [connectivity, parameters] : [parameters];
  const dirty = forms.filter((form) => form.dirty);

  async function save() {
    setSaving(true);
    try {
      // Connectivity goes first: when the daemon refuses it, nothing at all is saved.
      const changes = [];
      for (const form of dirty) changes.push(...(await form.save()));
      if (changes.length === 0) notify('success', 'Configuration saved successfully.');
      else
        setOffer({
          changes,
          connectivitySaved: !!connectivity?.dirty,
          starting: await startingMainComponent(),
        });
    } catch (error) {
      notify(
        'error',
        error instanceof ConnectivityRefused ? error.message : 'Failed to save configuration.',
      );
    }
    setSaving(false);
  }

  const renderRow = (parameter: Parameter) => (
    <ParameterRow key={parameter.name} parameter={parameter} form={parameters} />
  );
  const modified = advanced.filter(
    (parameter) => !valuesEqual(parameters.valueOf(parameter), parameters.defaultOf(parameter)),
  );

  return (
    <Card sx={{ overflow: 'clip' }}>
      {/* The offset undoes the page's padding, so that the buttons stick to its very top. */}
      <Row
        sx={{
          position: 'sticky',
          top: -24,
          zIndex: 2,
          px: 4,
          py: 2,
          bgcolor: 'background.paper',
          borderBottom: 1,
          borderColor: 'divider',
        }}
      >
        <div>
          <Typography variant="h5">Configuration</Typography>
          <Caption>
            {configuration.component.toUpperCase()} {formatVersion(configuration.version)}
          </Caption>
        </div>
        <Spacer />
        {dirty.length > 0 && (
          <Button disabled={saving} onClick={() => forms.forEach((form) => form.reset())}>
            Cancel
          </Button>
        )}
        <BusyButton
          variant="contained"
          busy={saving}
          disabled={dirty.length === 0 || !forms.every((form) => form.valid)}
          onClick={save}
        >
          {connectivity?.dirty ? 'Validate & Save' : 'Save'}
        </BusyButton>
      </Row>
      {/* The margin keeps a control that the keyboard reaches clear of the sticky header. */}
      <Box inert={saving} sx={{ px: 4, pb: 1, '& :is(input, button)': { scrollMarginTop: 100 } }}>
        {connectivity && (
          <Section title="Upstream Connectivity" unsaved={connectivity.dirty}>
            <ConnectivitySection {...connectivity} />
          </Section>
        )}
        {standard.length > 0 && (
          <Section title="Standard Settings">{standard.map(renderRow)}</Section>
        )}
        {advanced.length > 0 && (
          <Section title="Advanced Settings" note={countSummary(advanced.length, modified.length)}>
            <AreaGroups areas={AREAS} parameters={advanced} renderRow={renderRow} />
          </Section>
        )}
      </Box>
      {offer && <RestartDialog offer={offer} notify={notify} onClose={() => setOffer(undefined)} />}
    </Card>
  );
}

function Section({
  title,
  note,
  unsaved,
  children,
}: {
  title: string;
  note?: string;
  unsaved?: boolean;
  children: ReactNode;
}) {
  return (
    <Box
      component="section"
      aria-label={title}
      sx={{ pt: 3, pb: 0.5, '& + section': { borderTop: 1, borderColor: 'divider' } }}
    >
      <Box sx={unsavedBar(unsaved)}>
        <Row sx={{ mb: 2 }}>
          <Typography variant="h6">{title}</Typography>
          <Typography variant="body2" color="textSecondary">
            {note}
          </Typography>
        </Row>
        {children}
      </Box>
    </Box>
  );
}
