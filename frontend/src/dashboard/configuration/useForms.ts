// The page's two forms. Each lays the operator's edits over what the daemon has stored.
import { useEffect, useState } from 'react';
import { get, HttpError, logFailure, post } from '@/api/http';
import type { PendingChange } from '@/api/records';
import {
  coerce,
  isBlank,
  type Parameter,
  validateParameter,
  type Value,
  type Values,
  valuesEqual,
  valuesOf,
} from '@/parameters/parameters';
import {
  type ConnectivityForm,
  formOf,
  hasChanges,
  isComplete,
  saveRequest,
  type StoredConnectivity,
} from './connectivityForm';

interface SaveReply {
  success?: boolean;
  requires_restart?: boolean;
  changed_params?: PendingChange[] | null;
  error?: string;
}

const awaitingRestart = (reply: SaveReply) =>
  (reply.requires_restart && reply.changed_params) || [];

/** The daemon turned the connectivity settings down; the message is meant for the operator. */
export class ConnectivityRefused extends Error {}

export function useParameterForm(parameters: Parameter[]) {
  const [baseline, setBaseline] = useState(() =>
    valuesOf(parameters, (parameter) => coerce(parameter, parameter.value ?? parameter.default)),
  );
  const [edits, setEdits] = useState<Values>({});

  const valueOf = ({ name }: Parameter) => edits[name] ?? baseline[name]!;
  const isChanged = (parameter: Parameter) =>
    !valuesEqual(valueOf(parameter), baseline[parameter.name]);
  const changed = parameters.filter(isChanged);

  // What the operator cannot mend, or never set, must not stand in the way of other edits.
  function errorOf(parameter: Parameter) {
    const value = valueOf(parameter);
    const neverSet = !isChanged(parameter) && (isBlank(value) || value === 0);
    return parameter.immutable || neverSet ? undefined : validateParameter(parameter, value);
  }

  /** A binding expression is resolved by the daemon, so the value it resolved to stands for it. */
  function defaultOf(parameter: Parameter): Value {
    const isBinding =
      typeof parameter.default === 'string' &&
      parameter.default.includes('{') &&
      parameter.default.includes('}');
    return isBinding ? baseline[parameter.name]! : coerce(parameter, parameter.default);
  }

  async function save(): Promise<PendingChange[]> {
    const values = valuesOf(changed, (parameter) => coerce(parameter, valueOf(parameter)));
    const reply = await post<SaveReply>('operations/configuration', { parameters: values });
    setBaseline({ ...baseline, ...values });
    setEdits({});
    return awaitingRestart(reply);
  }

  return {
    valueOf,
    errorOf,
    defaultOf,
    isChanged,
    dirty: changed.length > 0,
    valid: !parameters.some(errorOf),
    set: ({ name }: Parameter, value: Value) => setEdits({ ...edits, [name]: value }),
    reset: () => setEdits({}),
    save,
  };
}

export type ParameterForm = ReturnType<typeof useParameterForm>;

/** Undefined until the stored settings have been read. */
export function useConnectivityForm() {
  const [stored, setStored] = useState<StoredConnectivity>();
  const [edits, setEdits] = useState<Partial<ConnectivityForm>>({});
  const load = () =>
    get<StoredConnectivity>('operations/connectivity').then(
      setStored,
      logFailure('Failed to load connectivity settings:'),
    );
  useEffect(() => void load(), []);
  if (!stored) return undefined;

  const form = { ...formOf(stored), ...edits };
  const dirty = hasChanges(form, stored);

  const save = async (): Promise<PendingChange[]> => {
    const reply = await post<SaveReply>('operations/connectivity', saveRequest(form, stored)).catch(
      (error: unknown): SaveReply => {
        if (error instanceof HttpError && error.errorField !== undefined)
          return { error: error.errorField };
        throw error;
      },
    );
    if (!reply.success)
      throw new ConnectivityRefused(reply.error || 'Connectivity validation failed.');
    await load();
    setEdits({});
    return awaitingRestart(reply);
  };

  return {
    stored,
    form,
    dirty,
    valid: !dirty || isComplete(form),
    change: (changes: Partial<ConnectivityForm>) => setEdits({ ...edits, ...changes }),
    reset: () => setEdits({}),
    save,
  };
}

export type ConnectivityEditor = NonNullable<ReturnType<typeof useConnectivityForm>>;
