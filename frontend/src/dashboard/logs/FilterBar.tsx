import {
  Box,
  Button,
  ButtonBase,
  Checkbox,
  Divider,
  Menu,
  MenuItem,
  TextField,
} from '@mui/material';
import dayjs from 'dayjs';
import { type ReactNode, useState } from 'react';
import { toggled } from '@/lib/util';
import { ExpandMoreIcon, FilterListIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { Dot, Row, Spacer } from '@/ui/widgets';
import {
  componentColor,
  type Filters,
  levelColor,
  LEVELS,
  type Preset,
  rangeLabel,
  sortComponents,
  TIME_PRESETS,
  type TimeRange,
} from './filters';
import { COLUMNS } from './LogRow';

const bar = {
  borderBottom: 1,
  borderColor: 'divider',
  bgcolor: colors.panel,
  fontSize: 13,
  fontWeight: 500,
};

/** The list's column headers, which are also its filters. `children` stand at the right. */
export function FilterBar({
  filters,
  onChange,
  children,
}: {
  filters: Filters;
  onChange(changes: Partial<Filters>): void;
  children: ReactNode;
}) {
  const [customOpen, setCustomOpen] = useState(false);
  const { timeRange } = filters;

  function applyRange(range: TimeRange) {
    onChange({ timeRange: range });
    setCustomOpen(false);
  }

  const presetItems = (close: () => void) =>
    (Object.keys(TIME_PRESETS) as Preset[]).map((preset) => (
      <MenuItem
        key={preset}
        role="menuitemradio"
        aria-checked={preset === timeRange.preset}
        onClick={() => {
          close();
          if (preset === 'custom') setCustomOpen(true);
          else applyRange({ preset });
        }}
      >
        <Dot color={preset === timeRange.preset ? colors.accent : 'transparent'} size={6} />
        {TIME_PRESETS[preset].label}
      </MenuItem>
    ));

  return (
    <>
      <Row gap={0} sx={{ ...bar, py: 1, pl: '4px', pr: 1.5 }}>
        <HeaderMenu
          width={COLUMNS.timestamp}
          label={timeRange.preset === 'custom' ? 'Custom' : rangeLabel(timeRange)}
          title={rangeLabel(timeRange)}
          active={timeRange.preset !== 'all'}
          chevron
          items={presetItems}
        />
        <ColumnFilter
          width={COLUMNS.component}
          label="Component"
          all={sortComponents(filters.components)}
          selected={filters.selectedComponents}
          colorOf={componentColor}
          onChange={(selectedComponents) => onChange({ selectedComponents })}
        />
        <ColumnFilter
          width={COLUMNS.level}
          label="Level"
          all={LEVELS}
          selected={filters.selectedLevels}
          colorOf={levelColor}
          onChange={(selectedLevels) => onChange({ selectedLevels })}
        />
        <Box sx={{ flex: `0 0 ${COLUMNS.pid}px`, textAlign: 'right' }}>PID</Box>
        <Box sx={{ px: 2, display: { xs: 'none', md: 'block' } }}>Message</Box>
        <Row sx={{ flex: 1, minWidth: 0, pl: 2, justifyContent: 'flex-end' }}>{children}</Row>
      </Row>
      {customOpen && <CustomRangeBar onApply={applyRange} onCancel={() => setCustomOpen(false)} />}
    </>
  );
}

interface HeaderMenuProps {
  width: number;
  label: string;
  title?: string;
  /** The filter leaves something out. */
  active: boolean;
  chevron?: boolean;
  items(close: () => void): ReactNode[];
}

function HeaderMenu({ width, label, title, active, chevron, items }: HeaderMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement>();
  const close = () => setAnchor(undefined);
  return (
    <>
      <ButtonBase
        title={title}
        aria-haspopup="menu"
        onClick={(event) => setAnchor(event.currentTarget)}
        sx={{
          flex: `0 0 ${width}px`,
          justifyContent: 'flex-start',
          gap: 0.5,
          p: 0.75,
          borderRadius: 1,
          font: 'inherit',
          '&:hover': { bgcolor: 'action.hover' },
        }}
      >
        <FilterListIcon sx={{ fontSize: 16, color: active ? colors.accent : 'grey.500' }} />
        {label}
        {chevron && <ExpandMoreIcon sx={{ fontSize: 16 }} />}
      </ButtonBase>
      <Menu
        open={!!anchor}
        anchorEl={anchor}
        onClose={close}
        slotProps={{ list: { dense: true, sx: { minWidth: 180, li: { gap: 1 } } } }}
      >
        {items(close)}
      </Menu>
    </>
  );
}

interface ColumnFilterProps {
  width: number;
  label: string;
  all: string[];
  selected: string[];
  colorOf(item: string): string;
  onChange(selected: string[]): void;
}

function ColumnFilter({ width, label, all, selected, colorOf, onChange }: ColumnFilterProps) {
  const everything = all.every((item) => selected.includes(item));
  const entry = (text: string, checked: boolean | 'mixed', next: string[], color?: string) => (
    <MenuItem
      key={text}
      role="menuitemcheckbox"
      aria-checked={checked}
      onClick={() => onChange(next)}
    >
      <Checkbox
        inert
        size="small"
        checked={checked === true}
        indeterminate={checked === 'mixed'}
        sx={{ p: 0 }}
      />
      {color && <Dot color={color} size={10} />}
      {text}
    </MenuItem>
  );
  const items = () => [
    everything
      ? entry('Clear All', true, [])
      : entry('Select All', selected.length > 0 && 'mixed', all),
    <Divider key="-" />,
    ...all.map((item) =>
      entry(item, selected.includes(item), toggled(selected, item), colorOf(item)),
    ),
  ];
  return <HeaderMenu width={width} label={label} active={!everything} items={items} />;
}

function CustomRangeBar({
  onApply,
  onCancel,
}: {
  onApply(range: TimeRange): void;
  onCancel(): void;
}) {
  const hoursAgo = (hours: number) => dayjs().subtract(hours, 'hour').format('YYYY-MM-DDTHH:mm');
  const [from, setFrom] = useState(() => hoursAgo(1));
  const [to, setTo] = useState(() => hoursAgo(0));
  const input = (label: string, value: string, set: (value: string) => void) => (
    <Row component="label">
      {label}
      <TextField
        type="datetime-local"
        value={value}
        onChange={(event) => set(event.target.value)}
        slotProps={{ input: { sx: { height: 32, fontSize: 13 } } }}
      />
    </Row>
  );
  return (
    <Row gap={1.5} sx={{ ...bar, px: 2, py: 1, flexWrap: 'wrap' }}>
      {input('From:', from, setFrom)}
      {input('To:', to, setTo)}
      <Button
        size="small"
        variant="contained"
        disabled={!dayjs(from).isValid() || !dayjs(to).isValid()}
        onClick={() =>
          onApply({
            preset: 'custom',
            start: dayjs(from).toISOString(),
            end: dayjs(to).toISOString(),
          })
        }
      >
        Apply
      </Button>
      <Button size="small" onClick={onCancel}>
        Cancel
      </Button>
      <Spacer />
    </Row>
  );
}
