// Numbers as the page shows them, and the edges of a brush as floats with
// the text that zal select --where reads as the same values.

const f32 = Math.fround;

// The shortest text that reads back as the float v (the stored value itself).
export function floatText(v) {
  if (Number.isNaN(v)) return 'nan';
  if (!Number.isFinite(v)) return v > 0 ? 'inf' : '-inf';
  for (let digits = 1; digits <= 9; ++digits) {
    const text = String(Number(v.toPrecision(digits)));
    if (f32(Number(text)) === v) return text;
  }
  return String(v);
}

// A count with thousands separated: 1,000,000.
export function countText(n) {
  return n.toLocaleString('en-US');
}

// A tick label: the value to the decimals of the ticks' step, without
// float noise; powers of ten only for the very large and the very small.
export function tickText(v, step) {
  const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  if (Math.abs(v) < step / 2) return '0';
  if (Math.abs(v) >= 1e15 || decimals > 10) return Number(v.toPrecision(6)).toExponential();
  return v.toFixed(decimals);
}

// Evenly spaced round values (1, 2 or 5 times a power of ten) across [lo, hi].
export function ticks(lo, hi, count) {
  const span = hi - lo;
  if (!(span > 0) || !Number.isFinite(span)) return { values: [lo], step: 1 };
  const rough = span / Math.max(1, count);
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough) ?? 10 * power;
  const values = [];
  for (let k = Math.ceil(lo / step); k * step <= hi + step * 1e-9; ++k) values.push(k * step);
  return { values, step };
}

// The distance between v and the next float away from zero.
function floatStep(v) {
  const a = Math.abs(v);
  if (!(a > 0)) return 2 ** -149;
  return 2 ** (Math.floor(Math.log2(a)) - 23);
}

// text of n / 10^k for an integer n, with k decimals, without float noise.
function decimalText(n, k) {
  let digits = String(Math.abs(n));
  if (k > 0) {
    digits = digits.padStart(k + 1, '0');
    digits = `${digits.slice(0, digits.length - k)}.${digits.slice(digits.length - k)}`;
  }
  return (n < 0 ? '-' : '') + digits;
}

// The edge of a brush near v, finer than the unit (data per pixel): a float
// g and a text t such that --where, which compares each value as the double
// nearest its shown text (ZALFormatExact), orders every float, bin centre
// and integer against t as the page orders it against g.
// - A round decimal d of at most four decimals (the finest a ZAL file
//   holds), where the float g nearest it lies within 0.00004 of it: g's four
//   decimals are then d itself, so ZALFormatExact(g) reads as d.
// - Else (large values, where floats are coarser than that) g is a multiple
//   of a power of two no finer than 1/16, a float written exactly by four
//   decimals, and t its shortest text.
export function snapEdge(v, unit) {
  let power = Math.floor(Math.log10(unit));
  if (!Number.isFinite(power) || power < -4) power = -4;
  let text;
  if (power >= 0) {
    const step = 10 ** power;
    const n = Math.round(v / step) * step;
    text = Math.abs(n) < 1e15 ? String(n) : '';
  } else {
    const n = Math.round(v * 10 ** -power);
    text = Math.abs(n) < 1e15 ? decimalText(n, -power) : '';
  }
  if (text !== '') {
    const d = Number(text);
    const g = f32(d);
    if (Number.isFinite(g) && Math.abs(g - d) < 4e-5) return { value: g === 0 ? 0 : g, text: text === '-0' ? '0' : text };
  }
  const q = 2 ** Math.ceil(Math.log2(Math.max(unit, floatStep(v), 1 / 16)));
  let g = f32(Math.round(v / q) * q);
  if (!Number.isFinite(g)) g = f32(Math.sign(v) * 3.4028234663852886e38);
  if (g === 0) g = 0;
  return { value: g, text: String(g) };
}
