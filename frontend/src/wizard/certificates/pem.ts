import { post } from '@/api/http';
import type { CertificateValidation } from '../state';

export function looksLikeCertificate(text: string): boolean {
  return (
    text.trim().startsWith('-----BEGIN CERTIFICATE-----') &&
    text.includes('-----END CERTIFICATE-----')
  );
}

export function looksLikeKey(text: string): boolean {
  return /^-----BEGIN ((?:RSA |EC |ENCRYPTED )?PRIVATE KEY)-----[^]*-----END \1-----/.test(
    text.trim(),
  );
}

interface ValidationReply {
  valid: boolean;
  error?: string;
  subject: string;
  issuer: string;
  valid_from: string;
  valid_until: string;
  days_remaining?: number;
}

/** Has the daemon check that the two belong together. Rejects only when the request fails. */
export async function validatePair(
  cert: string,
  key: string,
  successMessage: string,
): Promise<CertificateValidation> {
  const reply = await post<ValidationReply>('certificates/validate', {
    certificate: cert,
    private_key: key,
  });
  if (!reply.valid)
    return { valid: false, message: reply.error || 'Certificate validation failed' };
  const {
    subject,
    issuer,
    valid_from: validFrom,
    valid_until: validUntil,
    days_remaining: daysRemaining = 0,
  } = reply;
  return {
    valid: true,
    message: successMessage,
    details: { subject, issuer, validFrom, validUntil, daysRemaining },
  };
}
