// The action catalogue: every action the interface dispatches, by type text.
import type {
  ConnectionStatus,
  Ghost,
  LineLength,
  NoteDisplay,
  NoteId,
  NoteRecord,
  PreferencesRecord,
  SortType,
  TagHash,
  TagRecord,
} from './types';

export interface SearchResults {
  noteIds: NoteId[];
  tagHashes: TagHash[];
}

/** Added by middleware: the list results and the note to open as a result of the action. */
export interface ActionMeta {
  searchResults?: SearchResults;
  nextNoteToOpen?: NoteId | null;
}

interface Base<T extends string> {
  type: T;
  meta?: ActionMeta;
}

/** A text delta diff of one member, as the object diff writes it. */
export interface TextDeltaOperation {
  o: string;
  v?: unknown;
}

export interface RemoteInfo {
  original?: Partial<NoteRecord> | Record<string, unknown>;
  patch?: Record<string, TextDeltaOperation | unknown>;
  isIndexing?: boolean;
}

// Notes
export interface CreateNote extends Base<'CREATE_NOTE'> { note?: Partial<NoteRecord> }
export interface CreateNoteWithId extends Base<'CREATE_NOTE_WITH_ID'> { noteId: NoteId; note?: Partial<NoteRecord> }
export interface EditNote extends Base<'EDIT_NOTE'> { noteId: NoteId; changes: Partial<NoteRecord> }
export interface ImportNote extends Base<'IMPORT_NOTE'> { note: NoteRecord }
export interface ImportNoteWithId extends Base<'IMPORT_NOTE_WITH_ID'> { noteId: NoteId; note: NoteRecord }
export interface MarkdownNote extends Base<'MARKDOWN_NOTE'> { noteId: NoteId; shouldEnableMarkdown: boolean }
export interface PinNote extends Base<'PIN_NOTE'> { noteId: NoteId; shouldPin: boolean }
export interface PublishNote extends Base<'PUBLISH_NOTE'> { noteId: NoteId; shouldPublish: boolean }
export type TrashOpenNote = Base<'TRASH_OPEN_NOTE'>;
export interface TrashNote extends Base<'TRASH_NOTE'> { noteId: NoteId }
export type RestoreOpenNote = Base<'RESTORE_OPEN_NOTE'>;
export interface RestoreNote extends Base<'RESTORE_NOTE'> { noteId: NoteId }
export type DeleteOpenNoteForever = Base<'DELETE_OPEN_NOTE_FOREVER'>;
export interface DeleteNoteForever extends Base<'DELETE_NOTE_FOREVER'> { noteId: NoteId }
export type EmptyTrash = Base<'EMPTY_TRASH'>;
export type ExportNotes = Base<'EXPORT_NOTES'>;
export type InsertTask = Base<'INSERT_TASK'>;

// Tags
export interface AddNoteTag extends Base<'ADD_NOTE_TAG'> { noteId: NoteId; tagName: string }
export interface RemoveNoteTag extends Base<'REMOVE_NOTE_TAG'> { noteId: NoteId; tagName: string }
export interface RenameTag extends Base<'RENAME_TAG'> { oldTagName: string; newTagName: string }
export interface ReorderTag extends Base<'REORDER_TAG'> { tagName: string; newIndex: number }
export interface TrashTag extends Base<'TRASH_TAG'> { tagName: string; remainingTags?: number }
export interface OpenTag extends Base<'OPEN_TAG'> { tagName: string }
export type TagEditingToggle = Base<'TAG_EDITING_TOGGLE'>;

// Revisions
export type RevisionsToggle = Base<'REVISIONS_TOGGLE'>;
export interface LoadRevisions extends Base<'LOAD_REVISIONS'> { noteId: NoteId; revisions: Array<[number, NoteRecord]> }
export interface OpenRevision extends Base<'OPEN_REVISION'> { noteId: NoteId; version: number }
export type CloseRevision = Base<'CLOSE_REVISION'>;
export interface RestoreNoteRevision extends Base<'RESTORE_NOTE_REVISION'> { noteId: NoteId; note: NoteRecord }
export type ToggleRestoringDeletedTags = Base<'TOGGLE_RESTORING_DELETED_TAGS'>;

// Lists, selection and panels
export interface OpenNote extends Base<'OPEN_NOTE'> { noteId?: NoteId }
export interface SelectNote extends Base<'SELECT_NOTE'> { noteId: NoteId }
export type SelectNoteAbove = Base<'SELECT_NOTE_ABOVE'>;
export type SelectNoteBelow = Base<'SELECT_NOTE_BELOW'>;
export type ShowAllNotes = Base<'SHOW_ALL_NOTES'>;
export type ShowUntaggedNotes = Base<'SHOW_UNTAGGED_NOTES'>;
export type SelectTrash = Base<'SELECT_TRASH'>;
export interface FilterNotes extends Base<'FILTER_NOTES'> { noteIds: NoteId[]; tagHashes: TagHash[] }
export interface Search extends Base<'SEARCH'> { searchQuery: string }
export type FocusSearchField = Base<'FOCUS_SEARCH_FIELD'>;
export type NavigationToggle = Base<'NAVIGATION_TOGGLE'>;
export type NoteListToggle = Base<'NOTE_LIST_TOGGLE'>;
export type NoteActionsToggle = Base<'NOTE_ACTIONS_TOGGLE'>;
export type NoteActionsClose = Base<'NOTE_ACTIONS_CLOSE'>;
export type NoteInfoToggle = Base<'NOTE_INFO_TOGGLE'>;
export type ToggleEditMode = Base<'TOGGLE_EDIT_MODE'>;
export interface StoreEditorSelection extends Base<'STORE_EDITOR_SELECTION'> {
  noteId: NoteId;
  start: number;
  end: number;
  direction: string;
}
export interface StoreNumberOfMatchesInNote extends Base<'STORE_NUMBER_OF_MATCHES_IN_NOTE'> { matches: number | null }
export interface StoreSearchSelection extends Base<'STORE_SEARCH_SELECTION'> { index: number | null }
export interface ShowDialog extends Base<'SHOW_DIALOG'> { name: string; [field: string]: unknown }
export type CloseDialog = Base<'CLOSE_DIALOG'>;

// Settings
export interface SetTheme extends Base<'setTheme'> { theme: string }
export interface SetNoteDisplay extends Base<'setNoteDisplay'> { noteDisplay: NoteDisplay }
export interface SetLineLength extends Base<'setLineLength'> { lineLength: LineLength }
export interface SetSortType extends Base<'setSortType'> { sortType: SortType; sortReversed?: boolean }
export type ToggleSortTagsAlpha = Base<'TOGGLE_SORT_TAGS_ALPHA'>;
export type KeyboardShortcutsToggle = Base<'KEYBOARD_SHORTCUTS_TOGGLE'>;
export type ToggleFocusMode = Base<'TOGGLE_FOCUS_MODE'>;
export interface SetAccountName extends Base<'setAccountName'> { accountName: string | null }

// Window
export interface WindowResize extends Base<'WINDOW_RESIZE'> { innerWidth: number }
export interface SystemThemeUpdate extends Base<'SYSTEM_THEME_UPDATE'> { prefers: 'dark' | 'light' }

// Synchronisation
export interface ChangeConnectionStatus extends Base<'CHANGE_CONNECTION_STATUS'> { status: ConnectionStatus }
export interface GhostSetChangeVersion extends Base<'GHOST_SET_CHANGE_VERSION'> { bucketName: string; version: string }
export interface GhostSetEntity extends Base<'GHOST_SET_ENTITY'> { bucketName: string; entityId: string; ghost: Ghost }
export interface GhostRemoveEntity extends Base<'GHOST_REMOVE_ENTITY'> { bucketName: string; entityId: string }
export interface NoteBucketUpdate extends Base<'NOTE_BUCKET_UPDATE'> { noteId: NoteId; note: NoteRecord; isIndexing?: boolean }
export interface NoteBucketRemove extends Base<'NOTE_BUCKET_REMOVE'> { noteId: NoteId }
export interface TagBucketUpdate extends Base<'TAG_BUCKET_UPDATE'> { tagHash: TagHash; tag: TagRecord; isIndexing?: boolean }
export interface TagBucketRemove extends Base<'TAG_BUCKET_REMOVE'> { tagHash: TagHash }
export interface PreferencesBucketUpdate extends Base<'PREFERENCES_BUCKET_UPDATE'> { id: string; data: PreferencesRecord; isIndexing?: boolean }
export interface PreferencesBucketRemove extends Base<'PREFERENCES_BUCKET_REMOVE'> { id: string }
export interface RemoteNoteUpdate extends Base<'REMOTE_NOTE_UPDATE'> { noteId: NoteId; note: NoteRecord; remoteInfo?: RemoteInfo }
export interface RemoteNoteDeleteForever extends Base<'REMOTE_NOTE_DELETE_FOREVER'> { noteId: NoteId }
export interface RemoteTagUpdate extends Base<'REMOTE_TAG_UPDATE'> { tagHash: TagHash; tag: TagRecord; remoteInfo?: RemoteInfo }
export interface RemoteTagDelete extends Base<'REMOTE_TAG_DELETE'> { tagHash: TagHash }
export interface SubmitPendingChange extends Base<'SUBMIT_PENDING_CHANGE'> { entityId: string; ccid: string }
export interface AcknowledgePendingChange extends Base<'ACKNOWLEDGE_PENDING_CHANGE'> { entityId: string; ccid: string }
export interface NoteSyncRefused extends Base<'NOTE_SYNC_REFUSED'> { noteId: NoteId; code: number }
/**
 * Objects the sync engine stored in one go (an index page): the reducers apply
 * the actions in order, as if each had been dispatched alone. Only the search
 * middleware looks inside; no other middleware acts on these types.
 * `indexing`: more batches of the same index follow.
 */
export interface SyncBatch extends Base<'SYNC_BATCH'> {
  actions: Array<GhostSetEntity | NoteBucketUpdate | RemoteNoteUpdate>;
  indexing?: boolean;
}

// Signing out
export type Logout = Base<'LOGOUT'>;
export type ReallyLogOut = Base<'REALLY_LOG_OUT'>;

export type AppAction =
  | CreateNote | CreateNoteWithId | EditNote | ImportNote | ImportNoteWithId | MarkdownNote | PinNote
  | PublishNote | TrashOpenNote | TrashNote | RestoreOpenNote | RestoreNote | DeleteOpenNoteForever
  | DeleteNoteForever | EmptyTrash | ExportNotes | InsertTask
  | AddNoteTag | RemoveNoteTag | RenameTag | ReorderTag | TrashTag | OpenTag | TagEditingToggle
  | RevisionsToggle | LoadRevisions | OpenRevision | CloseRevision | RestoreNoteRevision | ToggleRestoringDeletedTags
  | OpenNote | SelectNote | SelectNoteAbove | SelectNoteBelow | ShowAllNotes | ShowUntaggedNotes | SelectTrash
  | FilterNotes | Search | FocusSearchField | NavigationToggle | NoteListToggle | NoteActionsToggle
  | NoteActionsClose | NoteInfoToggle | ToggleEditMode | StoreEditorSelection | StoreNumberOfMatchesInNote
  | StoreSearchSelection | ShowDialog | CloseDialog
  | SetTheme | SetNoteDisplay | SetLineLength | SetSortType | ToggleSortTagsAlpha | KeyboardShortcutsToggle
  | ToggleFocusMode | SetAccountName
  | WindowResize | SystemThemeUpdate
  | ChangeConnectionStatus | GhostSetChangeVersion | GhostSetEntity | GhostRemoveEntity | NoteBucketUpdate
  | NoteBucketRemove | TagBucketUpdate | TagBucketRemove | PreferencesBucketUpdate | PreferencesBucketRemove
  | RemoteNoteUpdate | RemoteNoteDeleteForever | RemoteTagUpdate | RemoteTagDelete | SubmitPendingChange
  | AcknowledgePendingChange | NoteSyncRefused | SyncBatch
  | Logout | ReallyLogOut;

export type ActionType = AppAction['type'];

/** Narrows an action read from the chain (where it is `unknown`) to a catalogue type. */
export function isActionOf<T extends ActionType>(action: unknown, type: T): action is Extract<AppAction, { type: T }> {
  return typeof action === 'object' && action !== null && (action as { type?: unknown }).type === type;
}

/** Any action as it travels the chain: a catalogue action, or an unknown one that changes nothing. */
export type ChainAction = AppAction | { type: string; meta?: ActionMeta; [field: string]: unknown };
