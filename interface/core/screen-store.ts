// The store as the screens subscribe to it. A burst of actions from the
// network (an index page of the sync: three actions per note) or from an
// import would otherwise render the screens once per action. A change made
// while the page handles a user's event is reported at once, so a typed
// character reaches a controlled field before its event ends; any other
// change is reported after the task that made it, at most once a frame; a
// stream of them (the thousands of notes of a first sync) only a few times a
// second, since each report may lay out a list of every note again.
import type { AppStore } from './store';

type Listener = () => void;

const FRAME_MS = 16;
// Changes less than QUIET_MS apart belong to one run; a run longer than
// STREAM_MS is a stream, reported every STREAM_REPORT_MS.
const QUIET_MS = 100;
const STREAM_MS = 250;
const STREAM_REPORT_MS = 250;

function afterThisTask(run: () => void): void {
  if (typeof MessageChannel === 'function') {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(null);
  } else {
    setTimeout(run, 0);
  }
}

/** Whether an event of the page, other than a message (a socket's or a channel's), is being handled. */
function inUserEvent(): boolean {
  const event = (globalThis as { event?: unknown }).event;
  return event !== undefined && !(typeof MessageEvent === 'function' && event instanceof MessageEvent);
}

export function screenStore(store: AppStore, now: () => number = () => performance.now()): AppStore {
  const listeners = new Set<Listener>();
  let scheduled = false;
  let last = -Infinity;
  let lastChange = -Infinity;
  let runSince = -Infinity;
  const notify = () => {
    scheduled = false;
    last = now();
    for (const listener of [...listeners]) listener();
  };
  store.subscribe(() => {
    const at = now();
    if (at - lastChange > QUIET_MS) runSince = at;
    lastChange = at;
    if (inUserEvent()) {
      notify();
      return;
    }
    if (scheduled) return;
    scheduled = true;
    const wait = last + (at - runSince > STREAM_MS ? STREAM_REPORT_MS : FRAME_MS) - at;
    if (wait > 0) setTimeout(notify, wait);
    else afterThisTask(notify);
  });
  return {
    ...store,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
