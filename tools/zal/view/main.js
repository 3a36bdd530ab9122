// zal view's page: a scatter of two axes, histograms of every axis and the
// header of the data set; a rectangle brushed on the scatter selects points,
// shown as the zal select --where expression that selects the same ones and
// downloadable as a ZAL file that the server writes by the same rule.
//
// For scripts and tests: #plot, #x-axis, #y-axis, #color-by, #count, #where;
// window.zalView.state() gives {points, drawn, x, y, color, selected} (drawn:
// the current view is on screen) and window.zalView.toScreen(x, y) the page
// coordinates of a data point on the scatter.
import { cssColour, PALETTE, viridisAt } from './colours.js';
import { loadData } from './data.js';
import { barsOf, binsOf, countBars, drawHistogram, NONE } from './histogram.js';
import { countText, floatText, snapEdge, ticks, tickText } from './numbers.js';
import { Scatter } from './scatter.js';

const $ = (id) => document.getElementById(id);
const MARGIN = { left: 72, right: 16, top: 12, bottom: 44 };

const view = {
  data: null,
  scatter: null,
  x: 0,
  y: 1,
  colour: null,           // the axis that colours the points, or null
  positions: new Map(),   // axis -> { array, buffer }: values in [-1, 1] across its domain
  colours: new Map(),     // axis -> { values, mode, legend }
  peaks: new Map(),       // "x,y,width,height,dpr,size" -> { peak: the fullest pixel's count, missing }
  brush: null,            // { x: {axis, lo, hi}, y: {axis, lo, hi} }, edges as { value, text }
  mask: null,             // one byte for each point: 1 where it is selected
  selected: 0,
  wholeCount: null,       // the brush's count among all the points, when the page shows a sample
  histograms: [],         // axis -> { bins, bars (each point's), whole, chosen (counts), canvas }
  drawn: false,
  generation: 0,
  pending: false,
  layout: null,
};

// ---- Geometry: data to the page and back

function measure() {
  const box = $('plot-box');
  const width = box.clientWidth;
  const height = box.clientHeight;
  const dpr = window.devicePixelRatio || 1;
  const inner = {
    left: MARGIN.left, top: MARGIN.top,
    width: Math.max(10, width - MARGIN.left - MARGIN.right), height: Math.max(10, height - MARGIN.top - MARGIN.bottom),
  };
  return { width, height, dpr, inner };
}

function toPlotX(v, axis = view.x) {
  const [lo, hi] = view.data.axes[axis].domain;
  const { inner } = view.layout;
  return inner.left + ((v - lo) / (hi - lo)) * inner.width;
}

function toPlotY(v, axis = view.y) {
  const [lo, hi] = view.data.axes[axis].domain;
  const { inner } = view.layout;
  return inner.top + (1 - (v - lo) / (hi - lo)) * inner.height;
}

function fromPlotX(px) {
  const [lo, hi] = view.data.axes[view.x].domain;
  const { inner } = view.layout;
  return lo + ((px - inner.left) / inner.width) * (hi - lo);
}

function fromPlotY(py) {
  const [lo, hi] = view.data.axes[view.y].domain;
  const { inner } = view.layout;
  return lo + (1 - (py - inner.top) / inner.height) * (hi - lo);
}

// ---- What the GPU draws

function positionsOf(axis) {
  let entry = view.positions.get(axis);
  if (!entry) {
    const { values, domain } = view.data.axes[axis];
    const [lo, hi] = domain;
    const scale = 2 / (hi - lo);
    const array = new Float32Array(values.length);
    for (let i = 0; i < values.length; ++i) {
      const v = values[i];
      array[i] = Number.isFinite(v) ? (v - lo) * scale - 1 : 1e4;
    }
    entry = { array, buffer: view.scatter.buffer(array) };
    view.positions.set(axis, entry);
  }
  return entry;
}

// The points on the fullest pixel (of cells as large as a point), the top
// of the density scale, and the points not drawn for want of a value.
function density() {
  const { inner, dpr } = view.layout;
  const size = view.scatter.pointSize();
  const key = `${view.x},${view.y},${inner.width},${inner.height},${dpr},${size}`;
  let entry = view.peaks.get(key);
  if (entry === undefined) {
    const xs = positionsOf(view.x).array;
    const ys = positionsOf(view.y).array;
    const columns = Math.max(1, Math.ceil((inner.width * dpr) / size));
    const rows = Math.max(1, Math.ceil((inner.height * dpr) / size));
    const grid = new Uint32Array(columns * rows);
    const cx = (columns - 1e-6) / 2;
    const cy = (rows - 1e-6) / 2;
    let peak = 0;
    let missing = 0;
    for (let i = 0; i < xs.length; ++i) {
      const a = xs[i];
      const b = ys[i];
      if (!(a >= -1 && a <= 1 && b >= -1 && b <= 1)) {
        ++missing;
        continue;
      }
      const k = ((b + 1) * cy | 0) * columns + ((a + 1) * cx | 0);
      const n = ++grid[k];
      if (n > peak) peak = n;
    }
    entry = { peak, missing };
    view.peaks.set(key, entry);
  }
  return entry;
}

// The colour of each point: a category index for an axis of at most twelve
// integer values, else its place between the axis's least and greatest
// values; -1 for none.
function coloursOf(axis) {
  let entry = view.colours.get(axis);
  if (!entry) {
    const { values, summary } = view.data.axes[axis];
    const out = new Float32Array(values.length);
    if (summary.distinct) {
      const index = new Map(summary.distinct.map((v, i) => [v, i]));
      const counts = new Array(summary.distinct.length).fill(0);
      for (let i = 0; i < values.length; ++i) {
        const k = index.get(values[i]);
        out[i] = k;
        ++counts[k];
      }
      entry = { values: out, mode: 2, legend: { categories: summary.distinct, counts } };
    } else {
      const { lo, hi } = summary;
      const span = hi > lo ? hi - lo : 1;
      for (let i = 0; i < values.length; ++i) {
        const v = values[i];
        out[i] = Number.isFinite(v) ? (v - lo) / span : -1;
      }
      entry = { values: out, mode: 1, legend: { lo, hi } };
    }
    view.colours.set(axis, entry);
  }
  return entry;
}

// ---- Selection

// The selection's mask and count, and its points on each histogram's bars.
function selectionOf(brush) {
  const { axes, points } = view.data;
  const xs = axes[brush.x.axis].values;
  const ys = axes[brush.y.axis].values;
  // Closed intervals: a value on an edge is inside; a value that is not a
  // number is in none. Floats compare as floats, integers as themselves.
  const xlo = brush.x.lo.value;
  const xhi = brush.x.hi.value;
  const ylo = brush.y.lo.value;
  const yhi = brush.y.hi.value;
  const mask = view.mask && view.mask.length === points ? view.mask : new Uint8Array(points);
  const bars = view.histograms.map((h) => h.bars);
  const chosen = view.histograms.map((h) => new Uint32Array(Math.max(1, h.bins.count)));
  let count = 0;
  for (let i = 0; i < points; ++i) {
    const a = xs[i];
    const b = ys[i];
    if (a >= xlo && a <= xhi && b >= ylo && b <= yhi) {
      mask[i] = 1;
      ++count;
      for (let h = 0; h < bars.length; ++h) {
        const bar = bars[h][i];
        if (bar !== NONE) ++chosen[h][bar];
      }
    } else {
      mask[i] = 0;
    }
  }
  return { mask, count, chosen };
}

function setBrush(brush) {
  view.brush = brush;
  if (brush) {
    const { mask, count, chosen } = selectionOf(brush);
    view.mask = mask;
    view.selected = count;
    chosen.forEach((counts, a) => { view.histograms[a].chosen = counts; });
  } else {
    view.selected = 0;
    for (const h of view.histograms) h.chosen = null;
  }
  view.wholeCount = null;
  view.scatter.setSelection(brush ? view.mask : null);
  showSelection();
  requestDraw();
}

// The brush from a rectangle on the plot (page pixels relative to it), its
// edges snapped to round values finer than a pixel.
function brushFrom(x0, y0, x1, y1) {
  const { inner } = view.layout;
  const clampX = (v) => Math.min(inner.left + inner.width, Math.max(inner.left, v));
  const clampY = (v) => Math.min(inner.top + inner.height, Math.max(inner.top, v));
  const [ax0, ax1] = [clampX(Math.min(x0, x1)), clampX(Math.max(x0, x1))];
  const [ay0, ay1] = [clampY(Math.min(y0, y1)), clampY(Math.max(y0, y1))];
  const axes = view.data.axes;
  const unitX = (axes[view.x].domain[1] - axes[view.x].domain[0]) / inner.width;
  const unitY = (axes[view.y].domain[1] - axes[view.y].domain[0]) / inner.height;
  return {
    x: { axis: view.x, lo: snapEdge(fromPlotX(ax0), unitX), hi: snapEdge(fromPlotX(ax1), unitX) },
    y: { axis: view.y, lo: snapEdge(fromPlotY(ay1), unitY), hi: snapEdge(fromPlotY(ay0), unitY) },
  };
}

function brushQuery(brush) {
  const e = encodeURIComponent;
  return `x=${brush.x.axis}&x0=${e(brush.x.lo.text)}&x1=${e(brush.x.hi.text)}`
    + `&y=${brush.y.axis}&y0=${e(brush.y.lo.text)}&y1=${e(brush.y.hi.text)}`;
}

function whereOf(brush) {
  const axes = view.data.axes;
  const refusals = [brush.x.axis, brush.y.axis].map((a) => axes[a].where).filter((w) => w);
  if (refusals.length > 0) return { where: '', refusal: refusals[0] };
  const part = (b) => {
    const label = axes[b.axis].label;
    return `${label} >= ${b.lo.text} and ${label} <= ${b.hi.text}`;
  };
  return { where: `${part(brush.x)} and ${part(brush.y)}`, refusal: null };
}

function showSelection() {
  const { brush } = view;
  const box = $('selection');
  box.classList.toggle('empty', !brush);
  if (!brush) {
    $('where').textContent = '';
    $('where-note').textContent = '';
    $('rule').textContent = 'Drag a rectangle on the scatter to select the points inside it; Escape clears it.';
    $('download').removeAttribute('href');
    showCount();
    return;
  }
  const axes = view.data.axes;
  const rule = (b) => `${b.lo.text} ≤ ${axes[b.axis].label} ≤ ${b.hi.text}`;
  $('rule').textContent = `The points with ${rule(brush.x)} and ${rule(brush.y)}: edges included, values as stored `
    + '(bins at their centres); a value that is not a number is never inside.';
  const { where, refusal } = whereOf(brush);
  $('where').textContent = where;
  $('where-note').textContent = refusal ? `No zal select --where expression: ${refusal}.` : '';
  $('copy').disabled = !where;
  $('download').href = `/selection.zal?${brushQuery(brush)}`;
  showCount();
}

function showCount() {
  const { meta, points } = view.data;
  let text = meta.sampled
    ? `${countText(points)} of ${countText(meta.points)} points shown (a uniform sample)`
    : `${countText(points)} points shown`;
  const { missing } = density();
  if (missing > 0) {
    text += ` (${countText(missing)} without a value on ${view.data.axes[view.x].label} or `
      + `${view.data.axes[view.y].label} not drawn)`;
  }
  if (view.brush) {
    text += ` · ${countText(view.selected)} selected`;
    if (meta.sampled) {
      text += view.wholeCount === null ? ' in the sample' : ` in the sample; ${countText(view.wholeCount)} of all the points`;
    }
  }
  $('count').textContent = text;
}

// With a sample shown, the server counts the brush among all the points, as
// the download and zal select take them.
async function countWhole(brush) {
  if (!view.data.meta.sampled) return;
  try {
    const response = await fetch(`/api/count?${brushQuery(brush)}`, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(`${response.status} ${(await response.text()).trim()}`);
    const { selected } = await response.json();
    if (view.brush !== brush) return;
    view.wholeCount = selected;
    showCount();
  } catch (error) {
    if (view.brush === brush) $('where-note').textContent = `The server did not count all the points: ${error.message}`;
  }
}

// ---- Drawing

function requestDraw() {
  view.drawn = false;
  view.generation += 1;
  if (!view.pending) {
    view.pending = true;
    requestAnimationFrame(frame);
  }
}

function frame() {
  view.pending = false;
  const generation = view.generation;
  render();
  // Drawn once the frame after this one begins: this one is then on screen.
  requestAnimationFrame(() => {
    if (generation === view.generation && !view.pending) view.drawn = true;
  });
}

function resize() {
  const layout = measure();
  view.layout = layout;
  const { width, height, dpr, inner } = layout;
  for (const canvas of [$('plot'), $('overlay')]) {
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
  }
  const overlay = $('overlay');
  overlay.width = Math.round(width * dpr);
  overlay.height = Math.round(height * dpr);
  view.scatter.resize(Math.round(width * dpr), Math.round(height * dpr), {
    x: Math.round(inner.left * dpr), y: Math.round((height - inner.top - inner.height) * dpr),
    width: Math.round(inner.width * dpr), height: Math.round(inner.height * dpr),
  });
  requestDraw();
}

// Marks as wide (or tall) as most of the room between neighbouring values
// along an axis of integers or bins whose values lie pixels apart, so that
// the few places such points take stay visible; a point elsewhere. Every
// point costs the square of the larger side, which is kept to about 32
// million pixels in all.
function marks() {
  const size = view.scatter.pointSize();
  const { inner, dpr } = view.layout;
  const most = Math.max(size, Math.min(48, Math.floor(Math.sqrt(3.2e7 / Math.max(1, view.data.points)))));
  const along = (a, length) => {
    const axis = view.data.axes[a];
    if (axis.stored !== 'int32') return size;
    const unit = axis.zero === undefined ? 1 : Math.abs(axis.step);
    const room = (unit / (axis.domain[1] - axis.domain[0])) * length * dpr;
    return room >= 3 ? Math.max(size, Math.min(most, Math.floor(room * 0.7))) : size;
  };
  return [along(view.x, inner.width), along(view.y, inner.height)];
}

function render() {
  const { scatter } = view;
  const x = positionsOf(view.x);
  const y = positionsOf(view.y);
  scatter.setPositions(x.buffer, y.buffer, view.data.points);
  scatter.setMarks(...marks());
  scatter.draw(density().peak);
  drawOverlay();
  drawHistograms();
}

function drawOverlay() {
  const { width, height, dpr, inner } = view.layout;
  const g = $('overlay').getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, width, height);
  const axes = view.data.axes;
  const ax = axes[view.x];
  const ay = axes[view.y];
  g.font = '12px sans-serif';
  g.fillStyle = '#222';
  g.strokeStyle = '#444';
  g.lineWidth = 1;
  g.strokeRect(inner.left - 0.5, inner.top - 0.5, inner.width + 1, inner.height + 1);

  const xt = ticks(ax.domain[0], ax.domain[1], Math.max(2, Math.floor(inner.width / 90)));
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (const v of xt.values) {
    const px = Math.round(toPlotX(v)) + 0.5;
    g.beginPath();
    g.moveTo(px, inner.top + inner.height);
    g.lineTo(px, inner.top + inner.height + 5);
    g.stroke();
    g.fillText(tickText(v, xt.step), px, inner.top + inner.height + 7);
  }
  const yt = ticks(ay.domain[0], ay.domain[1], Math.max(2, Math.floor(inner.height / 60)));
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  for (const v of yt.values) {
    const py = Math.round(toPlotY(v)) + 0.5;
    g.beginPath();
    g.moveTo(inner.left - 5, py);
    g.lineTo(inner.left, py);
    g.stroke();
    g.fillText(tickText(v, yt.step), inner.left - 7, py);
  }
  g.textAlign = 'center';
  g.textBaseline = 'bottom';
  g.fillText(`${ax.label} (${ax.class})`, inner.left + inner.width / 2, height - 2);
  g.save();
  g.translate(14, inner.top + inner.height / 2);
  g.rotate(-Math.PI / 2);
  g.textBaseline = 'middle';
  g.fillText(`${ay.label} (${ay.class})`, 0, 0);
  g.restore();

  // The bounding box, dashed: binned axes from the outer edge of the first
  // bin to that of the last.
  const bx0 = toPlotX(ax.box_lo - (ax.half ?? 0));
  const bx1 = toPlotX(ax.box_hi + (ax.half ?? 0));
  const by0 = toPlotY(ay.box_lo - (ay.half ?? 0));
  const by1 = toPlotY(ay.box_hi + (ay.half ?? 0));
  g.save();
  g.setLineDash([5, 4]);
  g.strokeStyle = 'rgba(204, 51, 51, 0.8)';
  g.strokeRect(bx0, by1, bx1 - bx0, by0 - by1);
  g.restore();

  const { brush } = view;
  if (brush && brush.x.axis === view.x && brush.y.axis === view.y) {
    const rx0 = toPlotX(brush.x.lo.value);
    const rx1 = toPlotX(brush.x.hi.value);
    const ry0 = toPlotY(brush.y.hi.value);
    const ry1 = toPlotY(brush.y.lo.value);
    g.fillStyle = 'rgba(232, 113, 10, 0.08)';
    g.fillRect(rx0, ry0, rx1 - rx0, ry1 - ry0);
    g.strokeStyle = '#e8710a';
    g.lineWidth = 1.5;
    g.strokeRect(rx0, ry0, rx1 - rx0, ry1 - ry0);
  }
}

function drawHistograms() {
  for (const h of view.histograms) drawHistogram(h.canvas, h.bins, h.whole, h.chosen);
}

// ---- The page around the plot

function option(select, value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  select.append(o);
}

function element(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function showLegend() {
  const legend = $('legend');
  legend.replaceChildren();
  if (view.colour === null) return;
  const entry = coloursOf(view.colour);
  const axis = view.data.axes[view.colour];
  legend.append(element('div', `${axis.label} (${axis.class})`, 'legend-title'));
  if (entry.mode === 2) {
    const list = element('ul');
    entry.legend.categories.forEach((value, k) => {
      const item = element('li');
      const swatch = element('span', '', 'swatch');
      swatch.style.background = cssColour(PALETTE[k]);
      item.append(swatch, element('span', floatText(value)), element('span', countText(entry.legend.counts[k]), 'n'));
      list.append(item);
    });
    legend.append(list);
  } else {
    const bar = element('canvas', undefined, 'ramp');
    bar.width = 256;
    bar.height = 1;
    const g = bar.getContext('2d');
    for (let i = 0; i < 256; ++i) {
      g.fillStyle = cssColour(viridisAt(i / 255));
      g.fillRect(i, 0, 1, 1);
    }
    const ends = element('div', undefined, 'ends');
    ends.append(element('span', floatText(entry.legend.lo)), element('span', floatText(entry.legend.hi)));
    legend.append(bar, ends);
  }
}

function showHeader() {
  const { meta, axes } = view.data;
  const files = meta.files.join(', ');
  document.title = `${files} — zal view`;
  $('title').textContent = files;
  $('summary').textContent = `ZAL ${meta.version}, ${axes.length} ${axes.length === 1 ? 'axis' : 'axes'}, `
    + `${countText(meta.points)} points`;
  const table = $('axes');
  for (const axis of axes) {
    const row = element('tr');
    const bins = axis.zero === undefined ? '' : `centres ${axis.range_centres}, box ${axis.box_centres}`;
    for (const cell of [axis.index, axis.label, axis.class, axis.type, axis.modifiers.join(', ') || '-', axis.range,
      axis.box, bins]) {
      row.append(element('td', String(cell)));
    }
    table.append(row);
  }
  const context = $('context');
  if (meta.context.length === 0) context.append(element('li', 'none'));
  for (const { name, value } of meta.context) context.append(element('li', `${name} = ${value}`));
  if (meta.sampled) {
    $('sample-note').textContent = `The data hold ${countText(meta.points)} points: the page shows a uniform sample `
      + `of ${countText(meta.shown)} (zal view --max-points N changes that). The selection is counted in the sample `
      + 'and, by the server, among all the points; the download and zal select take all of them.';
  }
}

function setUpHistograms() {
  const box = $('histograms');
  view.histograms = view.data.axes.map((axis) => {
    const figure = element('figure');
    const canvas = element('canvas');
    figure.append(element('figcaption', `${axis.label} (${axis.class})`), canvas);
    box.append(figure);
    const bins = binsOf(axis);
    const bars = barsOf(axis, bins);
    return { bins, bars, whole: countBars(bars, bins.count), chosen: null, canvas };
  });
}

function setUpControls() {
  const { axes } = view.data;
  const xs = $('x-axis');
  const ys = $('y-axis');
  const cs = $('color-by');
  option(cs, '', 'none');
  for (const axis of axes) {
    option(xs, axis.index, axis.label);
    option(ys, axis.index, axis.label);
    option(cs, axis.index, axis.label);
  }
  view.y = axes.length > 1 ? 1 : 0;
  xs.value = String(view.x);
  ys.value = String(view.y);
  cs.value = '';
  xs.addEventListener('change', () => {
    view.x = Number(xs.value);
    showCount();
    requestDraw();
  });
  ys.addEventListener('change', () => {
    view.y = Number(ys.value);
    showCount();
    requestDraw();
  });
  cs.addEventListener('change', () => {
    view.colour = cs.value === '' ? null : Number(cs.value);
    const entry = view.colour === null ? null : coloursOf(view.colour);
    view.scatter.setColours(entry ? entry.values : null, entry ? entry.mode : 0);
    showLegend();
    requestDraw();
  });
  $('copy').addEventListener('click', async () => {
    const text = $('where').textContent;
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
      $('copy').textContent = 'Copied';
    } catch {
      window.getSelection().selectAllChildren($('where'));
      $('copy').textContent = 'Selected: copy it';
    }
    setTimeout(() => { $('copy').textContent = 'Copy'; }, 1500);
  });
}

function setUpBrushing() {
  const plot = $('plot');
  let start = null;
  let latest = null;
  let scheduled = false;
  const local = (event) => {
    const rect = plot.getBoundingClientRect();
    return [event.clientX - rect.left, event.clientY - rect.top];
  };
  const update = () => {
    scheduled = false;
    if (!start || !latest) return;
    setBrush(brushFrom(start[0], start[1], latest[0], latest[1]));
  };
  plot.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    start = local(event);
    latest = null;
    plot.setPointerCapture(event.pointerId);
    event.preventDefault();
  });
  plot.addEventListener('pointermove', (event) => {
    if (!start) return;
    latest = local(event);
    if (Math.abs(latest[0] - start[0]) < 3 && Math.abs(latest[1] - start[1]) < 3) return;
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(update);
    }
  });
  const finish = (event) => {
    if (!start) return;
    latest = local(event);
    const small = Math.abs(latest[0] - start[0]) < 3 && Math.abs(latest[1] - start[1]) < 3;
    if (small) {
      setBrush(null);
    } else {
      setBrush(brushFrom(start[0], start[1], latest[0], latest[1]));
      countWhole(view.brush);
    }
    start = null;
    latest = null;
  };
  plot.addEventListener('pointerup', finish);
  plot.addEventListener('pointercancel', () => { start = null; });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      start = null;
      if (view.brush) setBrush(null);
    }
  });
}

window.zalView = {
  state() {
    const { data } = view;
    return {
      points: data ? data.points : 0,
      drawn: view.drawn,
      x: data ? data.axes[view.x].label : null,
      y: data ? data.axes[view.y].label : null,
      color: data && view.colour !== null ? data.axes[view.colour].label : null,
      selected: view.brush ? view.selected : 0,
    };
  },
  toScreen(x, y) {
    const rect = $('plot').getBoundingClientRect();
    return { x: rect.left + window.scrollX + toPlotX(x), y: rect.top + window.scrollY + toPlotY(y) };
  },
};

async function start() {
  try {
    view.data = await loadData();
    view.scatter = new Scatter($('plot'));
  } catch (error) {
    $('count').textContent = `The data could not be shown: ${error.message}`;
    document.body.classList.add('failed');
    return;
  }
  showHeader();
  setUpControls();
  setUpHistograms();
  setUpBrushing();
  resize();
  showSelection();
  new ResizeObserver(resize).observe($('plot-box'));
}

start();
