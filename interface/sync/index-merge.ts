import { jsonDiff, keepingMergeTexts } from './json-diff';
import type { Ghost, ObjectData } from './stores';

/**
 * What a local object that differs from its indexed server copy should hold.
 * A server copy that `descends` from the ghost has moved on from it: the
 * local edits (local against ghost) are rebased over its changes. Otherwise
 * the server may have lost what this device had acknowledged (it was
 * restored from a backup): the local copy stays and only what the server
 * added is taken in, so no typed text goes; text the server lacks is sent
 * back to it. Throws when the local edits cannot be rebased.
 */
export function mergeIndexed(ghost: Ghost, local: ObjectData, server: ObjectData, descends: boolean): ObjectData {
  if (descends) {
    const rebased = jsonDiff.transform_object_diff(jsonDiff.object_diff(ghost.data, local), jsonDiff.object_diff(ghost.data, server), ghost.data);
    return jsonDiff.apply_object_diff<ObjectData>(server, rebased);
  }
  const base = ghost.data;
  const out: ObjectData = {};
  for (const key of new Set([...Object.keys(local), ...Object.keys(server)])) {
    const has = (o: ObjectData) => Object.prototype.hasOwnProperty.call(o, key);
    const [b, l, r] = [base[key], local[key], server[key]];
    if (!has(local)) {
      // A member only the server has, and this device never had, is new there.
      if (!has(base)) out[key] = r;
    } else if (typeof b === 'string' && typeof l === 'string' && typeof r === 'string') {
      out[key] = keepingMergeTexts(b, l, r);
    } else {
      out[key] = l;
    }
  }
  return out;
}
