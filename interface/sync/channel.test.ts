import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bucket } from './bucket';
import { Channel, revisionCache, type Change, type LocalOperation } from './channel';
import { mergeIndexed } from './index-merge';
import { foldOperation } from './local-queue';
import { jsonDiff } from './json-diff';
import { MemoryGhostStore, MemoryObjectStore, type ObjectData, type ObjectRecord } from './stores';
import { settle } from './test-peer';

/** A bucket and channel whose socket is the test: it reads what was sent and scripts the replies. */
function setup(opts: { cv?: string; ghosts?: Record<string, { version: number; data: ObjectData }>; objects?: Record<string, ObjectData> } = {}) {
  const ghosts = new MemoryGhostStore();
  ghosts.cv = opts.cv;
  for (const [id, g] of Object.entries(opts.ghosts ?? {})) ghosts.ghosts.set(id, { key: id, ...g });
  const objects = new MemoryObjectStore();
  for (const [id, data] of Object.entries(opts.objects ?? {})) objects.objects.set(id, data);
  const channel = new Channel('note', 'quillet', 'TOKEN', ghosts);
  const bucket = new Bucket('note', objects, channel);
  const sent: string[] = [];
  channel.on('send', (t: string) => sent.push(t));
  const events: Array<[string, ...unknown[]]> = [];
  for (const e of ['update', 'remove', 'acknowledge', 'unauthorized', 'index', 'error', 'unmodified', 'version', 'refused']) {
    channel.on(e, (...args: unknown[]) => events.push([e, ...args]));
  }
  const take = () => sent.splice(0);
  const changes = () => take().filter((t) => t.startsWith('c:')).map((t) => JSON.parse(t.slice(2)) as Change);
  const receive = async (text: string) => {
    channel.handleMessage(text);
    await settle();
  };
  const accept = () => receive('auth:alice@example.com');
  return { ghosts, objects, channel, bucket, sent, take, changes, receive, accept, events };
}

const note = (content: string, extra: ObjectData = {}) => ({ content, tags: [] as string[], deleted: false, ...extra });

/** Object 'a' at `version`, removed on this device, its removal in flight. */
async function removalInFlight(version: number) {
  const s = setup({ cv: 'cv', ghosts: { a: { version, data: note('x') } }, objects: { a: note('x') } });
  await s.accept();
  s.take();
  await s.bucket.remove('a');
  await settle();
  const [removal] = s.changes();
  expect(removal).toMatchObject({ o: '-', id: 'a' });
  return { s, removal };
}

describe('authentication and indexing', () => {
  it('takes a JSON payload as a refusal and an account name as acceptance', async () => {
    for (const payload of ['42', 'true', '{"code":401}']) {
      const s = setup();
      await s.receive('auth:' + payload);
      expect(s.events).toEqual([['unauthorized', JSON.parse(payload)]]);
      expect(s.take()).toEqual([]);
    }
    const s = setup({ cv: 'cv-7' });
    await s.accept();
    expect(s.take()).toEqual(['cv:cv-7']);
  });

  it('pages through the index, finishes after the last object is stored, and catches up by cv next time', async () => {
    // 'a' is unedited here (equal to its ghost), so the server's newer copy replaces it.
    const s = setup({ objects: { a: note('stale local copy') }, ghosts: { a: { version: 1, data: note('stale local copy') } } });
    const states: boolean[] = [];
    s.channel.on('indexingStateChange', (v: boolean) => states.push(v));
    await s.accept();
    expect(s.take()).toEqual(['i:1:::10']);
    const page1 = Array.from({ length: 10 }, (_, i) => ({ id: i === 0 ? 'a' : `n${i}`, v: 3, d: note(`note ${i}`) }));
    await s.receive('i:' + JSON.stringify({ index: page1, mark: 'MARK1', current: 'cv-1' }));
    // the next page is asked for before this one is stored; the server's copy
    // grew from the ghost only if it still holds the ghost's version as it was
    expect(s.take()).toEqual(['i:1:MARK1::10', 'e:a.1']);
    await s.receive(`e:a.1\n${JSON.stringify({ data: note('stale local copy') })}`);
    expect(s.take()).toEqual([]);
    expect(s.channel.isIndexing).toBe(true);
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'z', v: 1, d: note('last') }], current: 'cv-9' }));
    expect(states).toEqual([true, false]);
    expect(s.objects.objects.size).toBe(11);
    expect(s.objects.objects.get('a')).toEqual(note('note 0'));
    expect(s.ghosts.ghosts.get('z')).toEqual({ key: 'z', version: 1, data: note('last') });
    expect(s.ghosts.cv).toBe('cv-9');
    expect(s.events.filter((e) => e[0] === 'index')).toEqual([['index', 'cv-9']]);
    // index entries carry no remote information
    expect(s.events.find((e) => e[0] === 'update')).toEqual(['update', 'a', note('note 0'), undefined, undefined, true]);
    await s.accept();
    expect(s.take()).toEqual(['cv:cv-9']);
  });

  it('finishes an index only once its last object has been stored', async () => {
    const s = setup();
    let release = () => {};
    const update = s.objects.update.bind(s.objects);
    s.objects.update = (id: string, data: ObjectData) =>
      id === 'x' ? new Promise<ObjectRecord>((resolve) => (release = () => resolve(update(id, data)))) : update(id, data);
    await s.accept();
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'w', v: 1, d: note('w') }, { id: 'x', v: 2, d: note('x') }], current: 'cv-2' }));
    expect(s.channel.isIndexing).toBe(true);
    expect(s.ghosts.cv).toBeUndefined();
    release();
    await settle();
    expect(s.channel.isIndexing).toBe(false);
    expect(s.ghosts.cv).toBe('cv-2');
  });

  it('does not finish an index when its last object is stored for a remote change before its entry', async () => {
    const s = setup({ ghosts: { a: { version: 1, data: note('a') }, x: { version: 1, data: note('x') } }, objects: { a: note('a'), x: note('x') } });
    await s.accept();
    s.take();
    s.channel.handleMessage('c:' + JSON.stringify([{ id: 'x', o: 'M', v: { tags: { o: 'r', v: ['home'] } }, sv: 1, ev: 2, cv: 'cv-2', ccids: [] }]));
    s.channel.handleMessage('i:' + JSON.stringify({ index: [{ id: 'a', v: 1, d: note('a') }, { id: 'x', v: 2, d: note('x', { tags: ['home'] }) }], current: 'cv-2' }));
    await settle();
    // Finished early, the index would take objects it lists for unlisted and ask the server about them.
    expect(s.take()).toEqual([]);
    expect(s.channel.isIndexing).toBe(false);
    expect(s.objects.objects.get('a')).toEqual(note('a'));
  });

  it('finishes an index whose last object is being removed here, and sends the removal', async () => {
    const s = setup({ ghosts: { x: { version: 1, data: note('x') } }, objects: { x: note('x') } });
    await s.accept();
    s.take();
    await s.bucket.remove('x');
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'x', v: 2, d: note('x, edited') }], current: 'cv-2' }));
    expect(s.channel.isIndexing).toBe(false);
    expect(s.ghosts.cv).toBe('cv-2');
    expect(s.changes()).toMatchObject([{ o: '-', id: 'x' }]);
  });

  it('takes a page that arrives while the one before still waits for the server only after it', async () => {
    const s = setup({ objects: { a: note('local') }, ghosts: { a: { version: 1, data: note('local') } } });
    await s.accept();
    s.take();
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 3, d: note('a3') }], mark: 'M1', current: 'cv-1' }));
    expect(s.take()).toEqual(['i:1:M1::10', 'e:a.1']);
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'z', v: 1, d: note('z') }], current: 'cv-2' }));
    expect(s.ghosts.ghosts.has('z')).toBe(false);
    expect(s.channel.isIndexing).toBe(true);
    await s.receive(`e:a.1\n${JSON.stringify({ data: note('local') })}`);
    await settle();
    expect(s.events.filter((e) => e[0] === 'update').map((e) => e[1])).toEqual(['a', 'z']);
    expect(s.channel.isIndexing).toBe(false);
    expect(s.ghosts.cv).toBe('cv-2');
  });

  it('finishes the index of an empty bucket at once', async () => {
    const s = setup();
    await s.accept();
    s.take();
    await s.receive('i:{"index":[],"current":"cv-empty"}');
    expect(s.ghosts.cv).toBe('cv-empty');
    expect(s.channel.isIndexing).toBe(false);
  });

  it('indexes again when the server does not know the change version', async () => {
    const s = setup({ cv: 'old' });
    await s.accept();
    expect(s.take()).toEqual(['cv:old']);
    await s.receive('cv:something-else');
    expect(s.take()).toEqual([]);
    await s.receive('cv:?');
    expect(s.ghosts.cv).toBeUndefined();
    expect(s.take()).toEqual(['i:1:::10']);
  });

  it('starts an index over after a reconnect that cut it short, though a remote change came meanwhile', async () => {
    const s = setup();
    await s.accept();
    s.take();
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 1, d: note('first') }], mark: 'MARK1', current: 'cv-1' }));
    await s.receive('c:' + JSON.stringify([{ id: 'b', o: 'M', v: { content: { o: '+', v: 'new' } }, ev: 1, cv: 'cv-2', ccids: ['x'] }]));
    expect(s.objects.objects.get('b')).toEqual({ content: 'new' });
    // The connection dropped before the next page came: the device does not
    // hold what that page lists, so it must not catch up as if it did.
    expect(s.ghosts.cv).toBeUndefined();
    s.take();
    await s.accept();
    expect(s.take()).toEqual(['i:1:::10']);
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 1, d: note('first') }, { id: 'b', v: 1, d: { content: 'new' } }, { id: 'c', v: 4, d: note('listed on the lost page') }], current: 'cv-2' }));
    expect(s.channel.isIndexing).toBe(false);
    expect(s.objects.objects.get('c')).toEqual(note('listed on the lost page'));
    expect(s.ghosts.cv).toBe('cv-2');
  });

  it.each(['i:not json', 'i:{"index":5}', 'c:{"id":1}', 'c:[1,"x",{"o":"M"}]', 'e:a.1\n{bad', 'e:a.x\n{"data":{}}'])(
    'drops the unreadable payload %j',
    async (text) => {
      const s = setup({ cv: 'cv' });
      await s.accept();
      s.take();
      await s.receive(text);
      expect(s.take()).toEqual([]);
      expect(s.events).toEqual([]);
    },
  );
});

describe('sending local changes', () => {
  const synced = () =>
    setup({ cv: 'cv-1', ghosts: { a: { version: 3, data: note('hello') } }, objects: { a: note('hello') } });

  it('sends nothing for an object that equals its ghost, or that does not exist', async () => {
    const s = synced();
    await s.accept();
    s.take();
    await s.bucket.touch('a');
    await s.bucket.touch('missing');
    await settle();
    expect(s.take()).toEqual([]);
    expect(s.events).toEqual([['unmodified', 'a']]);
  });

  it('sends a diff against the ghost with sv, and one combined change for edits made while in flight', async () => {
    const s = synced();
    await s.accept();
    s.take();
    await s.bucket.update('a', note('hello world'));
    await settle();
    const [first] = s.changes();
    expect(Object.keys(first)).toEqual(['o', 'id', 'ccid', 'v', 'sv']);
    expect(first).toMatchObject({ o: 'M', id: 'a', sv: 3, v: { content: { o: 'd', v: '=5\t+ world' } } });
    for (const text of ['hello world!', 'hello world!!', 'hello world!!!']) await s.bucket.update('a', note(text));
    await settle();
    expect(s.take()).toEqual([]);
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: first.v, sv: 3, ev: 4, cv: 'cv-2', ccids: [first.ccid] }]));
    expect(s.ghosts.ghosts.get('a')).toMatchObject({ version: 4, data: note('hello world') });
    expect(s.ghosts.cv).toBe('cv-2');
    expect(s.events.filter((e) => e[0] === 'update')).toEqual([]);
    expect(s.events.filter((e) => e[0] === 'acknowledge')).toHaveLength(1);
    const next = s.changes();
    expect(next).toHaveLength(1);
    expect(next[0]).toMatchObject({ sv: 4, v: { content: { o: 'd', v: '=11\t+!!!' } } });
    expect(next[0].ccid).not.toBe(first.ccid);
  });

  it('sends a new object without sv, as one add per member', async () => {
    const s = setup({ cv: 'cv' });
    await s.accept();
    s.take();
    await s.bucket.update('n', { content: 'x', tags: ['t'] });
    await settle();
    expect(s.changes()).toEqual([{ o: 'M', id: 'n', ccid: expect.any(String), v: { content: { o: '+', v: 'x' }, tags: { o: '+', v: ['t'] } } }]);
  });

  it('mends half characters so that the object can be sent at all', async () => {
    const s = synced();
    await s.accept();
    s.take();
    const cut = '🌍'.slice(0, 1);
    await s.bucket.update('a', note(`hello ${cut} world`, { title: `x${cut}` }));
    await settle();
    expect(s.changes().map((c) => c.v)).toEqual([{ content: { o: 'd', v: '=5\t+ %EF%BF%BD world' }, title: { o: '+', v: 'x\uFFFD' } }]);
    expect(s.objects.objects.get('a')?.content).toBe('hello \uFFFD world');
  });

  it('lets the first remove win among queued operations', async () => {
    const s = synced();
    await s.bucket.update('a', note('one'));
    await s.channel.remove('a');
    await s.bucket.update('a', note('two'));
    await s.accept();
    expect(s.changes()).toEqual([{ o: '-', id: 'a', ccid: expect.any(String) }]);
  });

  it('resends a change in flight with the ghost it was made from after the next acceptance, without waiting for the catch-up', async () => {
    const s = synced();
    await s.accept();
    await s.bucket.update('a', note('offline edit'));
    await settle();
    const [change] = s.changes();
    await s.accept();
    expect(s.take()).toEqual(['cv:cv-1', 'c:' + JSON.stringify({ ...change, d: { key: 'a', version: 3, data: note('hello') } })]);
    await s.receive('c:[]');
    expect(s.take()).toEqual([]);
  });

  it('resends a change in flight once an index started at acceptance has finished', async () => {
    const s = synced();
    await s.accept();
    await s.bucket.update('a', note('offline edit'));
    await settle();
    const [change] = s.changes();
    s.ghosts.cv = undefined;
    await s.accept();
    expect(s.take()).toEqual(['i:1:::10']);
    await s.receive('i:{"index":[],"current":"cv-new"}');
    expect(s.changes()).toEqual([{ ...change, d: { key: 'a', version: 3, data: note('hello') } }]);
  });
});

describe('the local queue', () => {
  it('keeps one waiting operation per object, holding only what the latest state needs', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: note('') } }, objects: { a: note('') } });
    await s.accept();
    s.take();
    await s.bucket.update('a', note('edit 0'));
    for (let i = 1; i <= 600; i++) await s.bucket.update('a', note(`edit ${i}`));
    expect(s.channel.localQueue.queues.get('a')).toEqual([{ type: 'modify', id: 'a', data: note('edit 600') }]);
  });

  it.each([
    ['nothing waiting', undefined, { type: 'modify', id: 'a', data: { n: 2 } }, { type: 'modify', id: 'a', data: { n: 2 } }],
    ['newer data', { type: 'modify', id: 'a', data: { n: 1 } }, { type: 'modify', id: 'a', data: { n: 2 } }, { type: 'modify', id: 'a', data: { n: 2 } }],
    ['a removal waiting', { type: 'remove', id: 'a' }, { type: 'modify', id: 'a', data: { n: 2 } }, { type: 'remove', id: 'a' }],
    ['a removal after data', { type: 'modify', id: 'a', data: { n: 1 } }, { type: 'remove', id: 'a' }, { type: 'remove', id: 'a' }],
    ['data after a resend', { type: 'full', id: 'a', data: { n: 1 }, ccid: 'c1' }, { type: 'modify', id: 'a', data: { n: 2 } }, { type: 'full', id: 'a', data: { n: 2 }, ccid: 'c1' }],
  ] as const)('folds %s', (_name, waiting, op, folded) => {
    expect(foldOperation(waiting as LocalOperation | undefined, op as LocalOperation)).toEqual(folded);
  });
});

describe('indexing over local copies', () => {
  it.each([
    // name, ghost, local, server copy, whether the server copy grew from the ghost
    ['a server that moved on: local edits rebased over its changes', { version: 3, data: note('the fox') }, note('the red fox'), note('the fox jumps'), true, 'the red fox jumps'],
    ['a server that moved on: its deletions hold', { version: 3, data: note('one two three') }, note('one two three'), note('one three'), true, 'one three'],
    ['a restored server: text it lost is kept, its own additions taken in', { version: 8, data: note('one two three') }, note('one two three four'), note('one three zero'), false, 'one two three four zero'],
    ['a restored server holding another word in its place: words stay whole', { version: 8, data: note('a qmuloxrc b') }, note('a qmuloxrc b c'), note('a qlonegixqd b'), false, 'a qmuloxrc qlonegixqd b c'],
    ['no ghost: the local copy is the edit', undefined, note('local'), note('server'), false, 'local'],
  ])('%s', (_name, ghost, local, server, descends, expected) => {
    expect(mergeIndexed({ key: 'a', ...(ghost ?? { data: {} }) }, local, server, descends).content).toBe(expected);
  });

  it("asks whether the server's newer copy grew from the ghost before letting it replace text", async () => {
    for (const [answer, expected] of [
      [JSON.stringify({ data: note('one two three') }), 'one three'],
      [JSON.stringify({ data: note('one two three, another history') }), 'one two three'],
      ['?', 'one two three'],
    ]) {
      const s = setup({ ghosts: { a: { version: 3, data: note('one two three') } }, objects: { a: note('one two three') } });
      await s.accept();
      s.take();
      await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 6, d: note('one three') }], current: 'cv-6' }));
      expect(s.take()).toEqual(['e:a.3']);
      await s.receive(`e:a.3\n${answer}`);
      expect(s.objects.objects.get('a')?.content).toBe(expected);
    }
  });

  it('keeps a local copy that differs from the indexed one and sends the difference', async () => {
    const s = setup({ ghosts: { a: { version: 8, data: note('acknowledged') } }, objects: { a: note('acknowledged') } });
    await s.accept();
    s.take();
    await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 5, d: note('older') }], current: 'cv-5' }));
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 5, data: note('older') });
    const [change] = s.changes();
    expect(change.sv).toBe(5);
    expect(jsonDiff.apply_object_diff(note('older'), change.v!).content).toContain('acknowledged');
  });

  it('applies a change that arrives right behind the index page to the indexed ghost, not the one it replaced', async () => {
    // A restored server: the ghost's version is ahead of the server's, and another
    // device already sent the edit this device also holds.
    const edited = note('written, edited');
    const s = setup({ ghosts: { a: { version: 8, data: edited } }, objects: { a: edited } });
    await s.accept();
    s.take();
    s.channel.handleMessage('i:' + JSON.stringify({ index: [{ id: '0', v: 1, d: note('first') }, { id: 'a', v: 1, d: note('written') }], current: 'cv-1' }));
    s.channel.handleMessage('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(note('written'), edited), sv: 1, ev: 2, cv: 'cv-2', ccids: [] }]));
    await settle();
    // The local copy may have gone out before the change was applied; the
    // server finds it changes nothing.
    for (const sent of s.changes()) await s.receive('c:' + JSON.stringify([{ id: 'a', error: 412, ccids: [sent.ccid] }]));
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 2, data: edited });
    expect(s.objects.objects.get('a')).toEqual(edited);
    expect(s.changes()).toEqual([]);
  });

  it('removes an unlisted object the server still knows, and sends one it never had from its ghost', async () => {
    const s = setup({
      ghosts: { gone: { version: 4, data: note('removed elsewhere') }, lost: { version: 2, data: note('lost in a restore') } },
      objects: { gone: note('removed elsewhere'), lost: note('lost in a restore') },
    });
    await s.accept();
    s.take();
    await s.receive('i:{"index":[],"current":"cv-1"}');
    expect(s.take().sort()).toEqual(['e:gone.4', 'e:lost.2']);
    await s.receive(`e:gone.4\n${JSON.stringify({ data: note('removed elsewhere') })}`);
    await s.receive('e:lost.2\n?');
    expect(s.objects.objects.has('gone')).toBe(false);
    expect(s.ghosts.ghosts.get('lost')?.version).toBe(0);
    const changes = s.changes();
    // Unedited, it still goes out: the server may hold nothing of it.
    expect(changes.find((c) => c.id === 'lost')).toEqual({ o: 'M', id: 'lost', ccid: expect.any(String), v: {}, d: { key: 'lost', version: 0, data: note('lost in a restore') } });
    expect(changes.find((c) => c.id === 'gone')).toMatchObject({ o: '-' });
  });

  it.each([
    ['back at once', 0],
    ['away for longer than an answer is waited for', 120_000],
  ])('asks about an unlisted object again on the next connection when the answer went with the last one (%s)', async (_name, awayMs) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const s = setup({ ghosts: { gone: { version: 3, data: note('removed elsewhere') } }, objects: { gone: note('removed elsewhere') } });
      await s.accept();
      s.take();
      await s.receive('i:{"index":[],"current":"cv-1"}');
      expect(s.take()).toEqual(['e:gone.3']);
      s.channel.onDisconnect();
      await vi.advanceTimersByTimeAsync(awayMs);
      await s.accept();
      expect(s.take()).toEqual(['cv:cv-1', 'e:gone.3']);
      await s.receive(`e:gone.3\n${JSON.stringify({ data: note('removed elsewhere') })}`);
      expect(s.objects.objects.has('gone')).toBe(false);
      expect(s.ghosts.ghosts.has('gone')).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['as this device holds it', note('created after the backup')],
    ["with that device's acknowledged edit", note('created after the backup, edited')],
  ])('takes in an unlisted object that another device sent back to a restored server while the index ran (%s)', async (_name, sentBack) => {
    const data = note('created after the backup');
    const s = setup({ ghosts: { a: { version: 1, data } }, objects: { a: data } });
    await s.accept();
    s.take();
    await s.receive('i:{"index":[],"current":"cv-1"}');
    expect(s.take()).toEqual(['e:a.1']);
    // The other device's creation comes first and looks like a replay of the ghost's version.
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff({}, sentBack), ev: 1, cv: 'cv-2', ccids: ['other'] }]));
    await s.receive(`e:a.1\n${JSON.stringify({ data: sentBack })}`);
    expect(s.objects.objects.get('a')).toEqual(sentBack);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 1, data: sentBack });
    expect(s.take()).toEqual([]);
  });

  it("merges another device's copy sent back to a restored server while this one's goes out", async () => {
    const data = note('created after the backup');
    const s = setup({ ghosts: { a: { version: 1, data } }, objects: { a: data } });
    await s.accept();
    s.take();
    await s.receive('i:{"index":[],"current":"cv-1"}');
    await s.receive('e:a.1\n?');
    const [mine] = s.changes();
    // The other device's copy, with its acknowledged edit, reached the server first.
    const theirs = note('created after the backup, edited');
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff({}, theirs), ev: 1, cv: 'cv-2', ccids: ['other'] }]));
    expect(s.objects.objects.get('a')).toEqual(theirs);
    // Merged from its ghost there, this device's copy adds nothing.
    await s.receive('c:' + JSON.stringify([{ id: 'a', error: 412, ccids: [mine.ccid] }]));
    expect(s.changes()).toEqual([]);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 1, data: theirs });
    // Later changes of the object apply as usual.
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(theirs, note('edited again')), sv: 1, ev: 2, cv: 'cv-3', ccids: [] }]));
    expect(s.objects.objects.get('a')).toEqual(note('edited again'));
  });

  it.each([
    ['its merge lost a word', 'acknowledgement', 'kept edit', 'edit kept lost'],
    ["its merge lost a word and holds another device's", 'acknowledgement', 'kept other edit', 'edit kept lost other'],
    ["the index took its copy first, and another device's word came with the merge", 'index', 'kept other edit more', 'edit kept lost more other'],
  ])('keeps text a restored server lacks, and takes in what it holds, when it acknowledges a change resent before it said "?" (%s)', async (_name, first, mergedText, words) => {
    const ghost = note('kept lost');
    const s = setup({ cv: 'cv-9', ghosts: { a: { version: 5, data: ghost } }, objects: { a: ghost } });
    await s.accept();
    s.take();
    await s.bucket.update('a', note('kept lost edit'));
    await settle();
    const [change] = s.changes();
    await s.receive('cv:?');
    // Merged over a copy without "lost": the server read its absence as a deletion.
    const merged = note(mergedText);
    const acknowledge = (from: ObjectData, version: number) =>
      s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(from, merged), sv: version, ev: version + 1, cv: 'x-4', ccids: [change.ccid] }]));
    if (first === 'acknowledgement') {
      await acknowledge(ghost, 5);
      await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 6, d: merged }], current: 'x-4' }));
    } else {
      const copy = note('kept other');
      await s.receive('i:' + JSON.stringify({ index: [{ id: 'a', v: 3, d: copy }], current: 'x-3' }));
      await acknowledge(copy, 3);
    }
    const local = s.objects.objects.get('a')!;
    expect(String(local.content).split(' ').sort().join(' ')).toBe(words);
    expect(s.ghosts.ghosts.get('a')?.data).toEqual(merged);
    // What goes out adds what the server lacks and takes nothing away.
    const sent = s.changes();
    expect(sent).toHaveLength(1);
    expect(jsonDiff.apply_object_diff(merged, sent[0].v!)).toEqual(local);
  });

  it("applies an acknowledgement that does not fit the ghost to the server's own copy, keeping what this device holds", async () => {
    // Acknowledged at version 2 before a restore; the restored server's version 2 holds another text.
    const ghost = note('qmine');
    const s = setup({ cv: 'cv', ghosts: { a: { version: 2, data: ghost } }, objects: { a: ghost } });
    await s.accept();
    s.take();
    await s.bucket.update('a', note('qmine qedit'));
    await settle();
    const [change] = s.changes();
    const theirs = note('qtheirs and more text');
    const merged = note('qtheirs and more text qedit');
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(theirs, merged), sv: 2, ev: 3, cv: 'cv-3', ccids: [change.ccid] }]));
    expect(s.take()).toEqual(['e:a.2']);
    await s.receive('e:a.2\n' + JSON.stringify({ data: theirs }));
    expect(s.events.filter((e) => e[0] === 'acknowledge')).toHaveLength(1);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 3, data: merged });
    const local = s.objects.objects.get('a')!;
    expect(String(local.content).split(' ').sort()).toEqual(['and', 'more', 'qedit', 'qmine', 'qtheirs', 'text']);
    // The word the server lacks goes out next.
    const [sent] = s.changes();
    expect(sent.sv).toBe(3);
    expect(jsonDiff.apply_object_diff(merged, sent.v!)).toEqual(local);
  });

  it('follows a server whose versions went back when it acknowledges a change', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 9, data: note('x') } }, objects: { a: note('x') } });
    await s.accept();
    s.take();
    await s.bucket.update('a', note('xy'));
    await settle();
    const [change] = s.changes();
    // restored to version 3 ("x"), the server applied the change as version 4
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: change.v, sv: 3, ev: 4, cv: 'cv-4', ccids: [change.ccid] }]));
    expect(s.take()).toEqual(['e:a.3']);
    await s.receive(`e:a.3\n${JSON.stringify({ data: note('x') })}`);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 4, data: note('xy') });
    expect(s.events.filter((e) => e[0] === 'acknowledge')).toHaveLength(1);
    // a later remote edit at version 5 applies
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(note('xy'), note('xyz')), sv: 4, ev: 5, cv: 'cv-5', ccids: [] }]));
    expect(s.objects.objects.get('a')?.content).toBe('xyz');
  });
});

describe('remote changes', () => {
  it('asks for a missing source version and applies the change when it arrives', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 4, data: note('v4') } }, objects: { a: note('v4') } });
    await s.accept();
    s.take();
    const v = jsonDiff.object_diff(note('v5'), note('v6'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v, sv: 5, ev: 6, cv: 'cv-6', ccids: ['other'] }]));
    expect(s.take()).toEqual(['e:a.5']);
    await s.receive('e:a.5\n' + JSON.stringify({ data: note('v5') }));
    // whether version 5 grew from the ghost
    expect(s.take()).toEqual(['e:a.4']);
    await s.receive('e:a.4\n' + JSON.stringify({ data: note('v4') }));
    expect(s.objects.objects.get('a')).toEqual(note('v6'));
    expect(s.ghosts.ghosts.get('a')).toMatchObject({ version: 6 });
    expect(s.ghosts.cv).toBe('cv-6');
    // the unedited local copy sends nothing back (no revert of version 5)
    expect(s.changes()).toEqual([]);
  });

  it.each([
    ['without the ghost\'s version', '?'],
    ['with another text at the ghost\'s version', JSON.stringify({ data: note('qother qshared', { tags: ['work'] }) })],
  ])('keeps acknowledged words when a restored server sends a change from a version it numbered again (%s)', async (_name, answer) => {
    // Acknowledged at version 2 before the restore; the restored server's
    // versions 3 and 4 hold another device's text, without this one's word.
    const ghost = note('qmine qshared');
    const s = setup({ cv: 'cv-old', ghosts: { a: { version: 2, data: ghost } }, objects: { a: ghost } });
    await s.accept();
    s.take();
    const v3 = note('qtheirs qshared', { tags: ['work'] });
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: { tags: { o: 'r', v: [] } }, sv: 3, ev: 4, cv: 'new-4', ccids: ['other'] }]));
    expect(s.take()).toEqual(['e:a.3']);
    await s.receive('e:a.3\n' + JSON.stringify({ data: v3 }));
    expect(s.take()).toEqual(['e:a.2']);
    await s.receive('e:a.2\n' + answer);
    const local = s.objects.objects.get('a')!;
    expect(String(local.content).split(' ').sort()).toEqual(['qmine', 'qshared', 'qtheirs']);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 4, data: note('qtheirs qshared') });
    // the word goes back to the server
    const [change] = s.changes();
    expect(jsonDiff.apply_object_diff(note('qtheirs qshared'), change.v!)).toEqual(local);
  });

  // The source version can be gone when the change follows many this device
  // has not applied yet (more than the server keeps), or a restore renumbered it.
  it.each([
    ['a remote change', false],
    ['the acknowledgement of the change in flight', true],
  ])('takes %s whose source version the server no longer keeps from its end version', async (_name, own) => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 4, data: note('v4') } }, objects: { a: note('v4') } });
    await s.accept();
    s.take();
    if (own) await s.bucket.update('a', note('v4 mine'));
    await settle();
    const ccid = own ? s.changes()[0].ccid : 'other';
    const v = jsonDiff.object_diff(note('v9'), note('v9 mine'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v, sv: 9, ev: 10, cv: 'cv-10', ccids: [ccid] }]));
    expect(s.take()).toEqual(['e:a.9']);
    await s.receive('e:a.9\n?');
    expect(s.take()).toEqual(['e:a.10']);
    await s.receive('e:a.10\n' + JSON.stringify({ data: note('v9 mine') }));
    if (!own) {
      // whether the server's versions grew from the ghost's
      expect(s.take()).toEqual(['e:a.4']);
      await s.receive('e:a.4\n' + JSON.stringify({ data: note('v4') }));
    }
    expect(s.channel.localQueue.sent.size).toBe(0);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 10, data: note('v9 mine') });
    expect(s.objects.objects.get('a')).toEqual(note('v9 mine'));
    expect(s.ghosts.cv).toBe('cv-10');
    expect(s.changes()).toEqual([]);
  });

  // A server restored from a backup numbers other data with the versions the ghost has.
  it.each([
    ['a remote change', false],
    ['the acknowledgement of the change in flight', true],
  ])('takes %s that does not fit the ghost of its source version from the server\'s copy of that version', async (_name, own) => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 9, data: note('qmine') } }, objects: { a: note('qmine') } });
    await s.accept();
    s.take();
    if (own) await s.bucket.update('a', note('qmine qmore'));
    await settle();
    const ccid = own ? s.changes()[0].ccid : 'other';
    const v = jsonDiff.object_diff(note('qtheirs at nine'), note('qtheirs at nine qmore'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v, sv: 9, ev: 10, cv: 'cv-10', ccids: [ccid] }]));
    expect(s.take()).toEqual(['e:a.9']);
    await s.receive('e:a.9\n' + JSON.stringify({ data: note('qtheirs at nine') }));
    await settle();
    expect(s.channel.localQueue.sent.has('a') && s.channel.localQueue.sent.get('a')?.ccid === ccid).toBe(false);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 10, data: note('qtheirs at nine qmore') });
    // the local word not acknowledged stays (an acknowledged one lost by the restore is the index's to keep)
    const words = String(s.objects.objects.get('a')?.content).split(' ');
    expect(words).toEqual(expect.arrayContaining(own ? ['qtheirs', 'qmore'] : ['qtheirs', 'qmore', 'qmine']));
  });

  it('ignores a version answer of "?"', async () => {
    const s = setup({ cv: 'cv' });
    await s.receive('e:a.5\n?');
    expect(s.events).toEqual([]);
  });

  it('keeps a pending content edit over a remote tags edit and queues it', async () => {
    const base = note('abc');
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: base } }, objects: { a: note('abc local') } });
    await s.accept();
    s.take();
    const patch = jsonDiff.object_diff(base, { ...base, tags: ['work'] });
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: patch, sv: 1, ev: 2, cv: 'cv-2', ccids: [] }]));
    expect(s.objects.objects.get('a')).toEqual({ ...note('abc local'), tags: ['work'] });
    const update = s.events.find((e) => e[0] === 'update');
    expect(update).toEqual(['update', 'a', { ...note('abc local'), tags: ['work'] }, base, patch, false]);
    expect(s.changes()).toEqual([{ o: 'M', id: 'a', ccid: expect.any(String), sv: 2, v: { content: { o: 'd', v: '=3\t+ local' } } }]);
  });

  it('merges edits of the same text and sends only the local part', async () => {
    const base = note('the fox');
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: base } }, objects: { a: note('the quick fox') } });
    await s.accept();
    s.take();
    const patch = jsonDiff.object_diff(base, note('the fox jumps'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: patch, sv: 1, ev: 2, cv: 'cv-2', ccids: [] }]));
    expect(s.objects.objects.get('a')).toEqual(note('the quick fox jumps'));
    expect(s.changes().map((c) => c.v)).toEqual([{ content: { o: 'd', v: '=4\t+quick \t=9' } }]);
  });

  it('leaves ghost and change version alone when a remote diff does not fit', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: note('abc') } }, objects: { a: note('abc') } });
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: { content: { o: 'd', v: '=10' } }, sv: 1, ev: 2, cv: 'cv-2' }]));
    expect(s.ghosts.ghosts.get('a')?.version).toBe(1);
    expect(s.ghosts.cv).toBe('cv');
    // the next change for the object still applies
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: { content: { o: 'd', v: '=3\t+d' } }, sv: 1, ev: 2, cv: 'cv-3' }]));
    expect(s.objects.objects.get('a')).toEqual(note('abcd'));
  });

  it('removes an object the server removed, and takes a removal naming our change as its acknowledgement', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: note('a') }, b: { version: 1, data: note('b') } }, objects: { a: note('a'), b: note('b') } });
    await s.accept();
    s.take();
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: '-', ev: 2, cv: 'cv-2', ccids: [] }]));
    expect(s.objects.objects.has('a')).toBe(false);
    expect(s.ghosts.ghosts.has('a')).toBe(false);
    expect(s.events.filter((e) => e[0] === 'remove')).toEqual([['remove', 'a']]);
    s.events.length = 0;
    s.take();
    await s.bucket.remove('b');
    await settle();
    const [removal] = s.changes();
    await s.receive('c:' + JSON.stringify([{ id: 'b', o: '-', ev: 2, cv: 'cv-3', ccids: [removal.ccid] }]));
    expect(s.events.map((e) => e[0])).toEqual(['acknowledge']);
    expect(s.ghosts.cv).toBe('cv-3');
  });

  it('does not bring back an object removed while a change of it waited for its source version', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 3, data: note('a') } }, objects: { a: note('a') } });
    await s.accept();
    s.take();
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(note('a b'), note('a b c')), sv: 4, ev: 5, cv: 'cv-5', ccids: [] }]));
    expect(s.take()).toEqual(['e:a.4']);
    await s.bucket.remove('a');
    await settle();
    const [removal] = s.changes();
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: '-', sv: 5, ev: 5, cv: 'cv-6', ccids: [removal.ccid] }]));
    await s.receive(`e:a.4\n${JSON.stringify({ data: note('a b') })}`);
    expect(s.objects.objects.has('a')).toBe(false);
    expect(s.ghosts.ghosts.has('a')).toBe(false);
  });
});

describe('keeping local and server data together', () => {
  it('does not bring back an object whose removal is on its way', async () => {
    const { s, removal } = await removalInFlight(1);
    const v = jsonDiff.object_diff(note('x'), note('x y'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v, sv: 1, ev: 2, cv: 'cv-2', ccids: ['other'] }]));
    expect(s.objects.objects.has('a')).toBe(false);
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: '-', sv: 2, ev: 2, cv: 'cv-3', ccids: [removal.ccid] }]));
    expect(s.objects.objects.has('a')).toBe(false);
    expect(s.ghosts.ghosts.has('a')).toBe(false);
    expect(s.changes()).toEqual([]);
  });

  it("takes over the server's merge of an acknowledged change, keeping later local edits", async () => {
    const base = note('alpha omega');
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: base } }, objects: { a: note('alpha omega') } });
    await s.accept();
    s.take();
    await s.bucket.update('a', note('alpha beta omega'));
    await settle();
    const [change] = s.changes();
    // another device's word arrives first and is merged locally after ours ...
    const other = jsonDiff.object_diff(base, note('alpha gamma omega'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: other, sv: 1, ev: 2, cv: 'cv-2', ccids: [] }]));
    expect(s.objects.objects.get('a')?.content).toBe('alpha beta gamma omega');
    await s.bucket.update('a', note('alpha beta gamma omega!'));
    // ... while the server put ours after it
    const ack = jsonDiff.object_diff(note('alpha gamma omega'), note('alpha gamma beta omega'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: ack, sv: 2, ev: 3, cv: 'cv-3', ccids: [change.ccid] }]));
    expect(s.objects.objects.get('a')?.content).toBe('alpha gamma beta omega!');
    expect(s.changes().map((c) => c.v)).toEqual([{ content: { o: 'd', v: '=22\t+!' } }]);
  });
});

describe('rejections', () => {
  const inFlight = async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 2, data: note('x') } }, objects: { a: note('x') } });
    await s.accept();
    s.take();
    await s.bucket.update('a', note('xy'));
    await settle();
    const [change] = s.changes();
    return { s, change };
  };
  const reject = (change: Change, error: number) => 'c:' + JSON.stringify([{ id: change.id, error, ccids: [change.ccid] }]);

  it.each([409, 412])('%i counts as acknowledged and sends what was queued meanwhile', async (code) => {
    const { s, change } = await inFlight();
    await s.bucket.update('a', note('xyz'));
    await s.receive(reject(change, code));
    expect(s.events.filter((e) => e[0] === 'acknowledge')).toHaveLength(1);
    expect(s.ghosts.ghosts.get('a')?.version).toBe(2);
    expect(s.changes().map((c) => c.v)).toEqual([{ content: { o: 'd', v: '=1\t+yz' } }]);
  });

  it.each([409, 412])('a removal answered %i leaves no ghost behind, so a copy another device sends back later is taken in', async (code) => {
    const { s, removal } = await removalInFlight(4);
    await s.receive(reject(removal, code));
    expect(s.ghosts.ghosts.has('a')).toBe(false);
    // Numbered from 1 again by a server restored from a backup.
    const back = note('x, kept elsewhere');
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff({}, back), ev: 1, cv: 'cv-1', ccids: ['other'] }]));
    expect(s.objects.objects.get('a')).toEqual(back);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 1, data: back });
  });

  it.each([405, 440])('%i sends the edit again with the ghost it was made from; refused again with that ghost, it leaves flight', async (code) => {
    const { s, change } = await inFlight();
    await s.receive(reject(change, code));
    const [full] = s.changes();
    expect(full).toEqual({ ...change, d: { key: 'a', version: 2, data: note('x') } });
    await s.bucket.update('a', note('xyz'));
    await s.receive(reject(full, code));
    expect(s.events.filter((e) => e[0] === 'refused').map((e) => e.slice(1, 3))).toEqual([['a', code]]);
    // the edit made meanwhile goes out at once, as a fresh diff from the ghost
    expect(s.changes()).toEqual([{ o: 'M', id: 'a', ccid: expect.any(String), v: { content: { o: 'd', v: '=1\t+yz' } }, sv: 2 }]);
  });

  // The server no longer keeps the change's source version; the catch-up of
  // the versions it missed reaches the ghost before or after the rejection.
  it.each(['catch-up first', 'rejection first'])('re-expresses a stale change against the ghost held (%s)', async (order) => {
    const { s, change } = await inFlight();
    await s.bucket.update('a', note('xyz'));
    const catchUp = 'c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(note('x'), note('w x')), sv: 2, ev: 3, cv: 'cv-3', ccids: [] }]);
    if (order === 'catch-up first') await s.receive(catchUp);
    await s.receive(reject(change, 405));
    if (order === 'rejection first') await s.receive(catchUp);
    const last = s.changes().pop()!;
    expect(s.channel.localQueue.sent.get('a')).toEqual(last);
    expect(s.objects.objects.get('a')?.content).toBe('w xyz');
    // The server rebases the diff from the ghost it carries over to its own copy (version 3, "w x"),
    // which works only if the diff was made from that very ghost.
    expect(last.d).toBeDefined();
    const server = note('w x');
    const merged = jsonDiff.apply_object_diff(server, jsonDiff.transform_object_diff(last.v!, jsonDiff.object_diff(last.d!.data, server), last.d!.data));
    expect(merged).toEqual(note('w xyz'));
    await s.receive('c:' + JSON.stringify([{ id: 'a', o: 'M', v: jsonDiff.object_diff(server, merged), sv: 3, ev: 4, cv: 'cv-4', ccids: [last.ccid] }]));
    await settle();
    expect(s.channel.localQueue.sent.size + s.channel.localQueue.queues.size).toBe(0);
    expect(s.take()).toEqual([]);
    expect(s.ghosts.ghosts.get('a')).toEqual({ key: 'a', version: 4, data: note('w xyz') });
  });

  it.each([400, 413, 418])('%i takes the change out of flight, reports it, and sends the next edit from the ghost', async (code) => {
    const { s, change } = await inFlight();
    await s.receive(reject(change, code));
    const error = s.events.find((e) => e[0] === 'error');
    expect((error?.[1] as Error).message).toBe(`${code} - Could not apply change to: a`);
    expect(s.events.filter((e) => e[0] === 'refused').map((e) => e.slice(1, 3))).toEqual([['a', code]]);
    expect(s.channel.localQueue.sent.has('a')).toBe(false);
    // not sent again on reconnection
    await s.accept();
    expect(s.take()).toEqual(['cv:cv']);
    await s.bucket.update('a', note('xz'));
    await settle();
    expect(s.changes()).toEqual([{ o: 'M', id: 'a', ccid: expect.any(String), v: { content: { o: 'd', v: '=1\t+z' } }, sv: 2 }]);
  });

  it('sends the object again a few seconds after a 503, without reporting it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { s, change } = await inFlight();
      await s.receive(reject(change, 503));
      await vi.advanceTimersByTimeAsync(0);
      expect(s.channel.localQueue.sent.has('a')).toBe(false);
      expect(s.take()).toEqual([]);
      await vi.advanceTimersByTimeAsync(5000);
      expect(s.changes()).toEqual([{ ...change, ccid: expect.any(String) }]);
      expect(s.events.filter((e) => e[0] === 'refused' || e[0] === 'error')).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ignores a reply that names no change in flight', async () => {
    const { s, change } = await inFlight();
    await s.receive('c:' + JSON.stringify([{ id: 'a', error: 409, ccids: ['someone-else'] }]));
    expect(s.events.filter((e) => e[0] === 'acknowledge')).toEqual([]);
    expect(s.channel.localQueue.sent.get('a')?.ccid).toBe(change.ccid);
  });
});

describe('revisions', () => {
  afterEach(() => {
    vi.useRealTimers();
    revisionCache.clear();
  });

  it('keeps four requests out, newest first, counts "?" as an answer, and ends when nothing is left', async () => {
    const s = setup({ ghosts: { a: { version: 100, data: note('v100') } } });
    const result = s.bucket.getRevisions('a');
    await settle();
    const versionOf = (t: string) => Number(t.split('.')[1]);
    expect(s.take().map(versionOf)).toEqual([100, 99, 98, 97]);
    // Answer whatever is out, one at a time; versions below 95 are no longer kept.
    const out = [100, 99, 98, 97];
    const asked: number[] = [];
    while (out.length > 0) {
      const v = out.shift()!;
      s.channel.handleMessage(v >= 95 ? `e:a.${v}\n${JSON.stringify({ data: note(`v${v}`) })}` : `e:a.${v}\n?`);
      const next = s.take().map(versionOf);
      asked.push(...next);
      out.push(...next);
      expect(out.length).toBeLessThanOrEqual(4);
    }
    // the newest 60, every tenth below, then what the answers pull in
    expect(asked.slice(0, 56)).toEqual(Array.from({ length: 56 }, (_, i) => 96 - i));
    expect(asked.slice(56, 61)).toEqual([40, 31, 21, 11, 1]);
    expect(new Set(asked).size).toBe(asked.length);
    const revisions = await result;
    expect(revisions.map((r) => r.version)).toEqual([100, 99, 98, 97, 96, 95]);
    expect(revisions[0]).toEqual({ id: 'a', version: 100, data: note('v100') });
  });

  it('gives up on a silent server with what has arrived', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const s = setup({ ghosts: { a: { version: 3, data: note('v3') } } });
    const result = s.bucket.getRevisions('a');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.take()).toEqual(['e:a.3', 'e:a.2', 'e:a.1']);
    s.channel.handleMessage(`e:a.3\n${JSON.stringify({ data: note('v3') })}`);
    await vi.advanceTimersByTimeAsync(9_999);
    let done = false;
    void result.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await result).map((r) => r.version)).toEqual([3]);
  });

  it('resolves with nothing after 800 ms for an object without a ghost', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const s = setup();
    const result = s.bucket.getRevisions('none');
    let done = false;
    void result.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(799);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual([]);
    expect(s.take()).toEqual([]);
  });

  it('serves cached versions without asking and finishes when all have arrived', async () => {
    const s = setup({ ghosts: { a: { version: 3, data: note('v3') } } });
    revisionCache.set('a.2', note('v2'));
    revisionCache.set('a.1', note('v1'));
    const result = s.bucket.getRevisions('a');
    await settle();
    expect(s.take()).toEqual(['e:a.3']);
    s.channel.handleMessage(`e:a.3\n${JSON.stringify({ data: note('v3') })}`);
    expect((await result).map((r) => r.data.content)).toEqual(['v3', 'v2', 'v1']);
  });
});
