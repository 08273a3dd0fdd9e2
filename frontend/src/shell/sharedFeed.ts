// The one event stream that the tabs of a browser profile share: the tab that holds a lock holds
// the stream and tells the others, over a channel, all that it hears.
import { BASE_PATH } from '@/api/basePath';
import type { StatusSnapshot } from '@/api/records';
import { Election } from './election';
import type { Body, Message } from './feedProtocol';
import { Liveness } from './liveness';
import { followPage } from './pageLife';
import { Relay } from './relay';
import type { Feed, FeedListener } from './streamFeed';
import type { TabLocks } from './tabLocks';

export { ANSWER_MS, BEAT_MS, LEADER_SILENCE_MS } from './liveness';

type Handlers = { [Type in Message['type']]: (message: Extract<Message, { type: Type }>) => void };

/**
 * This tab's part in the browser's one stream. It asks for the lock at once, and leads when it has
 * it (`Election`): it opens the stream and tells every event to the others (`Relay`), and says
 * that it is there, while the others watch that it is (`Liveness`). A page that leaves hands the
 * stream over as a closed one does; one that the browser keeps, and shows again, stands again.
 */
export function sharedFeed(url: string, listener: FeedListener, locks: TabLocks): Feed {
  const lockName = `launcher-stream ${BASE_PATH}`;
  const me = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const channel = new BroadcastChannel(lockName);
  const post = (body: Body) =>
    channel.postMessage({ ...body, from: me, term: election.messageTerm } satisfies Message);

  const relay = new Relay(url, listener, post);
  const liveness = new Liveness({
    beat: () => post(relay.here()),
    ask: () => post({ type: 'hello' }),
    following: () => !!election.leader,
    replace: () => election.stand(true),
  });
  const election = new Election(locks, lockName, me, {
    lead() {
      relay.lead();
      liveness.lead();
    },
    stepDown() {
      // Its followers drop it at once, rather than waiting for it to fall silent.
      post({ type: 'gone' });
      relay.stop();
      liveness.follow();
    },
  });

  /** Whether `message` speaks for the stream that this tab follows, which may be a new one. */
  const fromLeader = (message: Message): boolean => {
    const sender = { id: message.from, term: message.term };
    switch (election.heed(sender, liveness.leaderSilent)) {
      case 'rival':
        post(relay.here());
        return false;
      case 'ignored':
        return false;
      case 'new':
        relay.follow();
        // What the new leader has told before this tab knew of it.
        if (message.type !== 'welcome') post({ type: 'hello' });
    }
    liveness.heardLeader();
    return true;
  };
  // Only the leader's own stream can fail; a tab that has gone leads nothing any more. Either way a
  // follower learns only that the stream it heard broke: whether the daemon is gone it asks itself.
  const fromFollowed = ({ from }: Message) => election.isLeader(from);
  const handlers: Handlers = {
    hello: ({ from }) => election.leading && post(relay.welcome(from)),
    welcome: (message) => message.to === me && fromLeader(message) && relay.welcomed(message),
    here: (message) => fromLeader(message) && relay.counted(message),
    open: (message) => fromLeader(message) && relay.opened(),
    event: (message) => fromLeader(message) && relay.heard(message),
    gone: (message) => fromFollowed(message) && election.leaderGone(),
    ended: (message) => fromFollowed(message) && listener.faltered(),
    faltered: (message) => fromFollowed(message) && listener.faltered(),
  };
  channel.onmessage = ({ data }: MessageEvent<Message>) => {
    election.heardOf(data.term);
    // A tab of another build of the console may say what this one does not know.
    (handlers[data.type] as ((message: Message) => void) | undefined)?.(data);
  };

  const forgetPage = followPage({
    leave() {
      election.leave();
      liveness.pause();
    },
    comeBack() {
      liveness.resume();
      post({ type: 'hello' });
      election.comeBack();
    },
  });

  post({ type: 'hello' });
  election.stand(false);
  return {
    close() {
      forgetPage();
      election.end();
      liveness.stop();
      channel.close();
    },
  };
}

/** How often a tab that can share no stream asks for the components instead. */
export const POLL_MS = 3000;

/**
 * For a browser that gives its tabs no way to share a stream: the status, asked for now and then,
 * so that no number of tabs takes every connection the browser has for the daemon.
 */
export function polledFeed(
  fetchStatus: () => Promise<StatusSnapshot>,
  listener: FeedListener,
): Feed {
  let closed = false;
  let answered = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const poll = () =>
    fetchStatus().then(
      (status) => {
        if (closed) return;
        if (!answered) listener.open();
        answered = true;
        listener.event('status', status);
        timer = setTimeout(poll, POLL_MS);
      },
      // As a stream that the browser tries again: one request that fails tells nothing of the
      // daemon, and an answer after it is an open.
      () => {
        if (closed) return;
        answered = false;
        listener.faltered();
        timer = setTimeout(poll, POLL_MS);
      },
    );
  void poll();
  return {
    close() {
      closed = true;
      clearTimeout(timer);
    },
  };
}
