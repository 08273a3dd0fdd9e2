import { createContext, type ReactNode, useContext, useEffect, useMemo, useState } from 'react';
import { useLatest } from '@/lib/hooks';
import { type EventName, LauncherStream, type StreamEvents } from './launcherStream';

type ConnectionState = 'connected' | 'disconnected';
type StreamAccess = Pick<LauncherStream, 'subscribe' | 'onReconnect'> & {
  connectionState: ConnectionState;
  /** The stream has been away for longer than a blip, and the browser is still trying it. */
  unreachable: boolean;
};

const StreamContext = createContext<StreamAccess | null>(null);

export function LauncherStreamProvider({ children }: { children: ReactNode }) {
  const [stream] = useState(() => new LauncherStream());
  const [connectionState, setConnectionState] = useState<ConnectionState>('connected');
  const [unreachable, setUnreachable] = useState(false);
  // The daemon that comes back may be a newer one with a newer console, hence the reload.
  useEffect(
    () =>
      stream.connect(
        () => setConnectionState('disconnected'),
        () => window.location.reload(),
        setUnreachable,
      ),
    [stream],
  );
  const access = useMemo(
    () => ({
      connectionState,
      unreachable,
      subscribe: stream.subscribe,
      onReconnect: stream.onReconnect,
    }),
    [stream, connectionState, unreachable],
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
export const useServerUnreachable = () => useLauncherStream().unreachable;
