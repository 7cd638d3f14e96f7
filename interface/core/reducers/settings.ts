import type { ChainAction } from '../actions';
import { readPlatform, type PlatformFacts } from '../platform';
import type { SettingsState } from '../types';

export function initialSettings(platform: PlatformFacts = readPlatform()): SettingsState {
  return {
    accountName: null,
    focusModeEnabled: false,
    keyboardShortcuts: true,
    lineLength: 'narrow',
    noteDisplay: 'comfy',
    sortReversed: false,
    sortTagsAlpha: false,
    sortType: 'modificationDate',
    theme: 'brightleaf-system',
    autoHideMenuBar: false,
    markdownEnabled: false,
    sendNotifications: platform.notificationsGranted,
    spellCheckEnabled: true,
  };
}

const LEGACY_THEMES: Record<string, string> = { system: 'nord-system', light: 'nord-light', dark: 'nord-dark' };
const CHOICES: Partial<Record<keyof SettingsState, readonly string[]>> = {
  lineLength: ['narrow', 'full'],
  noteDisplay: ['comfy', 'condensed', 'expanded'],
  sortType: ['modificationDate', 'creationDate', 'alphabetical'],
};

/**
 * Brings stored settings into shape: unknown fields dropped, missing or
 * mistyped ones at their initial values. Returns the same object when it
 * already is in shape.
 */
function normalise(state: Record<string, unknown>, defaults: SettingsState): SettingsState {
  let clean = true;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(defaults) as (keyof SettingsState)[]) {
    const value = state[key];
    const fallback = defaults[key];
    let ok: boolean;
    if (key === 'accountName') ok = value === null || typeof value === 'string';
    else if (CHOICES[key]) ok = CHOICES[key]!.includes(value as string);
    else ok = typeof value === typeof fallback;
    out[key] = ok ? value : fallback;
    if (!ok) clean = false;
  }
  if (clean && Object.keys(state).length !== Object.keys(defaults).length) clean = false;
  return clean ? (state as unknown as SettingsState) : (out as unknown as SettingsState);
}

function set<K extends keyof SettingsState>(state: SettingsState, key: K, value: SettingsState[K]): SettingsState {
  return state[key] === value ? state : { ...state, [key]: value };
}

/** Trees this reducer returned: already in shape, so not checked again on every action. */
const inShape = new WeakSet<object>();

export function settingsReducer(
  input: SettingsState | Record<string, unknown> | undefined,
  action: ChainAction,
  platform: PlatformFacts = readPlatform(),
  defaults: SettingsState = initialSettings(platform),
): SettingsState {
  const given = input ?? defaults;
  let state = inShape.has(given) ? (given as SettingsState) : normalise(given as Record<string, unknown>, defaults);
  const a = action as ChainAction & Record<string, unknown>;
  switch (action.type) {
    case 'setTheme':
      if (typeof a.theme === 'string') state = set(state, 'theme', a.theme);
      break;
    case 'setNoteDisplay':
      if (CHOICES.noteDisplay!.includes(a.noteDisplay as string)) state = set(state, 'noteDisplay', a.noteDisplay as SettingsState['noteDisplay']);
      break;
    case 'setLineLength':
      if (CHOICES.lineLength!.includes(a.lineLength as string)) state = set(state, 'lineLength', a.lineLength as SettingsState['lineLength']);
      break;
    case 'setSortType':
      if (CHOICES.sortType!.includes(a.sortType as string)) state = set(state, 'sortType', a.sortType as SettingsState['sortType']);
      if (typeof a.sortReversed === 'boolean') state = set(state, 'sortReversed', a.sortReversed);
      break;
    case 'TOGGLE_SORT_TAGS_ALPHA':
      state = set(state, 'sortTagsAlpha', !state.sortTagsAlpha);
      break;
    case 'KEYBOARD_SHORTCUTS_TOGGLE':
      state = set(state, 'keyboardShortcuts', !state.keyboardShortcuts);
      break;
    case 'TOGGLE_FOCUS_MODE':
      state = set(state, 'focusModeEnabled', !state.focusModeEnabled);
      break;
    case 'setAccountName':
      if (typeof a.accountName === 'string' || a.accountName === null) state = set(state, 'accountName', a.accountName);
      break;
    default:
      break;
  }
  if (action.type !== 'setTheme' && Object.hasOwn(LEGACY_THEMES, state.theme)) state = set(state, 'theme', LEGACY_THEMES[state.theme]);
  if (state.sendNotifications && !platform.notificationsGranted) state = set(state, 'sendNotifications', false);
  inShape.add(state);
  return state;
}
