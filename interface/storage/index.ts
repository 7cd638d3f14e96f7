// Local persistence: the database, the saved state, and the storage keys.
export * from './keys';
export { openDatabase, deleteDatabase } from './database';
export { buildStateRecord, rebuildTree, type LoadedTree, type StateRecord } from './record';
export {
  SAVE_DELAY_MS,
  createPersistenceMiddleware,
  isSaving,
  loadState,
  mergeRevisions,
  saveState,
  stopSaving,
  type LoadResult,
} from './persistence';
export { wipeLocalData } from './wipe';
