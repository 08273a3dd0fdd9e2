import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { FakeBroadcastChannel, FakeEventSource, FakeProgressStream, fakeLocks } from './daemon';

configure({ asyncUtilTimeout: 30_000 });

beforeEach(() => {
  FakeEventSource.opened = [];
  FakeProgressStream.opened = [];
  FakeProgressStream.refuse = 0;
  FakeBroadcastChannel.all = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.stubGlobal('BroadcastChannel', FakeBroadcastChannel);
  Object.defineProperty(navigator, 'locks', {
    configurable: true,
    writable: true,
    value: fakeLocks().tab(),
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});
