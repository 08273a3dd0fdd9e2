import {
  Box,
  Button,
  Card,
  Chip,
  FormControlLabel,
  Stack,
  Switch,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  Typography,
} from '@mui/material';
import { AdapterDayjs } from '@mui/x-date-pickers/AdapterDayjs';
import { DesktopTimePicker } from '@mui/x-date-pickers/DesktopTimePicker';
import { LocalizationProvider } from '@mui/x-date-pickers/LocalizationProvider';
import { renderTimeViewClock } from '@mui/x-date-pickers/timeViewRenderers';
import dayjs, { type Dayjs } from 'dayjs';
import { useMemo, useState } from 'react';
import type { MaintenanceWindow } from '@/api/records';
import { toggled } from '@/lib/util';
import { AddIcon, DeleteOutlineIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { BusyButton, Caption, Dot, IconAction, Row, Spacer } from '@/ui/widgets';
import {
  DAY_LABELS,
  EMPTY_WINDOW,
  formatLocalWindow,
  parseClock,
  type ScheduleSettings,
} from './schedule';

interface Props {
  saved: ScheduleSettings;
  inWindow: boolean;
  onSave(settings: ScheduleSettings): Promise<void>;
}

export function ScheduleEditor({ saved, inWindow, onSave }: Props) {
  // Edits lie over the saved settings, so a refresh of those never discards them.
  const [draft, setDraft] = useState<ScheduleSettings>();
  const [saving, setSaving] = useState(false);
  if (draft && JSON.stringify(draft) === JSON.stringify(saved)) setDraft(undefined);

  const settings = draft ?? saved;
  const { enabled, schedule } = settings;
  const timesFilled = schedule.every(
    ({ start, end }) => parseClock(start) !== undefined && parseClock(end) !== undefined,
  );
  const savable = !!draft && (!enabled || (schedule.length > 0 && timesFilled));

  async function save() {
    setSaving(true);
    await onSave(settings);
    setSaving(false);
  }

  return (
    <Card
      component="section"
      aria-label="Maintenance Windows"
      sx={{ display: 'grid', gap: 2, p: 3 }}
    >
      <Row>
        <FormControlLabel
          label="Enable Maintenance Windows"
          control={
            <Switch
              checked={enabled}
              onChange={(_, checked) => setDraft({ ...settings, enabled: checked })}
            />
          }
          slotProps={{ typography: { variant: 'h6', component: 'span' } }}
        />
        <Spacer />
        {draft && (
          <Button disabled={saving} onClick={() => setDraft(undefined)}>
            Cancel
          </Button>
        )}
        <BusyButton variant="contained" busy={saving} disabled={!savable} onClick={save}>
          Save
        </BusyButton>
      </Row>
      {enabled ? (
        <WindowTable
          schedule={schedule}
          inWindow={inWindow}
          onChange={(changed) => setDraft({ ...settings, schedule: changed })}
        />
      ) : (
        <Typography variant="body2" color="textSecondary">
          Maintenance windows are disabled. Component upgrades will be deferred and applied only
          when you trigger them manually.
        </Typography>
      )}
    </Card>
  );
}

function WindowTable({
  schedule,
  inWindow,
  onChange,
}: {
  schedule: MaintenanceWindow[];
  inWindow: boolean;
  onChange(schedule: MaintenanceWindow[]): void;
}) {
  return (
    <LocalizationProvider dateAdapter={AdapterDayjs}>
      <Table
        sx={{
          '& :is(td, th)': { px: 1, py: 1.25, verticalAlign: 'top', borderColor: 'divider' },
          th: { color: 'text.secondary' },
        }}
      >
        <TableHead>
          <TableRow>
            <TableCell>Days</TableCell>
            <TableCell width={136}>Start (UTC)</TableCell>
            <TableCell width={136}>End (UTC)</TableCell>
            <TableCell width={48} aria-label="Remove" />
          </TableRow>
        </TableHead>
        <TableBody>
          {schedule.map((window, index) => (
            <WindowRow
              key={index}
              window={window}
              onChange={(changes) => onChange(schedule.with(index, { ...window, ...changes }))}
              onRemove={() => onChange(schedule.toSpliced(index, 1))}
            />
          ))}
        </TableBody>
      </Table>
      <Row sx={{ fontSize: 14, color: 'text.secondary' }}>
        <Button startIcon={<AddIcon />} onClick={() => onChange([...schedule, EMPTY_WINDOW])}>
          Add Window
        </Button>
        <Spacer />
        {schedule.length === 0 ? (
          <Box sx={{ color: '#c77700' }}>Add at least one maintenance window to enable.</Box>
        ) : (
          <>
            <Dot color={inWindow ? '#2db5a0' : '#ccc'} />
            {inWindow ? 'Inside maintenance window' : 'Outside maintenance window'}
          </>
        )}
      </Row>
    </LocalizationProvider>
  );
}

function WindowRow({
  window,
  onChange,
  onRemove,
}: {
  window: MaintenanceWindow;
  onChange(changes: Partial<MaintenanceWindow>): void;
  onRemove(): void;
}) {
  const days = window.days ?? [];
  const local = formatLocalWindow(window);
  return (
    <TableRow>
      <TableCell>
        <Stack spacing={0.5}>
          <Row gap={0.5} sx={{ flexWrap: 'wrap', minHeight: 40 }}>
            {DAY_LABELS.map((label, day) => (
              <Chip
                key={label}
                size="small"
                label={label}
                aria-pressed={days.includes(day)}
                onClick={() => onChange({ days: toggled(days, day).sort() })}
                sx={{
                  width: 46,
                  height: 28,
                  ...(days.includes(day)
                    ? {
                        fontWeight: 600,
                        color: colors.accent,
                        bgcolor: '#e6f7f4',
                        boxShadow: 'inset 0 0 0 1px',
                      }
                    : { color: 'grey.600', bgcolor: 'grey.100' }),
                }}
              />
            ))}
          </Row>
          {local && <Caption>Local: {local}</Caption>}
        </Stack>
      </TableCell>
      <TableCell>
        <ClockField
          label="Start (UTC)"
          value={window.start}
          onChange={(start) => onChange({ start })}
        />
      </TableCell>
      <TableCell>
        <ClockField label="End (UTC)" value={window.end} onChange={(end) => onChange({ end })} />
      </TableCell>
      <TableCell>
        <IconAction title="Remove window" size="medium" onClick={onRemove}>
          <DeleteOutlineIcon />
        </IconAction>
      </TableCell>
    </TableRow>
  );
}

// A day on which no zone changes its clocks, so that every time of day exists on it.
const PLAIN_DAY = dayjs('2001-01-10');

function ClockField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
}) {
  const time = useMemo(() => {
    const minutes = parseClock(value);
    return minutes === undefined ? null : PLAIN_DAY.add(minutes, 'minute');
  }, [value]);
  return (
    <DesktopTimePicker
      ampm={false}
      value={time}
      referenceDate={PLAIN_DAY}
      onChange={(picked: Dayjs | null) => onChange(picked?.isValid() ? picked.format('HH:mm') : '')}
      viewRenderers={{ hours: renderTimeViewClock, minutes: renderTimeViewClock }}
      slotProps={{
        textField: {
          size: 'small',
          error: !time,
          InputProps: { 'aria-label': label },
          sx: { width: 120 },
        },
      }}
    />
  );
}
