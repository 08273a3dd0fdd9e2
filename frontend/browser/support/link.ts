import { once } from 'node:events';
import { type AddressInfo, createServer, connect, type Socket } from 'node:net';
import { onTestFinished } from 'vitest';

export type Link = Awaited<ReturnType<typeof openLink>>;

/**
 * The network between the browser and `port`, which a test can cut: a relay of TCP connections
 * that can stop listening, so that new connections are refused, and reset those it holds, as a
 * link that bounces or a Wi-Fi hand-over does. Lasts as long as the test.
 */
export async function openLink(port: number) {
  const held = new Set<Socket>();
  const server = createServer({ pauseOnConnect: true }, (browser) => {
    const onward = connect(port, '127.0.0.1');
    for (const [from, to] of [
      [browser, onward],
      [onward, browser],
    ] as const) {
      held.add(from);
      from.pipe(to);
      from.on('error', () => to.resetAndDestroy());
      from.on('close', () => {
        held.delete(from);
        to.destroy();
      });
    }
    browser.resume();
  });
  const listen = async (at = 0) => {
    await once(server.listen(at, '127.0.0.1'), 'listening');
    return (server.address() as AddressInfo).port;
  };
  const linkPort = await listen();
  onTestFinished(() => {
    server.close();
    for (const socket of held) socket.destroy();
  });
  return {
    port: linkPort,
    /** Resets every connection now open, and refuses new ones for `ms`. */
    async cut(ms: number) {
      if (ms > 0) server.close();
      for (const socket of held) socket.resetAndDestroy();
      if (ms === 0) return;
      await new Promise((resolve) => setTimeout(resolve, ms));
      await listen(linkPort);
    },
  };
}
