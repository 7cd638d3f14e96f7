// Application core: records, derived text, the state tree and the store.
//
// Start-up creates the store once a user is signed in:
//
//   const store = await createAppStore({
//     userName,                      // the signed-in user name
//     syncMiddleware,                // the sync bridge middleware (interface/sync)
//     searchMiddleware,              // search and filtering (interface/search)
//     exportNotes,                   // starts the export on "EXPORT_NOTES" (optional)
//   });
//
// It loads the saved copy for that user, applies the stored settings and
// places the middleware in their fixed order: data, browser, search,
// search field, navigation, sync, persistence. `buildStore` does the same
// over a given tree without touching storage (tests, tools).
//
// State shape: see ./types (maps are Map, sets are Set). Actions: see
// ./actions (`AppAction`, one interface per type text).
export * from './types';
export * from './actions';
export * from './note-model';
export * from './derived-text';
export * from './display-form';
export { carrySelection, moveOffsetsThroughDelta } from './selection-carry';
export * from './selectors';
export { changedKeys, editMap, persistent, PersistentMap, withEntry, withoutEntry, type MapDraft } from './persistent-map';
export { createRootReducer, rootReducer, type RootReducer } from './reducers/root';
export { readPlatform, type PlatformFacts } from './platform';
export { initialData } from './reducers/data';
export { initialUi } from './reducers/ui';
export { initialSettings } from './reducers/settings';
export { initialSyncwell } from './reducers/syncwell';
export { initialBrowser } from './reducers/browser';
export { screenStore } from './screen-store';
export { registerSearchField, type SearchFieldHandle } from './middleware/search-field';
export { createDataMiddleware, type DataMiddlewareOptions } from './middleware/data';
export { applyStoredSettings, settingsText } from './stored-settings';
export {
  buildStore,
  createAppStore,
  exposeGlobals,
  middlewareChain,
  type AppDispatch,
  type AppMiddleware,
  type AppStore,
  type CreateAppStoreOptions,
  type StoreParts,
} from './store';
