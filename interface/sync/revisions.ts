import type { ObjectData } from './stores';

export interface Revision {
  id: string;
  version: number;
  data: ObjectData;
}

/** Object data at a version, shared by every channel for as long as the interface runs. */
export const revisionCache = new Map<string, ObjectData>();

/** At most this many version requests of one fetch wait for their answers at once. */
export const REVISION_WINDOW = 4;
const NO_GHOST_WAIT = 800;
const QUIET_AFTER_ANSWER = 200;
// An answer of a large version can take a while to arrive; a silent server is given up on after this.
const UNANSWERED_WAIT = 10_000;

/** What a revision fetch needs of its channel. */
export interface VersionSource {
  /** The ghost's version of the object (0 or less: no ghost). */
  ghostVersion(id: string): Promise<number>;
  /** Asks the server for one version. */
  ask(id: string, version: number): void;
  /** Calls `answer` for every version answer of the object; `undefined` data means "not available". Returns the unsubscriber. */
  listen(id: string, answer: (version: number, data: ObjectData | undefined) => void): () => void;
}

/**
 * The first versions to ask for when the ghost is at `n`: the newest 60, then
 * every tenth below them; each answer then pulls in the next older version.
 */
export function initialVersions(n: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < 60 && n - i > 0; i++) out.push(n - i);
  const b = Math.round((n - 60) / 10) * 10 + 1;
  for (let j = 0; j < 100 && b - 10 * j > 0; j++) out.push(b - 10 * j);
  return out;
}

/**
 * Earlier versions of an object, newest first. Only a few requests are out at
 * a time, so the answers for a large object never pile up in the server's
 * send buffer or the socket; the fetch ends when every version asked for has
 * been answered (or reported missing), when all versions are in, or when the
 * server stays silent.
 */
export function fetchRevisions(source: VersionSource, id: string): Promise<Revision[]> {
  return new Promise((resolve) => {
    const results = new Map<number, ObjectData>();
    const requested = new Set<number>();
    const waiting: number[] = [];
    const inFlight = new Set<number>();
    let expected = -1;
    let done = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let unlisten = () => {};

    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      unlisten();
      const list = [...results].map(([version, data]) => ({ id, version, data }));
      resolve(list.sort((a, b) => b.version - a.version));
    };
    const arm = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(finish, ms);
    };
    const pump = () => {
      while (!done && inFlight.size < REVISION_WINDOW && waiting.length > 0) {
        const v = waiting.shift()!;
        const cached = revisionCache.get(`${id}.${v}`);
        if (cached) {
          onAnswer(v, cached);
          continue;
        }
        inFlight.add(v);
        source.ask(id, v);
      }
      if (!done && inFlight.size === 0 && waiting.length === 0 && expected >= 0) finish();
    };
    // Marks the next version not yet asked for at or below `from` as wanted.
    const want = (from: number) => {
      let v = from;
      while (v > 0 && requested.has(v)) v--;
      if (v <= 0) return;
      requested.add(v);
      waiting.push(v);
    };
    function onAnswer(version: number, data: ObjectData | undefined) {
      if (done) return;
      inFlight.delete(version);
      if (data !== undefined) {
        revisionCache.set(`${id}.${version}`, data);
        results.set(version, data);
        if (results.size === expected) {
          finish();
          return;
        }
        want(version);
      }
      arm(inFlight.size > 0 ? UNANSWERED_WAIT : QUIET_AFTER_ANSWER);
      pump();
    }

    unlisten = source.listen(id, onAnswer);
    arm(NO_GHOST_WAIT);
    void source.ghostVersion(id).then((n) => {
      if (n <= 0) return;
      expected = n;
      for (const v of initialVersions(n)) want(v);
      arm(UNANSWERED_WAIT);
      pump();
    });
  });
}
