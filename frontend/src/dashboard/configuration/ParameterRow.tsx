import { Chip, Link, Tooltip } from '@mui/material';
import { SECRET_MASK } from '@/lib/util';
import { SettingRow } from '@/parameters/layout';
import { ParameterField } from '@/parameters/ParameterField';
import { isNumericType, labelOf, type Parameter, valuesEqual } from '@/parameters/parameters';
import { colors } from '@/ui/theme';
import type { ParameterForm } from './useForms';

export const SetDuringSetup = () => (
  <Chip
    size="small"
    label="Set during setup"
    sx={{ height: 20, fontSize: 11, color: 'text.secondary' }}
  />
);

export function ParameterRow({ parameter, form }: { parameter: Parameter; form: ParameterForm }) {
  const { immutable, description, type } = parameter;
  const value = form.valueOf(parameter);
  const target = form.defaultOf(parameter);
  // Posting the mask means "keep the stored secret", so a masked default cannot be restored.
  const restorable =
    !immutable &&
    parameter.default != null &&
    target !== SECRET_MASK &&
    !valuesEqual(value, target);

  const restoreLink = restorable && (
    <Tooltip
      describeChild
      title={`Set to: ${typeof target === 'string' ? target : JSON.stringify(target)}`}
    >
      <Link
        component="button"
        variant="caption"
        underline="hover"
        onClick={() => form.set(parameter, target)}
        sx={{ color: colors.teal }}
      >
        restore default
      </Link>
    </Tooltip>
  );
  return (
    <SettingRow
      label={labelOf(parameter) + (isNumericType(type) && !immutable ? ' *' : '')}
      marks={immutable ? <SetDuringSetup /> : restoreLink}
      description={description}
      unsaved={form.isChanged(parameter)}
    >
      <ParameterField
        parameter={parameter}
        value={value}
        error={form.errorOf(parameter)}
        disabled={immutable}
        onChange={(changed) => form.set(parameter, changed)}
      />
    </SettingRow>
  );
}
