// The store as the screens subscribe to it. A burst of actions in one task
// (an index page of the sync, an import) would otherwise render the screens
// once per action. The first change in a task is still reported at once, so
// a dispatch from an input event renders before the event ends (controlled
// fields keep their caret); further changes in the same task are reported
// once, when the task is over.
import type { AppStore } from './store';

type Listener = () => void;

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

export function screenStore(store: AppStore): AppStore {
  const listeners = new Set<Listener>();
  let inTask = false;
  let pending = false;
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const endOfTask = () => {
    inTask = false;
    if (!pending) return;
    pending = false;
    notify();
  };
  store.subscribe(() => {
    if (inTask) {
      pending = true;
      return;
    }
    inTask = true;
    afterThisTask(endOfTask);
    notify();
  });
  return {
    ...store,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
