import { useEffect, useLayoutEffect } from 'react';
import { NoteActions } from '../note-toolbar/NoteActions';
import { NoteInfo } from '../note-toolbar/NoteInfo';
import { AppLayout } from './AppLayout';
import { DialogRenderer } from './DialogRenderer';
import { NavigationBar } from './NavigationBar';
import { handleAppShortcut } from './shortcuts';
import { useAppDispatch, useAppSelector, useAppStore } from './store-hooks';
import { applyBodyTheme, clearBodyTheme, selectAppearance, selectColorScheme } from './themes';
import { watchUserInput } from './user-input';

const touchEnabled = typeof window !== 'undefined' && 'ontouchstart' in window;

/** The root of the main application. */
export function App() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const appearance = useAppSelector(selectAppearance);
  const scheme = useAppSelector(selectColorScheme);
  const lineLengthFull = useAppSelector((state) => state.settings.lineLength === 'full');
  // Focus mode hides the drawer along with the list.
  const showNavigation = useAppSelector((state) => state.ui.showNavigation && !state.settings.focusModeEnabled);
  const showNoteInfo = useAppSelector((state) => state.ui.showNoteInfo);
  const showNoteActions = useAppSelector((state) => state.ui.showNoteActions);

  useLayoutEffect(() => {
    applyBodyTheme(appearance, scheme);
  }, [appearance, scheme]);
  useLayoutEffect(() => clearBodyTheme, []);
  useEffect(() => watchUserInput(window), []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => handleAppShortcut(event, store.getState(), dispatch);
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [dispatch, store]);

  const appClasses = ['app'];
  if (lineLengthFull) appClasses.push('is-line-length-full');
  if (touchEnabled) appClasses.push('touch-enabled');

  return (
    <div className={appClasses.join(' ')}>
      <div className={showNavigation ? 'quillet-app navigation-open' : 'quillet-app'}>
        {showNavigation && <NavigationBar />}
        <AppLayout />
        {showNoteInfo && <NoteInfo />}
        {showNoteActions && <NoteActions />}
      </div>
      <DialogRenderer />
    </div>
  );
}
