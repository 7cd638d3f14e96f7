// Whether a tag is being dragged. The drawer's Escape handler runs before the
// dragged row re-renders, so it cannot learn this from the page; it asks here.
let dragging = false;

export const tagDragActive = (): boolean => dragging;

export function setTagDragActive(value: boolean): void {
  dragging = value;
}
