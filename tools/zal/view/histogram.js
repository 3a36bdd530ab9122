// A histogram of each axis: the whole set, and the selection beside it.
import { floatText } from './numbers.js';

// One bar for each bin of a binned axis and each value of an Integer axis
// that spans fewer than 200 of them, else 50 bars from the least value to the
// greatest.
export function binsOf(axis) {
  const { lo, hi, finite } = axis.summary;
  if (finite === 0) return { count: 0 };
  if (axis.stored === 'int32') {
    const unit = axis.zero === undefined ? 1 : axis.step;
    const steps = Math.round((hi - lo) / unit);
    if (steps < 200) return { count: steps + 1, lo: lo - unit / 2, width: unit, discrete: true, first: lo, last: hi };
  }
  if (!(hi > lo)) return { count: 1, lo: lo - 0.5, width: 1, discrete: false, first: lo, last: hi };
  return { count: 50, lo, width: (hi - lo) / 50, discrete: false, first: lo, last: hi };
}

// Each point's bar (at most 200 of them), or NONE for a value that is not a
// number: found once, so that counting a selection costs little.
export const NONE = 255;

export function barsOf(axis, bins) {
  const { values } = axis;
  const bars = new Uint8Array(values.length).fill(NONE);
  if (bins.count === 0) return bars;
  const last = bins.count - 1;
  const { lo, width } = bins;
  for (let i = 0; i < values.length; ++i) {
    const v = values[i];
    if (!Number.isFinite(v)) continue;
    const b = Math.floor((v - lo) / width);
    bars[i] = b > last ? last : b < 0 ? 0 : b;
  }
  return bars;
}

export function countBars(bars, count) {
  const counts = new Uint32Array(Math.max(1, count));
  for (let i = 0; i < bars.length; ++i) if (bars[i] !== NONE) ++counts[bars[i]];
  return counts;
}

function peak(counts) {
  let most = 0;
  for (const c of counts) if (c > most) most = c;
  return most;
}

// Draws the bars into the canvas: the whole set in grey and, when there is
// a selection, the selection beside it in orange, each scaled to its own
// fullest bar so that their shapes compare.
export function drawHistogram(canvas, bins, whole, chosen) {
  const dpr = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * dpr);
  canvas.height = Math.round(height * dpr);
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, width, height);
  const bottom = height - 16;
  g.strokeStyle = '#888';
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(0, bottom + 0.5);
  g.lineTo(width, bottom + 0.5);
  g.stroke();
  if (bins.count === 0) {
    g.fillStyle = '#666';
    g.font = '11px sans-serif';
    g.fillText('no values that are numbers', 4, bottom / 2);
    return;
  }
  const slot = width / bins.count;
  const wholePeak = Math.max(1, peak(whole));
  const chosenPeak = chosen ? Math.max(1, peak(chosen)) : 1;
  for (let b = 0; b < bins.count; ++b) {
    const x = b * slot;
    const barWidth = chosen ? slot / 2 : slot;
    const gap = slot > 4 ? 0.5 : 0;
    const h = (whole[b] / wholePeak) * (bottom - 2);
    g.fillStyle = chosen ? '#b8b8b8' : '#4a78b5';
    if (whole[b] > 0) g.fillRect(x + gap, bottom - Math.max(1, h), Math.max(0.5, barWidth - gap), Math.max(1, h));
    if (chosen && chosen[b] > 0) {
      const hs = (chosen[b] / chosenPeak) * (bottom - 2);
      g.fillStyle = '#e8710a';
      g.fillRect(x + barWidth, bottom - Math.max(1, hs), Math.max(0.5, barWidth - gap), Math.max(1, hs));
    }
  }
  g.fillStyle = '#333';
  g.font = '11px sans-serif';
  g.textBaseline = 'bottom';
  // The least and greatest values, as stored.
  g.textAlign = 'left';
  g.fillText(floatText(bins.first), 0, height);
  g.textAlign = 'right';
  g.fillText(floatText(bins.last), width, height);
}
