// Shapes drawn on the view or the fisheye and mapped to the other side by
// the library's point mappings.
import { call } from './api.js';
import { $, S, showError } from './state.js';
import { looked, shownTransform } from './display.js';

export function drawPath(ctx, pts, scale, close) {
  ctx.beginPath();
  let pen = false;
  for (const p of pts) {
    if (!p) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(p[0] * scale, p[1] * scale);
    else ctx.moveTo(p[0] * scale, p[1] * scale);
    pen = true;
  }
  if (close) ctx.closePath();
  ctx.stroke();
}

export function drawOverlay() {
  const c = $('overlay'), ctx = c.getContext('2d');
  ctx.clearRect(0, 0, c.width, c.height);
  const v = S.views[S.sel];
  if (S.views.length > 1 && v) {
    ctx.strokeStyle = '#ffffff80';
    ctx.lineWidth = 2;
    ctx.strokeRect(v.x + 1, v.y + 1, v.width - 2, v.height - 2);
  }
  // The shapes are in the rendered frame's pixels: drawn where a zoomed
  // view shows them, and only within that view.
  ctx.save();
  const t = shownTransform(S.sel);
  if (looked(S.sel)) {
    ctx.beginPath();
    ctx.rect(v.x, v.y, v.width, v.height);
    ctx.clip();
  }
  ctx.setTransform(...t);
  ctx.lineWidth = 2 / t[0];
  if (S.shapes.view) {
    ctx.strokeStyle = '#40ff40';
    drawPath(ctx, S.shapes.view, 1, false);
  }
  if (S.shapes.back) {
    ctx.strokeStyle = '#ff40ff';
    ctx.setLineDash([6 / t[0], 4 / t[0]]);
    drawPath(ctx, S.shapes.back, 1, false);
    ctx.setLineDash([]);
  }
  if (S.drawing && S.drawing.on === 'view') {
    ctx.strokeStyle = '#40ff40';
    drawPath(ctx, S.drawing.pts, 1, false);
  }
  ctx.restore();
}

// Edges cut into short steps, so that the mapped outline bends as the view does.
export function densify(pts, closed) {
  const out = [];
  const n = closed ? pts.length : pts.length - 1;
  for (let i = 0; i < n; ++i) {
    const a = pts[i], b = pts[(i + 1) % pts.length];
    for (let k = 0; k < 16; ++k) out.push([a[0] + (b[0] - a[0]) * k / 16, a[1] + (b[1] - a[1]) * k / 16]);
  }
  out.push((closed ? pts[0] : pts[pts.length - 1]).slice());
  return out;
}

export function boxCorners(a, b) { return [[a[0], a[1]], [b[0], a[1]], [b[0], b[1]], [a[0], b[1]]]; }

export async function mapPoints(view, direction, pts) {
  const res = await call('/api/map', { view, direction, points: pts });
  const j = await res.json();
  if (j.error) showError('some points could not be mapped: ' + j.error);
  return j.points;
}

export async function viewShapeToFisheye(pts) {
  const v = S.views[S.sel];
  S.shapes.view = pts;
  S.shapes.back = null;
  S.shapes.fisheye = await mapPoints(v, 'to_fisheye', pts.map((p) => [p[0] - v.x, p[1] - v.y]));
}

export async function fisheyeShapeToView(pts) {
  const v = S.views[S.sel];
  const m = await mapPoints(v, 'to_view', pts);
  return m.map((p) => (p ? [p[0] + v.x, p[1] + v.y] : null));
}
