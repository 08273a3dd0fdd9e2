import { resolve } from 'node:path';

export const REPOSITORY = resolve(import.meta.dirname, '../../..');

/** React reports its warnings only in a development build, so the tests make one of their own. */
export const TALKATIVE_CONSOLE = resolve(REPOSITORY, 'build/console-with-warnings');
