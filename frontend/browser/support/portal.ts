import { once } from 'node:events';
import { createServer, request } from 'node:http';
import type { AddressInfo } from 'node:net';
import { pipeline } from 'node:stream';
import { onTestFinished } from 'vitest';

/**
 * Publishes the console at `port` below `prefix`, which it strips, as the tenant's portal does.
 * Lasts as long as the test.
 */
export async function openPortal(port: number, prefix: string): Promise<number> {
  const server = createServer((asked, answer) => {
    const { url = '', method, headers } = asked;
    if (!url.startsWith(prefix)) return void answer.writeHead(404).end();
    const path = url.slice(prefix.length - 1);
    const onward = request({ host: '127.0.0.1', port, path, method, headers, agent: false });
    onward.on('response', (reply) => {
      answer.writeHead(reply.statusCode!, reply.headers).flushHeaders();
      pipeline(reply, answer, () => {});
    });
    onward.on('error', () => (answer.headersSent ? answer.destroy() : answer.writeHead(502).end()));
    answer.on('close', () => onward.destroy());
    asked.pipe(onward);
  });
  await once(server.listen(0, '127.0.0.1'), 'listening');
  onTestFinished(() => server.close().closeAllConnections());
  return (server.address() as AddressInfo).port;
}
