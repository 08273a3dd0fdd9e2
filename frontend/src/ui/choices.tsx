import { Box, FormControlLabel, Radio, RadioGroup, Tooltip, Typography } from '@mui/material';
import { type ReactNode, useId } from 'react';
import { colors } from './theme';
import { Caption } from './widgets';

interface ChoiceProps<T> {
  label: string;
  value: T | '';
  onChange(value: T): void;
}

/** Plain radio buttons; `options` maps each value to its text. */
export function RadioChoice<T extends string>({
  label,
  value,
  onChange,
  options,
  row,
}: ChoiceProps<T> & { options: Record<T, string>; row?: boolean }) {
  return (
    <RadioGroup
      row={row}
      aria-label={label}
      value={value}
      onChange={(_, chosen) => onChange(chosen as T)}
    >
      {Object.entries<string>(options).map(([option, text]) => (
        <FormControlLabel
          key={option}
          value={option}
          control={<Radio size="small" />}
          label={text}
          slotProps={{ typography: { variant: 'body2' } }}
        />
      ))}
    </RadioGroup>
  );
}

export interface Option<T> {
  value: T;
  title: string;
  badge?: ReactNode;
  caption?: ReactNode;
  /** Shown inside the card while it is the chosen one. */
  details?: ReactNode;
  /** Can never be chosen here; drawn dashed and without a radio button. */
  unavailable?: boolean;
  /** Cannot be chosen, and is dimmed. */
  disabled?: boolean;
  tooltip?: string;
}

/** A radio group drawn as cards, stacked or, with `cardWidth`, side by side. */
export function OptionCards<T extends string>({
  label,
  value,
  onChange,
  options,
  cardWidth,
}: ChoiceProps<T> & { options: Option<T>[]; cardWidth?: number }) {
  const name = useId();
  return (
    <Box
      role="radiogroup"
      aria-label={label}
      sx={{
        display: 'grid',
        gap: 1.5,
        gridTemplateColumns: cardWidth ? `repeat(auto-fill, ${cardWidth}px)` : 'minmax(0, 1fr)',
      }}
    >
      {options.map((option) => (
        <OptionCard
          key={option.value}
          name={name}
          option={option}
          chosen={option.value === value}
          onChoose={() => onChange(option.value)}
        />
      ))}
    </Box>
  );
}

function OptionCard({
  name,
  option,
  chosen,
  onChoose,
}: {
  name: string;
  option: Option<string>;
  chosen: boolean;
  onChoose(): void;
}) {
  const { title, badge, caption, details, unavailable, disabled, tooltip } = option;
  const inert = unavailable || disabled;
  return (
    <Tooltip title={tooltip} describeChild followCursor>
      <Box
        sx={{
          border: `1px ${unavailable ? 'dashed' : 'solid'} ${chosen ? 'transparent' : '#e0e0e0'}`,
          borderRadius: 2,
          bgcolor: unavailable ? '#f9f9f9' : 'background.paper',
          boxShadow: chosen ? `0 0 0 2px ${colors.accent}` : 'none',
          opacity: !disabled || chosen ? 1 : unavailable ? 0.6 : 0.5,
          transition: 'box-shadow 0.15s, border-color 0.15s',
          '&:hover': inert || chosen ? {} : { borderColor: colors.tealLight },
        }}
      >
        <Box
          component="label"
          sx={{
            display: 'grid',
            gridTemplateColumns: '40px 1fr',
            alignItems: 'center',
            p: 1.5,
            cursor: inert ? 'default' : 'pointer',
          }}
        >
          <span>
            {!unavailable && (
              <Radio
                size="small"
                name={name}
                checked={chosen}
                disabled={disabled && !chosen}
                onChange={onChoose}
                slotProps={{ input: { 'aria-label': title } }}
              />
            )}
          </span>
          <div>
            <Typography component="div" sx={{ fontWeight: 500 }}>
              {title} {badge}
            </Typography>
            <Caption>{caption}</Caption>
          </div>
        </Box>
        {chosen && details && (
          <Box
            sx={{ display: 'grid', gap: 2, p: 2, pt: 0.5, pl: 6.5, '&:empty': { display: 'none' } }}
          >
            {details}
          </Box>
        )}
      </Box>
    </Tooltip>
  );
}
