import { useState } from 'react';
import { api } from '@/api/client';
import { get, logFailure, replyText, request } from '@/api/http';
import { useRequest } from '@/lib/hooks';
import { useDaemonContext } from '@/shell/DaemonContext';
import { type ProvisioningData, validationKey, type WizardProgress } from '../state';
import { useWizard } from '../WizardContext';
import { planProfiles, requirementsOf } from './selection';
import { usePackage } from './usePackage';

const UNREACHABLE = 'Cannot reach the launcher service. Please try again.';

export type Selection = ReturnType<typeof useSelection>;

/** The chain from a chosen component over its plan, package, schema and profile to its resources. */
export function useSelection() {
  const wizard = useWizard();
  const { component } = wizard;
  const [error, setError] = useState('');
  // Counts choices, so that choosing the same component anew also starts the chain anew.
  const [round, setRound] = useState(0);
  // True while the answers that followed from the previous choice are being cleared.
  const [switching, setSwitching] = useState(false);
  const choice = component && !switching ? `${component}/${round}` : null;

  const offer = useRequest('availability', () =>
    api.getComponentAvailability().catch(logFailure('Failed to fetch component availability:')),
  );
  const availability = offer.data?.components?.[component];
  const provisioning = useProvisioning(choice);
  const needsToken = !!availability?.requires_token && !provisioning.data;

  const pinnedVersion = (component === 'ovix' && provisioning.data?.version) || undefined;
  const pkg = usePackage(
    offer.loading || provisioning.loading || needsToken ? null : choice,
    pinnedVersion,
    setError,
  );
  const schema = useSchema(pkg.state.phase === 'ready' ? choice : null, setError);

  const plan =
    schema.data &&
    planProfiles(schema.data, wizard.installationMode, availability, wizard.selectedProfile);
  const resources = useResourceCheck(plan?.selected ?? '');

  async function choose(key: string) {
    setSwitching(true);
    const cleared = await wizard.clearFromComponent();
    if (cleared) {
      wizard.setComponent(key);
      wizard.setInstallationMode(offer.data?.components?.[key]?.mode ?? '');
    }
    setError(cleared ? '' : UNREACHABLE);
    setRound((count) => count + 1);
    setSwitching(false);
  }

  async function chooseProfile(selectedProfile: string) {
    if (await wizard.clearFromProfile()) wizard.setSelectedProfile(selectedProfile);
    else setError(UNREACHABLE);
  }

  /** The package goes too: the next plan may pin another version. */
  async function resetProvisioning() {
    await request('POST', 'cluster/reset-provisioning', { component }).then(
      () => choose(component),
      logFailure('Failed to reset provisioning:'),
    );
  }

  /** Saves the whole choice. False when the daemon does not hold it. */
  async function commit(): Promise<boolean> {
    const installationMode = wizard.installationMode || availability?.mode || '';
    const componentChoice =
      component === 'ovix' && installationMode ? `ovix-${installationMode}` : component;
    try {
      await wizard.flushSave({
        componentChoice,
        installationMode,
        selectedProfile: plan?.selected,
        availableProfiles: plan?.profiles,
      });
      return true;
    } catch (cause) {
      setError((cause as Error).message);
      return false;
    }
  }

  const complete = !!plan?.selected && !resources.checking;
  return {
    offer,
    error,
    setError,
    needsToken,
    provisioning,
    pkg,
    schema,
    plan,
    resources,
    complete,
    choose,
    chooseProfile,
    resetProvisioning,
    commit,
  };
}

/** The plan that the daemon holds for the chosen component, or the one fetched since. */
function useProvisioning(choice: string | null) {
  const { component, setInstallationMode } = useWizard();
  const [fetched, setFetched] = useState<{ choice: string | null; data: ProvisioningData }>();
  const stored = useRequest(choice, async (signal) => {
    const progress = await get<WizardProgress>('wizard/state', { signal });
    const data = progress.provisioning?.[component];
    const mode = progress.component?.package === component && progress.component.installation_mode;
    if (data && mode) setInstallationMode(mode);
    return data;
  });
  return {
    loading: stored.loading,
    data: fetched?.choice === choice ? fetched.data : stored.data,
    accept: (data: ProvisioningData) => setFetched({ choice, data }),
  };
}

function useSchema(readyChoice: string | null, onError: (text: string) => void) {
  const { component, componentSchema, setComponentSchema } = useWizard();
  const { architecture } = useDaemonContext();
  const { loading } = useRequest(componentSchema ? null : readyChoice, async (signal) => {
    try {
      setComponentSchema(await api.getComponentSchema(component, architecture, signal));
    } catch (error) {
      if (!signal.aborted)
        onError(
          replyText(error) || 'Failed to load installation options for the selected component',
        );
    }
  });
  return { loading, data: (readyChoice && componentSchema) || undefined };
}

/** Checks the machine against `profile`, once: results stay in the wizard's state. */
function useResourceCheck(profile: string) {
  const wizard = useWizard();
  const { architecture } = useDaemonContext();
  const key = validationKey({ ...wizard, selectedProfile: profile });
  const result = (profile && wizard.resourceValidations[key]) || undefined;

  async function check(signal: AbortSignal) {
    // A schema rebuilt from the stored progress has lost its base requirements.
    const schema = wizard.componentSchema?.ResourceRequirements
      ? wizard.componentSchema
      : await api.getComponentSchema(wizard.component, architecture, signal);
    return api.checkSystemResources(requirementsOf(schema, profile));
  }

  const { loading } = useRequest(profile && !result ? key : null, async (signal) => {
    const checked = await check(signal).catch(logFailure('Failed to check system resources:'));
    if (checked && !signal.aborted) wizard.setResourceValidation(key, checked);
  });
  return { checking: loading, result };
}
