import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildStore, type AppStore, type ChainAction, type NoteRecord } from '../core';
import type { Change } from './channel';
import { jsonDiff } from './json-diff';
import { createSyncMiddleware, PRELOAD_MAX_CHARS, UNSYNCED_UNLOAD_MESSAGE, unsyncedNoteIds, type SyncMiddleware } from './middleware';
import { ScriptedSocket } from './test-peer';

const note = (content: string, extra: Partial<NoteRecord> = {}): NoteRecord => ({
  content,
  creationDate: 1,
  modificationDate: 1,
  deleted: false,
  publishURL: '',
  shareURL: '',
  systemTags: [],
  tags: [],
  ...extra,
});

/**
 * A scripted server on the other end of the socket: accepts every channel,
 * answers indexes with what it holds, and acknowledges every change.
 */
function scriptedServer(socket: ScriptedSocket, opts: { answerChanges?: boolean; silent?: boolean; notes?: Record<string, NoteRecord> } = {}) {
  let beat = 100;
  const versions = new Map<string, { version: number; data: Record<string, unknown> }>();
  for (const [id, data] of Object.entries(opts.notes ?? {})) versions.set(id, { version: 1, data });
  let cv = 0;
  const received: Array<{ channel: number; change: Change }> = [];
  const original = socket.send.bind(socket);
  socket.send = (text: string) => {
    original(text);
    if (text.startsWith('h:') && !opts.silent) queueMicrotask(() => socket.receive(`h:${++beat}`));
    const m = /^(\d+):(\w+):([\s\S]*)$/.exec(text);
    if (!m) return;
    const [, ch, command, payload] = m;
    const reply = (t: string) => queueMicrotask(() => socket.receive(`${ch}:${t}`));
    if (command === 'init') reply('auth:alice');
    else if (command === 'i') {
      const index = ch === '0' ? [...versions].map(([id, v]) => ({ id, v: v.version, d: v.data })) : [];
      reply('i:' + JSON.stringify({ index, current: 'cv0' }));
    } else if (command === 'c') {
      const change = JSON.parse(payload) as Change;
      received.push({ channel: Number(ch), change });
      if (opts.answerChanges === false) return;
      const current = versions.get(change.id) ?? { version: 0, data: {} };
      const ev = current.version + 1;
      if (change.o === 'M') versions.set(change.id, { version: ev, data: jsonDiff.apply_object_diff(current.data, change.v ?? {}) });
      else versions.delete(change.id);
      reply('c:' + JSON.stringify([{ ...change, sv: current.version || undefined, ev, cv: `cv${++cv}`, ccids: [change.ccid] }]));
    }
  };
  return { received, versions };
}

interface Setup {
  store: AppStore;
  sync: SyncMiddleware;
  socket: ScriptedSocket;
  server: ReturnType<typeof scriptedServer>;
  actions: ChainAction[];
  win: EventTarget;
  online: { value: boolean };
  signOut: ReturnType<typeof vi.fn>;
  stopSaving: ReturnType<typeof vi.fn>;
  storage: { setItem: ReturnType<typeof vi.fn> };
}

let current: Setup | null = null;

async function setup(
  opts: {
    notes?: Record<string, NoteRecord>;
    serverNotes?: Record<string, NoteRecord>;
    ghosts?: boolean;
    answerChanges?: boolean;
    silent?: boolean;
    connect?: boolean;
    readAccessToken?: () => string | null;
  } = {},
): Promise<Setup> {
  const win = new EventTarget();
  const online = { value: true };
  const signOut = vi.fn();
  const stopSaving = vi.fn();
  const storage = { setItem: vi.fn() };
  const sync = createSyncMiddleware({
    accessToken: 'TOKEN',
    readAccessToken: opts.readAccessToken,
    onSignOut: signOut,
    url: 'ws://server/sock/1/quillet/websocket',
    WebSocket: ScriptedSocket,
    stopSaving,
    window: win,
    isOnline: () => online.value,
    storage,
  });
  const actions: ChainAction[] = [];
  const recorder = () => (next: (a: unknown) => unknown) => (action: unknown) => {
    actions.push(action as ChainAction);
    return next(action);
  };
  const notes = new Map(Object.entries(opts.notes ?? {}));
  const noteGhosts = new Map([...notes].map(([id, n]) => [id, { key: id, data: n as Record<string, unknown>, version: 1 }]));
  const store = buildStore(
    {
      data: { notes },
      syncwell: opts.ghosts ? { ghosts: [new Map([['note', 'cv0'], ['tag', 'cv0'], ['preferences', 'cv0']]), new Map([['note', noteGhosts]])] } : undefined,
    },
    { syncMiddleware: sync, persistenceMiddleware: recorder as never, exposeGlobals: false },
  );
  const socket = ScriptedSocket.last;
  const server = scriptedServer(socket, { answerChanges: opts.answerChanges, silent: opts.silent, notes: opts.serverNotes ?? (opts.ghosts ? opts.notes : undefined) });
  current = { store, sync, socket, server, actions, win, online, signOut, stopSaving, storage };
  if (opts.connect !== false) {
    socket.open();
    await vi.advanceTimersByTimeAsync(0);
  }
  return current;
}

// The actions as the reducers apply them, batches opened.
const dispatched = (s: Setup) => s.actions.flatMap((a) => (a.type === 'SYNC_BATCH' ? (a.actions as ChainAction[]) : [a]));

const noteChanges = (s: Setup) => s.server.received.filter((r) => r.channel === 0).map((r) => r.change);

beforeEach(() => {
  ScriptedSocket.reset();
  // the store writes its settings to local storage after every action
  const items = new Map<string, string>();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  current?.sync.bridge?.close();
  current = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('sending local edits', () => {
  it('sends about every 2 s during continuous typing, not once at the end', async () => {
    const s = await setup({ notes: { a: note('') }, ghosts: true });
    let text = '';
    for (let t = 0; t < 10_000; t += 100) {
      text += 'x';
      s.store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: text } });
      await vi.advanceTimersByTimeAsync(100);
    }
    const sentWhileTyping = noteChanges(s).length;
    expect(sentWhileTyping).toBeGreaterThanOrEqual(4);
    expect(sentWhileTyping).toBeLessThanOrEqual(6);
    await vi.advanceTimersByTimeAsync(2100);
    expect(s.server.versions.get('a')?.data.content).toBe(text);
    expect(s.store.getState().syncwell.lastSync.has('a')).toBe(true);
    expect(s.actions.filter((a) => a.type === 'ACKNOWLEDGE_PENDING_CHANGE').length).toBe(noteChanges(s).length);
  });

  it('sends an edit together with a pin 10 ms after the pin', async () => {
    const s = await setup({ notes: { a: note('hi') }, ghosts: true });
    s.store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: 'hi there' } });
    await vi.advanceTimersByTimeAsync(500);
    s.store.dispatch({ type: 'PIN_NOTE', noteId: 'a', shouldPin: true });
    await vi.advanceTimersByTimeAsync(9);
    expect(noteChanges(s)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const changes = noteChanges(s);
    expect(changes).toHaveLength(1);
    expect(Object.keys(changes[0].v ?? {})).toEqual(expect.arrayContaining(['content', 'systemTags']));
    await vi.advanceTimersByTimeAsync(3000);
    expect(noteChanges(s)).toHaveLength(1);
  });

  it('waits while offline and sends due objects as soon as the network returns', async () => {
    const s = await setup({ notes: { a: note('hi') }, ghosts: true });
    s.online.value = false;
    s.win.dispatchEvent(new Event('offline'));
    expect(s.store.getState().syncwell.connectionStatus).toBe('offline');
    s.store.dispatch({ type: 'TRASH_NOTE', noteId: 'a' });
    await vi.advanceTimersByTimeAsync(25_000);
    expect(noteChanges(s)).toEqual([]);
    s.online.value = true;
    s.win.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(noteChanges(s).map((c) => c.v?.deleted)).toEqual([{ o: 'r', v: true }]);
  });

  it('removes a deleted note 10 ms later', async () => {
    const s = await setup({ notes: { a: note('hi') }, ghosts: true });
    s.store.dispatch({ type: 'DELETE_NOTE_FOREVER', noteId: 'a' });
    await vi.advanceTimersByTimeAsync(9);
    expect(noteChanges(s)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(noteChanges(s)).toEqual([{ o: '-', id: 'a', ccid: expect.any(String) }]);
    expect(s.server.versions.has('a')).toBe(false);
  });
});

describe('tags', () => {
  const tagChanges = (s: Setup) => s.server.received.filter((r) => r.channel === 1).map((r) => r.change);

  it('renames to a name with the same hash without removing anything', async () => {
    const s = await setup({ notes: { a: note('x', { tags: ['home'] }) }, ghosts: true });
    s.store.dispatch({ type: 'ADD_NOTE_TAG', noteId: 'a', tagName: 'work' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(tagChanges(s).map((c) => [c.o, c.id])).toEqual([['M', 'work']]);
    s.store.dispatch({ type: 'RENAME_TAG', oldTagName: 'work', newTagName: 'Work' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(tagChanges(s).map((c) => [c.o, c.id])).toEqual([['M', 'work'], ['M', 'work']]);
    expect(tagChanges(s)[1].v).toEqual({ name: { o: 'd', v: '-1\t+W\t=3' } });
  });

  it('removes a trashed tag at once and sends the notes that lost it within about 2 s', async () => {
    const s = await setup({ notes: { a: note('x', { tags: ['work'] }), b: note('y') }, ghosts: true });
    s.store.dispatch({ type: 'ADD_NOTE_TAG', noteId: 'b', tagName: 'work' });
    await vi.advanceTimersByTimeAsync(3000);
    const before = noteChanges(s).length;
    s.store.dispatch({ type: 'TRASH_TAG', tagName: 'work' });
    await vi.advanceTimersByTimeAsync(0);
    expect(tagChanges(s).at(-1)).toMatchObject({ o: '-', id: 'work' });
    await vi.advanceTimersByTimeAsync(1990);
    expect(noteChanges(s).slice(before)).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(noteChanges(s).slice(before).map((c) => c.id).sort()).toEqual(['a', 'b']);
  });
});

describe('remote changes and indexing', () => {
  it('stores indexed notes: bucket update, then remote update without remote information', async () => {
    const s = await setup({ serverNotes: { a: note('server') } });
    const types = dispatched(s).map((a) => a.type);
    const i = types.indexOf('NOTE_BUCKET_UPDATE');
    expect(i).toBeGreaterThanOrEqual(0);
    expect(types[i + 1]).toBe('REMOTE_NOTE_UPDATE');
    expect(dispatched(s)[i + 1]).not.toHaveProperty('remoteInfo');
    const state = s.store.getState();
    expect(state.data.notes.get('a')?.content).toBe('server');
    expect(state.syncwell.lastSync.has('a')).toBe(true);
    expect(state.syncwell.lastRemoteUpdate.has('a')).toBe(false);
    expect(state.syncwell.ghosts[0].get('note')).toBe('cv0');
  });

  it('sends the index writes of notes the device lacks in batches, and those of a note it holds alone, in order', async () => {
    const s = await setup({ notes: { held: note('same') }, serverNotes: { held: note('same'), a: note('A'), b: note('B') } });
    const batches = s.actions.filter((a) => a.type === 'SYNC_BATCH') as unknown as Array<{ actions: ChainAction[] }>;
    const writes = (actions: ChainAction[], id: string) =>
      (actions as Array<Record<string, unknown>>).filter((a) => a.noteId === id || a.entityId === id).map((a) => a.type);
    const batched = batches.flatMap((b) => b.actions);
    for (const id of ['a', 'b']) expect(writes(batched, id)).toEqual(['GHOST_SET_ENTITY', 'NOTE_BUCKET_UPDATE', 'REMOTE_NOTE_UPDATE']);
    expect(writes(batched, 'held')).toEqual([]);
    expect(writes(s.actions, 'held')).toEqual(['GHOST_SET_ENTITY', 'NOTE_BUCKET_UPDATE', 'REMOTE_NOTE_UPDATE']);
    // every batch is in the tree before the index's change version
    const cvAt = s.actions.findIndex((a) => a.type === 'GHOST_SET_CHANGE_VERSION' && a.bucketName === 'note');
    const lastBatchAt = s.actions.map((a) => a.type).lastIndexOf('SYNC_BATCH');
    expect(lastBatchAt).toBeGreaterThanOrEqual(0);
    expect(lastBatchAt).toBeLessThan(cvAt);
    expect(s.actions[lastBatchAt]).toMatchObject({ indexing: false });
    const state = s.store.getState();
    expect([...state.data.notes.keys()].sort()).toEqual(['a', 'b', 'held']);
    expect(state.syncwell.ghosts[1].get('note')?.get('b')).toEqual({ key: 'b', data: note('B'), version: 1 });
    expect(state.syncwell.lastSync.has('a')).toBe(true);
    expect(noteChanges(s)).toEqual([]);
  });

  it('keeps local notes the server lacks or holds otherwise through an index, and sends them', async () => {
    // notes of an earlier run that never reached the server, and one it holds another copy of
    const s = await setup({ notes: { mine: note('only here'), both: note('edited here') }, serverNotes: { both: note('server copy') } });
    await vi.advanceTimersByTimeAsync(100);
    const state = s.store.getState();
    expect(state.data.notes.get('both')?.content).toBe('edited here');
    expect(noteChanges(s).map((c) => c.id).sort()).toEqual(['both', 'mine']);
    expect(s.server.versions.get('mine')?.data.content).toBe('only here');
    expect(s.server.versions.get('both')?.data.content).toBe('edited here');
  });

  it('marks a note whose change the server refused, and clears the mark once a change is acknowledged', async () => {
    const s = await setup({ notes: { a: note('small') }, ghosts: true, answerChanges: false });
    s.store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', content: 'huge' });
    await vi.advanceTimersByTimeAsync(2000);
    const [refused] = noteChanges(s);
    s.socket.receive('0:c:' + JSON.stringify([{ id: 'a', error: 413, ccids: [refused.ccid] }]));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.store.getState().syncwell.syncErrors.get('a')).toBe(413);
    expect(unsyncedNoteIds(s.store.getState())).toEqual(['a']);
    s.store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', content: 'trimmed' });
    await vi.advanceTimersByTimeAsync(2000);
    const next = noteChanges(s)[1];
    // a fresh diff from the ghost, not one stacked on the refused change
    expect(next.sv).toBe(1);
    expect(jsonDiff.apply_object_diff(note('small'), next.v!)).toEqual(s.store.getState().data.notes.get('a'));
    expect(next.ccid).not.toBe(refused.ccid);
    s.socket.receive('0:c:' + JSON.stringify([{ ...next, sv: 1, ev: 2, cv: 'cv1', ccids: [next.ccid] }]));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.store.getState().syncwell.syncErrors.has('a')).toBe(false);
  });

  it('applies a change from the stream with remote information and both times', async () => {
    const s = await setup({ notes: { a: note('the fox') }, ghosts: true });
    const v = jsonDiff.object_diff(note('the fox'), note('the red fox'));
    s.socket.receive('0:c:' + JSON.stringify([{ id: 'a', o: 'M', v, sv: 1, ev: 2, cv: 'cv9', ccids: [] }]));
    await vi.advanceTimersByTimeAsync(0);
    const types = s.actions.map((a) => a.type).filter((t) => t === 'NOTE_BUCKET_UPDATE' || t === 'REMOTE_NOTE_UPDATE');
    expect(types).toEqual(['NOTE_BUCKET_UPDATE', 'REMOTE_NOTE_UPDATE']);
    const remote = s.actions.find((a) => a.type === 'REMOTE_NOTE_UPDATE') as unknown as { remoteInfo: unknown };
    expect(remote.remoteInfo).toEqual({ original: note('the fox'), patch: v, isIndexing: false });
    const state = s.store.getState();
    expect(state.data.notes.get('a')?.content).toBe('the red fox');
    expect(state.syncwell.lastSync.has('a')).toBe(true);
    expect(state.syncwell.lastRemoteUpdate.has('a')).toBe(true);
    expect(state.syncwell.ghosts[0].get('note')).toBe('cv9');
    expect(state.syncwell.ghosts[1].get('note')?.get('a')?.version).toBe(2);
  });

  it('names the account from the first acceptance of the note channel', async () => {
    const s = await setup();
    expect(s.store.getState().settings.accountName).toBe('alice');
    expect(s.actions.filter((a) => a.type === 'setAccountName')).toHaveLength(1);
  });
});

describe('connection status', () => {
  it('goes green on a message, red after 8 silent seconds, offline and back to red', async () => {
    const s = await setup({ connect: false, silent: true });
    expect(s.store.getState().syncwell.connectionStatus).toBe('red');
    s.socket.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.store.getState().syncwell.connectionStatus).toBe('green');
    await vi.advanceTimersByTimeAsync(8000);
    expect(s.store.getState().syncwell.connectionStatus).toBe('green');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.store.getState().syncwell.connectionStatus).toBe('red');
    s.socket.receive('h:5');
    expect(s.store.getState().syncwell.connectionStatus).toBe('green');
    s.win.dispatchEvent(new Event('offline'));
    expect(s.store.getState().syncwell.connectionStatus).toBe('offline');
    s.win.dispatchEvent(new Event('online'));
    expect(s.store.getState().syncwell.connectionStatus).toBe('red');
  });
});

describe('revisions', () => {
  it('leaves the revisions of a long note to the revisions view', async () => {
    const s = await setup({ notes: { long: note('x'.repeat(PRELOAD_MAX_CHARS + 1)) }, ghosts: true });
    s.store.dispatch({ type: 'OPEN_NOTE', noteId: 'long' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.socket.sent.filter((t) => t.startsWith('0:e:'))).toEqual([]);
    s.store.dispatch({ type: 'REVISIONS_TOGGLE' });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.socket.sent.filter((t) => t.startsWith('0:e:'))).toEqual(['0:e:long.1']);
  });

  it('preloads once 250 ms after opening, and fetches every time the view opens', async () => {
    const s = await setup({ notes: { a: note('v1'), b: note('b') }, ghosts: true });
    const requests = () => s.socket.sent.filter((t) => t.startsWith('0:e:'));
    // the version answers: what the scripted server holds
    const send = s.socket.send.bind(s.socket);
    s.socket.send = (text: string) => {
      send(text);
      const m = /^0:e:(.+)\.(\d+)$/.exec(text);
      if (m) queueMicrotask(() => s.socket.receive(`0:e:${m[1]}.${m[2]}\n${JSON.stringify({ data: note('v' + m[2]) })}`));
    };
    s.store.dispatch({ type: 'OPEN_NOTE', noteId: 'a' });
    await vi.advanceTimersByTimeAsync(249);
    expect(requests()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests()).toEqual(['0:e:a.1']);
    await vi.advanceTimersByTimeAsync(0);
    const loaded = s.actions.filter((a) => a.type === 'LOAD_REVISIONS');
    expect(loaded).toEqual([{ type: 'LOAD_REVISIONS', noteId: 'a', revisions: [[1, note('v1')]] }]);

    s.store.dispatch({ type: 'OPEN_NOTE', noteId: 'b' });
    s.store.dispatch({ type: 'OPEN_NOTE', noteId: 'a' });
    await vi.advanceTimersByTimeAsync(1000);
    // b was left before its preload ran; a was preloaded already
    expect(s.actions.filter((a) => a.type === 'LOAD_REVISIONS')).toHaveLength(1);

    s.store.dispatch({ type: 'REVISIONS_TOGGLE' });
    await vi.advanceTimersByTimeAsync(0);
    s.store.dispatch({ type: 'REVISIONS_TOGGLE' });
    s.store.dispatch({ type: 'REVISIONS_TOGGLE' });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.actions.filter((a) => a.type === 'LOAD_REVISIONS')).toHaveLength(3);
  });

  it('asks again when the actions panel opens, so a note without history at its preload can gain one', async () => {
    const s = await setup({ notes: { long: note('x'.repeat(PRELOAD_MAX_CHARS + 1)) }, ghosts: true });
    const requests = () => s.socket.sent.filter((t) => t.startsWith('0:e:'));
    s.store.dispatch({ type: 'OPEN_NOTE', noteId: 'long' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests()).toEqual([]);
    s.store.dispatch({ type: 'NOTE_ACTIONS_TOGGLE' });
    await vi.advanceTimersByTimeAsync(0);
    expect(requests()).toEqual(['0:e:long.1']);
    s.store.dispatch({ type: 'NOTE_ACTIONS_TOGGLE' });
    await vi.advanceTimersByTimeAsync(0);
    expect(requests()).toEqual(['0:e:long.1']);
  });
});

describe('signing out', () => {
  it('signs out at once when everything is synchronised, and tells other windows', async () => {
    const s = await setup({ notes: { a: note('x') }, ghosts: true });
    s.store.dispatch({ type: 'LOGOUT' });
    expect(s.stopSaving).toHaveBeenCalled();
    expect(s.storage.setItem).toHaveBeenCalledWith('quillet_logout', expect.any(String));
    expect(s.signOut).toHaveBeenCalledTimes(1);
    expect(s.socket.closedByClient).toBe(true);
  });

  it('asks first when notes are unsynchronised, sending them at once', async () => {
    const s = await setup({ notes: { a: note('x') }, ghosts: true, answerChanges: false });
    s.store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: 'changed' } });
    const unload = new Event('beforeunload', { cancelable: true });
    // as in a browser, where the return value can be set
    Object.defineProperty(unload, 'returnValue', { value: undefined, writable: true });
    s.win.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(true);
    expect((unload as unknown as { returnValue: unknown }).returnValue).toBe(UNSYNCED_UNLOAD_MESSAGE);
    s.store.dispatch({ type: 'LOGOUT' });
    expect(s.signOut).not.toHaveBeenCalled();
    expect(s.store.getState().ui.dialogs.map((d) => d.type)).toEqual(['LOGOUT-CONFIRMATION']);
    await vi.advanceTimersByTimeAsync(0);
    expect(noteChanges(s)).toHaveLength(1);
    s.store.dispatch({ type: 'REALLY_LOG_OUT' });
    expect(s.signOut).toHaveBeenCalledTimes(1);
  });

  it('lets an unload through when every note is synchronised', async () => {
    const s = await setup({ notes: { a: note('x') }, ghosts: true });
    const unload = new Event('beforeunload', { cancelable: true });
    s.win.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(false);
  });

  it('signs out when another window does, and when the server refuses the token', async () => {
    const s = await setup();
    s.win.dispatchEvent(Object.assign(new Event('storage'), { key: 'other' }));
    expect(s.signOut).not.toHaveBeenCalled();
    s.win.dispatchEvent(Object.assign(new Event('storage'), { key: 'quillet_logout' }));
    expect(s.stopSaving).toHaveBeenCalled();
    expect(s.signOut).toHaveBeenCalledTimes(1);
    expect(s.storage.setItem).not.toHaveBeenCalled();

    const r = await setup({ connect: false });
    r.socket.send = (text: string) => {
      if (text.startsWith('0:init:')) queueMicrotask(() => r.socket.receive('0:auth:{"code":401}'));
    };
    r.socket.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.signOut).toHaveBeenCalledTimes(1);
    expect(r.stopSaving).toHaveBeenCalled();
    r.socket.drop();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ScriptedSocket.instances.filter((x) => x !== s.socket)).toHaveLength(1);
  });
});

describe('access token', () => {
  it('reconnects with the token stored since, so a password change made here keeps the session', async () => {
    let stored: string | null = 'TOKEN';
    await setup({ readAccessToken: () => stored });
    const first = ScriptedSocket.last;
    stored = 'FRESH';
    first.drop();
    await vi.advanceTimersByTimeAsync(3000);
    const second = ScriptedSocket.last;
    expect(second).not.toBe(first);
    second.open();
    const inits = second.takeSent().filter((m) => /^\d+:init:/.test(m));
    expect(inits.length).toBeGreaterThan(0);
    for (const m of inits) expect(JSON.parse(m.slice(m.indexOf('{'))).token).toBe('FRESH');
    expect(current?.signOut).not.toHaveBeenCalled();
  });
});
