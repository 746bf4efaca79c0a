// The fisheye on the left: the picture, its image circle and 90-degree
// circle, the selected view's grid and shapes; with lens fit on, two
// handles, the circle's centre and a point on its rim, that the user drags
// onto the picture's own circle while the lens form follows.
import { call } from './api.js';
import { $, S } from './state.js';
import { drawPath } from './shapes.js';

const COLOURS = ['#ffd000', '#00e0ff', '#ff50a0', '#80ff60'];

export function fishScale() {
  const c = $('fisheye');
  return S.source ? Math.min(c.width / S.source.width, c.height / S.source.height) : 1;
}

// A pointer position on the fisheye canvas in picture pixels.
export function fishPoint(e) {
  const c = $('fisheye'), r = c.getBoundingClientRect(), s = fishScale();
  return [(e.clientX - r.left) * (c.width / r.width) / s, (e.clientY - r.top) * (c.height / r.height) / s];
}

export async function loadFisheye() {
  const img = new Image();
  const res = await call('/api/fisheye');
  const url = URL.createObjectURL(await res.blob());
  await new Promise((ok) => {
    img.onload = ok;
    img.src = url;
  });
  if (S.fishImg) URL.revokeObjectURL(S.fishImg.src);
  S.fishImg = img;
  drawFisheye();
}

// The circle the lens form describes now (the form, not the stored lens,
// so that the circle follows the hand before the lens is applied).
export function formCircle() {
  const L = S.slot === 'b' ? S.source.lens_b : S.source.lens;
  const cx = Number($('lens-cx').value), cy = Number($('lens-cy').value);
  let r = Number($('lens-radius').value);
  if (Number($('lens-projection').value) === 2 && L.projection_mode === 2 && L.radius_lut.length) {
    r = L.radius_lut[Math.min(L.radius_lut.length - 1, Math.floor(L.max_fov / 2))];
  }
  return { cx, cy, r, table: Number($('lens-projection').value) === 2 };
}

export function drawFisheye() {
  const c = $('fisheye'), ctx = c.getContext('2d');
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, c.width, c.height);
  if (!S.source || S.source.kind === 'none') return;
  const s = fishScale(), L = S.source.lens;
  if (S.fishImg) ctx.drawImage(S.fishImg, 0, 0, S.source.width * s, S.source.height * s);
  // The image circle, and dashed the 90-degree circle the sub-regions and
  // mappings stay within.
  const r = L.projection_mode === 2 && L.radius_lut.length ? L.radius_lut[L.radius_lut.length - 1] : L.max_radius;
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = '#ff3030';
  ctx.beginPath();
  ctx.arc(L.lens_center_x * s, L.lens_center_y * s, r * s, 0, 2 * Math.PI);
  ctx.stroke();
  if (S.source.radius_90) {
    ctx.setLineDash([4, 4]);
    ctx.beginPath();
    ctx.arc(L.lens_center_x * s, L.lens_center_y * s, S.source.radius_90 * s, 0, 2 * Math.PI);
    ctx.stroke();
    ctx.setLineDash([]);
  }
  if ($('show-grid').checked && S.info) {
    S.info.views.forEach((v, i) => {
      ctx.fillStyle = COLOURS[i % 4];
      for (const a of v.areas || []) for (const p of a.nodes) ctx.fillRect(p[0] * s - 1, p[1] * s - 1, 2.5, 2.5);
    });
  }
  ctx.lineWidth = 2;
  if (S.shapes.fisheye) {
    ctx.strokeStyle = '#40ff40';
    drawPath(ctx, S.shapes.fisheye, s, false);
  }
  if (S.drawing && S.drawing.on === 'fisheye') {
    ctx.strokeStyle = '#40ff40';
    drawPath(ctx, S.drawing.pts, s, false);
  }
  if ($('lens-fit').checked) {
    const f = formCircle();
    ctx.strokeStyle = '#00ff90';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(f.cx * s, f.cy * s, f.r * s, 0, 2 * Math.PI);
    ctx.stroke();
    for (const [x, y] of [[f.cx, f.cy], [f.cx + f.r, f.cy]]) {
      ctx.fillStyle = '#00ff90';
      ctx.fillRect(x * s - 5, y * s - 5, 10, 10);
    }
  }
}
