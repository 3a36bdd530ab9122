// The data set from the server: its header (/api/meta) and one column of
// stored values for each axis (/api/column/N: little-endian float32 for a
// Real axis, int32 bin ids or integers otherwise).

async function fetchOk(url) {
  const response = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
  if (!response.ok) throw new Error(`${url}: ${response.status} ${(await response.text()).trim()}`);
  return response;
}

// The values of an axis as shown: Reals as stored, Integers as they are and
// bins as their centres, formed as ZALBinCentre forms them (bin * step +
// zero in double, rounded once to float).
function shownValues(axis, buffer) {
  if (axis.stored === 'float32') return new Float32Array(buffer);
  const ids = new Int32Array(buffer);
  if (axis.zero === undefined) return ids;
  const centres = new Float32Array(ids.length);
  const { zero, step } = axis;
  for (let i = 0; i < ids.length; ++i) centres[i] = ids[i] * step + zero;
  return centres;
}

// The least and greatest finite values, and whether the axis holds at most
// twelve distinct values (integers and bins only): then they, in order.
function describe(axis, values) {
  let lo = Infinity;
  let hi = -Infinity;
  let finite = 0;
  for (let i = 0; i < values.length; ++i) {
    const v = values[i];
    if (v >= lo && v <= hi) {
      ++finite;
      continue;
    }
    if (!Number.isFinite(v)) continue;
    ++finite;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  let distinct = null;
  if (axis.stored === 'int32') {
    const seen = new Set();
    for (let i = 0; i < values.length && seen.size <= 12; ++i) seen.add(values[i]);
    if (seen.size <= 12) distinct = [...seen].sort((a, b) => a - b);
  }
  return { lo, hi, finite, distinct };
}

// The box as the scatter spans it: binned axes from the outer edge of the
// first bin to that of the last, then a margin; a box of one value gets room.
function domainOf(axis, summary) {
  let lo = axis.box_lo - (axis.half ?? 0);
  let hi = axis.box_hi + (axis.half ?? 0);
  if (summary.finite > 0) {
    lo = Math.min(lo, summary.lo);
    hi = Math.max(hi, summary.hi);
  }
  if (!(hi > lo)) {
    const room = Math.abs(lo) > 0 ? Math.abs(lo) * 0.05 : 1;
    lo -= room;
    hi += room;
  }
  const margin = (hi - lo) * 0.03;
  return [lo - margin, hi + margin];
}

export async function loadData() {
  const meta = await (await fetchOk('/api/meta')).json();
  const buffers = await Promise.all(
    meta.axes.map(async (axis) => (await fetchOk(`/api/column/${axis.index}`)).arrayBuffer()),
  );
  const axes = meta.axes.map((axis, i) => {
    const values = shownValues(axis, buffers[i]);
    if (values.length !== meta.shown) throw new Error(`column ${i}: ${values.length} values, not ${meta.shown}`);
    const summary = describe(axis, values);
    return { ...axis, values, summary, domain: domainOf(axis, summary) };
  });
  return { meta, axes, points: meta.shown };
}
