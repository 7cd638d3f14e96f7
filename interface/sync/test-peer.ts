import type { SocketLike } from './client';

/**
 * An in-process stand-in for the server end of the socket, for unit tests
 * that must force a specific reply or timing. Each constructed socket is
 * recorded; the test opens it, feeds it messages and reads what was sent.
 */
export class ScriptedSocket implements SocketLike {
  static instances: ScriptedSocket[] = [];
  static reset(): void {
    ScriptedSocket.instances = [];
  }
  static get last(): ScriptedSocket {
    return ScriptedSocket.instances[ScriptedSocket.instances.length - 1];
  }

  readyState = 0;
  readonly sent: string[] = [];
  closedByClient = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;

  constructor(readonly url: string) {
    ScriptedSocket.instances.push(this);
  }

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }

  close(): void {
    if (this.readyState === 3) return;
    this.closedByClient = true;
    this.readyState = 3;
    this.onclose?.({});
  }

  // --- the server's side

  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  receive(text: string): void {
    this.onmessage?.({ data: text });
  }

  /** The connection fails or drops. */
  drop(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({});
  }

  takeSent(): string[] {
    return this.sent.splice(0);
  }
}

/** Lets queued promise work and I/O callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setImmediate(resolve));
}
