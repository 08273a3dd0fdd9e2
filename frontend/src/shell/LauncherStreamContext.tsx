import { createContext, type ReactNode, useContext, useEffect, useMemo, useState } from 'react';
import { useLatest } from '@/lib/hooks';
import { type EventName, LauncherStream, type StreamEvents } from './launcherStream';

type ConnectionState = 'connected' | 'disconnected';
type StreamAccess = Pick<LauncherStream, 'subscribe' | 'onReconnect'> & {
  connectionState: ConnectionState;
};

const StreamContext = createContext<StreamAccess | null>(null);

export function LauncherStreamProvider({ children }: { children: ReactNode }) {
  const [stream] = useState(() => new LauncherStream());
  const [connectionState, setConnectionState] = useState<ConnectionState>('connected');
  // The daemon that comes back may be a newer one with a newer console, hence the reload.
  useEffect(
    () =>
      stream.connect(
        () => setConnectionState('disconnected'),
        () => window.location.reload(),
      ),
    [stream],
  );
  const access = useMemo(
    () => ({ connectionState, subscribe: stream.subscribe, onReconnect: stream.onReconnect }),
    [stream, connectionState],
  );
  return <StreamContext value={access}>{children}</StreamContext>;
}

export function useLauncherStream(): StreamAccess {
  const access = useContext(StreamContext);
  if (!access) throw new Error('useLauncherStream must be used inside <LauncherStreamProvider>');
  return access;
}

export function useLauncherEvent<Name extends EventName>(
  name: Name,
  handler: (payload: StreamEvents[Name]) => void,
): void {
  const { subscribe } = useLauncherStream();
  const latest = useLatest(handler);
  useEffect(() => subscribe(name, (payload) => latest.current(payload)), [subscribe, name, latest]);
}

export function useLauncherReconnect(handler: () => void): void {
  const { onReconnect } = useLauncherStream();
  const latest = useLatest(handler);
  useEffect(() => onReconnect(() => latest.current()), [onReconnect, latest]);
}

export const useServerConnection = () => useLauncherStream().connectionState;
