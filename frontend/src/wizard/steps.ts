import { isEmpty } from '@/lib/util';
import { validationKey, type WizardState } from './state';

export type StepKey = 'network' | 'component' | 'configuration' | 'certificates' | 'launch';

export interface StepProps {
  onNext(): void;
  onBack(): void;
}

interface Step {
  key: StepKey;
  label: string;
  applies?(state: WizardState): boolean;
  answered(state: WizardState): boolean;
}

export const STEPS: Step[] = [
  {
    key: 'network',
    label: 'Outbound Connectivity',
    answered: (state) => state.outboundConnectivity.verified,
  },
  {
    key: 'component',
    label: 'Component Selection',
    answered: (state) =>
      !!(
        state.component &&
        state.installationMode &&
        state.resourceValidations[validationKey(state)]
      ),
  },
  {
    key: 'configuration',
    label: 'Component Settings',
    answered: (state) => !isEmpty(state.config),
  },
  {
    key: 'certificates',
    label: 'Certificates',
    applies: (state) =>
      ['ovix', 'qg'].includes(state.component) && state.installationMode !== 'provisioned',
    answered: (state) => state.letsencrypt.validated || state.upload.validated,
  },
  { key: 'launch', label: 'Launch', answered: () => false },
];

export const stepsFor = (state: WizardState) =>
  STEPS.filter((step) => step.applies?.(state) ?? true);

/** The step at which a reloaded wizard goes on. */
export function resumeStep(state: WizardState): StepKey {
  return stepsFor(state).find((step) => !step.answered(state))!.key;
}
