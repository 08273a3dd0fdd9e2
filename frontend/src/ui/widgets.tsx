import {
  Alert,
  Box,
  type BoxProps,
  Button,
  type ButtonProps,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  type IconButtonProps,
  LinearProgress,
  Snackbar,
  Stack,
  ToggleButton,
  ToggleButtonGroup,
  Tooltip,
  Typography,
} from '@mui/material';
import { type ReactNode, useId, useState } from 'react';
import { pulse } from './theme';

/** Children side by side, centred vertically. */
export function Row({ gap = 1, sx, ...props }: BoxProps & { gap?: number }) {
  return (
    <Box
      {...props}
      sx={[
        { display: 'flex', alignItems: 'center', gap },
        ...[sx].flat().map((style) => style ?? false),
      ]}
    />
  );
}

export const Spacer = () => <Box sx={{ flex: 1 }} />;

export function Spinner({ size = 16 }: { size?: number }) {
  return <CircularProgress size={size} color="inherit" aria-label="Busy" sx={{ flexShrink: 0 }} />;
}

export function Busy({ children }: { children: ReactNode }) {
  return (
    <Row role="status" gap={1.5} sx={{ color: 'primary.main' }}>
      <Spinner />
      <Typography variant="body2" color="textSecondary">
        {children}
      </Typography>
    </Row>
  );
}

/** Fills its parent and centres what it holds. */
export function Centered({ children }: { children: ReactNode }) {
  return (
    <Stack
      spacing={2}
      sx={{
        flex: 1,
        height: '100%',
        p: 3,
        alignItems: 'center',
        justifyContent: 'center',
        textAlign: 'center',
        color: 'text.secondary',
      }}
    >
      {children}
    </Stack>
  );
}

export function Caption({ children }: { children: ReactNode }) {
  return (
    <Typography variant="caption" component="div" color="textSecondary">
      {children}
    </Typography>
  );
}

export function Dot({
  color,
  size = 8,
  pulseSeconds,
}: {
  color: string;
  size?: number;
  pulseSeconds?: number | false;
}) {
  const animation = pulseSeconds ? `${pulse} ${pulseSeconds}s ease-in-out infinite` : undefined;
  return (
    <Box
      sx={{
        width: size,
        height: size,
        borderRadius: '50%',
        bgcolor: color,
        flexShrink: 0,
        animation,
      }}
    />
  );
}

/** Indeterminate without a `value`. */
export function ProgressBar({
  label,
  value,
  height = 8,
}: {
  label: string;
  value?: number;
  height?: number;
}) {
  return (
    <LinearProgress
      aria-label={label}
      variant={value === undefined ? 'indeterminate' : 'determinate'}
      value={value}
      sx={{ height, borderRadius: height }}
    />
  );
}

/** A button that shows a spinner and takes no clicks while `busy`. */
export function BusyButton({
  busy,
  disabled,
  startIcon,
  ...props
}: ButtonProps & { busy: boolean }) {
  return (
    <Button
      {...props}
      disabled={busy || disabled}
      startIcon={
        busy ? (
          <span aria-hidden style={{ display: 'flex' }}>
            <Spinner />
          </span>
        ) : (
          startIcon
        )
      }
    />
  );
}

/** An icon button named by its tooltip. The wrapper keeps the tooltip alive while it is disabled. */
export function IconAction({ title, ...props }: IconButtonProps & { title: string }) {
  return (
    <Tooltip title={title} describeChild>
      <span>
        <IconButton size="small" aria-label={title} {...props} />
      </span>
    </Tooltip>
  );
}

export function RangeSelector<T extends string>({
  ranges,
  value,
  onChange,
}: {
  ranges: readonly T[];
  value: T;
  onChange(range: NoInfer<T>): void;
}) {
  return (
    <ToggleButtonGroup
      exclusive
      size="small"
      color="primary"
      aria-label="Time range"
      value={value}
      onChange={(_, range: T | null) => range && onChange(range)}
    >
      {ranges.map((range) => (
        <ToggleButton key={range} value={range} sx={{ px: 1.5, py: 0.25, textTransform: 'none' }}>
          {range}
        </ToggleButton>
      ))}
    </ToggleButtonGroup>
  );
}

interface ConfirmDialogProps {
  title: string;
  children: ReactNode;
  cancel?: string;
  confirm: string;
  confirmColor?: string;
  onCancel(): void;
  onConfirm(): void;
}

/** Open for as long as it is rendered. */
export function ConfirmDialog({
  title,
  children,
  cancel = 'Cancel',
  confirm,
  confirmColor,
  onCancel,
  onConfirm,
}: ConfirmDialogProps) {
  const titleId = useId();
  return (
    <Dialog open fullWidth maxWidth="sm" onClose={onCancel} aria-labelledby={titleId}>
      <DialogTitle id={titleId}>{title}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ color: 'text.secondary' }}>
          {children}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2.5 }}>
        <Button onClick={onCancel}>{cancel}</Button>
        <Button variant="contained" onClick={onConfirm} sx={{ bgcolor: confirmColor }}>
          {confirm}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

type Severity = 'success' | 'warning' | 'error';
export type Notify = (severity: Severity, text: string) => void;

/** A short-lived message at the bottom of the window: the element to render, and its trigger. */
export function useNotice(): [ReactNode, Notify] {
  const [notice, setNotice] = useState<{ severity: Severity; text: string; shownAt: number }>();
  const close = () => setNotice(undefined);
  const element = notice && (
    <Snackbar
      open
      key={notice.shownAt}
      autoHideDuration={4000}
      anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }}
      onClose={(_, reason) => reason !== 'clickaway' && close()}
    >
      <Alert variant="filled" severity={notice.severity} onClose={close}>
        {notice.text}
      </Alert>
    </Snackbar>
  );
  return [element, (severity, text) => setNotice({ severity, text, shownAt: Date.now() })];
}
