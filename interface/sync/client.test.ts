import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Client, syncEndpoint } from './client';
import { MemoryGhostStore, MemoryObjectStore } from './stores';
import { ScriptedSocket } from './test-peer';

const makeClient = () =>
  new Client('quillet', 'TOKEN', {
    url: 'ws://server/sock/1/quillet/websocket',
    objectStoreProvider: () => new MemoryObjectStore(),
    ghostStoreProvider: () => new MemoryGhostStore(),
    WebSocket: ScriptedSocket,
  });

beforeEach(() => {
  ScriptedSocket.reset();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('endpoint', () => {
  it.each([
    ['http://127.0.0.1:8080', 'ws://127.0.0.1:8080/sock/1/quillet/websocket'],
    ['https://notes.example.com', 'wss://notes.example.com/sock/1/quillet/websocket'],
    ['https://notes.example.com/', 'wss://notes.example.com/sock/1/quillet/websocket'],
  ])('%s', (address, url) => {
    expect(syncEndpoint(address)).toBe(url);
  });
});

describe('reconnection', () => {
  // Milliseconds until the next socket is made; -1 when none comes within a minute.
  const waitForNextSocket = async () => {
    const before = ScriptedSocket.instances.length;
    for (let ms = 0; ms <= 60_000; ms += 500) {
      if (ScriptedSocket.instances.length > before) return ms;
      await vi.advanceTimersByTimeAsync(500);
    }
    return -1;
  };

  it('waits 3, 3, 3, 3, 6, 9 s while attempts fail, and 3 s again after a successful open', async () => {
    const client = makeClient();
    const attempts: number[] = [];
    client.on('reconnect', (a: number) => attempts.push(a));
    const delays: number[] = [];
    for (let i = 0; i < 6; i++) {
      ScriptedSocket.last.drop();
      delays.push(await waitForNextSocket());
    }
    expect(delays).toEqual([3000, 3000, 3000, 3000, 6000, 9000]);
    expect(attempts).toEqual([0, 1, 2, 3, 4, 5]);
    ScriptedSocket.last.open();
    ScriptedSocket.last.drop();
    expect(await waitForNextSocket()).toBe(3000);
    client.end();
  });

  it('stops after end and after a refused channel', async () => {
    const client = makeClient();
    const disconnects = vi.fn();
    client.on('disconnect', disconnects);
    ScriptedSocket.last.open();
    client.end();
    expect(disconnects).toHaveBeenCalledTimes(1);
    expect(await waitForNextSocket()).toBe(-1);

    const refused = makeClient();
    refused.bucket('note');
    const unauthorized = vi.fn();
    refused.on('unauthorized', unauthorized);
    ScriptedSocket.last.open();
    ScriptedSocket.last.receive('0:auth:{"code":401,"message":"token"}');
    await vi.advanceTimersByTimeAsync(0);
    expect(unauthorized).toHaveBeenCalledWith({ code: 401, message: 'token' });
    ScriptedSocket.last.drop();
    expect(await waitForNextSocket()).toBe(-1);
  });
});

describe('heartbeat', () => {
  it('beats once after 4 s of silence and gives up 8 s later', async () => {
    const client = makeClient();
    const socket = ScriptedSocket.last;
    socket.open();
    await vi.advanceTimersByTimeAsync(3999);
    expect(socket.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(socket.takeSent()).toEqual(['h:1']);
    await vi.advanceTimersByTimeAsync(7999);
    expect(socket.readyState).toBe(1);
    expect(socket.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(socket.closedByClient).toBe(true);
    // handled as a drop: a new attempt follows
    await vi.advanceTimersByTimeAsync(3000);
    expect(ScriptedSocket.instances).toHaveLength(2);
    client.end();
  });

  it.each([
    ['a positive answer becomes the counter', 'h:41', 'h:42'],
    ['an answer of 0 leaves it', 'h:0', 'h:2'],
    ['a non-number leaves it', 'h:x', 'h:2'],
  ])('%s, and any message restarts the beat', async (_name, answer, nextBeat) => {
    const client = makeClient();
    const socket = ScriptedSocket.last;
    socket.open();
    await vi.advanceTimersByTimeAsync(4000);
    expect(socket.takeSent()).toEqual(['h:1']);
    await vi.advanceTimersByTimeAsync(2000);
    socket.receive(answer);
    await vi.advanceTimersByTimeAsync(3999);
    expect(socket.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(socket.takeSent()).toEqual([nextBeat]);
    client.end();
  });
});

describe('framing', () => {
  it('opens channels in order, routes by number and reports every message first', async () => {
    const client = makeClient();
    const messages: string[] = [];
    client.on('message', (m: string) => messages.push(m));
    const note = client.bucket('note');
    client.bucket('tag');
    const socket = ScriptedSocket.last;
    socket.open();
    const inits = socket.takeSent();
    expect(inits.map((m) => m.slice(0, 7))).toEqual(['0:init:', '1:init:']);
    const init = JSON.parse(inits[0].slice(7));
    expect(Object.keys(init)).toEqual(['name', 'clientid', 'api', 'token', 'app_id', 'library', 'version']);
    expect(init).toMatchObject({ name: 'note', api: '1.1', token: 'TOKEN', app_id: 'quillet', library: 'node-syncwell', version: '0.0.1' });
    expect(init.clientid).toMatch(/^node-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(JSON.parse(inits[1].slice(7)).clientid).not.toBe(init.clientid);

    // a bucket opened while connected sends its init at once
    client.bucket('preferences');
    expect(socket.takeSent().map((m) => m.slice(0, 7))).toEqual(['2:init:']);

    const handled = vi.spyOn(note.channel, 'handleMessage');
    socket.receive('7:c:[]');
    socket.receive('0:o:a:b\nc');
    socket.receive('x:1');
    expect(messages).toEqual(['7:c:[]', '0:o:a:b\nc', 'x:1']);
    expect(handled).toHaveBeenCalledTimes(1);
    expect(handled).toHaveBeenCalledWith('o:a:b\nc');
    client.end();
  });

  it('sends a replaced token from the next init on, in old and new channels', () => {
    const client = makeClient();
    client.bucket('note');
    ScriptedSocket.last.open();
    ScriptedSocket.last.takeSent();
    client.useAccessToken('FRESH');
    client.bucket('tag');
    client.connect();
    ScriptedSocket.last.open();
    const tokens = ScriptedSocket.last.takeSent().map((m) => JSON.parse(m.slice(m.indexOf('{'))).token);
    expect(tokens).toEqual(['FRESH', 'FRESH']);
    client.end();
  });

  it('reports a write on a closed socket as an error and carries on', () => {
    const client = makeClient();
    const errors = vi.fn();
    const sends = vi.fn();
    client.on('error', errors);
    client.on('send', sends);
    client.send('0:c:{}');
    expect(sends).toHaveBeenCalledWith('0:c:{}');
    expect(errors).toHaveBeenCalledTimes(1);
    ScriptedSocket.last.open();
    client.send('0:c:{}');
    expect(ScriptedSocket.last.sent).toEqual(['0:c:{}']);
    client.end();
  });
});
