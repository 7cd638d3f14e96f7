// Records and the shape of the application state tree.
//
// Maps and sets are the built-in Map and Set: they keep insertion order for
// every key (plain objects would move digit-only tag hashes to the front) and
// survive the structured clone of the local database unchanged.

export type NoteId = string;
export type TagHash = string;

/** One note. Fields the interface does not know are kept as they arrive. */
export interface NoteRecord {
  content: string;
  creationDate: number; // seconds since 1970, fractional
  modificationDate: number; // seconds since 1970, fractional
  deleted: boolean;
  publishURL: string;
  shareURL: string;
  systemTags: string[];
  tags: string[];
  [extra: string]: unknown;
}

export interface TagRecord {
  name: string;
  index?: number;
  [extra: string]: unknown;
}

export type PreferencesRecord = Record<string, unknown>;

export type SystemTag = 'pinned' | 'markdown' | 'published' | 'shared';

/** Last server-acknowledged version of one bucket object. */
export interface Ghost {
  key: string;
  data: Record<string, unknown>;
  version?: number;
}

/** [change version per bucket, ghosts per bucket and object id] */
export type Ghosts = readonly [ReadonlyMap<string, string>, ReadonlyMap<string, ReadonlyMap<string, Ghost>>];

export type NotesMap = ReadonlyMap<NoteId, NoteRecord>;
export type TagsMap = ReadonlyMap<TagHash, TagRecord>;
export type RevisionsMap = ReadonlyMap<NoteId, ReadonlyMap<number, NoteRecord>>;

export interface BrowserState {
  readonly windowWidth: number;
  readonly systemTheme: 'light' | 'dark';
}

export interface DataState {
  readonly notes: NotesMap;
  readonly noteRevisions: RevisionsMap;
  readonly noteTags: ReadonlyMap<TagHash, ReadonlySet<NoteId>>;
  readonly preferences: ReadonlyMap<string, PreferencesRecord>;
  readonly tags: TagsMap;
}

export type SortType = 'modificationDate' | 'creationDate' | 'alphabetical';
export type NoteDisplay = 'comfy' | 'condensed' | 'expanded';
export type LineLength = 'narrow' | 'full';

export interface SettingsState {
  readonly accountName: string | null;
  readonly focusModeEnabled: boolean;
  readonly keyboardShortcuts: boolean;
  readonly lineLength: LineLength;
  readonly noteDisplay: NoteDisplay;
  readonly sortReversed: boolean;
  readonly sortTagsAlpha: boolean;
  readonly sortType: SortType;
  readonly theme: string;
  readonly autoHideMenuBar: boolean;
  readonly markdownEnabled: boolean;
  readonly sendNotifications: boolean;
  readonly spellCheckEnabled: boolean;
}

export type ConnectionStatus = 'green' | 'red' | 'offline';

export interface SyncwellState {
  readonly connectionStatus: ConnectionStatus;
  readonly ghosts: Ghosts;
  readonly lastSync: ReadonlyMap<NoteId, number>; // milliseconds
  readonly lastRemoteUpdate: ReadonlyMap<NoteId, number>; // milliseconds
  /** Notes whose latest change the server refused for good, with its refusal code (413: too large). Not saved. */
  readonly syncErrors: ReadonlyMap<NoteId, number>;
}

export type Collection =
  | { readonly type: 'all' }
  | { readonly type: 'tag'; readonly tagName: string }
  | { readonly type: 'trash' }
  | { readonly type: 'untagged' };

export interface DialogRecord {
  readonly type: string;
  readonly [field: string]: unknown;
}

export type SelectionDirection = string; // the editor's own text, "LTR" or "RTL"
/** [start, end, direction], offsets in the display form of the content */
export type EditorSelection = readonly [number, number, SelectionDirection];

export interface UiState {
  readonly collection: Collection;
  readonly dialogs: readonly DialogRecord[];
  readonly editMode: boolean;
  readonly editorSelection: ReadonlyMap<NoteId, EditorSelection>;
  readonly editingTags: boolean;
  readonly filteredNotes: readonly NoteId[];
  readonly hasLoadedNotes: boolean;
  readonly numberOfMatchesInNote: number | null;
  readonly openedNote: NoteId | null;
  readonly openedRevision: readonly [NoteId, number] | null;
  readonly restoreDeletedTags: boolean;
  readonly searchQuery: string;
  readonly selectedSearchMatchIndex: number | null;
  readonly showNavigation: boolean;
  readonly showNoteActions: boolean;
  readonly showNoteInfo: boolean;
  readonly showNoteList: boolean;
  readonly showRevisions: boolean;
  readonly tagSuggestions: readonly TagHash[];
}

export interface AppState {
  readonly browser: BrowserState;
  readonly data: DataState;
  readonly settings: SettingsState;
  readonly syncwell: SyncwellState;
  readonly ui: UiState;
}

/** What the store accepts as its preloaded tree: any slice or field may be missing. */
export interface PreloadedAppState {
  browser?: Partial<BrowserState>;
  data?: Partial<DataState>;
  settings?: Partial<SettingsState> | Record<string, unknown>;
  syncwell?: Partial<SyncwellState>;
  ui?: Partial<UiState>;
}
