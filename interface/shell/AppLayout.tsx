import { lazy, Suspense, useEffect } from 'react';
import { NoteToolbar } from '../note-toolbar/NoteToolbar';
import { SearchField } from '../search/SearchField';
import { LayoutPlaceholder } from './LayoutPlaceholder';
import { MenuBar } from './MenuBar';
import { NoteSyncError } from './NoteSyncError';
import { handleLayoutShortcut } from './shortcuts';
import { useAppDispatch, useAppSelector, useAppStore } from './store-hooks';

export const NARROW_LAYOUT_MAX_WIDTH = 750;

const NoteList = lazy(() => import('../note-list/NoteList'));
const NoteEditor = lazy(() => import('../note-editor/NoteEditor').then((m) => ({ default: m.NoteEditor })));
const RevisionView = lazy(() => import('../revisions/RevisionView'));

export function AppLayout() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const focusMode = useAppSelector((state) => state.settings.focusModeEnabled);
  const navigationOpen = useAppSelector((state) => state.ui.showNavigation && !focusMode);
  const showNoteList = useAppSelector((state) => state.ui.showNoteList);
  const showNoteInfo = useAppSelector((state) => state.ui.showNoteInfo);
  const showRevisions = useAppSelector((state) => state.ui.showRevisions);
  const isNarrow = useAppSelector((state) => state.browser.windowWidth <= NARROW_LAYOUT_MAX_WIDTH);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => handleLayoutShortcut(event, store.getState(), dispatch);
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [dispatch, store]);

  const classes = ['app-layout'];
  if (focusMode) classes.push('is-focus-mode');
  if (navigationOpen) classes.push('is-navigation-open');
  if (!showNoteList) classes.push('is-note-open');
  if (showNoteInfo) classes.push('is-showing-note-info');

  return (
    <div className={classes.join(' ')} aria-hidden={navigationOpen || undefined}>
      <aside className="app-layout__source-column" aria-label="Notes list" aria-hidden={showRevisions || undefined}>
        <MenuBar />
        <SearchField />
        <div className="app-layout__note-list">
          <Suspense fallback={<LayoutPlaceholder />}>
            <NoteList />
          </Suspense>
        </div>
      </aside>
      {/* Focus mode hides the source column, so the note column must stay. */}
      {!(isNarrow && showNoteList && !focusMode) && (
        <main className="app-layout__note-column" aria-label="Note editor">
          <NoteSyncError />
          <NoteToolbar />
          {showRevisions ? (
            <Suspense fallback={<LayoutPlaceholder />}>
              <RevisionView />
            </Suspense>
          ) : (
            <div className="app-layout__note-editor" data-slot="note-editor">
              <Suspense fallback={<LayoutPlaceholder />}>
                <NoteEditor />
              </Suspense>
            </div>
          )}
        </main>
      )}
    </div>
  );
}
