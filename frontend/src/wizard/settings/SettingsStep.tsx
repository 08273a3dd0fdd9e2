import {
  Alert,
  Box,
  Button,
  ButtonBase,
  Collapse,
  Divider,
  Tooltip,
  Typography,
} from '@mui/material';
import { type ComponentProps, type ReactNode, useState } from 'react';
import { errorText } from '@/api/http';
import { useRequest } from '@/lib/hooks';
import { isEmpty } from '@/lib/util';
import { AreaGroups, Chevron, SettingRow } from '@/parameters/layout';
import { ParameterField } from '@/parameters/ParameterField';
import {
  areaOf,
  AREAS,
  coerce,
  countSummary,
  effectiveDefault,
  isBlank,
  labelOf,
  type Parameter,
  type Values,
  valuesEqual,
  valuesOf,
} from '@/parameters/parameters';
import { LockIcon, WarningAmberIcon } from '@/ui/icons';
import { Busy, BusyButton, Row } from '@/ui/widgets';
import type { ConfigData } from '../state';
import { StepFrame } from '../StepFrame';
import type { StepProps } from '../steps';
import { useWizard } from '../WizardContext';
import { ConflictChooser } from './ConflictChooser';
import { asPrompted, evaluate, prefill, problemWith } from './evaluation';

export function SettingsStep(props: StepProps) {
  const wizard = useWizard();
  const { configData, installationMode } = wizard;
  const { data, error, loading } = useRequest('evaluation', async (signal) => {
    const lacksClusterValues = installationMode === 'provisioned' && isEmpty(configData?.inherited);
    if (configData && !lacksClusterValues) return configData;
    const evaluated = await evaluate(wizard, signal);
    wizard.setConfigData(evaluated);
    return evaluated;
  });
  if (data) return <SettingsForm {...props} data={data} />;
  return (
    <Frame onBack={props.onBack}>
      {loading ? (
        <Busy>Loading configuration parameters...</Busy>
      ) : (
        <Alert severity="error">{errorText(error) || 'Failed to load configuration'}</Alert>
      )}
    </Frame>
  );
}

function Frame(props: Omit<ComponentProps<typeof StepFrame>, 'title' | 'intro'>) {
  const { component, componentVersion, componentSchema, installationMode, selectedProfile } =
    useWizard();
  const several = (choices?: object | null) => Object.keys(choices ?? {}).length > 1;
  const path = [
    `${component.toUpperCase()} v${componentVersion}`,
    several(componentSchema?.install_modes) &&
      (installationMode === 'bootstrap' ? 'First in Cluster' : 'Join Cluster'),
    several(componentSchema?.profiles) && selectedProfile,
  ];
  return (
    <StepFrame
      {...props}
      title="Component Settings"
      subtitle={path.filter(Boolean).join(' → ')}
      intro="Configure your installation. Required fields are marked with *."
    />
  );
}

function SettingsForm({ data, onNext, onBack }: StepProps & { data: ConfigData }) {
  const { config, trySave } = useWizard();
  const standard = (data.standard ?? []).map(asPrompted);
  const advanced = (data.advanced ?? []).map(asPrompted);
  const all = [...standard, ...advanced];
  const [values, setValues] = useState(() =>
    valuesOf(all, (parameter) =>
      parameter.name in config
        ? coerce(parameter, config[parameter.name])
        : prefill(parameter, data),
    ),
  );
  const [edited, setEdited] = useState<Values>({});
  const [submitted, setSubmitted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);

  const isLocked = ({ name }: Parameter) => data.locked_by_cluster?.[name] !== undefined;
  const problem = (parameter: Parameter) =>
    isLocked(parameter) ? undefined : problemWith(parameter, values[parameter.name]);
  const isMissing = (parameter: Parameter) =>
    parameter.required && !isLocked(parameter) && isBlank(values[parameter.name]);
  const modified = advanced.filter(
    (parameter) =>
      !isLocked(parameter) && !valuesEqual(values[parameter.name], effectiveDefault(parameter)),
  );

  function change(changes: Values) {
    setValues({ ...values, ...changes });
    setEdited({ ...edited, ...changes });
  }

  async function submit() {
    setSubmitted(true);
    if (advanced.some(problem)) setAdvancedOpen(true);
    if (all.some(problem)) return;
    setSaving(true);
    await trySave({
      config: valuesOf(all, (parameter) => coerce(parameter, values[parameter.name])),
    });
    onNext();
  }

  function renderRow(parameter: Parameter) {
    const { name, description, required } = parameter;
    const locked = isLocked(parameter);
    const warning = data.warnings?.[name];
    const marks = (
      <>
        {locked && (
          <Tooltip title="This value is set by the cluster and cannot be modified">
            <LockIcon color="action" sx={{ fontSize: 16 }} />
          </Tooltip>
        )}
        {warning && (
          <Tooltip title="Value conflict - choose which value to use">
            <WarningAmberIcon color="warning" sx={{ fontSize: 18 }} />
          </Tooltip>
        )}
      </>
    );
    return (
      <SettingRow
        key={name}
        label={labelOf(parameter) + (required && !locked ? ' *' : '')}
        description={description}
        marks={marks}
      >
        <ParameterField
          parameter={parameter}
          value={values[name]}
          disabled={locked}
          error={submitted || name in edited ? problem(parameter) : undefined}
          onChange={(value) => change({ [name]: value })}
        />
        {warning && !locked && typeof values[name] === 'string' && (
          <ConflictChooser
            warning={warning}
            value={values[name]}
            onChoose={(value) => change({ [name]: value })}
          />
        )}
      </SettingRow>
    );
  }

  return (
    <Frame
      onBack={onBack}
      next={
        <BusyButton
          size="large"
          variant="contained"
          busy={saving}
          disabled={all.some(isMissing)}
          onClick={submit}
        >
          Continue
        </BusyButton>
      }
    >
      {standard.length > 1 && <Typography variant="h6">Basic Settings</Typography>}
      {standard.length > 0 && <div>{standard.map(renderRow)}</div>}
      {standard.length > 1 && <Divider />}
      {advanced.length > 0 && (
        <AdvancedSection
          summary={countSummary(advanced.length, modified.length)}
          open={advancedOpen}
          onToggle={() => setAdvancedOpen(!advancedOpen)}
          onReset={
            modified.length > 0 ? () => change(valuesOf(modified, effectiveDefault)) : undefined
          }
        >
          {/* Unknown areas come last rather than never: they may hold a required setting. */}
          <AreaGroups
            areas={[...new Set([...AREAS, ...advanced.map(areaOf)])]}
            parameters={advanced}
            renderRow={renderRow}
          />
        </AdvancedSection>
      )}
    </Frame>
  );
}

function AdvancedSection({
  summary,
  open,
  onToggle,
  onReset,
  children,
}: {
  summary: string;
  open: boolean;
  onToggle(): void;
  onReset?(): void;
  children: ReactNode;
}) {
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 2 }}>
      <Row sx={{ pr: 1 }}>
        <ButtonBase
          aria-expanded={open}
          onClick={onToggle}
          sx={{ flex: 1, justifyContent: 'flex-start', gap: 1, p: 2, borderRadius: 2 }}
        >
          <Chevron open={open} />
          <Typography component="span" sx={{ fontWeight: 500 }}>
            Advanced Settings
          </Typography>
          <Typography component="span" variant="body2" color="textSecondary">
            {summary}
          </Typography>
        </ButtonBase>
        {onReset && (
          <Button size="small" onClick={onReset}>
            Reset to Defaults
          </Button>
        )}
      </Row>
      <Collapse in={open}>
        <Box sx={{ px: 2.5 }}>{children}</Box>
      </Collapse>
    </Box>
  );
}
