import { get, HttpError, logFailure, post } from '@/api/http';
import { isEmpty, mapValues } from '@/lib/util';
import {
  coerce,
  effectiveDefault,
  isBlank,
  isNumericType,
  type Parameter,
  validateParameter,
  type Value,
} from '@/parameters/parameters';
import type { ConfigData, WizardProgress, WizardState } from '../state';

/** Asks the daemon which settings the chosen component, mode and profile take. */
export async function evaluate(
  { component, installationMode, selectedProfile: profile }: WizardState,
  signal: AbortSignal,
): Promise<ConfigData> {
  if (!component || !installationMode || !profile) throw new Error('Missing required wizard state');
  const reply = await post<ConfigData>(
    'configuration/evaluate',
    { component, installationMode, profile },
    { signal },
  ).catch((error: unknown) => {
    throw error instanceof HttpError
      ? new Error(`Failed to load configuration: ${error.statusText || error.status}`)
      : error;
  });
  const lists = { standard: reply.standard ?? [], advanced: reply.advanced ?? [] };
  if (installationMode !== 'provisioned') return lists;

  const inherited = isEmpty(reply.inherited)
    ? await planSettings(component, signal)
    : reply.inherited;
  return {
    ...lists,
    inherited: inherited
      ? mapValues<unknown, string>(inherited, (value) => String(value ?? 'N/A'))
      : undefined,
    locked_by_cluster: reply.locked_by_cluster,
    warnings: reply.warnings,
  };
}

async function planSettings(component: string, signal: AbortSignal) {
  const progress = await get<WizardProgress>('wizard/state', { signal }).catch(
    logFailure('Failed to read provisioning data:'),
  );
  return progress?.provisioning?.[progress.component?.package || component]?.configs;
}

/** The parameter as it is asked: a prompt definition overrides the parameter's own wording. */
export function asPrompted(parameter: Parameter): Parameter {
  const definition = parameter.populate_with_prompt;
  const type = definition?.type || parameter.type;
  return {
    ...parameter,
    type,
    prompt: definition?.prompt || parameter.prompt,
    validation: definition?.validation ?? parameter.validation,
    required: isNumericType(type) || (definition?.required ?? parameter.required),
  };
}

/** The value a fresh form starts with: the cluster's where it has a real one, else the default. */
export function prefill(parameter: Parameter, { locked_by_cluster, inherited }: ConfigData): Value {
  const locked = locked_by_cluster?.[parameter.name];
  if (locked !== undefined) return coerce(parameter, locked);
  const text = inherited?.[parameter.name];
  if (text === undefined) return effectiveDefault(parameter);
  const value = coerce(parameter, text);
  return value === 0 || isBlank(value) ? effectiveDefault(parameter) : value;
}

/** An optional setting may be left empty whatever its rules say about a given value. */
export function problemWith(parameter: Parameter, value: Value | undefined): string | undefined {
  return !parameter.required && isBlank(value) ? undefined : validateParameter(parameter, value);
}
