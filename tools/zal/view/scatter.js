// The scatter: every point drawn by WebGL 2 into a floating-point target that
// counts the points on each pixel (and sums their colour), then shaded on a
// logarithmic scale from one point (dark) to the fullest pixel (light), so
// that a million points stay readable where they overlap.
import { bindFramebufferInfo, createFramebufferInfo, createProgramInfo, resizeFramebufferInfo, setAttributes,
  setUniforms } from 'twgl.js';
import { PALETTE, VIRIDIS } from './colours.js';

const POINTS_VS = `#version 300 es
in float px;
in float py;
in float pc;
in float ps;
uniform vec2 markSize;     // in device pixels: wider or taller than a point along an axis of few values
uniform int mode;          // 0: no colour, 1: a continuous value in [0, 1], 2: a category
uniform bool selectedOnly;
uniform vec3 palette[12];
out vec4 weight;
void main() {
  if (selectedOnly && ps < 0.5) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    gl_PointSize = 1.0;
    weight = vec4(0.0);
    return;
  }
  gl_Position = vec4(px, py, 0.0, 1.0);
  gl_PointSize = max(markSize.x, markSize.y);
  if (mode == 1) {
    weight = pc >= 0.0 ? vec4(1.0, pc, 1.0, 0.0) : vec4(1.0, 0.0, 0.0, 0.0);
  } else if (mode == 2) {
    int k = int(pc + 0.5);
    weight = vec4(1.0, pc >= 0.0 && k < 12 ? palette[k] : vec3(0.6));
  } else {
    weight = vec4(1.0, 0.0, 0.0, 0.0);
  }
}`;

const POINTS_FS = `#version 300 es
precision highp float;
uniform vec2 markSize;
in vec4 weight;
out vec4 colour;
void main() {
  // A round point, or a bar along an axis of few values.
  vec2 d = abs(gl_PointCoord - 0.5) * max(markSize.x, markSize.y);
  if (markSize.x == markSize.y ? length(gl_PointCoord - 0.5) > 0.5 : d.x > markSize.x * 0.5 || d.y > markSize.y * 0.5) {
    discard;
  }
  colour = weight;
}`;

const SHADE_VS = `#version 300 es
in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

// Counts (r) with colour sums (g, b, a) of all points and of the selected.
const SHADE_FS = `#version 300 es
precision highp float;
uniform highp sampler2D all;
uniform highp sampler2D chosen;
uniform bool selection;
uniform int mode;
uniform float logMax;
uniform vec3 viridis[10];
out vec4 colour;
vec3 ramp(float t) {
  t = clamp(t, 0.0, 1.0) * 9.0;
  int i = min(int(t), 8);
  return mix(viridis[i], viridis[i + 1], t - float(i));
}
// From 0 for one point to 1 for the fullest pixel.
float density(float n) { return logMax > 0.0 ? clamp(log(max(n, 1.0)) / logMax, 0.0, 1.0) : 0.0; }
vec3 hue(vec4 s) {
  if (mode == 1) return s.b > 0.0 ? ramp(s.g / s.b) : vec3(0.6);
  return s.gba / s.r;
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 a = texelFetch(all, p, 0);
  if (a.r < 0.5) discard;
  vec4 s = selection ? texelFetch(chosen, p, 0) : a;
  if (selection && s.r < 0.5) {
    // Points outside the selection: grey, darker where they are dense.
    colour = vec4(mix(vec3(0.86), vec3(0.55), density(a.r)), 1.0);
    return;
  }
  float d = density(s.r);
  if (mode == 0) {
    colour = vec4(ramp(d), 1.0);
  } else {
    colour = vec4(mix(vec3(1.0), hue(s), 0.55 + 0.45 * d), 1.0);
  }
}`;

export class Scatter {
  constructor(canvas) {
    const gl = canvas.getContext('webgl2', {
      antialias: false, alpha: false, depth: false, stencil: false, preserveDrawingBuffer: true,
    });
    if (!gl) throw new Error('this browser gives the page no WebGL 2');
    if (!gl.getExtension('EXT_color_buffer_float')) throw new Error('this browser cannot draw into float textures');
    // Blending into 32-bit floats needs its extension; 16-bit floats count
    // exactly only up to 2048 points on one pixel.
    this.format = gl.getExtension('EXT_float_blend')
      ? { internalFormat: gl.RGBA32F, type: gl.FLOAT }
      : { internalFormat: gl.RGBA16F, type: gl.HALF_FLOAT };
    this.gl = gl;
    this.canvas = canvas;
    this.points = createProgramInfo(gl, [POINTS_VS, POINTS_FS]);
    this.shade = createProgramInfo(gl, [SHADE_VS, SHADE_FS]);
    this.corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, this.corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    this.selectionBuffer = gl.createBuffer();
    this.colourBuffer = gl.createBuffer();
    this.targets = null;
    this.count = 0;
    this.x = null;
    this.y = null;
    this.mode = 0;
    this.hasSelection = false;
    this.marks = [1, 1];
  }

  attachments() {
    const { gl } = this;
    return [{ ...this.format, format: gl.RGBA, minMag: gl.NEAREST, wrap: gl.CLAMP_TO_EDGE }];
  }

  // A buffer of positions in [-1, 1] across the inner area.
  buffer(positions) {
    const { gl } = this;
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, positions, gl.STATIC_DRAW);
    return buffer;
  }

  setPositions(x, y, count) {
    this.x = x;
    this.y = y;
    this.count = count;
  }

  // values: category indices (mode 2) or values in [0, 1] (mode 1), -1 for
  // none; null for no colour.
  setColours(values, mode) {
    const { gl } = this;
    this.mode = values ? mode : 0;
    if (values) {
      gl.bindBuffer(gl.ARRAY_BUFFER, this.colourBuffer);
      gl.bufferData(gl.ARRAY_BUFFER, values, gl.STATIC_DRAW);
    }
  }

  // mask: one byte for each point, 1 where it is selected; null for none.
  setSelection(mask) {
    const { gl } = this;
    this.hasSelection = mask !== null;
    if (mask) {
      gl.bindBuffer(gl.ARRAY_BUFFER, this.selectionBuffer);
      if (this.selectionSize === mask.length) gl.bufferSubData(gl.ARRAY_BUFFER, 0, mask);
      else gl.bufferData(gl.ARRAY_BUFFER, mask, gl.DYNAMIC_DRAW);
      this.selectionSize = mask.length;
    }
  }

  // The canvas in device pixels, and the inner area that the data span
  // (from its lower left corner, in device pixels).
  resize(width, height, inner) {
    const { gl, canvas } = this;
    canvas.width = width;
    canvas.height = height;
    this.inner = inner;
    if (!this.targets) {
      this.targets = [createFramebufferInfo(gl, this.attachments(), width, height),
        createFramebufferInfo(gl, this.attachments(), width, height)];
    } else {
      for (const target of this.targets) resizeFramebufferInfo(gl, target, this.attachments(), width, height);
    }
  }

  // The side of a point in device pixels: smaller the more points there are.
  pointSize() {
    const dpr = window.devicePixelRatio || 1;
    const css = this.count > 200000 ? 1 : this.count > 20000 ? 2 : this.count > 1000 ? 4 : 7;
    return Math.max(1, Math.round(css * dpr));
  }

  // The width and height of a mark in device pixels.
  setMarks(width, height) {
    this.marks = [width, height];
  }

  draw(maxCount) {
    const { gl, inner } = this;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.disable(gl.SCISSOR_TEST);
    gl.clearColor(1, 1, 1, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (!this.x || !this.targets) return;

    const zero = new Float32Array([0]);
    gl.useProgram(this.points.program);
    setAttributes(this.points.attribSetters, {
      px: { buffer: this.x, numComponents: 1, type: gl.FLOAT },
      py: { buffer: this.y, numComponents: 1, type: gl.FLOAT },
      pc: this.mode ? { buffer: this.colourBuffer, numComponents: 1, type: gl.FLOAT } : { value: zero },
      ps: this.hasSelection ? { buffer: this.selectionBuffer, numComponents: 1, type: gl.UNSIGNED_BYTE }
        : { value: zero },
    });
    gl.enable(gl.BLEND);
    gl.blendEquation(gl.FUNC_ADD);
    gl.blendFunc(gl.ONE, gl.ONE);
    const passes = this.hasSelection ? [false, true] : [false];
    for (const selectedOnly of passes) {
      bindFramebufferInfo(gl, this.targets[selectedOnly ? 1 : 0]);
      gl.viewport(0, 0, this.canvas.width, this.canvas.height);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.viewport(inner.x, inner.y, inner.width, inner.height);
      setUniforms(this.points, {
        markSize: this.marks, mode: this.mode, selectedOnly, palette: PALETTE.flat(),
      });
      gl.drawArrays(gl.POINTS, 0, this.count);
    }
    gl.disable(gl.BLEND);

    bindFramebufferInfo(gl, null);
    gl.viewport(inner.x, inner.y, inner.width, inner.height);
    gl.useProgram(this.shade.program);
    setAttributes(this.shade.attribSetters, { corner: { buffer: this.corners, numComponents: 2, type: gl.FLOAT } });
    setUniforms(this.shade, {
      all: this.targets[0].attachments[0],
      chosen: this.targets[this.hasSelection ? 1 : 0].attachments[0],
      selection: this.hasSelection,
      mode: this.mode,
      logMax: Math.log(Math.max(1, maxCount)),
      viridis: VIRIDIS.flat(),
    });
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
}
