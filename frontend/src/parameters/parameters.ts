// Component parameters: the rules shared by the wizard's settings step and the dashboard.
import { SECRET_MASK } from '@/lib/util';

export type Value = string | number | boolean | string[];
export type Values = Record<string, Value>;

export interface Validation {
  pattern?: string;
  min?: number;
  max?: number;
  min_length?: number;
  max_length?: number;
  message?: string;
}

export interface Parameter {
  name: string;
  type: string;
  prompt?: string;
  description?: string;
  area?: string;
  items?: string;
  format?: string;
  required?: boolean;
  immutable?: boolean;
  default?: unknown;
  value?: unknown;
  options?: string[] | null;
  validation?: Validation | null;
  populate_with_prompt?: Partial<Pick<Parameter, 'prompt' | 'type' | 'required' | 'validation'>>;
}

export const AREAS = [
  'Security',
  'Network',
  'Proxy',
  'NATS',
  'Connectivity',
  'Certificates',
  'Certificate',
  'Performance',
  'Routing',
  'NativeSSH',
  'MeshPool',
  'Protocol',
  'Persistence',
  'Observability',
  'Debug',
  'Miscellaneous',
];

// "milliseconds" contains "seconds", so it must be looked for first.
const UNITS = [
  { type: 'millisecond', unit: 'ms' },
  { type: 'second', unit: 'seconds' },
  { type: 'minute', unit: 'minutes' },
  { type: 'hour', unit: 'hours' },
  { type: 'day', unit: 'days' },
];

export const labelOf = (parameter: Parameter) => parameter.prompt || parameter.name;
export const areaOf = (parameter: Parameter) => parameter.area || 'Miscellaneous';

export function isNumericType(type: string): boolean {
  return type === 'integer' || type === 'number' || UNITS.some((row) => row.type === type);
}

export function unitOf({ type, prompt = '' }: Parameter): string | undefined {
  return UNITS.find((row) => row.type === type || prompt.includes(`${row.type}s`))?.unit;
}

/** A value in the form its type calls for; the daemon may send any of them as text, or none. */
export function coerce({ type }: Parameter, raw: unknown): Value {
  const text = String(raw ?? '');
  if (type === 'boolean') return text === 'true';
  if (isNumericType(type)) return (type === 'number' ? parseFloat(text) : parseInt(text, 10)) || 0;
  if (type !== 'set') return text;
  if (Array.isArray(raw)) return raw.map(String);
  return text
    .split(',')
    .map((item) => item.trim())
    .filter(Boolean);
}

export const effectiveDefault = (parameter: Parameter) => coerce(parameter, parameter.default);

export function valuesOf(
  parameters: Parameter[],
  valueOf: (parameter: Parameter) => Value,
): Values {
  return Object.fromEntries(parameters.map((parameter) => [parameter.name, valueOf(parameter)]));
}

/** Sets compare without order, an absent value equals any empty one, the rest compare as text. */
export function valuesEqual(a: Value | undefined, b: Value | undefined): boolean {
  const text = (value: Value) =>
    Array.isArray(value) ? value.toSorted().join('\n') : String(value);
  if (a !== undefined && b !== undefined) return text(a) === text(b);
  const present = a ?? b;
  return !present || text(present) === '';
}

export function isBlank(value: Value | undefined): boolean {
  return Array.isArray(value) ? value.length === 0 : String(value ?? '').trim() === '';
}

/** Patterns are written for the daemon's engine; one that the browser cannot follow passes. */
function matches(pattern: string, text: string): boolean {
  const readDifferentlyHere = /\[:\w+:\]|\\[pPAzQ]/;
  try {
    return readDifferentlyHere.test(pattern) || new RegExp(pattern).test(text);
  } catch {
    return true;
  }
}

/** What is wrong with `value`, if anything. */
export function validateParameter(
  parameter: Parameter,
  value: Value | undefined,
): string | undefined {
  const { type, required } = parameter;
  if (type === 'boolean' || value === SECRET_MASK) return undefined;
  if (type === 'set')
    return required && isBlank(value) ? 'At least one item is required' : undefined;
  if ((required || isNumericType(type)) && isBlank(value)) return 'This field is required';

  const { pattern, min, max, min_length, max_length, message } = parameter.validation ?? {};
  const text = String(value ?? '');
  const tooShort =
    min_length && text.length < min_length && `Minimum length is ${min_length} characters`;
  if (tooShort && type === 'password') return message || tooShort;
  if (pattern && !matches(pattern, text)) return message || 'Invalid format';
  if (tooShort) return tooShort;
  if (max_length && text.length > max_length) return `Maximum length is ${max_length} characters`;
  if (!isNumericType(type)) return undefined;

  const number = parseInt(text, 10);
  if (Number.isNaN(number)) return 'Must be a number';
  if (min && number < min) return `Minimum value is ${min}`;
  if (max && number > max) return `Maximum value is ${max}`;
  return undefined;
}

/** Why the trimmed, lower-cased `item` cannot join the set, if it cannot. */
export function validateSetItem(
  parameter: Parameter,
  items: string[],
  item: string,
): string | undefined {
  const domain = item.replace(/^\.+|\.+$/g, '');
  const isDomain = /^(?!-)[a-z\d-]+(\.[a-z\d-]+)+$/.test(domain) && !domain.includes('--');
  if (parameter.items === 'fqdn' && !isDomain)
    return 'Please enter a valid domain (e.g., example.com)';
  return items.includes(item) ? 'This item is already in the list' : undefined;
}

export function countSummary(total: number, modified: number): string {
  return `(${total} parameters${modified > 0 ? `, ${modified} modified` : ''})`;
}
