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

  test('a stream of changes is heard a few times a second, and its end is heard', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('MessageChannel', undefined);
    try {
      const store = buildStore({}, { exposeGlobals: false, storeSettings: false });
      const screens = screenStore(store, () => Date.now());
      const heard: number[] = [];
      screens.subscribe(() => heard.push(screens.getState().data.notes.size));
      // a change every 10 ms for two seconds
      for (let i = 1; i <= 200; i++) {
        store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: `n${i}`, note: {} });
        await vi.advanceTimersByTimeAsync(10);
      }
      await vi.advanceTimersByTimeAsync(300);
      expect(heard.at(-1)).toBe(200);
      // frame by frame for its first quarter second, then four times a second
      expect(heard.length).toBeGreaterThan(8);
      expect(heard.length).toBeLessThan(30);
      // a change after a pause is heard at once again
      const before = heard.length;
      store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'later', note: {} });
      await vi.advanceTimersByTimeAsync(1);
      expect(heard.length).toBe(before + 1);
    } finally {
      vi.useRealTimers();
    }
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
