// Sync: the WebSocket client, object diffs, bucket channels and the bridge
// middleware between the state tree and the server.
//
// Start-up makes the middleware once per signed-in start and hands it to the
// store creation of ../core:
//
//   const syncMiddleware = createSyncMiddleware({ accessToken, username, onSignOut });
//   const store = await createAppStore({ userName: username, syncMiddleware });
//
// `syncMiddleware.bridge` exposes the client, buckets and schedulers once the
// store exists. Diagnostics: `enableLogging('syncwell-middleware,bucket-queue:*')`
// or the local-storage key "debug".
export { JSONDiff, jsonDiff, textDelta, applyTextDelta, type ObjectDiff, type Operation } from './json-diff';
export { Client, Heartbeat, ReconnectionTimer, syncEndpoint, reconnectionDelay, type SocketConstructor, type SocketLike } from './client';
export { Bucket, type RemoteInfo } from './bucket';
export { Channel, ChangeError, revisionCache, type Change, type Revision } from './channel';
export { MemoryGhostStore, MemoryObjectStore, type Ghost, type GhostStore, type ObjectStore, type ObjectData } from './stores';
export {
  createSyncMiddleware,
  unsyncedNoteIds,
  SyncScheduler,
  UNSYNCED_UNLOAD_MESSAGE,
  type SyncBridge,
  type SyncMiddleware,
  type SyncMiddlewareOptions,
} from './middleware';
export { createLogger, enableLogging } from './logger';
