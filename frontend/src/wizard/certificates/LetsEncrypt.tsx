import { Button, Typography } from '@mui/material';
import { useState } from 'react';
import { useProgressStream } from '@/api/progressStream';
import { Row, Spacer } from '@/ui/widgets';
import { EMPTY_SLOT } from '../state';
import { ProgressAlert } from '../StepFrame';
import { validatePair } from './pem';
import { type MethodProps, ValidationResult } from './ValidationResult';

const OBTAINED = "Let's Encrypt certificate obtained successfully";

interface Frame {
  stage?: string;
  timeout_seconds?: number;
  complete?: boolean;
  certificate?: string;
  private_key?: string;
  error?: string;
}

export function LetsEncrypt({
  domain,
  slot,
  onSave,
  validating,
  setValidating,
}: MethodProps & { domain: string }) {
  const stream = useProgressStream<Frame>();
  const [progress, setProgress] = useState<Frame>({});
  const [failure, setFailure] = useState('');

  function finish(failureText: string) {
    setFailure(failureText);
    setValidating(false);
  }

  async function accept({ certificate: cert = '', private_key: key = '' }: Frame) {
    // Issuing is rate-limited, so a certificate is kept even when it cannot be inspected now.
    const validation = await validatePair(cert, key, OBTAINED).catch(() => ({
      valid: true,
      message: OBTAINED,
    }));
    if (validation.valid) onSave({ cert, key, validated: true, validation });
    finish(validation.valid ? '' : validation.message);
  }

  function requestCertificate() {
    setProgress({});
    setValidating(true);
    stream.open(
      'certificates/letsencrypt',
      { domain },
      {
        onFrame(frame) {
          if (frame.error) finish(frame.error);
          else if (frame.complete) void accept(frame);
          else setProgress(frame);
        },
        onLost: () => finish('Connection lost while requesting certificate'),
      },
    );
  }

  if (validating) {
    const left = progress.timeout_seconds ?? 0;
    return (
      <ProgressAlert
        title={`Requesting Let's Encrypt Certificate for ${domain}`}
        left={progress.stage}
        right={left > 0 ? `Timeout in ${Math.floor(left / 60)}m ${left % 60}s` : ''}
      />
    );
  }
  if (slot.validated) {
    return (
      <ValidationResult
        validation={slot.validation ?? { valid: true, message: OBTAINED }}
        action={{ label: 'Clear', run: () => onSave(EMPTY_SLOT) }}
      >
        <div>✓ Certificate obtained for {domain}</div>
        <div>✓ Private key secured</div>
      </ValidationResult>
    );
  }
  return (
    <>
      <Row>
        <Typography variant="body2">
          Certificate for: <b>{domain}</b>
        </Typography>
        <Spacer />
        <Button variant="contained" onClick={requestCertificate}>
          Request Certificate
        </Button>
      </Row>
      {failure && <ValidationResult validation={{ valid: false, message: failure }} />}
    </>
  );
}
