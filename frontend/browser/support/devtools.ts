import type { Browser, CDPSession } from 'playwright-core';

interface Target {
  targetId: string;
  type: string;
  url: string;
}

/** The browser as its DevTools see it: every page and worker, and the requests that each has open. */
export async function watchBrowser(browser: Browser) {
  const cdp: CDPSession = await browser.newBrowserCDPSession();
  const sessions = new Map<string, Target>();
  const replies = new Map<string, (result: unknown) => void>();
  const open = new Map<string, string>();
  let nextId = 0;

  const send = (sessionId: string, method: string, params = {}) =>
    new Promise<unknown>((resolve) => {
      const id = ++nextId;
      replies.set(`${sessionId} ${id}`, resolve);
      void cdp
        .send('Target.sendMessageToTarget', {
          sessionId,
          message: JSON.stringify({ id, method, params }),
        })
        .catch(() => resolve(undefined));
    });

  cdp.on('Target.receivedMessageFromTarget', ({ sessionId, message }) => {
    const { id, method, params, result } = JSON.parse(message);
    if (id) return replies.get(`${sessionId} ${id}`)?.(result);
    const key = `${sessionId} ${params?.requestId}`;
    if (method === 'Network.requestWillBeSent') open.set(key, params.request.url);
    if (method === 'Network.loadingFinished' || method === 'Network.loadingFailed')
      open.delete(key);
  });
  cdp.on('Target.detachedFromTarget', ({ sessionId }) => {
    sessions.delete(sessionId);
    for (const key of open.keys()) if (key.startsWith(`${sessionId} `)) open.delete(key);
  });
  // What a target asks before it is watched goes unseen, so only targets that have been there
  // since before the requests of interest can be judged.
  cdp.on('Target.targetCreated', async ({ targetInfo }) => {
    if (!['page', 'shared_worker'].includes(targetInfo.type)) return;
    const attached = await cdp
      .send('Target.attachToTarget', { targetId: targetInfo.targetId, flatten: false })
      .catch(() => undefined);
    if (!attached) return;
    sessions.set(attached.sessionId, targetInfo);
    await send(attached.sessionId, 'Network.enable');
  });
  await cdp.send('Target.setDiscoverTargets', { discover: true });

  return {
    /** How many requests whose address contains `part` are open, in all pages and workers. */
    openRequests: (part: string) => [...open.values()].filter((url) => url.includes(part)).length,
  };
}
