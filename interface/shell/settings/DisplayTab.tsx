import type { LineLength, NoteDisplay } from '../../core/types';
import { useAppDispatch, useAppSelector } from '../store-hooks';
import { THEMES } from '../themes';
import { sortChoiceAction, sortChoiceValue } from './sort-choice';
import { fieldId, RadioGroup, SettingsGroup, SwitchRow } from './SettingsGroup';

const NOTE_DISPLAYS = [
  { title: 'Comfy', value: 'comfy' },
  { title: 'Condensed', value: 'condensed' },
  { title: 'Expanded', value: 'expanded' },
];
const LINE_LENGTHS = [
  { title: 'Narrow', value: 'narrow' },
  { title: 'Full', value: 'full' },
];
const SORTS = [
  { title: 'Name: A-Z', value: 'alphabetical' },
  { title: 'Name: Z-A', value: 'alphabetical-reversed' },
  { title: 'Created: Newest', value: 'creationDate' },
  { title: 'Created: Oldest', value: 'creationDate-reversed' },
  { title: 'Modified: Newest', value: 'modificationDate' },
  { title: 'Modified: Oldest', value: 'modificationDate-reversed' },
];

// The platform's dark-mode signal is not dependable on Linux, so the themes
// that follow it are not offered there.
const isLinux = typeof navigator !== 'undefined' && navigator.appVersion.includes('Linux');
const offeredThemes = isLinux ? THEMES.filter((t) => !t.slug.endsWith('-system')) : THEMES;

function ThemeList() {
  const dispatch = useAppDispatch();
  const theme = useAppSelector((state) => state.settings.theme);
  const current = THEMES.find((t) => t.slug === theme);
  const offered = offeredThemes.some((t) => t.slug === theme);
  return (
    <SettingsGroup title="Theme">
      <div className="settings-row">
        <select
          id={fieldId('theme')}
          className="settings-select"
          aria-label="Theme"
          value={theme}
          onChange={(event) => dispatch({ type: 'setTheme', theme: event.target.value })}
        >
          {/* A theme in effect that is not offered here is still named, but cannot be chosen again. */}
          {!offered && (
            <option value={theme} disabled>
              {current?.title ?? theme}
            </option>
          )}
          {offeredThemes.map((t) => (
            <option key={t.slug} value={t.slug}>
              {t.title}
            </option>
          ))}
        </select>
      </div>
    </SettingsGroup>
  );
}

export function DisplayTab() {
  const dispatch = useAppDispatch();
  const settings = useAppSelector((state) => state.settings);
  return (
    <>
      <RadioGroup
        slug="noteDisplay"
        title="Note display"
        options={NOTE_DISPLAYS}
        value={settings.noteDisplay}
        onChange={(value) => dispatch({ type: 'setNoteDisplay', noteDisplay: value as NoteDisplay })}
      />
      <RadioGroup
        slug="lineLength"
        title="Line length"
        options={LINE_LENGTHS}
        value={settings.lineLength}
        onChange={(value) => dispatch({ type: 'setLineLength', lineLength: value as LineLength })}
      />
      <RadioGroup
        slug="sortType"
        title="Sort by"
        options={SORTS}
        value={sortChoiceValue(settings.sortType, settings.sortReversed)}
        onChange={(value) => dispatch(sortChoiceAction(value))}
      />
      <SettingsGroup title="Tags">
        <SwitchRow
          group="sortTagsAlpha"
          slug="alpha"
          title="Sort Alphabetically"
          checked={settings.sortTagsAlpha}
          onChange={() => dispatch({ type: 'TOGGLE_SORT_TAGS_ALPHA' })}
        />
      </SettingsGroup>
      <ThemeList />
    </>
  );
}
