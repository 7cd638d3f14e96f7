// While the note bucket indexes, the engine stores every object with three
// actions (its ghost, the stored note, the remote update). Passed through the
// middleware chain one by one, ten thousand notes cost far more than the
// index itself; collected here, they pass the chain a few times a second as
// one "SYNC_BATCH" each, whose maps the reducers edit once. The engine reads
// its own writes at once through the batch.
import type { Dispatch, MiddlewareAPI } from 'redux';
import type { ChainAction, GhostSetEntity, NoteBucketUpdate, RemoteNoteUpdate } from '../core/actions';
import type { AppState, NoteRecord } from '../core/types';
import type { Ghost, ObjectData } from './stores';

type Collected = GhostSetEntity | NoteBucketUpdate | RemoteNoteUpdate;

// A batch is sent this long after its first write (many index pages), or at
// once when it grows this large, so the notes still reach the screens in steps.
const COLLECT_MS = 50;
const MAX_ACTIONS = 3000;

/**
 * The note bucket's writes. While it indexes, a note this device does not
 * hold yet is collected (its ghost, the stored note, the remote update) and
 * dispatched with the others that come within a moment; no screen can act on
 * a note before it is in the tree, so the batch is as if the notes had
 * arrived a moment later. Any other write sends the batch first, so the order of writes holds.
 */
export class IndexWrites {
  /** Whether the note bucket is indexing. */
  active = false;
  private actions: Collected[] = [];
  private readonly ghosts = new Map<string, Ghost>();
  private readonly notes = new Map<string, ObjectData>();
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly api: MiddlewareAPI<Dispatch, AppState>) {}

  ghost(id: string): Ghost | undefined {
    return this.ghosts.get(id) ?? (this.api.getState().syncwell.ghosts[1].get('note')?.get(id) as Ghost | undefined);
  }

  note(id: string): ObjectData | undefined {
    return this.notes.get(id) ?? (this.api.getState().data.notes.get(id) as ObjectData | undefined);
  }

  putGhost(ghost: Ghost): void {
    const action = { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: ghost.key, ghost } as const;
    if (!this.isNew(ghost.key)) return this.dispatch(action);
    this.ghosts.set(ghost.key, ghost);
    this.collect(action);
  }

  putNote(id: string, data: ObjectData, isIndexing: boolean): void {
    const action = { type: 'NOTE_BUCKET_UPDATE', noteId: id, note: data as NoteRecord, isIndexing } as const;
    if (!this.isNew(id)) return this.dispatch(action);
    this.notes.set(id, data);
    this.collect(action);
  }

  remoteUpdate(action: RemoteNoteUpdate): void {
    if (this.notes.has(action.noteId)) this.collect(action);
    else this.dispatch(action);
  }

  /** Any other write of the note bucket or about its notes. */
  dispatch(action: ChainAction): void {
    this.flush();
    this.api.dispatch(action as Parameters<Dispatch>[0]);
  }

  /** Dispatches what was collected; `indexing` false: the index is complete, said even with nothing left. */
  flush(indexing = true): void {
    const actions = this.actions;
    this.discard();
    if (actions.length > 0 || !indexing) this.api.dispatch({ type: 'SYNC_BATCH', actions, indexing });
  }

  /** Drops what was collected (the client has ended). */
  discard(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.actions = [];
    this.ghosts.clear();
    this.notes.clear();
  }

  private isNew(id: string): boolean {
    return this.active && !this.api.getState().data.notes.has(id);
  }

  private collect(action: Collected): void {
    // Sent before this write rather than after it, so the index's last writes are still here when it finishes.
    if (this.actions.length >= MAX_ACTIONS) this.flush();
    this.actions.push(action);
    this.timer ??= setTimeout(() => this.flush(), COLLECT_MS);
  }
}
