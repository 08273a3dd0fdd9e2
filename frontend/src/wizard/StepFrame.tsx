import { Alert, AlertTitle, Box, Button, Divider, Stack, Typography } from '@mui/material';
import { type ReactNode, useEffect, useRef } from 'react';
import { ProgressBar, Row, Spacer } from '@/ui/widgets';

interface StepFrameProps {
  title: string;
  subtitle?: string;
  intro: string;
  /** Without it there is no "Back" button. */
  onBack?(): void;
  backDisabled?: boolean;
  /** The button that leads on. */
  next?: ReactNode;
  children: ReactNode;
}

export function StepFrame({
  title,
  subtitle,
  intro,
  onBack,
  backDisabled,
  next,
  children,
}: StepFrameProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  // The button that led here is gone; put the keyboard and the view at the top of the new step.
  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
    heading.current?.closest('main')?.scrollTo(0, 0);
  }, []);
  return (
    <Stack spacing={3} sx={{ p: 4 }}>
      <div>
        <Typography ref={heading} tabIndex={-1} variant="h4" gutterBottom sx={{ outline: 0 }}>
          {title}
        </Typography>
        {subtitle && (
          <Typography color="primary" gutterBottom sx={{ fontWeight: 500 }}>
            {subtitle}
          </Typography>
        )}
        <Typography color="textSecondary">{intro}</Typography>
      </div>
      <Divider />
      {children}
      <Row>
        {onBack && (
          <Button
            size="large"
            variant={backDisabled ? 'contained' : 'outlined'}
            disabled={backDisabled}
            onClick={onBack}
          >
            Back
          </Button>
        )}
        <Spacer />
        {next}
      </Row>
    </Stack>
  );
}

/** A running operation: what it is, where it stands, and a bar. */
export function ProgressAlert({
  title,
  left,
  right,
  percent,
  children,
}: {
  title: string;
  left?: string;
  right?: string;
  percent?: number;
  children?: ReactNode;
}) {
  return (
    <Alert
      severity="success"
      icon={false}
      role="status"
      slotProps={{ message: { sx: { flex: 1 } } }}
    >
      {children}
      <AlertTitle>{title}</AlertTitle>
      <Box sx={{ display: 'flex', justifyContent: 'space-between', gap: 2, mb: 1 }}>
        <span>{left}</span>
        <span>{right}</span>
      </Box>
      <ProgressBar label={title} value={percent} />
    </Alert>
  );
}
