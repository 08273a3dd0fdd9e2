import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { REPOSITORY, TALKATIVE_CONSOLE } from './paths';

type Command =
  'start' | 'start_log_demo' | 'finish_os_setup' | 'install' | 'stop' | 'kill' | 'wait' | 'log';
export type Machine = Awaited<ReturnType<typeof createMachine>>;

/** A sandbox with the stand-in cloud and a `korvend` not yet started: tests/harness/remote.py. */
export async function createMachine() {
  const child = spawn('/usr/bin/python3', ['-m', 'harness.remote'], {
    env: { ...process.env, PYTHONPATH: `${REPOSITORY}:${REPOSITORY}/tests` },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = once(child, 'exit');
  const lines = createInterface(child.stdout)[Symbol.asyncIterator]();

  async function receive() {
    const { done, value } = await lines.next();
    if (done) throw new Error('the sandbox has ended');
    return JSON.parse(value);
  }

  function call(name: string, parameters = {}) {
    child.stdin.write(`${JSON.stringify([name, parameters])}\n`);
    return receive();
  }

  const facts: { port: number; control: string; home: string; tenant: string } = await receive();
  const configure = (env: Record<string, string>, appliance = false) =>
    call('configure', { env, appliance });
  await configure({ LAUNCHER_FRONTEND_DIR: TALKATIVE_CONSOLE });

  return {
    ...facts,
    configure,
    /** Runs the commands in turn, and gives the last one's result. */
    async run(...commands: Command[]) {
      let result;
      for (const command of commands) result = await call(command);
      return result;
    },
    /** Every line of what `korvend` has written that holds `text`. */
    logLines: (text: string): Promise<string[]> => call('log_lines', { text }),
    /** Asks `korvend`; with a body, by POST. */
    api: (path: string, body?: object) =>
      exchange(`http://127.0.0.1:${facts.port}/api/${path}`, body),
    /** Steers the cloud, as docs/development.md lists. */
    cloud: (path: string, body: object) => exchange(`${facts.control}/${path}`, body),
    async close() {
      child.stdin.end();
      const [code] = await exited;
      if (code !== 0) throw new Error(`the sandbox ended with ${code}`);
    },
  };
}

async function exchange(url: string, body?: object) {
  const reply = await fetch(
    url,
    body && {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    },
  );
  if (!reply.ok) throw new Error(`${url}: ${reply.status} ${await reply.text()}`);
  return reply.json();
}
