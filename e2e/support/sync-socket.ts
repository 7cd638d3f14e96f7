import WebSocket from 'ws';

/**
 * A bare client of the sync WebSocket for protocol tests: sends raw frames
 * and waits for the ones a test expects, keeping everything else in order.
 */
export class SyncSocket {
  readonly received: string[] = [];
  private waiters: { match: (m: string) => boolean; done: (m: string) => void }[] = [];
  private closedWith: Promise<number>;

  private constructor(readonly ws: WebSocket) {
    ws.on('message', (data: WebSocket.RawData) => {
      const text = data.toString();
      const i = this.waiters.findIndex((w) => w.match(text));
      if (i >= 0) {
        const [w] = this.waiters.splice(i, 1);
        w.done(text);
      } else {
        this.received.push(text);
      }
    });
    this.closedWith = new Promise((done) => ws.once('close', (code: number) => done(code)));
  }

  static async open(serverUrl: string): Promise<SyncSocket> {
    const ws = new WebSocket(`${serverUrl.replace(/^http/, 'ws')}/sock/1/quillet/websocket`);
    await new Promise<void>((done, fail) => {
      ws.once('open', () => done());
      ws.once('error', fail);
    });
    return new SyncSocket(ws);
  }

  send(text: string): void {
    this.ws.send(text);
  }

  /** The first message (already received or still to come) that matches. */
  next(match: string | RegExp | ((m: string) => boolean), timeoutMs = 5000): Promise<string> {
    const test =
      typeof match === 'string'
        ? (m: string) => m.startsWith(match)
        : match instanceof RegExp
          ? (m: string) => match.test(m)
          : match;
    const i = this.received.findIndex(test);
    if (i >= 0) return Promise.resolve(this.received.splice(i, 1)[0]);
    return new Promise((done, fail) => {
      const waiter = {
        match: test,
        done: (m: string) => {
          clearTimeout(timer);
          done(m);
        },
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        fail(new Error(`no message matching ${String(match)} within ${timeoutMs} ms; got ${JSON.stringify(this.received)}`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  /**
   * Sends init on a channel and returns the "auth" payload. Once accepted, the
   * channel asks for one index page, as a client does before it takes live
   * changes; `{ asks: false }` leaves it at "auth".
   */
  async init(channel: number, bucket: string, token: string, { asks = true } = {}): Promise<string> {
    this.send(
      `${channel}:init:${JSON.stringify({
        name: bucket,
        clientid: `node-test-${channel}`,
        api: '1.1',
        token,
        app_id: 'quillet',
        library: 'node-syncwell',
        version: '0.0.1',
      })}`,
    );
    const reply = (await this.next(`${channel}:auth:`)).slice(`${channel}:auth:`.length);
    if (asks && !reply.startsWith('{')) {
      this.send(`${channel}:i:1:::1`);
      await this.next(`${channel}:i:`);
    }
    return reply;
  }

  /** Sends one change and returns the "c" array that names its ccid. */
  async change(channel: number, change: Record<string, unknown>): Promise<Record<string, unknown>[]> {
    this.send(`${channel}:c:${JSON.stringify(change)}`);
    const ccid = change.ccid as string;
    const reply = await this.next((m) => m.startsWith(`${channel}:c:`) && m.includes(JSON.stringify(ccid)));
    return JSON.parse(reply.slice(`${channel}:c:`.length)) as Record<string, unknown>[];
  }

  close(): Promise<number> {
    this.ws.close();
    return this.closedWith;
  }

  closed(): Promise<number> {
    return this.closedWith;
  }
}
