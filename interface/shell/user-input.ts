// When the user last pressed a key or a pointer button in the window. Watched
// from the moment the main application shows, so parts loaded later can tell
// a change the user just asked for from one that came by itself.
let lastInputAt = Number.NEGATIVE_INFINITY;
const noteInput = () => {
  lastInputAt = performance.now();
};

/** Notes the time of the user's key presses and pointer presses on `target` until the returned function runs. */
export function watchUserInput(target: Window): () => void {
  target.addEventListener('keydown', noteInput, true);
  target.addEventListener('pointerdown', noteInput, true);
  return () => {
    target.removeEventListener('keydown', noteInput, true);
    target.removeEventListener('pointerdown', noteInput, true);
  };
}

export function timeSinceUserInput(): number {
  return performance.now() - lastInputAt;
}
