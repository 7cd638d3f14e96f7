import { afterEach, describe, expect, it, vi } from 'vitest';
import { Bucket } from './bucket';
import { Channel, revisionCache, type Change } from './channel';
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
  for (const e of ['update', 'remove', 'acknowledge', 'unauthorized', 'index', 'error', 'unmodified', 'version']) {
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
    const s = setup({ objects: { a: note('stale local copy') } });
    const states: boolean[] = [];
    s.channel.on('indexingStateChange', (v: boolean) => states.push(v));
    await s.accept();
    expect(s.take()).toEqual(['i:1:::10']);
    const page1 = Array.from({ length: 10 }, (_, i) => ({ id: i === 0 ? 'a' : `n${i}`, v: 3, d: note(`note ${i}`) }));
    await s.receive('i:' + JSON.stringify({ index: page1, mark: 'MARK1', current: 'cv-1' }));
    expect(s.take()).toEqual(['i:1:MARK1::10']);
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

  it('resends a change in flight, unchanged, after the next acceptance, without waiting for the catch-up', async () => {
    const s = synced();
    await s.accept();
    await s.bucket.update('a', note('offline edit'));
    await settle();
    const [change] = s.changes();
    await s.accept();
    expect(s.take()).toEqual(['cv:cv-1', 'c:' + JSON.stringify(change)]);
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
    expect(s.changes()).toEqual([change]);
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
    expect(s.objects.objects.get('a')).toEqual(note('v6'));
    expect(s.ghosts.ghosts.get('a')).toMatchObject({ version: 6 });
    expect(s.ghosts.cv).toBe('cv-6');
    // the unedited local copy sends nothing back (no revert of version 5)
    expect(s.changes()).toEqual([]);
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
});

describe('keeping local and server data together', () => {
  it('does not bring back an object whose removal is on its way', async () => {
    const s = setup({ cv: 'cv', ghosts: { a: { version: 1, data: note('x') } }, objects: { a: note('x') } });
    await s.accept();
    s.take();
    await s.bucket.remove('a');
    await settle();
    const [removal] = s.changes();
    expect(removal.o).toBe('-');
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

  it.each([405, 440])('%i resends the same change with the ghost once, then drops queued edits', async (code) => {
    const { s, change } = await inFlight();
    await s.receive(reject(change, code));
    const [full] = s.changes();
    expect(full).toEqual({ ...change, d: { key: 'a', version: 2, data: note('x') } });
    await s.bucket.update('a', note('xyz'));
    await s.receive(reject(full, code));
    expect(s.channel.localQueue.queues.has('a')).toBe(false);
    expect(s.channel.localQueue.sent.get('a')).toEqual(full);
    expect(s.take()).toEqual([]);
  });

  it('reports any other code as an error and keeps the change in flight', async () => {
    const { s, change } = await inFlight();
    await s.receive(reject(change, 500));
    const error = s.events.find((e) => e[0] === 'error');
    expect((error?.[1] as Error).message).toBe('500 - Could not apply change to: a');
    expect(s.channel.localQueue.sent.get('a')?.ccid).toBe(change.ccid);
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

  it('asks for the newest 60 versions and a sparse tail, then pulls older ones until 200 ms of silence', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const s = setup({ ghosts: { a: { version: 100, data: note('v100') } } });
    const result = s.bucket.getRevisions('a');
    await vi.advanceTimersByTimeAsync(0);
    const asked = s.take().map((t) => Number(t.split('.')[1]));
    expect(asked).toEqual([...Array.from({ length: 60 }, (_, i) => 100 - i), 40, 31, 21, 11, 1]);
    const answer = (v: number) => s.channel.handleMessage(`e:a.${v}\n${JSON.stringify({ data: note(`v${v}`) })}`);
    answer(100);
    answer(31);
    expect(s.take()).toEqual(['e:a.39', 'e:a.30']);
    answer(39);
    await vi.advanceTimersByTimeAsync(199);
    answer(98);
    await vi.advanceTimersByTimeAsync(200);
    const revisions = await result;
    expect(revisions.map((r) => r.version)).toEqual([100, 98, 39, 31]);
    expect(revisions[0]).toEqual({ id: 'a', version: 100, data: note('v100') });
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
