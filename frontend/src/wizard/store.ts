import type { ResourceResult } from '@/api/client';
import { get, logFailure, post, replyText, request, HttpError, ignoreRefusal } from '@/api/http';
import type { TenantCheck } from '@/api/records';
import {
  fromProgress,
  INITIAL_STATE,
  type OutboundConnectivity,
  toProgress,
  type WizardProgress,
  type WizardState,
} from './state';

const SAVE_DELAY_MS = 500;

type Field = keyof WizardState;
const SETTINGS: Field[] = ['config', 'configData'];
const PACKAGE: Field[] = [
  'componentVersion',
  'componentSHA256',
  'componentSchema',
  'installationMode',
  'selectedProfile',
  'availableProfiles',
];
const CERTIFICATES: Field[] = ['certificateMethod', 'certificateDomain', 'letsencrypt', 'upload'];

export type WizardSnapshot = WizardState & { isLoaded: boolean };

/** Holds the wizard's state and keeps the daemon's copy of it up to date. */
export class WizardStore {
  private state: WizardSnapshot = { ...INITIAL_STATE, isLoaded: false };
  private readonly listeners = new Set<() => void>();
  private saveTimer?: number;
  private lastWrite: Promise<unknown> = Promise.resolve();
  /**
   * A save replaces the stored progress. Until that has been read, or the operator has changed an
   * answer, it would only wipe it.
   */
  private maySave = false;

  getState = (): WizardSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  async load(): Promise<void> {
    const [progress, outbound, tenantCheck, operations] = await Promise.all([
      get<WizardProgress>('wizard/state').catch(
        logFailure('[WizardContext] Failed to load state from backend:'),
      ),
      get<Partial<OutboundConnectivity>>('connectivity').catch(() => undefined),
      get<TenantCheck>('remote-access/check-tenant').catch(() => undefined),
      get<{ base_domain?: string }>('operations/connectivity').catch(() => undefined),
    ]);
    const baseDomain = operations?.base_domain || INITIAL_STATE.baseDomain;
    this.maySave = progress !== undefined;
    this.update({
      ...fromProgress(progress ?? {}),
      baseDomain,
      outboundConnectivity: { ...INITIAL_STATE.outboundConnectivity, ...outbound },
      tenantAvailable: tenantCheck?.available === true,
      tenant: tenantCheck?.tenant_domain || baseDomain,
      isLoaded: true,
    });
  }

  /** Applies `changes` at once and saves them after a quiet moment. */
  update = (changes: Partial<WizardSnapshot>): void => {
    this.state = { ...this.state, ...changes };
    this.listeners.forEach((listener) => listener());
    clearTimeout(this.saveTimer);
    if (!this.maySave) return;
    this.saveTimer = window.setTimeout(() => {
      this.save().catch((error: unknown) =>
        logFailure(
          error instanceof HttpError
            ? '[WizardContext] Failed to save state to backend:'
            : '[WizardContext] Error saving to backend:',
        )(error),
      );
    }, SAVE_DELAY_MS);
  };

  /** For answers that can wait for the next save. The others go through `flushSave`. */
  readonly setters = {
    setOutboundConnectivity: this.setter('outboundConnectivity'),
    setTenantAvailable: this.setter('tenantAvailable'),
    setComponent: this.setter('component'),
    setInstallationMode: this.setter('installationMode'),
    setComponentSchema: this.setter('componentSchema'),
    setSelectedProfile: this.setter('selectedProfile'),
    setConfigData: this.setter('configData'),
    setResourceValidation: (key: string, result: ResourceResult) =>
      this.update({ resourceValidations: { ...this.state.resourceValidations, [key]: result } }),
  };

  /** Applies `changes` and resolves once the daemon holds them. */
  flushSave = async (changes: Partial<WizardState> = {}): Promise<void> => {
    this.update(changes);
    clearTimeout(this.saveTimer);
    try {
      await this.save();
    } catch (error) {
      logFailure('[WizardContext] Failed to flush save to backend:')(error);
      throw error instanceof HttpError ? new Error(`Failed to save: ${replyText(error)}`) : error;
    }
  };

  /** `flushSave` for callers that go on regardless: the next change saves everything again. */
  trySave = (changes: Partial<WizardState>): Promise<void> =>
    this.flushSave(changes).catch(() => {});

  clearFromConnectivity = () =>
    this.clear(
      ['component', 'validations', 'config'],
      ['component', 'componentChoice', ...PACKAGE, ...CERTIFICATES, 'config', 'tenantAvailable'],
    );

  clearFromComponent = () =>
    this.clear(
      ['component', 'validations', 'config', 'config_data'],
      [...PACKAGE, 'componentDockerDigest', ...SETTINGS],
    );

  clearFromProfile = () => this.clear(['validations', 'config', 'config_data'], SETTINGS);

  private setter<F extends Field>(field: F) {
    return (value: WizardState[F]) => this.update({ [field]: value });
  }

  /** Forgets what followed from a changed answer. False when the daemon could not be reached. */
  private async clear(stored: string[], local: Field[]): Promise<boolean> {
    try {
      await this.write(() => post('wizard/state/reset', { fields: stored })).catch(ignoreRefusal);
    } catch (error) {
      logFailure('[WizardContext] Failed to reset state:')(error);
      return false;
    }
    this.maySave = true;
    this.update(Object.fromEntries(local.map((field) => [field, INITIAL_STATE[field]])));
    return true;
  }

  private save(): Promise<unknown> {
    return this.write(() => request('POST', 'wizard/state', toProgress(this.state)));
  }

  /** Sends writes one after another, so that a slow one cannot land on top of a later one. */
  private write(send: () => Promise<unknown>): Promise<unknown> {
    this.lastWrite = this.lastWrite.then(send, send);
    return this.lastWrite;
  }
}
