import { Alert, AlertTitle, Box, Button } from '@mui/material';
import type { ReactNode } from 'react';
import type { CertificateSlot, CertificateValidation } from '../state';

/** What each way of getting a certificate is given. Only a valid pair, or none, is saved. */
export interface MethodProps {
  slot: CertificateSlot;
  onSave(slot: CertificateSlot): void;
  validating: boolean;
  setValidating(validating: boolean): void;
}

interface Props {
  validation: CertificateValidation;
  action?: { label: string; run(): void };
  /** Stands in for the details where there are none. */
  children?: ReactNode;
}

export function ValidationResult({
  validation: { valid, message, details },
  action,
  children,
}: Props) {
  return (
    <Alert
      severity={valid ? 'success' : 'error'}
      action={
        action && (
          <Button size="small" color="inherit" onClick={action.run}>
            {action.label}
          </Button>
        )
      }
    >
      <AlertTitle sx={{ mb: 0 }}>{message}</AlertTitle>
      {details ? (
        <Box
          component="dl"
          sx={{
            display: 'grid',
            gridTemplateColumns: 'auto 1fr',
            gap: '2px 16px',
            mt: 1,
            mb: 0,
            dt: { fontWeight: 500 },
            dd: { m: 0 },
          }}
        >
          <dt>Subject:</dt>
          <dd>{details.subject}</dd>
          <dt>Issuer:</dt>
          <dd>{details.issuer}</dd>
          <dt>Valid From:</dt>
          <dd>{details.validFrom}</dd>
          <dt>Valid Until:</dt>
          <dd>{details.validUntil}</dd>
          <dt>Days Remaining:</dt>
          <dd style={{ color: details.daysRemaining < 30 ? '#d32f2f' : undefined }}>
            {details.daysRemaining} days
          </dd>
        </Box>
      ) : (
        children
      )}
    </Alert>
  );
}
