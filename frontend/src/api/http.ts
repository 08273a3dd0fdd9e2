import { apiUrl, type Query } from './basePath';

/** A reply whose status is not 2xx. Transport failures keep the browser's own error types. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly body: string,
  ) {
    super(`Request failed with status code ${status}`);
  }

  /** The `error` field, when the body is a JSON record that has one. */
  get errorField(): string | undefined {
    try {
      const field: unknown = JSON.parse(this.body).error;
      return typeof field === 'string' ? field : undefined;
    } catch {
      return undefined;
    }
  }
}

/** What the daemon said about a failure; empty when it said nothing or was not reached. */
export function replyText(error: unknown): string {
  return error instanceof HttpError ? error.errorField || error.body.trim() : '';
}

/** The daemon's words where there are any, else the error's own. */
export function errorText(error: unknown): string {
  return replyText(error) || (error instanceof Error ? error.message : '');
}

export interface RequestOptions {
  query?: Query;
  signal?: AbortSignal;
  /** Bounds the whole exchange, body included. */
  timeoutMs?: number;
}

/** Sends `body` as JSON. Resolves only with a 2xx reply. */
export async function request(
  method: 'GET' | 'POST' | 'PUT',
  path: string,
  body?: unknown,
  { query, signal, timeoutMs }: RequestOptions = {},
): Promise<Response> {
  const reply = await fetch(apiUrl(path, query), {
    method,
    signal: timeoutMs
      ? AbortSignal.any([AbortSignal.timeout(timeoutMs), ...(signal ? [signal] : [])])
      : signal,
    ...(body !== undefined && {
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }),
  });
  if (!reply.ok) throw new HttpError(reply.status, reply.statusText, await reply.text());
  return reply;
}

export async function get<T>(path: string, options?: RequestOptions): Promise<T> {
  return (await request('GET', path, undefined, options)).json();
}

export async function post<T>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
  return (await request('POST', path, body, options)).json();
}

/** A `catch` handler that logs everything but a cancellation. */
export function logFailure(label: string): (error: unknown) => undefined {
  return (error) => {
    if (!(error instanceof DOMException && error.name === 'AbortError'))
      console.error(label, replyText(error) || error);
  };
}

/** A `catch` handler that turns a refusal into "no answer" and lets transport failures through. */
export function ignoreRefusal(error: unknown): undefined {
  if (!(error instanceof HttpError)) throw error;
}
