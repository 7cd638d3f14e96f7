import { afterEach, describe, expect, test, vi } from 'vitest';
import { screenStore } from './screen-store';
import { buildStore } from './store';

const later = () => new Promise((resolve) => setTimeout(resolve, 40));

afterEach(() => vi.unstubAllGlobals());

describe('the store as screens see it', () => {
  test('a burst of changes outside a user event is heard once, after its task', async () => {
    const store = buildStore({}, { exposeGlobals: false, storeSettings: false });
    const screens = screenStore(store);
    const heard: number[] = [];
    screens.subscribe(() => heard.push(screens.getState().data.notes.size));
    for (let i = 0; i < 5; i++) store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: `n${i}`, note: {} });
    expect(heard).toEqual([]);
    await later();
    expect(heard).toEqual([5]);
    // A later burst is heard again, within about a frame.
    store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'n9', note: {} });
    await later();
    expect(heard).toEqual([5, 6]);
  });

  test.each([
    ['a user event', () => new Event('input'), true],
    ['a socket message', () => new MessageEvent('message'), false],
  ])('a change made while handling %s: heard at once is %s', (_name, event, atOnce) => {
    const store = buildStore({}, { exposeGlobals: false, storeSettings: false });
    const screens = screenStore(store);
    let heard = 0;
    const unsubscribe = screens.subscribe(() => heard++);
    vi.stubGlobal('event', event());
    store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'a', note: {} });
    expect(heard).toBe(atOnce ? 1 : 0);
    unsubscribe();
    store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'b', note: {} });
    expect(heard).toBe(atOnce ? 1 : 0);
  });
});
