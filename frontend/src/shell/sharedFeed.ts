// The one event stream that the tabs of a browser profile share: the tab that holds a lock holds
// the stream and tells the others, over a channel, all that it hears.
import { BASE_PATH } from '@/api/basePath';
import type { StatusSnapshot } from '@/api/records';
import { type EventName, type Feed, type FeedListener, latestStatus, ownFeed } from './streamFeed';
import type { TabLocks } from './tabLocks';

/** How often the tab that leads says that it is there. */
export const BEAT_MS = 1000;
/**
 * A leader that has said nothing for this long is asked whether it is there, and one that does not
 * answer within `ANSWER_MS` is replaced: the others hear of a change again within about four
 * seconds of their leader's last word. Each tab waits up to half a beat longer, so that they rarely
 * ask at once; a leader whose timers are throttled still answers, from its message handler.
 */
export const LEADER_SILENCE_MS = 1500;
export const ANSWER_MS = 1000;
/** A follower whose leader has been quiet this long follows any other tab that leads. */
const SILENT_LEADER_MS = 1.5 * BEAT_MS;
/**
 * A follower whose own timers ran this late has stood still, and the browser may have dropped what
 * was sent to it meanwhile (a page stopped in the debugger hears nothing of its channels), so it
 * asks the leader how much it has told.
 */
const STOOD_STILL_MS = 1.5 * BEAT_MS;

/** `told` is how many events the leader has told in its term; `seq` numbers each of them. */
type Body =
  | { type: 'here'; told: number }
  | { type: 'hello' }
  | { type: 'gone' }
  | { type: 'welcome'; to: string; open: boolean; told: number; snapshot?: StatusSnapshot }
  | { type: 'open' }
  | { type: 'event'; name: EventName; payload: unknown; seq: number }
  | { type: 'lost' };
type Message = Body & { from: string; term: number };

interface Leader {
  id: string;
  term: number;
  /** Whether this tab has heard that the leader's stream is open. */
  open: boolean;
  /** How many of the leader's events this tab has heard, by their numbers. */
  received: number;
  /** Set once this tab knows it has missed some, until the leader's welcome makes up for them. */
  behind?: boolean;
}

interface Candidacy {
  waiting: AbortController;
  /** Set while this tab leads; gives the lock back. */
  release?: () => void;
}

/** Leaders come in terms, each later than any heard of; of two at once, the later one leads. */
const outranks = (a: { term: number; id: string }, b: { term: number; id: string }) =>
  a.term > b.term || (a.term === b.term && a.id > b.id);

/**
 * This tab's part in the browser's one stream. It asks for the lock at once, and leads when it has
 * it: it opens the stream, tells every event to the others, and welcomes a tab that says hello with
 * the open and the cached `status`. The browser gives the lock to the next tab when the leader's
 * ends, however it ends. A leader that is alive but silent is asked to answer and then replaced by
 * stealing its lock; one that learns it has been replaced closes its stream.
 */
export function sharedFeed(url: string, listener: FeedListener, locks: TabLocks): Feed {
  const lockName = `launcher-stream ${BASE_PATH}`;
  const me = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const channel = new BroadcastChannel(lockName);
  const patience = LEADER_SILENCE_MS + (Math.random() * BEAT_MS) / 2;
  let closed = false;
  let term = 0;
  let leader: Leader | undefined;
  let candidacy: Candidacy | undefined;
  let stream: ReturnType<typeof ownFeed> | undefined;
  let snapshot: StatusSnapshot | undefined;
  let beating: ReturnType<typeof setInterval> | undefined;
  /** The events that this tab has told in its present term. */
  let told = 0;
  let heard = Date.now();
  let askedAt: number | undefined;
  let watchedAt = Date.now();
  /** Set from when the page starts to leave until it is shown again from the back-forward cache. */
  let leaving = false;

  const post = (body: Body) =>
    channel.postMessage({ ...body, from: me, term: leader?.term ?? term } satisfies Message);
  const leading = () => leader?.id === me;

  function stand(steal: boolean) {
    candidacy?.waiting.abort();
    const mine: Candidacy = { waiting: new AbortController() };
    candidacy = mine;
    const options = steal ? { steal: true } : { signal: mine.waiting.signal };
    const hold = () =>
      new Promise<void>((release) => {
        if (closed || leaving || candidacy !== mine) return release();
        mine.release = release;
        lead();
      });
    locks
      .request(lockName, options, hold)
      .catch(() => {})
      .finally(() => {
        // Released, stolen or given up: a tab that still leads here has lost the lock.
        if (candidacy !== mine) return;
        if (leading()) stepDown();
        candidacy = undefined;
        // In a task of its own, so that a lead that fails at once cannot starve the page.
        setTimeout(() => !closed && !leaving && !candidacy && stand(false));
      });
  }

  function lead() {
    term += 1;
    leader = { id: me, term, open: false, received: 0 };
    snapshot = undefined;
    told = 0;
    stream = ownFeed(url, {
      open() {
        leader!.open = true;
        post({ type: 'open' });
        listener.open();
      },
      event(name, payload) {
        snapshot = latestStatus(snapshot, name, payload);
        told += 1;
        post({ type: 'event', name, payload, seq: told });
        listener.event(name, payload);
      },
      lost() {
        // A page that leaves has its stream cut, which tells nothing of the daemon.
        if (leaving) return;
        post({ type: 'lost' });
        listener.lost();
      },
      faltered() {
        if (leaving) return;
        post({ type: 'lost' });
        listener.faltered();
      },
    });
    post({ type: 'here', told });
    beating = setInterval(() => post({ type: 'here', told }), BEAT_MS);
  }

  function stepDown() {
    // Its followers drop it at once, rather than waiting for it to fall silent.
    post({ type: 'gone' });
    clearInterval(beating);
    stream?.close();
    stream = undefined;
    snapshot = undefined;
    leader = undefined;
    // Whoever leads now is given as long as any leader to be heard from.
    heard = Date.now();
    askedAt = undefined;
    const release = candidacy?.release;
    if (candidacy) candidacy.release = undefined;
    release?.();
  }

  function receive(message: Message) {
    if (closed || message.from === me) return;
    term = Math.max(term, message.term);
    const sender = { id: message.from, term: message.term };
    if (message.type === 'hello') {
      if (!leading()) return;
      return post({ type: 'welcome', to: message.from, open: leader!.open, told, snapshot });
    }
    if (message.type === 'welcome' && message.to !== me) return;
    if (message.type === 'gone' || message.type === 'lost') {
      // Only the leader's own stream can be lost; a tab that has gone leads nothing any more.
      if (leader?.id !== message.from) return;
      if (message.type === 'gone') leader = undefined;
      else listener.faltered();
      return;
    }
    if (leading()) {
      // Another leads as well: the one that came later stays.
      if (outranks(sender, leader!)) stepDown();
      else return post({ type: 'here', told });
    }
    // A leader that has missed its beats is likely gone without a word (crashed, or its lock
    // stolen), and whoever speaks for the stream now is followed, even of an earlier term.
    const silent = Date.now() - heard > SILENT_LEADER_MS;
    if (!leader || outranks(sender, leader) || (silent && sender.id !== leader.id)) {
      leader = { ...sender, open: false, received: 0 };
      // What the new leader has heard before this tab knew of it.
      if (message.type !== 'welcome') post({ type: 'hello' });
    } else if (sender.id !== leader.id) {
      return;
    }
    heard = Date.now();
    askedAt = undefined;
    switch (message.type) {
      case 'welcome': {
        // A tab that already followed this leader's open stream needs its status only when it
        // missed some of what the leader told.
        const following = leader.open;
        const missed = following && (!!leader.behind || message.told > leader.received);
        leader.received = Math.max(leader.received, message.told);
        leader.behind = false;
        if (message.open && !leader.open) {
          leader.open = true;
          listener.open();
        }
        if (message.snapshot && (!following || missed)) listener.event('status', message.snapshot);
        if (missed) listener.missed?.();
        return;
      }
      case 'here':
        if (leader.behind || message.told > leader.received) fallBehind();
        return;
      case 'open':
        leader.open = true;
        return listener.open();
      case 'event':
        if (message.seq > leader.received + 1) fallBehind();
        leader.received = Math.max(leader.received, message.seq);
        return listener.event(message.name, message.payload);
    }
  }

  /** Asks the leader to make up for what this tab missed, again at each beat until it has. */
  function fallBehind() {
    leader!.behind = true;
    post({ type: 'hello' });
  }

  // Messages reach a tab whose timers are throttled, so a late check finds them all the same.
  const watch = setInterval(() => {
    const now = Date.now();
    const stoodStill = now - watchedAt > STOOD_STILL_MS;
    watchedAt = now;
    if (closed || leaving || leading()) return;
    if (stoodStill && leader) post({ type: 'hello' });
    if (askedAt === undefined) {
      if (now - heard < patience) return;
      askedAt = now;
      post({ type: 'hello' });
    } else if (now - askedAt >= ANSWER_MS) {
      askedAt = undefined;
      heard = now;
      stand(true);
    }
  }, BEAT_MS / 4);

  // A page that leaves hands the stream over as a closed one does. One that the browser keeps, and
  // shows again, stands again.
  const leave = () => {
    leaving = true;
    if (leading()) stepDown();
  };
  const comeBack = ({ persisted }: PageTransitionEvent) => {
    if (!persisted || closed) return;
    leaving = false;
    heard = watchedAt = Date.now();
    post({ type: 'hello' });
    if (!candidacy) stand(false);
  };
  window.addEventListener('pagehide', leave);
  window.addEventListener('pageshow', comeBack);

  channel.onmessage = ({ data }: MessageEvent<Message>) => receive(data);
  post({ type: 'hello' });
  stand(false);
  return {
    close() {
      if (closed) return;
      closed = true;
      clearInterval(watch);
      window.removeEventListener('pagehide', leave);
      window.removeEventListener('pageshow', comeBack);
      if (leading()) stepDown();
      candidacy?.waiting.abort();
      candidacy = undefined;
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
  let opened = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const poll = () =>
    fetchStatus().then(
      (status) => {
        if (closed) return;
        if (!opened) listener.open();
        opened = true;
        listener.event('status', status);
        timer = setTimeout(poll, POLL_MS);
      },
      () => !closed && listener.lost(),
    );
  void poll();
  return {
    close() {
      closed = true;
      clearTimeout(timer);
    },
  };
}
