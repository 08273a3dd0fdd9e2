// The worker that the tabs of one browser share for the daemon's event stream.
import { StreamHub } from './streamFeed';

const hub = new StreamHub();
(self as unknown as { onconnect: (event: MessageEvent) => void }).onconnect = ({ ports }) =>
  hub.connect(ports[0]!);
