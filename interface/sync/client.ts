import { Bucket } from './bucket';
import { Channel } from './channel';
import { Emitter } from './emitter';
import { createLogger } from './logger';
import type { GhostStoreProvider, ObjectStoreProvider } from './stores';

/** What the client needs of a WebSocket: the browser's, or `ws` under node. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketConstructor = new (url: string) => SocketLike;

const OPEN = 1;

/** The WebSocket endpoint for a server address ("http…" becomes "ws…"). */
export function syncEndpoint(serverAddress: string): string {
  return serverAddress.replace(/\/+$/, '').replace(/^http/, 'ws') + '/sock/1/quillet/websocket';
}

/** Delay before reconnection attempt `attempt` (0-based): 3, 3, 3, 3, 6, 9, 12 … seconds. */
export function reconnectionDelay(attempt: number): number {
  return attempt <= 3 ? 3000 : 3000 * (attempt - 2);
}

/** Client-level keep-alive: a beat after `interval` s of silence, give up 2 × `interval` s later. */
export class Heartbeat extends Emitter {
  counter = 0;
  private beatTimer: ReturnType<typeof setTimeout> | undefined;
  private timeoutTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly interval: number) {
    super();
  }

  start(): void {
    this.stop();
    this.beatTimer = setTimeout(() => this.beat(), this.interval * 1000);
  }

  stop(): void {
    clearTimeout(this.beatTimer);
    clearTimeout(this.timeoutTimer);
    this.beatTimer = undefined;
    this.timeoutTimer = undefined;
  }

  private beat(): void {
    this.counter += 1;
    this.timeoutTimer = setTimeout(() => {
      this.stop();
      this.emit('timeout');
    }, this.interval * 2000);
    this.emit('beat', this.counter);
  }
}

export class ReconnectionTimer extends Emitter {
  attempt = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  start(): void {
    this.stop();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const attempt = this.attempt;
      this.attempt += 1;
      this.emit('fire', attempt);
    }, reconnectionDelay(this.attempt));
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  reset(): void {
    this.stop();
    this.attempt = 0;
  }
}

export interface ClientOptions {
  url: string;
  objectStoreProvider: ObjectStoreProvider;
  ghostStoreProvider: GhostStoreProvider;
  heartbeatInterval?: number;
  /** The WebSocket constructor; the global one when absent. */
  WebSocket?: SocketConstructor;
}

const log = createLogger('syncwell-client');

/**
 * One WebSocket carrying the heartbeat and one numbered channel per bucket.
 * Events: `connect`, `disconnect`, `reconnect` (attempt), `message` (text),
 * `unauthorized` (details), `send` (text), `error` (failure).
 */
export class Client extends Emitter {
  readonly url: string;
  reconnect = true;
  readonly buckets: Bucket[] = [];
  readonly heartbeat: Heartbeat;
  readonly reconnectionTimer = new ReconnectionTimer();
  private socket: SocketLike | null = null;
  private readonly channels: Channel[] = [];
  private readonly Socket: SocketConstructor;

  constructor(
    readonly appId: string,
    private token: string,
    private readonly options: ClientOptions,
  ) {
    super();
    this.url = options.url;
    const Socket = options.WebSocket ?? (globalThis as { WebSocket?: SocketConstructor }).WebSocket;
    if (!Socket) throw new Error('no WebSocket implementation available');
    this.Socket = Socket;
    this.heartbeat = new Heartbeat(options.heartbeatInterval ?? 4);
    this.heartbeat.on('beat', (counter: number) => this.send(`h:${counter}`));
    this.heartbeat.on('timeout', () => {
      log('no answer to heartbeat; closing');
      this.dropSocket();
    });
    this.reconnectionTimer.on('fire', (attempt: number) => {
      this.emit('reconnect', attempt);
      this.connect();
    });
    this.connect();
  }

  get accessToken(): string {
    return this.token;
  }

  /** The token sent by every channel from the next (re)connect on. */
  useAccessToken(token: string): void {
    this.token = token;
    for (const channel of this.channels) channel.accessToken = token;
  }

  get connected(): boolean {
    return this.socket?.readyState === OPEN;
  }

  connect(): void {
    if (this.socket) this.detach(this.socket).close();
    this.reconnect = true;
    const socket = new this.Socket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.reconnectionTimer.reset();
      this.heartbeat.start();
      this.emit('connect');
    };
    socket.onmessage = (event) => {
      const text = typeof event.data === 'string' ? event.data : String(event.data);
      this.receive(text);
      this.heartbeat.start();
    };
    socket.onclose = () => this.closed(socket);
    // A failed socket also reports close, which drives reconnection.
    socket.onerror = () => undefined;
  }

  bucket(name: string): Bucket {
    const number = this.channels.length;
    const channel = new Channel(name, this.appId, this.token, this.options.ghostStoreProvider(name));
    const bucket = new Bucket(name, this.options.objectStoreProvider(name), channel);
    channel.on('send', (text: string) => this.send(`${number}:${text}`));
    channel.on('unauthorized', (details: unknown) => {
      this.reconnect = false;
      this.emit('unauthorized', details);
    });
    this.on('connect', () => channel.onConnect());
    this.on('disconnect', () => channel.onDisconnect());
    this.channels.push(channel);
    this.buckets.push(bucket);
    if (this.connected) channel.onConnect();
    return bucket;
  }

  end(): void {
    this.reconnect = false;
    this.reconnectionTimer.stop();
    this.heartbeat.stop();
    this.socket?.close();
  }

  send(text: string): void {
    this.emit('send', text);
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) {
      this.emit('error', new Error('socket is not open'));
      return;
    }
    try {
      socket.send(text);
    } catch (error) {
      this.emit('error', error);
    }
  }

  private receive(text: string): void {
    this.emit('message', text);
    const colon = text.indexOf(':');
    if (colon < 0) return;
    const prefix = text.slice(0, colon);
    const rest = text.slice(colon + 1);
    if (/^\d+$/.test(prefix)) {
      this.channels[Number(prefix)]?.handleMessage(rest);
    } else if (prefix === 'h') {
      const n = Number(rest);
      if (Number.isFinite(n) && n > 0) this.heartbeat.counter = n;
    }
  }

  private closed(socket: SocketLike): void {
    if (socket !== this.socket) return;
    this.detach(socket);
    this.socket = null;
    this.heartbeat.stop();
    this.emit('disconnect');
    if (this.reconnect) this.reconnectionTimer.start();
  }

  // Closing a silent socket can take long to report; handle the drop at once.
  private dropSocket(): void {
    const socket = this.socket;
    if (!socket) return;
    socket.close();
    this.closed(socket);
  }

  private detach(socket: SocketLike): SocketLike {
    socket.onopen = null;
    socket.onmessage = null;
    socket.onclose = null;
    socket.onerror = () => undefined;
    return socket;
  }
}
