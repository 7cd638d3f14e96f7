/** The stores the sync engine reads and writes; the application supplies them per bucket. */

export type ObjectData = Record<string, unknown>;

/** The last version of an object the server acknowledged. */
export interface Ghost {
  key: string;
  data: ObjectData;
  version?: number;
}

export interface GhostStore {
  getChangeVersion(): Promise<string | undefined>;
  setChangeVersion(cv: string | undefined): Promise<void>;
  get(id: string): Promise<Ghost>;
  put(id: string, version: number, data: ObjectData): Promise<Ghost>;
  remove(id: string): Promise<Ghost | undefined>;
  eachGhost(visit: (ghost: Ghost) => void): Promise<void>;
}

/** The application's own copy; `data` is absent when the object does not exist. */
export interface ObjectRecord {
  id: string;
  data?: ObjectData;
}

export interface ObjectStore {
  get(id: string): Promise<ObjectRecord>;
  update(id: string, data: ObjectData, isIndexing: boolean): Promise<ObjectRecord>;
  remove(id: string): Promise<void>;
}

export type GhostStoreProvider = (bucketName: string) => GhostStore;
export type ObjectStoreProvider = (bucketName: string) => ObjectStore;

/** Ghosts and change versions kept in memory (tests, benchmarks, tools). */
export class MemoryGhostStore implements GhostStore {
  cv: string | undefined;
  readonly ghosts = new Map<string, Ghost>();

  async getChangeVersion() {
    return this.cv;
  }
  async setChangeVersion(cv: string | undefined) {
    this.cv = cv;
  }
  async get(id: string): Promise<Ghost> {
    return this.ghosts.get(id) ?? { key: id, data: {} };
  }
  async put(id: string, version: number, data: ObjectData) {
    const ghost = { key: id, data, version };
    this.ghosts.set(id, ghost);
    return ghost;
  }
  async remove(id: string) {
    const ghost = this.ghosts.get(id);
    this.ghosts.delete(id);
    return ghost;
  }
  async eachGhost(visit: (ghost: Ghost) => void) {
    for (const ghost of this.ghosts.values()) visit(ghost);
  }
}

/** Objects kept in memory (tests, benchmarks, tools). */
export class MemoryObjectStore implements ObjectStore {
  readonly objects = new Map<string, ObjectData>();

  async get(id: string): Promise<ObjectRecord> {
    return { id, data: this.objects.get(id) };
  }
  async update(id: string, data: ObjectData): Promise<ObjectRecord> {
    this.objects.set(id, data);
    return { id, data };
  }
  async remove(id: string) {
    this.objects.delete(id);
  }
}
