import { Box, Button, Stack, Typography } from '@mui/material';
import { useRef, useState } from 'react';
import { logFailure } from '@/api/http';
import { useLatest } from '@/lib/hooks';
import { sleep } from '@/lib/util';
import { UploadFileIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { Busy, Caption, Row, Spacer, Spinner } from '@/ui/widgets';
import { type CertificateValidation, EMPTY_SLOT } from '../state';
import { looksLikeCertificate, looksLikeKey, validatePair } from './pem';
import { type MethodProps, ValidationResult } from './ValidationResult';

const UPLOADED = 'Certificates uploaded successfully';
const CHECK_DISPLAY_MS = 1000;
const FADE_MS = 250;

const ZONES = {
  cert: {
    label: 'Certificate file (.pem)',
    prompt: 'Drag & drop your certificate file here, or browse',
    accepted: 'Certificate format validated - details will appear after key is uploaded',
    looksRight: looksLikeCertificate,
  },
  key: {
    label: 'Private key file (.pem)',
    prompt: 'Drag & drop the matching private key (unencrypted PEM)',
    accepted: 'Private key format validated',
    looksRight: looksLikeKey,
  },
};
type Kind = keyof typeof ZONES;

interface LoadedFile {
  name: string;
  text: string;
}

export function Upload({ slot, onSave, validating, setValidating }: MethodProps) {
  const restored = (text: string) => (text ? { name: 'Restored from wizard', text } : undefined);
  const [files, setFiles] = useState({ cert: restored(slot.cert), key: restored(slot.key) });
  const latestFiles = useLatest(files);
  const [verdict, setVerdict] = useState<CertificateValidation | undefined>(
    slot.validated ? (slot.validation ?? { valid: true, message: UPLOADED }) : undefined,
  );

  async function checkPair(cert: string, key: string) {
    setValidating(true);
    const unreachable = { valid: false, message: 'Network error while validating certificates' };
    const [validation] = await Promise.all([
      validatePair(cert, key, UPLOADED).catch(() => unreachable),
      sleep(CHECK_DISPLAY_MS),
    ]);
    if (validation.valid) onSave({ cert, key, validated: true, validation });
    setVerdict(validation);
    await sleep(FADE_MS);
    setValidating(false);
  }

  function place(kind: Kind, file: LoadedFile | undefined) {
    const next = { ...latestFiles.current, [kind]: file };
    const { cert, key } = next;
    setFiles(next);
    if (cert && key && looksLikeCertificate(cert.text) && looksLikeKey(key.text))
      void checkPair(cert.text, key.text);
  }

  function reset() {
    setFiles({ cert: undefined, key: undefined });
    setVerdict(undefined);
    onSave(EMPTY_SLOT);
  }

  if (verdict && !validating)
    return <ValidationResult validation={verdict} action={{ label: 'Reset', run: reset }} />;
  return (
    <Stack spacing={1.5} sx={{ opacity: verdict ? 0 : 1, transition: `opacity ${FADE_MS}ms` }}>
      <Typography variant="body2">
        Provide the certificate and matching private key in PEM format.
      </Typography>
      <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: { md: '1fr 1fr' } }}>
        {(['cert', 'key'] as const).map((kind) =>
          files[kind] ? (
            <LoadedZone
              key={kind}
              kind={kind}
              file={files[kind]}
              busy={validating}
              paired={!!verdict?.valid}
              onRemove={() => place(kind, undefined)}
            />
          ) : (
            <DropZone key={kind} kind={kind} onLoad={(file) => place(kind, file)} />
          ),
        )}
      </Box>
      {validating && <Busy>Validating certificates...</Busy>}
    </Stack>
  );
}

function DropZone({ kind, onLoad }: { kind: Kind; onLoad(file: LoadedFile): void }) {
  const { label, prompt } = ZONES[kind];
  const picker = useRef<HTMLInputElement>(null);
  const [hovered, setHovered] = useState(false);
  const read = (file?: File) =>
    file
      ?.text()
      .then((text) => onLoad({ name: file.name, text }), logFailure('Failed to read file:'));
  return (
    <Stack
      role="group"
      aria-label={label}
      spacing={1}
      onDragOver={(event) => {
        event.preventDefault();
        setHovered(true);
      }}
      onDragLeave={() => setHovered(false)}
      onDrop={(event) => {
        event.preventDefault();
        setHovered(false);
        void read(event.dataTransfer.files[0]);
      }}
      sx={{
        p: 2.5,
        alignItems: 'center',
        textAlign: 'center',
        borderRadius: 2,
        border: `2px dashed ${hovered ? colors.accent : '#d5d9de'}`,
        bgcolor: colors.panel,
      }}
    >
      <UploadFileIcon color="primary" />
      <Typography variant="subtitle2">{label}</Typography>
      <Caption>{prompt}</Caption>
      <Button size="small" variant="outlined" onClick={() => picker.current?.click()}>
        Browse files
      </Button>
      <input
        ref={picker}
        hidden
        type="file"
        accept=".pem,.crt,.cer,.cert,.key,.priv"
        onChange={(event) => void read(event.target.files?.[0])}
      />
    </Stack>
  );
}

function LoadedZone({
  kind,
  file,
  busy,
  paired,
  onRemove,
}: {
  kind: Kind;
  file: LoadedFile;
  busy: boolean;
  paired: boolean;
  onRemove(): void;
}) {
  const { label, accepted, looksRight } = ZONES[kind];
  const ok = looksRight(file.text);
  const color = ok ? '#4caf50' : '#d32f2f';
  const approval = paired && kind === 'cert' ? 'Certificate validated successfully' : accepted;
  return (
    <Stack
      role="group"
      aria-label={label}
      spacing={0.5}
      sx={{ p: 2, borderRadius: 2, border: `2px solid ${color}`, bgcolor: `${color}0d` }}
    >
      <Row sx={{ color }}>
        {busy ? <Spinner /> : ok ? '✓' : '✗'}
        <Typography variant="subtitle2" color="textPrimary">
          {label}
        </Typography>
        <Spacer />
        <Button size="small" disabled={busy} onClick={onRemove}>
          Remove
        </Button>
      </Row>
      <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
        {file.name}
      </Typography>
      <Caption>{ok ? approval : 'Invalid format - please upload a valid PEM file'}</Caption>
    </Stack>
  );
}
