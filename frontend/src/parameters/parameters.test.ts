import { expect, test } from 'vitest';
import { asPrompted, prefill, problemWith } from '@/wizard/settings/evaluation';
import {
  coerce,
  type Parameter,
  unitOf,
  validateParameter,
  validateSetItem,
  type Value,
  valuesEqual,
} from './parameters';

const of = (type: string, more: Partial<Parameter> = {}): Parameter => ({
  name: 'P',
  type,
  ...more,
});

test.each<[string, unknown, Value]>([
  ['boolean', 'false', false],
  ['boolean', 'true', true],
  ['second', '30', 30],
  ['integer', '', 0],
  ['number', '1.5', 1.5],
  ['set', 'b.com, a.com,', ['b.com', 'a.com']],
  ['string', null, ''],
  ['string', 8080, '8080'],
])('a %s sent as %j is %j', (type, raw, value) => expect(coerce(of(type), raw)).toEqual(value));

test.each<[Value | undefined, Value, boolean]>([
  [undefined, 0, true],
  [undefined, [], true],
  [undefined, 'x', false],
  [['a', 'b'], ['b', 'a'], true],
  [[], '', true],
  [8080, '8080', true],
  ['', 0, false],
])('%j equals %j: %s', (a, b, equal) => expect(valuesEqual(a, b)).toBe(equal));

test.each([
  ['integer', 'Delay in milliseconds', 'ms'],
  ['integer', 'Delay in seconds', 'seconds'],
  ['day', 'Retention', 'days'],
  ['integer', 'Port', undefined],
])('a %s prompted "%s" has the unit %s', (type, prompt, unit) =>
  expect(unitOf(of(type, { prompt }))).toBe(unit),
);

test.each<[string, Parameter['validation'], Value, string | undefined]>([
  ['integer', null, '', 'This field is required'],
  ['integer', { min: 1, max: 9 }, 10, 'Maximum value is 9'],
  ['integer', { min: 5, max: 0 }, 4, 'Minimum value is 5'],
  ['number', null, 'x', 'Must be a number'],
  ['string', { pattern: '^a', message: 'Start with a' }, 'b', 'Start with a'],
  ['string', { max_length: 2 }, 'abc', 'Maximum length is 2 characters'],
  ['string', { pattern: '(?P<name>a)' }, 'b', undefined],
  ['string', { pattern: '^[[:alpha:]]+$' }, 'abc', undefined],
  ['password', { min_length: 8 }, 'abc', 'Minimum length is 8 characters'],
  ['password', { min_length: 8, pattern: '\\d' }, '****', undefined],
])('a %s with the rules %j and the value %j: %s', (type, validation, value, problem) => {
  expect(validateParameter(of(type, { validation }), value)).toBe(problem);
});

test('a domain set takes only new domains', () => {
  const check = (item: string) => validateSetItem(of('set', { items: 'fqdn' }), ['a.com'], item);
  expect(check('b.com.')).toBeUndefined();
  expect(check('a.com')).toBe('This item is already in the list');
  for (const item of ['x', '-a.com', 'a--b.com', 'a..com'])
    expect(check(item)).toMatch('valid domain');
});

test("the wizard starts from the cluster's value unless that is empty", () => {
  const start = (cluster: object) =>
    prefill(of('millisecond', { default: '30' }), { standard: [], advanced: [], ...cluster });
  expect(start({})).toBe(30);
  expect(start({ inherited: { P: '5' } })).toBe(5);
  expect(start({ inherited: { P: '0' } })).toBe(30);
  expect(start({ inherited: { P: '5' }, locked_by_cluster: { P: '0' } })).toBe(0);
});

test('the wizard lets only an optional setting stay empty', () => {
  const parameter = of('string', { validation: { pattern: '^a' } });
  expect(problemWith(asPrompted(parameter), '')).toBeUndefined();
  expect(
    problemWith(asPrompted({ ...parameter, populate_with_prompt: { required: true } }), ' '),
  ).toBe('This field is required');
});
