import { useState } from 'react';
import { OptionCards } from '@/ui/choices';
import { BusyButton } from '@/ui/widgets';
import type { CertificateSlot } from '../state';
import { StepFrame } from '../StepFrame';
import type { StepProps } from '../steps';
import { useWizard } from '../WizardContext';
import { LetsEncrypt } from './LetsEncrypt';
import { Upload } from './Upload';

type Method = 'letsencrypt' | 'upload';

export function CertificatesStep({ onNext, onBack }: StepProps) {
  const wizard = useWizard();
  const { baseDomain } = wizard;
  const [chosen, setChosen] = useState(wizard.certificateMethod);
  const [validating, setValidating] = useState(false);
  const [saving, setSaving] = useState(false);

  const domain = wizard.tenant || wizard.certificateDomain;
  const airgapped = wizard.outboundConnectivity.mode === 'airgapped';
  const issuable = !airgapped && domain.endsWith(`.${baseDomain}`);
  const method = chosen === 'upload' || (chosen === 'letsencrypt' && issuable) ? chosen : '';

  const setCertificates = (certificateMethod: Method, slot: CertificateSlot) =>
    wizard.trySave({ certificateMethod, certificateDomain: domain, [certificateMethod]: slot });
  const propsFor = (slotName: Method) => ({
    slot: wizard[slotName],
    onSave: (slot: CertificateSlot) => void setCertificates(slotName, slot),
    validating,
    setValidating,
  });

  async function proceed() {
    if (!method) return;
    setSaving(true);
    await setCertificates(method, wizard[method]);
    onNext();
  }

  let letsEncryptCaption = (
    <>Issue a publicly trusted TLS certificate through Let's Encrypt (requires public DNS)</>
  );
  if (airgapped)
    letsEncryptCaption = (
      <>
        Unavailable — airgapped deployments have no route to Let's Encrypt; upload an existing
        certificate instead
      </>
    );
  else if (!issuable)
    letsEncryptCaption = (
      <>
        Unavailable — the certificate domain <b>{domain || '(none)'}</b> does not match the current
        environment (<b>.{baseDomain}</b>)
      </>
    );

  return (
    <StepFrame
      title="TLS Certificates"
      intro="Configure TLS certificates for secure HTTPS connections. Choose a method below."
      onBack={onBack}
      backDisabled={validating}
      next={
        <BusyButton
          size="large"
          variant="contained"
          busy={saving}
          disabled={!method || !wizard[method].validated || validating}
          onClick={proceed}
        >
          Continue
        </BusyButton>
      }
    >
      <OptionCards<string>
        label="Certificate method"
        value={method}
        onChange={setChosen}
        options={[
          {
            value: 'letsencrypt',
            title: "Let's Encrypt (Automatic)",
            caption: letsEncryptCaption,
            unavailable: !issuable,
            disabled: !issuable || validating,
            details: <LetsEncrypt domain={domain} {...propsFor('letsencrypt')} />,
          },
          {
            value: 'upload',
            title: 'Upload Existing Certificate',
            caption: 'Use an existing certificate and private key (PEM format)',
            disabled: validating,
            details: <Upload {...propsFor('upload')} />,
          },
          {
            value: 'auto',
            title: 'Auto-generate (Self-Signed)',
            caption: 'Coming soon — automatic self-signed certificates (not trusted by browsers)',
            unavailable: true,
            disabled: true,
          },
        ]}
      />
    </StepFrame>
  );
}
