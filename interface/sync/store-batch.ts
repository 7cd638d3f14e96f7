// While the note bucket indexes, the engine stores every object with three
// actions (its ghost, the stored note, the remote update). Passed through the
// middleware chain one by one, ten thousand notes cost far more than the
// index itself; collected here, they pass the chain once per task as one
// "SYNC_BATCH". The engine reads its own writes at once through the batch.
import type { GhostSetEntity, NoteBucketUpdate, RemoteNoteUpdate } from '../core/actions';
import type { Ghost, ObjectData } from './stores';

type Collected = GhostSetEntity | NoteBucketUpdate | RemoteNoteUpdate;

// A batch is sent at once when it grows this large, so a long run of pages
// in one task still reaches the screens in steps.
const MAX_ACTIONS = 3000;

export class StoreBatch {
  private actions: Collected[] = [];
  private readonly ghosts = new Map<string, Ghost>();
  private readonly objects = new Map<string, ObjectData>();
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly dispatch: (action: { type: 'SYNC_BATCH'; actions: Collected[]; indexing: boolean }) => void) {}

  /** A ghost written since the last flush. */
  ghost(id: string): Ghost | undefined {
    return this.ghosts.get(id);
  }

  /** An object stored since the last flush. */
  object(id: string): ObjectData | undefined {
    return this.objects.get(id);
  }

  putGhost(ghost: Ghost, action: GhostSetEntity): void {
    this.ghosts.set(ghost.key, ghost);
    this.add(action);
  }

  putObject(id: string, data: ObjectData, action: NoteBucketUpdate): void {
    this.objects.set(id, data);
    this.add(action);
  }

  add(action: Collected): void {
    // Sent before this write rather than after it, so the index's last writes are still here when it finishes.
    if (this.actions.length >= MAX_ACTIONS) this.flush();
    this.actions.push(action);
    this.timer ??= setTimeout(() => this.flush(), 0);
  }

  /**
   * Dispatches what was collected; called before any other write, so the
   * order of actions holds. `indexing` false: the index is complete.
   */
  flush(indexing = true): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.actions.length === 0) return;
    const actions = this.actions;
    this.actions = [];
    this.ghosts.clear();
    this.objects.clear();
    this.dispatch({ type: 'SYNC_BATCH', actions, indexing });
  }

  /** Drops what was collected (the client has ended). */
  discard(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.actions = [];
    this.ghosts.clear();
    this.objects.clear();
  }
}
