// The rebase of one object diff over another, written directly from the rules
// the C++ engine follows, on the npm diff-match-patch package: remote delta
// applied to the base, local patches (made against the base) applied fuzzily
// to that result, and the difference re-expressed as a delta.
import DiffMatchPatch from 'diff-match-patch';

const dmp = new DiffMatchPatch();

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

export function createReference(jsonDiff, textDelta) {
  const applyDelta = (text, delta) => dmp.patch_apply(dmp.patch_make(text, dmp.diff_fromDelta(text, delta)), text)[0];
  const patchOnto = (source, delta, target) =>
    dmp.patch_apply(dmp.patch_make(source, dmp.diff_fromDelta(source, delta)), target)[0];

  // The value a local operation gives when applied to the base value b.
  const applyOne = (b, op, key) => jsonDiff.apply_object_diff({ [key]: b }, { [key]: op })[key];

  function transform(local, remote, base) {
    const out = structuredClone(local);
    const baseObject = isObject(base) ? base : {};
    for (const k of Object.keys(local)) {
      if (!has(remote, k)) continue;
      const L = local[k];
      const R = remote[k];
      const b = baseObject[k];
      if (L.o === '+' && R.o === '+') {
        const op = jsonDiff.diff(R.v, L.v);
        if (op.o === undefined) delete out[k];
        else out[k] = op;
      } else if (L.o === '-' && R.o === '-') {
        delete out[k];
      } else if (R.o === '-' && ['O', 'L', 'I', 'd'].includes(L.o)) {
        out[k] = { o: '+', v: applyOne(b, L, k) };
      } else if (L.o === 'O' && R.o === 'O') {
        out[k] = { o: 'O', v: transform(L.v, R.v, b) };
      } else if (L.o === 'd' && R.o === 'd') {
        if (typeof b !== 'string') throw new Error('text delta for a value that is not a string');
        const u = applyDelta(b, R.v);
        const m = patchOnto(b, L.v, u);
        if (m === u) delete out[k];
        else out[k] = { o: 'd', v: textDelta(u, m) };
      }
    }
    return out;
  }
  return { transform };
}
