import { useState } from 'react';
import { errorText, get, post } from '@/api/http';
import type { RemoteAccessStatus, TenantCheck } from '@/api/records';
import { holdsMaskedPassword } from '@/connectivity/connectivity';
import { useRequest, useTimeout } from '@/lib/hooks';
import { REMOTE_ACCESS_CHANGED } from '@/shell/RemoteAccessIndicator';
import { INITIAL_STATE, type OutboundConnectivity } from '../state';
import { useWizard } from '../WizardContext';
import {
  type Answers,
  effectiveSettings,
  isComplete,
  NO_ANSWERS,
  questionsAnswered,
  restoreAnswers,
  signatureOf,
  testRequest,
  withChange,
} from './answers';

const CHOICE_DELAY_MS = 50;
const TYPING_DELAY_MS = 800;

/** Changing one of these voids everything that the later steps have learnt. */
const ROUTE_QUESTIONS = [
  'services',
  'airgapUpstream',
  'upstream',
  'internet',
  'routerEnv',
  'servicesEnv',
];

interface TestReply {
  success?: boolean;
  message?: string;
  error?: string;
}

/** The answers, restored from the daemon's record and tested as soon as they are complete. */
export function useTestedAnswers() {
  const wizard = useWizard();
  const [{ answers, delayMs }, setEntry] = useState({
    answers: NO_ANSWERS,
    delayMs: CHOICE_DELAY_MS,
  });
  // The settings that the daemon holds as verified: it stores those of every test that succeeds.
  const [passed, setPassed] = useState<{ signature: string; message?: string }>();
  // The signature whose test is due, once the answers have stood still.
  const [due, setDue] = useState<string>();

  const settings = effectiveSettings(answers, wizard.baseDomain);
  const signature = signatureOf(settings);
  const validated = questionsAnswered(answers) && passed?.signature === signature;
  const testable = !validated && isComplete(answers);

  const restore = useRequest(wizard.isLoaded ? 'restore' : null, async () => {
    const stored = await get<Partial<OutboundConnectivity>>('connectivity').catch(() => undefined);
    const record = stored?.verified
      ? { ...INITIAL_STATE.outboundConnectivity, ...stored }
      : wizard.outboundConnectivity;
    if (!record.verified || !record.mode) return;
    const restored = restoreAnswers(record, wizard.baseDomain, wizard.tenant);
    setEntry({ answers: restored, delayMs });
    setPassed({ signature: signatureOf(effectiveSettings(restored, wizard.baseDomain)) });
  });

  useTimeout(testable ? JSON.stringify(answers) : null, delayMs, () => setDue(signature));

  const test = useRequest(testable && due === signature ? signature : null, async (signal) => {
    // An abandoned test may still succeed and be stored, so nothing counts as verified meanwhile.
    setPassed(undefined);
    const reply = await post<TestReply>('connectivity/test', testRequest(settings), {
      signal,
    }).catch((): TestReply => ({}));
    signal.throwIfAborted();
    const message = reply.message || reply.error;
    setPassed(reply.success ? { signature, message } : passed);
    // The password behind the mask went with the record that this test has replaced.
    if (reply.success && settings.proxyUrl === undefined && holdsMaskedPassword(answers.proxyUrl)) {
      setEntry((entry) => ({ ...entry, answers: { ...entry.answers, proxyUrl: '' } }));
    }
    return { message };
  });

  const change = (changed: Partial<Answers>) => {
    const rerouted = Object.keys(changed).some((name) => ROUTE_QUESTIONS.includes(name));
    if (rerouted) void wizard.clearFromConnectivity();
    setDue(undefined);
    setEntry({
      answers: withChange(answers, changed),
      delayMs: rerouted ? CHOICE_DELAY_MS : TYPING_DELAY_MS,
    });
  };

  return {
    ready: wizard.isLoaded && !restore.loading,
    answers,
    change,
    settings,
    validated,
    testing: test.loading,
    failed: test.data !== undefined,
    message: validated ? passed.message : test.data?.message,
  };
}

/** Checks the tenant once per verified `route` (null while there is none), and registers with it. */
export function useTenantAccess(route: string | null, firstGateway: boolean) {
  const { setTenantAvailable } = useWizard();
  const [registering, setRegistering] = useState(false);
  const [justRegistered, setJustRegistered] = useState(false);
  const [error, setError] = useState('');

  const check = useRequest(route, async (signal) => {
    const tenant = firstGateway
      ? undefined
      : await get<TenantCheck>('remote-access/check-tenant', { signal }).catch(() => undefined);
    const available = tenant?.available === true;
    const access = available
      ? await get<RemoteAccessStatus>('remote-access', { signal }).catch(() => undefined)
      : undefined;
    signal.throwIfAborted();
    setTenantAvailable(available);
    return {
      available,
      domain: available ? tenant.tenant_domain : undefined,
      registered: access?.status === 'registered',
    };
  });

  async function register(): Promise<boolean> {
    setRegistering(true);
    setError('');
    const reply = await post<TestReply>('remote-access/enable').catch((cause): TestReply => ({
      error: errorText(cause),
    }));
    setRegistering(false);
    if (!reply.success) {
      setError(reply.error || 'Registration failed');
      return false;
    }
    setJustRegistered(true);
    window.dispatchEvent(new Event(REMOTE_ACCESS_CHANGED));
    return true;
  }

  return {
    checking: check.loading,
    domain: check.data?.domain,
    mustRegister: !!check.data?.available && !check.data.registered && !justRegistered,
    registering,
    register,
    error,
    dismissError: () => setError(''),
  };
}
