// What the tabs that share one event stream say to each other over their channel.
import type { StatusSnapshot } from '@/api/records';
import type { EventName } from './streamFeed';

/**
 * `told` is how many events the leader has told in its term; `seq` numbers each of them. A leader
 * whose stream ended for good says `ended`, one whose stream the browser tries again `faltered`.
 */
export type Body =
  | { type: 'here'; told: number }
  | { type: 'hello' }
  | { type: 'gone' }
  | { type: 'welcome'; to: string; open: boolean; told: number; snapshot?: StatusSnapshot }
  | { type: 'open' }
  | { type: 'event'; name: EventName; payload: unknown; seq: number }
  | { type: 'ended' }
  | { type: 'faltered' };

/** Each message names the tab that sent it and the term of the leader that it speaks for. */
export type Message = Body & { from: string; term: number };

export type Post = (body: Body) => void;
