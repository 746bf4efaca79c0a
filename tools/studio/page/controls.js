// The hand's controls. A drag grabs the scene point under the pointer and
// keeps it there: in a sub-region view the studio finds the pan and tilt
// (or ROI) that put that fisheye point under the pointer, with the
// library's own mapping, so the picture follows the hand on both axes in
// every mounting; a normal or panorama view has no such position, and is
// zoomed and moved as shown (display.js). The wheel zooms about the pointer
// the same way; the arrow keys move the picture by a step (shift: a fine
// step); presets keep named views per picture.
import { callJson } from './api.js';
import { $, S, pending, showError, status } from './state.js';
import { kindOf, mountOf, setFrame, showReadout, viewToForm, zoomFields, zoomOf } from './views.js';
import { changed, refreshInfo } from './render.js';
import { drawFisheye, fishPoint, fishScale, formCircle } from './fisheye.js';
import { boxCorners, densify, drawOverlay, fisheyeShapeToView, viewShapeToFisheye } from './shapes.js';
import { applyLens } from './lens.js';
import { isZoomed, keepUnder, looked, moveShown, resetShown, toRendered, zoomShown } from './display.js';

export function framePoint(e) {
  const c = $('overlay'), r = c.getBoundingClientRect();
  return [(e.clientX - r.left) * S.frame.w / r.width, (e.clientY - r.top) * S.frame.h / r.height];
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

function movable(v) {
  const k = kindOf(v.mode);
  return k === 'sub-angle' || k === 'sub-roi';
}

// After the display of the selected view changed: its overlay and readout.
function reshown() {
  drawOverlay();
  if (S.views[S.sel]) showReadout(S.views[S.sel]);
}

const ZOOM_FIRST = 'the wheel zooms the picture shown; then a drag or the arrow keys move it (a normal or panorama view has no pan or tilt of its own)';

// The fisheye point under a position of the view (view coordinates).
async function grabAt(v, local) {
  const j = await callJson('/api/map', { view: v, direction: 'to_fisheye', points: [local] });
  return j.points[0];
}

// One follow request at a time; a newer target replaces one not yet sent.
let following = null, pendingFollow = null;

function follow(v, grab, to) { return pending(() => followNow(v, grab, to)); }

async function followNow(v, grab, to) {
  if (following) {
    pendingFollow = { v, grab, to };
    return following;
  }
  following = (async () => {
    try {
      const r = await callJson('/api/follow', { view: v, grab, to });
      if ('pan' in r) {
        v.pan = r.pan;
        v.tilt = r.tilt;
      } else {
        v.roi_x = r.roi_x;
        v.roi_y = r.roi_y;
      }
      if (v === S.views[S.sel]) viewToForm(v);
      changed();
    } catch (e) {
      showError(e.message);
    }
  })();
  await following;
  following = null;
  if (pendingFollow) {
    const p = pendingFollow;
    pendingFollow = null;
    await followNow(p.v, p.grab, p.to);
  }
}

// Moves the picture of the selected view by (dx, dy) view pixels, the
// scene point at its centre going with it.
function nudge(dx, dy) { return pending(() => nudgeNow(dx, dy)); }

async function nudgeNow(dx, dy) {
  const v = S.views[S.sel];
  if (!v) return;
  if (!movable(v)) {
    if (isZoomed(S.sel)) {
      moveShown(S.sel, dx, dy);
      reshown();
    } else {
      status(ZOOM_FIRST);
    }
    return;
  }
  const c = [v.width / 2, v.height / 2];
  const grab = await grabAt(v, c);
  if (grab) await follow(v, grab, [c[0] + dx, c[1] + dy]);
}

function zoomAt(v, local, factor) { return pending(() => zoomNow(v, local, factor)); }

async function zoomNow(v, local, factor) {
  const lim = S.limits ? S.limits.zoom : [1, 8];
  const z = Math.min(lim[1], Math.max(lim[0], zoomOf(v) * factor));
  const grab = movable(v) ? await grabAt(v, local) : null;
  Object.assign(v, zoomFields(Math.round(z * 100) / 100));
  viewToForm(v);
  if (grab) await follow(v, grab, local);
  else changed();
}

export function setupControls() {
  const ov = $('overlay');
  let drag = null, moved = false;
  ov.addEventListener('mousedown', (e) => {
    const p = framePoint(e);
    select(viewAt(p));
    moved = false;
    const tool = $('tool').value, v = S.views[S.sel];
    drag = { start: p, v, grab: null, shown: null };
    if (tool === 'box') S.drawing = { on: 'view', start: toRendered(S.sel, p), pts: [] };
    if (tool === 'pan' && v && movable(v)) {
      drag.grab = grabAt(v, [p[0] - v.x, p[1] - v.y]).catch((err) => {
        showError(err.message);
        return null;
      });
    } else if (tool === 'pan' && v) {
      // The rendered pixel grabbed, kept under the pointer. A sideways
      // drag never steps the orientation of a ceiling or desktop view: a
      // quarter turn of the picture cannot follow the hand, and a drag
      // meant to look closer would turn the room over.
      drag.shown = { i: S.sel, at: toRendered(S.sel, p) };
      if (!isZoomed(S.sel)) status(ZOOM_FIRST);
    }
    e.preventDefault();
  });
  window.addEventListener('mousemove', async (e) => {
    if (!drag) return;
    const p = framePoint(e);
    if (Math.abs(p[0] - drag.start[0]) + Math.abs(p[1] - drag.start[1]) > 0) moved = true;
    const tool = $('tool').value;
    if (tool === 'pan' && drag.shown) {
      keepUnder(drag.shown.i, drag.shown.at, p);
      reshown();
    } else if (tool === 'pan' && drag.grab) {
      const d = drag;
      pending(async () => {
        const grab = await d.grab;
        if (grab) await follow(d.v, grab, [p[0] - d.v.x, p[1] - d.v.y]);
      });
    } else if (tool === 'box' && S.drawing && S.drawing.on === 'view') {
      S.drawing.pts = densify(boxCorners(S.drawing.start, toRendered(S.sel, p)), true);
      drawOverlay();
    }
  });
  window.addEventListener('mouseup', async (e) => {
    if (!drag) return;
    const tool = $('tool').value;
    drag = null;
    if (tool === 'box' && S.drawing && S.drawing.on === 'view') {
      const a = S.drawing.start, p = toRendered(S.sel, framePoint(e));
      S.drawing = null;
      if (moved) {
        await viewShapeToFisheye(densify(boxCorners(a, p), true));
        drawFisheye();
        drawOverlay();
      }
    }
  });
  ov.addEventListener('click', (e) => {
    if ($('tool').value !== 'polygon') return;
    const p = toRendered(S.sel, framePoint(e));
    if (!S.drawing || S.drawing.on !== 'view') S.drawing = { on: 'view', corners: [] };
    S.drawing.corners.push(p);
    S.drawing.pts = densify(S.drawing.corners, false);
    drawOverlay();
  });
  ov.addEventListener('dblclick', async () => {
    // With the hand, a double-click shows the view whole again.
    if ($('tool').value === 'pan' && looked(S.sel)) {
      resetShown(S.sel);
      reshown();
      return;
    }
    if ($('tool').value !== 'polygon' || !S.drawing || S.drawing.corners.length < 3) return;
    const c = S.drawing.corners;
    S.drawing = null;
    await viewShapeToFisheye(densify(c, true));
    drawFisheye();
    drawOverlay();
  });
  ov.addEventListener('wheel', (e) => {
    e.preventDefault();
    const p = framePoint(e);
    select(viewAt(p));
    const v = S.views[S.sel], factor = Math.pow(1.1, -e.deltaY / 100);
    if (!v) return;
    // A sub-region view zooms by the library's zoom, about the pointer; a
    // normal or panorama view's own zoom only scales about its centre, so
    // the wheel zooms the picture shown and the library's zoom stays in the
    // form's zoom field, where it is what the command line says.
    if (movable(v)) {
      zoomAt(v, [p[0] - v.x, p[1] - v.y], factor);
    } else {
      zoomShown(S.sel, p, factor);
      reshown();
    }
  }, { passive: false });

  // Arrow keys, wherever the focus is but in a text field; 0 shows the
  // selected view whole again, as in an image viewer.
  document.addEventListener('keydown', (e) => {
    const typing = e.target && e.target.matches && e.target.matches('input, select, textarea');
    if (e.key === '0' && !typing && looked(S.sel)) {
      resetShown(S.sel);
      reshown();
      return;
    }
    const arrows = { ArrowLeft: [1, 0], ArrowRight: [-1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (!(e.key in arrows) || (e.target && e.target.matches && e.target.matches('input, select, textarea'))) return;
    e.preventDefault();
    const v = S.views[S.sel];
    if (!v) return;
    const step = (e.shiftKey ? 0.005 : 0.05) * v.width;
    nudge(arrows[e.key][0] * step, arrows[e.key][1] * step);
  });

  setupFisheyeMouse();
  setupPresets();
}

// On the fisheye: a click centres the selected view there (a sub-region by
// ROI, whose angles the library reports); the box tool draws there; with
// lens fit on, the circle's handles move.
function setupFisheyeMouse() {
  const fc = $('fisheye');
  let fStart = null, handle = null;
  fc.addEventListener('mousedown', (e) => {
    fStart = fishPoint(e);
    handle = null;
    if ($('lens-fit').checked && S.source) {
      const f = formCircle(), near = 8 / fishScale();
      if (Math.hypot(fStart[0] - f.cx, fStart[1] - f.cy) < near) handle = 'centre';
      else if (Math.abs(Math.hypot(fStart[0] - f.cx, fStart[1] - f.cy) - f.r) < near) handle = 'rim';
    }
    e.preventDefault();
  });
  fc.addEventListener('mousemove', (e) => {
    if (!fStart) return;
    const p = fishPoint(e);
    if (handle === 'centre') {
      $('lens-cx').value = Math.round(p[0]);
      $('lens-cy').value = Math.round(p[1]);
      drawFisheye();
    } else if (handle === 'rim') {
      const f = formCircle();
      if (f.table) {
        status('a radius table sets its own circle: fit the centre, or choose a closed-form model');
      } else {
        $('lens-radius').value = Math.round(Math.hypot(p[0] - f.cx, p[1] - f.cy));
        drawFisheye();
      }
    } else if ($('tool').value === 'box') {
      S.drawing = { on: 'fisheye', pts: densify(boxCorners(fStart, p), true) };
      drawFisheye();
    }
  });
  fc.addEventListener('mouseup', async (e) => {
    if (!fStart || !S.source) return;
    const p = fishPoint(e), a = fStart;
    fStart = null;
    if (handle) {
      handle = null;
      await applyLens();
      return;
    }
    const dist = Math.hypot(p[0] - a[0], p[1] - a[1]) * fishScale();
    if ($('tool').value === 'box' && dist > 3) {
      S.drawing = null;
      S.shapes.fisheye = densify(boxCorners(a, p), true);
      S.shapes.view = await fisheyeShapeToView(S.shapes.fisheye);
      S.shapes.back = null;
      drawFisheye();
      drawOverlay();
      return;
    }
    const v = S.views[S.sel], L = S.source.lens;
    v.mode = mountOf(v.mode) + '-sub-roi';
    v.roi_x = Math.round((p[0] - L.lens_center_x) * 10) / 10;
    v.roi_y = Math.round((p[1] - L.lens_center_y) * 10) / 10;
    viewToForm(v);
    changed();
  });
}

// Named views per picture (its name and size), kept in this browser.
function presetKey() { return 'studio-presets:' + S.source.name + ':' + S.source.width + 'x' + S.source.height; }
function presets() {
  try {
    return JSON.parse(localStorage.getItem(presetKey()) || '{}');
  } catch (e) {
    return {};
  }
}

export function listPresets() {
  const sel = $('preset');
  sel.textContent = '';
  const names = S.source ? Object.keys(presets()).sort() : [];
  sel.append(new Option(names.length ? 'presets of this picture…' : 'no presets for this picture', ''));
  for (const n of names) sel.append(new Option(n, n));
}

function setupPresets() {
  $('preset-save').addEventListener('click', () => {
    const name = $('preset-name').value.trim();
    if (!name || !S.source) {
      showError('a preset needs a name');
      return;
    }
    const all = presets();
    all[name] = { layout: S.layout, mount: $('mount').value, sel: S.sel, views: S.views };
    localStorage.setItem(presetKey(), JSON.stringify(all));
    listPresets();
    $('preset').value = name;
    status('preset "' + name + '" kept for ' + S.source.name);
  });
  $('preset').addEventListener('change', () => {
    const p = presets()[$('preset').value];
    if (!p) return;
    $('layout').value = p.layout;
    S.layout = p.layout;
    $('mount').value = p.mount;
    S.sel = p.sel || 0;
    setFrame(p.views);
    changed();
  });
  $('preset-delete').addEventListener('click', () => {
    const all = presets();
    delete all[$('preset').value];
    localStorage.setItem(presetKey(), JSON.stringify(all));
    listPresets();
  });
}

