// The studio's page: the fisheye on the left, the views of the layout on the
// right, every change sent to the studio which answers with the rendered
// frame. While the user drags, frames come as JPEG (small, fast); once
// nothing has changed for a moment the same frame comes again as PNG, the
// engine model's exact pixels, with the view's grid and its command line.
'use strict';

const $ = (id) => document.getElementById(id);
const S = {
  source: null,      // what /api/source says
  views: [],         // the layout's views as the studio takes them
  sel: 0,            // the view the form and the mouse act on
  info: null,        // /api/info of the settled frame
  frame: { w: 1280, h: 720 },
  busy: false, dirty: false, want: 'jpeg', finalTimer: 0,
  playing: false,
  fishImg: null,
  shapes: { view: null, fisheye: null, back: null },
  drawing: null,     // shape being drawn: {on: 'view'|'fisheye', pts: [...]}
};
window.studio = S;

// ---------------------------------------------------------------- messages

function showError(msg) {
  const e = $('error');
  e.textContent = msg;
  e.hidden = false;
}
function clearError() {
  $('error').hidden = true;
  $('error').textContent = '';
}
function status(msg) { $('status').textContent = msg; }

// Each tab has a session of its own on the studio (its picture, lenses and
// views); its id lives in the tab's sessionStorage, so a reload keeps it.
async function newSession() {
  const res = await fetch('/api/session', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  if (!res.ok) throw new Error('the studio cannot start a session (' + res.status + ')');
  const id = (await res.json()).session;
  sessionStorage.setItem('studio-session', id);
  return id;
}

async function call(path, body, raw) {
  const headers = { 'X-Studio-Session': sessionStorage.getItem('studio-session') || '' };
  const opts = { headers };
  if (body !== undefined) {
    opts.method = 'POST';
    opts.body = raw ? body : JSON.stringify(body);
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
  }
  let res;
  try {
    res = await fetch(path, opts);
  } catch (e) {
    throw new Error('the studio does not answer (' + e.message + ')');
  }
  if (!res.ok) {
    let msg = res.status + ' ' + res.statusText, j = null;
    try { j = await res.json(); msg = j.error || msg; } catch (e) { /* not JSON */ }
    if (res.status === 410 && j && j.expired) {
      // The studio dropped this tab's session: a new one, from the studio's
      // picture, and the message says what happened.
      await newSession();
      call('/api/source').then((r) => r.json()).then(useSource).then(() => showError(msg)).catch((e) => showError(e.message));
    }
    throw new Error(msg);
  }
  return res;
}

// ---------------------------------------------------------------- views

function modeName(mount, kind) { return kind === 'none' ? 'none' : mount + '-' + kind; }
function kindOf(mode) { return mode === 'none' ? 'none' : mode.slice(mode.indexOf('-') + 1); }
function mountOf(mode) { return mode === 'none' ? $('mount').value : mode.slice(0, mode.indexOf('-')); }

function zoomFields(z) {
  const n = Number(z);
  if (!Number.isFinite(n)) return { zoom_num: String(z), zoom_denom: 1 };
  return { zoom_num: Math.round(n * 100), zoom_denom: 100 };
}

// The selected view's parameters from the form; strings are sent as typed,
// so that the studio and the library judge them.
function formToView(v) {
  v.mode = modeName($('mount').value, $('kind').value);
  Object.assign(v, zoomFields($('zoom').value));
  v.pan = $('pan').value;
  v.tilt = $('tilt').value;
  v.roi_x = $('roi-x').value;
  v.roi_y = $('roi-y').value;
  v.orientation = Number($('orientation').value);
  v.max_angle = $('max-angle').value;
  v.range = $('range').value;
  if (S.source) {
    v.rect_w = S.source.width; v.rect_h = S.source.height; v.rect_x = 0; v.rect_y = 0;
  }
}

function viewToForm(v) {
  $('mount').value = mountOf(v.mode);
  $('kind').value = kindOf(v.mode);
  $('zoom').value = Number(v.zoom_num) / Number(v.zoom_denom);
  $('pan').value = v.pan; $('tilt').value = v.tilt;
  $('roi-x').value = v.roi_x; $('roi-y').value = v.roi_y;
  $('orientation').value = String(v.orientation);
  $('max-angle').value = v.max_angle; $('range').value = v.range;
}

function baseView(mode, x, y, w, h, extra) {
  const v = {
    mode, x, y, width: w, height: h, zoom_num: 100, zoom_denom: 100, pan: 0, tilt: 0, roi_x: 0, roi_y: 0,
    orientation: 1, max_angle: 90, range: 180,
  };
  if (S.source) Object.assign(v, { rect_w: S.source.width, rect_h: S.source.height, rect_x: 0, rect_y: 0 });
  return Object.assign(v, extra || {});
}

// PTZ angles that look at the room around each mounting.
function ptz(mount, i) {
  if (mount === 'wall') return [{ pan: -40, tilt: 15 }, { pan: 40, tilt: 15 }, { pan: -40, tilt: -25 }, { pan: 40, tilt: -25 }][i];
  const tilt = mount === 'ceiling' ? -45 : 45;
  return { pan: [0, 90, 180, -90][i], tilt };
}

function buildLayout() {
  const W = Number($('out-w').value), H = Number($('out-h').value);
  if (!(W >= 32 && H >= 32 && W <= 4096 && H <= 4096 && Number.isInteger(W) && Number.isInteger(H))) {
    showError('view size must be whole pixels from 32 to 4096, got ' + $('out-w').value + 'x' + $('out-h').value);
    return false;
  }
  const mount = $('mount').value, layout = $('layout').value;
  const hw = Math.floor(W / 4) * 2, hh = Math.floor(H / 4) * 2;
  let views;
  if (layout === 'single') {
    views = [baseView('', 0, 0, W, H)];
    formToView(views[0]);
  } else if (layout === 'quad') {
    views = [0, 1, 2, 3].map((i) => baseView(mount + '-sub-angle', (i % 2) * hw, Math.floor(i / 2) * hh, hw, hh, ptz(mount, i)));
  } else if (layout === 'pano-ptz') {
    views = [baseView(mount + '-panorama', 0, 0, W, hh, { range: mount === 'wall' ? 180 : 120 }),
      baseView(mount + '-sub-angle', 0, hh, hw, hh, ptz(mount, 0)),
      baseView(mount + '-sub-angle', hw, hh, hw, hh, ptz(mount, 1))];
  } else {
    if (mount === 'wall') {
      // The layout shown stays as it was, and so does this message.
      showError('a double panorama needs a ceiling or desktop mounting: each half shows one side of the room');
      $('layout').value = S.layout || 'single';
      return false;
    }
    views = [baseView(mount + '-panorama', 0, 0, W, hh, { orientation: 1 }),
      baseView(mount + '-panorama', 0, hh, W, hh, { orientation: 3 })];
  }
  S.views = views;
  S.layout = layout;
  S.sel = 0;
  S.frame = { w: Math.max(...views.map((v) => v.x + v.width)), h: Math.max(...views.map((v) => v.y + v.height)) };
  viewToForm(views[0]);
  $('overlay').width = S.frame.w;
  $('overlay').height = S.frame.h;
  S.shapes = { view: null, fisheye: null, back: null };
  return true;
}

// ---------------------------------------------------------------- rendering

function changed() {
  $('view').dataset.state = 'pending';
  requestRender('jpeg');
  clearTimeout(S.finalTimer);
  S.finalTimer = setTimeout(() => requestRender('png'), 180);
}

function requestRender(fmt) {
  S.want = fmt;
  if (S.busy) { S.dirty = true; return; }
  doRender();
}

async function doRender() {
  if (!S.source || S.source.kind === 'none' || !S.views.length) return;
  S.busy = true;
  S.dirty = false;
  const fmt = S.playing ? 'jpeg' : S.want;
  const sent = JSON.stringify(S.views);
  const t0 = performance.now();
  try {
    const res = await call('/api/render', { views: S.views, format: fmt, frame: S.playing ? 'next' : 'same' });
    const frameNo = res.headers.get('X-Frame');
    const blob = await res.blob();
    const img = $('view');
    const url = URL.createObjectURL(blob);
    await new Promise((ok, bad) => { img.onload = ok; img.onerror = bad; img.src = url; });
    if (img.dataset.url) URL.revokeObjectURL(img.dataset.url);
    img.dataset.url = url;
    img.dataset.format = fmt;
    img.dataset.views = sent;
    status(fmt + ' frame in ' + Math.round(performance.now() - t0) + ' ms');
    if (frameNo !== null) {
      $('frame-no').textContent = 'frame ' + frameNo;
      if (S.playing && Number(frameNo) % 8 === 0) loadFisheye();
    }
    clearError();
    if (fmt === 'png' && !S.dirty && sent === JSON.stringify(S.views)) {
      await refreshInfo();
      img.dataset.state = 'final';
    }
  } catch (e) {
    showError(e.message);
    $('view').dataset.state = 'error';
  }
  S.busy = false;
  if (S.dirty || S.playing) doRender();
}

async function refreshInfo() {
  try {
    const res = await call('/api/info', { views: S.views });
    S.info = await res.json();
    const v = S.info.views[S.sel];
    $('command').textContent = v ? v.command : '';
    $('c-calls').textContent = v ? v.c_calls : '';
    const errs = S.info.views.filter((x) => x.error).map((x) => x.error);
    if (errs.length) showError(errs.join('\n'));
  } catch (e) {
    showError(e.message);
  }
  drawFisheye();
  drawOverlay();
}

// ---------------------------------------------------------------- fisheye

function fishScale() {
  const c = $('fisheye');
  return S.source ? Math.min(c.width / S.source.width, c.height / S.source.height) : 1;
}

async function loadFisheye() {
  const img = new Image();
  const res = await call('/api/fisheye');
  const url = URL.createObjectURL(await res.blob());
  await new Promise((ok) => { img.onload = ok; img.src = url; });
  if (S.fishImg) URL.revokeObjectURL(S.fishImg.src);
  S.fishImg = img;
  drawFisheye();
}

const COLOURS = ['#ffd000', '#00e0ff', '#ff50a0', '#80ff60'];

function drawPath(ctx, pts, scale, close) {
  ctx.beginPath();
  let pen = false;
  for (const p of pts) {
    if (!p) { pen = false; continue; }
    if (pen) ctx.lineTo(p[0] * scale, p[1] * scale); else ctx.moveTo(p[0] * scale, p[1] * scale);
    pen = true;
  }
  if (close) ctx.closePath();
  ctx.stroke();
}

function drawFisheye() {
  const c = $('fisheye'), ctx = c.getContext('2d');
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, c.width, c.height);
  if (!S.source || S.source.kind === 'none') return;
  const s = fishScale(), L = S.source.lens;
  if (S.fishImg) ctx.drawImage(S.fishImg, 0, 0, S.source.width * s, S.source.height * s);
  // The image circle, and dashed the 90-degree circle the sub-regions and
  // mappings stay within.
  const r = L.projection_mode === 2 && L.radius_lut && L.radius_lut.length ? L.radius_lut[L.radius_lut.length - 1] : L.max_radius;
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = '#ff3030';
  ctx.beginPath(); ctx.arc(L.lens_center_x * s, L.lens_center_y * s, r * s, 0, 2 * Math.PI); ctx.stroke();
  if (S.source.radius_90) {
    ctx.setLineDash([4, 4]);
    ctx.beginPath(); ctx.arc(L.lens_center_x * s, L.lens_center_y * s, S.source.radius_90 * s, 0, 2 * Math.PI); ctx.stroke();
    ctx.setLineDash([]);
  }
  if ($('show-grid').checked && S.info) {
    S.info.views.forEach((v, i) => {
      ctx.fillStyle = COLOURS[i % 4];
      for (const a of v.areas || []) for (const p of a.nodes) ctx.fillRect(p[0] * s - 1, p[1] * s - 1, 2.5, 2.5);
    });
  }
  ctx.lineWidth = 2;
  if (S.shapes.fisheye) { ctx.strokeStyle = '#40ff40'; drawPath(ctx, S.shapes.fisheye, s, false); }
  if (S.drawing && S.drawing.on === 'fisheye') { ctx.strokeStyle = '#40ff40'; drawPath(ctx, S.drawing.pts, s, false); }
}

function drawOverlay() {
  const c = $('overlay'), ctx = c.getContext('2d');
  ctx.clearRect(0, 0, c.width, c.height);
  const v = S.views[S.sel];
  if (S.views.length > 1 && v) {
    ctx.strokeStyle = '#ffffff80';
    ctx.lineWidth = 2;
    ctx.strokeRect(v.x + 1, v.y + 1, v.width - 2, v.height - 2);
  }
  ctx.lineWidth = 2;
  if (S.shapes.view) { ctx.strokeStyle = '#40ff40'; drawPath(ctx, S.shapes.view, 1, false); }
  if (S.shapes.back) { ctx.strokeStyle = '#ff40ff'; ctx.setLineDash([6, 4]); drawPath(ctx, S.shapes.back, 1, false); ctx.setLineDash([]); }
  if (S.drawing && S.drawing.on === 'view') { ctx.strokeStyle = '#40ff40'; drawPath(ctx, S.drawing.pts, 1, false); }
}

// ---------------------------------------------------------------- shapes

// Edges cut into short steps, so that the mapped outline bends as the view does.
function densify(pts, closed) {
  const out = [];
  const n = closed ? pts.length : pts.length - 1;
  for (let i = 0; i < n; ++i) {
    const a = pts[i], b = pts[(i + 1) % pts.length];
    for (let k = 0; k < 16; ++k) out.push([a[0] + (b[0] - a[0]) * k / 16, a[1] + (b[1] - a[1]) * k / 16]);
  }
  if (closed) out.push(pts[0].slice()); else out.push(pts[pts.length - 1].slice());
  return out;
}

function boxCorners(a, b) { return [[a[0], a[1]], [b[0], a[1]], [b[0], b[1]], [a[0], b[1]]]; }

async function mapPoints(view, direction, pts) {
  const res = await call('/api/map', { view, direction, points: pts });
  const j = await res.json();
  if (j.error) showError('some points could not be mapped: ' + j.error);
  return j.points;
}

async function viewShapeToFisheye(pts) {
  const v = S.views[S.sel];
  S.shapes.view = pts;
  S.shapes.back = null;
  S.shapes.fisheye = await mapPoints(v, 'to_fisheye', pts.map((p) => [p[0] - v.x, p[1] - v.y]));
  drawFisheye(); drawOverlay();
}

async function fisheyeShapeToView(pts) {
  const v = S.views[S.sel];
  const m = await mapPoints(v, 'to_view', pts);
  return m.map((p) => (p ? [p[0] + v.x, p[1] + v.y] : null));
}

// ---------------------------------------------------------------- mouse

function framePoint(e) {
  const c = $('overlay'), r = c.getBoundingClientRect();
  return [(e.clientX - r.left) * S.frame.w / r.width, (e.clientY - r.top) * S.frame.h / r.height];
}
function fishPoint(e) {
  const c = $('fisheye'), r = c.getBoundingClientRect(), s = fishScale();
  return [(e.clientX - r.left) * (c.width / r.width) / s, (e.clientY - r.top) * (c.height / r.height) / s];
}

function viewAt(p) {
  return S.views.findIndex((v) => p[0] >= v.x && p[0] < v.x + v.width && p[1] >= v.y && p[1] < v.y + v.height);
}

function select(i) {
  if (i < 0 || i === S.sel) return;
  S.sel = i;
  viewToForm(S.views[i]);
  drawOverlay();
  refreshInfo();
}

const PTZ_LIMITS = { wall: [-90, 90, -90, 90], ceiling: [-180, 180, -90, 0], desktop: [-180, 180, 0, 90] };

// A drag turns a PTZ view: the picture follows the pointer, about one
// output pixel per pixel at the view's focal length and zoom.
function dragBy(dx, dy) {
  const v = S.views[S.sel];
  let kind = kindOf(v.mode);
  const mount = mountOf(v.mode);
  if (kind === 'sub-roi') {
    const vi = S.info && S.info.views[S.sel];
    if (!vi || !vi.angle_out) return;
    v.mode = mount + '-sub-angle';
    v.pan = vi.angle_out[0];
    v.tilt = vi.angle_out[1];
    kind = 'sub-angle';
  }
  if (kind !== 'sub-angle') {
    status('drag pans and tilts sub-region views: click the fisheye to make one');
    return;
  }
  const f = (S.source.focal_length || 500) * Number(v.zoom_num) / Number(v.zoom_denom);
  const dpp = 180 / Math.PI / f;
  const lim = PTZ_LIMITS[mount];
  let pan = Number(v.pan) - dx * dpp, tilt = Number(v.tilt) + (mount === 'wall' ? dy : -dy) * dpp;
  if (!Number.isFinite(pan)) pan = 0;
  if (!Number.isFinite(tilt)) tilt = 0;
  if (mount !== 'wall') pan = ((pan + 540) % 360) - 180;
  v.pan = Math.round(Math.min(lim[1], Math.max(lim[0], pan)) * 100) / 100;
  v.tilt = Math.round(Math.min(lim[3], Math.max(lim[2], tilt)) * 100) / 100;
  viewToForm(v);
  changed();
}

function setupMouse() {
  const ov = $('overlay');
  let last = null, moved = false;
  ov.addEventListener('mousedown', (e) => {
    const p = framePoint(e);
    select(viewAt(p));
    last = p; moved = false;
    const tool = $('tool').value;
    if (tool === 'box') S.drawing = { on: 'view', start: p, pts: [] };
    e.preventDefault();
  });
  window.addEventListener('mousemove', (e) => {
    if (!last) return;
    const p = framePoint(e);
    const tool = $('tool').value;
    if (Math.abs(p[0] - last[0]) + Math.abs(p[1] - last[1]) > 0) moved = true;
    if (tool === 'pan') { dragBy(p[0] - last[0], p[1] - last[1]); last = p; }
    else if (tool === 'box' && S.drawing && S.drawing.on === 'view') {
      S.drawing.pts = densify(boxCorners(S.drawing.start, p), true);
      drawOverlay();
    }
  });
  window.addEventListener('mouseup', async (e) => {
    if (!last) return;
    const tool = $('tool').value;
    last = null;
    if (tool === 'box' && S.drawing && S.drawing.on === 'view') {
      const p = framePoint(e), d = S.drawing;
      S.drawing = null;
      if (moved) await viewShapeToFisheye(densify(boxCorners(d.start, p), true));
    }
  });
  ov.addEventListener('click', (e) => {
    if ($('tool').value !== 'polygon') return;
    const p = framePoint(e);
    if (!S.drawing || S.drawing.on !== 'view') S.drawing = { on: 'view', corners: [] };
    S.drawing.corners.push(p);
    S.drawing.pts = densify(S.drawing.corners, false);
    drawOverlay();
  });
  ov.addEventListener('dblclick', async () => {
    if ($('tool').value !== 'polygon' || !S.drawing || S.drawing.corners.length < 3) return;
    const c = S.drawing.corners;
    S.drawing = null;
    await viewShapeToFisheye(densify(c, true));
  });
  ov.addEventListener('wheel', (e) => {
    e.preventDefault();
    select(viewAt(framePoint(e)));
    const v = S.views[S.sel];
    let z = Number(v.zoom_num) / Number(v.zoom_denom);
    if (!Number.isFinite(z)) z = 1;
    z = Math.min(8, Math.max(1, z * Math.pow(1.1, -e.deltaY / 100)));
    Object.assign(v, zoomFields(Math.round(z * 100) / 100));
    viewToForm(v);
    changed();
  }, { passive: false });

  // On the fisheye: a click centres the selected view there (a sub-region
  // by ROI, whose angles the library reports); the box tool draws there.
  const fc = $('fisheye');
  let fStart = null;
  fc.addEventListener('mousedown', (e) => { fStart = fishPoint(e); e.preventDefault(); });
  fc.addEventListener('mousemove', (e) => {
    if (!fStart || $('tool').value !== 'box') return;
    S.drawing = { on: 'fisheye', pts: densify(boxCorners(fStart, fishPoint(e)), true) };
    drawFisheye();
  });
  fc.addEventListener('mouseup', async (e) => {
    if (!fStart || !S.source) return;
    const p = fishPoint(e), a = fStart;
    fStart = null;
    const dist = Math.hypot(p[0] - a[0], p[1] - a[1]) * fishScale();
    if ($('tool').value === 'box' && dist > 3) {
      S.drawing = null;
      S.shapes.fisheye = densify(boxCorners(a, p), true);
      S.shapes.view = await fisheyeShapeToView(S.shapes.fisheye);
      S.shapes.back = null;
      drawFisheye(); drawOverlay();
      return;
    }
    const v = S.views[S.sel], L = S.source.lens;
    const mount = mountOf(v.mode);
    v.mode = mount + '-sub-roi';
    v.roi_x = Math.round((p[0] - L.lens_center_x) * 10) / 10;
    v.roi_y = Math.round((p[1] - L.lens_center_y) * 10) / 10;
    viewToForm(v);
    changed();
  });
}

// ---------------------------------------------------------------- source and lens

function lensToForm(L) {
  $('lens-projection').value = String(L.projection_mode);
  $('lens-fov').value = L.max_fov;
  $('lens-radius').value = L.max_radius;
  $('lens-cx').value = L.lens_center_x;
  $('lens-cy').value = L.lens_center_y;
  $('lens-focal').value = L.focal_length;
}

async function useSource(src) {
  S.source = src;
  $('source-name').textContent = src.kind === 'none' ? 'no picture' : src.name + ' (' + src.width + 'x' + src.height + ', ' + src.kind + ')';
  $('video-controls').hidden = src.kind !== 'video';
  if (src.kind === 'none') return;
  lensToForm(src.lens);
  await loadFisheye();
  if (buildLayout()) changed();
}

// The server's answer to a new lens: the source as it now stands, drawn
// again; a lens that came from a file also fills the form.
async function takeLens(res, toForm) {
  S.source = await res.json();
  if (toForm) lensToForm(S.source.lens);
  clearError();
  drawFisheye();
  changed();
}

// A form value as the studio takes it: a number when it reads as one, else
// the text as typed, which the studio refuses in words naming the field.
function num(id) {
  const t = $(id).value.trim(), n = Number(t);
  return t !== '' && Number.isFinite(n) ? n : $(id).value;
}

async function applyLens() {
  const body = {
    projection_mode: Number($('lens-projection').value), max_fov: num('lens-fov'), max_radius: num('lens-radius'),
    pre_main_width: S.source.width, pre_main_height: S.source.height,
    lens_center_x: num('lens-cx'), lens_center_y: num('lens-cy'), focal_length: num('lens-focal'),
  };
  // A table lens keeps its table; a lens newly made a table one takes the
  // built-in curve through its radius.
  const L = S.source.lens;
  if (body.projection_mode === 2 && L.projection_mode === 2) body.radius_lut = L.radius_lut;
  try {
    await takeLens(await call('/api/lens', body), true);
  } catch (e) {
    showError(e.message);
  }
}

function setup() {
  setupMouse();
  $('source-file').addEventListener('change', async (e) => {
    const f = e.target.files[0];
    if (!f) return;
    S.playing = false;
    $('play').textContent = 'play';
    try {
      const res = await call('/api/source?name=' + encodeURIComponent(f.name), f, true);
      clearError();
      await useSource(await res.json());
    } catch (err) {
      showError(err.message);
    }
    e.target.value = '';
  });
  $('lens-file').addEventListener('change', async (e) => {
    const f = e.target.files[0];
    if (!f) return;
    try {
      let lens;
      try { lens = JSON.parse(await f.text()); } catch (err) { throw new Error(f.name + ': not a lens file (not JSON)'); }
      await takeLens(await call('/api/lens', lens), true);
    } catch (err) {
      showError(err.message);
    }
    e.target.value = '';
  });
  // A radius table (whole pixels per degree, as dewarp-scene --write-lut
  // and lens makers' tables give): the table model with the focal field's
  // value, or the focal length the file's comment names.
  $('lut-file').addEventListener('change', async (e) => {
    const f = e.target.files[0];
    if (!f) return;
    const text = await f.text();
    const named = /focal length\s+(\d+)/i.exec(text);
    if (named && Number($('lens-focal').value) === 0) $('lens-focal').value = named[1];
    try {
      await takeLens(await call('/api/lut', { name: f.name, text, focal: num('lens-focal') }), true);
    } catch (err) {
      showError(err.message);
    }
    e.target.value = '';
  });
  $('lens-apply').addEventListener('click', applyLens);
  for (const id of ['pan', 'tilt', 'zoom', 'roi-x', 'roi-y', 'orientation', 'max-angle', 'range', 'mount', 'kind']) {
    $(id).addEventListener('change', () => {
      if (id === 'mount' && $('layout').value !== 'single') { if (buildLayout()) changed(); return; }
      const v = S.views[S.sel];
      if (!v) return;
      const keep = { x: v.x, y: v.y, width: v.width, height: v.height };
      formToView(v);
      Object.assign(v, keep);
      changed();
    });
  }
  for (const id of ['layout', 'out-w', 'out-h']) $(id).addEventListener('change', () => { if (buildLayout()) changed(); });
  $('show-grid').addEventListener('change', drawFisheye);
  $('clear-shapes').addEventListener('click', () => { S.shapes = { view: null, fisheye: null, back: null }; drawFisheye(); drawOverlay(); });
  $('map-back').addEventListener('click', async () => {
    if (!S.shapes.fisheye) return;
    S.shapes.back = await fisheyeShapeToView(S.shapes.fisheye.map((p) => p || [NaN, NaN]).filter((p) => Number.isFinite(p[0])));
    drawOverlay();
  });
  $('play').addEventListener('click', () => {
    S.playing = !S.playing;
    $('play').textContent = S.playing ? 'pause' : 'play';
    if (S.playing) requestRender('jpeg'); else changed();
  });
  const copy = (id) => navigator.clipboard && navigator.clipboard.writeText($(id).textContent);
  $('copy-command').addEventListener('click', () => copy('command'));
  $('copy-c').addEventListener('click', () => copy('c-calls'));
  (async () => {
    if (!sessionStorage.getItem('studio-session')) await newSession();
    await useSource(await (await call('/api/source')).json());
  })().catch((e) => showError(e.message));
}

setup();
