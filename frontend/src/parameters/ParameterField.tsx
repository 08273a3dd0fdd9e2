import {
  Autocomplete,
  Checkbox,
  Chip,
  IconButton,
  InputAdornment,
  MenuItem,
  Stack,
  TextField,
  type TextFieldProps,
} from '@mui/material';
import { useState } from 'react';
import { SECRET_MASK } from '@/lib/util';
import { AddIcon, VisibilityIcon, VisibilityOffIcon } from '@/ui/icons';
import { Row } from '@/ui/widgets';
import {
  isNumericType,
  labelOf,
  type Parameter,
  unitOf,
  validateSetItem,
  type Value,
} from './parameters';

interface FieldProps {
  parameter: Parameter;
  value: Value | undefined;
  onChange(value: Value): void;
  error?: string;
  disabled?: boolean;
}

/** The control that suits the parameter's type, named by the parameter's prompt. */
export function ParameterField(props: FieldProps) {
  const { parameter, value, onChange, disabled } = props;
  if (parameter.type === 'boolean') {
    return (
      <Checkbox
        checked={value === true}
        disabled={disabled}
        onChange={(_, checked) => onChange(checked)}
        slotProps={{ input: { 'aria-label': labelOf(parameter) } }}
        sx={{ ml: -1.25 }}
      />
    );
  }
  if (parameter.type === 'password') return <PasswordField {...props} />;
  if (parameter.type === 'set') return <SetField {...props} />;
  if (isNumericType(parameter.type) && parameter.type !== 'number')
    return <NumberField {...props} />;
  if (parameter.options?.length) return <SuggestingField {...props} />;
  return <Input {...props} />;
}

type InputProps = FieldProps &
  Pick<TextFieldProps, 'type' | 'placeholder' | 'onKeyDown' | 'onFocus' | 'autoComplete'> & {
    end?: React.ReactNode;
    onChange(text: string): void;
  };

function Input({ parameter, value, onChange, error, end, ...props }: InputProps) {
  return (
    <TextField
      {...props}
      value={value ?? ''}
      error={!!error}
      helperText={error}
      onChange={(event) => onChange(event.target.value)}
      slotProps={{
        htmlInput: { 'aria-label': labelOf(parameter) },
        input: { endAdornment: end && <InputAdornment position="end">{end}</InputAdornment> },
      }}
      sx={{ '& input.Mui-disabled': { WebkitTextFillColor: 'rgba(0, 0, 0, 0.7)' } }}
    />
  );
}

function PasswordField(props: FieldProps) {
  const [shown, setShown] = useState(false);
  const toggle = (
    <IconButton
      size="small"
      edge="end"
      aria-label="toggle password visibility"
      aria-pressed={shown}
      disabled={props.disabled}
      onClick={() => setShown(!shown)}
    >
      {shown ? <VisibilityOffIcon fontSize="small" /> : <VisibilityIcon fontSize="small" />}
    </IconButton>
  );
  return (
    <Input
      {...props}
      type={shown ? 'text' : 'password'}
      autoComplete="new-password"
      placeholder={`Enter ${labelOf(props.parameter).toLowerCase()}`}
      end={toggle}
      // Typing must replace the mask: added to it, the asterisks would become part of the password.
      onFocus={({ target }) => props.value === SECRET_MASK && target.select()}
    />
  );
}

function NumberField(props: FieldProps) {
  const { parameter, value, onChange } = props;
  const grouped = parameter.format === 'number';
  const read = (text: Value) => {
    // Locales group digits with commas, dots, apostrophes or one of several blanks.
    const digits = grouped ? String(text).replace(/[,.'’\s]/g, '') : String(text);
    if (digits === '') onChange('');
    else if (!grouped || /^\d+$/.test(digits)) onChange(parseInt(digits, 10));
  };
  const shown =
    grouped && typeof value === 'number'
      ? value.toLocaleString(undefined, { numberingSystem: 'latn' })
      : value;
  return (
    <Input
      {...props}
      type={grouped ? 'text' : 'number'}
      value={shown}
      onChange={read}
      end={unitOf(parameter)}
    />
  );
}

function SuggestingField({ parameter, value, onChange, error, disabled }: FieldProps) {
  const text = String(value ?? '');
  return (
    <Autocomplete
      freeSolo
      disableClearable
      forcePopupIcon
      disabled={disabled}
      options={parameter.options ?? []}
      filterOptions={(options) => options}
      value={text}
      inputValue={text}
      onInputChange={(_, typed) => typed !== text && onChange(typed)}
      renderInput={(input) => (
        <TextField
          {...input}
          size="small"
          error={!!error}
          helperText={error}
          slotProps={{ htmlInput: { ...input.inputProps, 'aria-label': labelOf(parameter) } }}
        />
      )}
    />
  );
}

function SetField(props: FieldProps) {
  const { parameter, value, onChange, disabled } = props;
  const items = Array.isArray(value) ? value : [];
  const Adder = parameter.options?.length ? OptionAdder : TextAdder;
  return (
    <Stack spacing={1}>
      {items.length > 0 && (
        <Row sx={{ flexWrap: 'wrap' }}>
          {items.toSorted().map((item) => (
            <Chip
              key={item}
              label={item}
              size="small"
              onDelete={
                disabled ? undefined : () => onChange(items.filter((other) => other !== item))
              }
            />
          ))}
        </Row>
      )}
      <Adder {...props} items={items} />
    </Stack>
  );
}

type AdderProps = FieldProps & { items: string[] };

function OptionAdder({ parameter, items, onChange, error, disabled }: AdderProps) {
  const remaining = (parameter.options ?? []).filter((option) => !items.includes(option));
  const prompt = remaining.length > 0 ? 'Select to add...' : 'All options selected';
  return (
    <TextField
      select
      value=""
      error={!!error}
      helperText={error}
      disabled={disabled || remaining.length === 0}
      onChange={(event) => onChange([...items, event.target.value])}
      slotProps={{
        select: {
          displayEmpty: true,
          renderValue: () => prompt,
          SelectDisplayProps: { 'aria-label': labelOf(parameter), 'aria-labelledby': undefined },
        },
      }}
    >
      {remaining.map((option) => (
        <MenuItem key={option} value={option}>
          {option}
        </MenuItem>
      ))}
    </TextField>
  );
}

function TextAdder({ items, ...props }: AdderProps) {
  const { parameter, onChange, error, disabled } = props;
  const [entry, setEntry] = useState({ text: '', refusal: undefined as string | undefined });
  const item = entry.text.trim().toLowerCase();
  const add = () => {
    if (!item) return;
    const refusal = validateSetItem(parameter, items, item);
    setEntry({ text: refusal ? entry.text : '', refusal });
    if (!refusal) onChange([...items, item]);
  };
  return (
    <Input
      {...props}
      value={entry.text}
      error={entry.refusal ?? error}
      placeholder={
        parameter.items === 'fqdn'
          ? 'Enter domain (e.g., example.com)'
          : 'Type and press Enter to add'
      }
      onChange={(text: Value) => setEntry({ text: String(text), refusal: undefined })}
      onKeyDown={(event) => event.key === 'Enter' && add()}
      end={
        <IconButton
          size="small"
          edge="end"
          aria-label={`Add to ${labelOf(parameter)}`}
          disabled={disabled || !item}
          onClick={add}
        >
          <AddIcon fontSize="small" />
        </IconButton>
      }
    />
  );
}
