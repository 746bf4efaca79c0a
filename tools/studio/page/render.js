// Rendering: every change is sent to the studio, which answers with the
// frame. While the user drags, frames come as JPEG (small, fast); once
// nothing has changed for a moment the same frame comes again as PNG, the
// engine model's exact pixels, with the view's grid and its command line.
// With a comparison on, lens B's frame (or the difference of the two) is
// drawn beside lens A's.
import { call } from './api.js';
import { $, S, clearError, showError, status } from './state.js';
import { mountOf } from './views.js';
import { drawFisheye, loadFisheye } from './fisheye.js';
import { drawOverlay } from './shapes.js';
import { paintShown } from './display.js';

export function changed() {
  $('view').dataset.state = 'pending';
  mountHint();
  requestRender('jpeg');
  clearTimeout(S.finalTimer);
  S.finalTimer = setTimeout(() => requestRender('png'), 180);
}

export function requestRender(fmt) {
  S.want = fmt;
  if (S.busy) {
    S.dirty = true;
    return;
  }
  doRender();
}

async function show(img, res) {
  const url = URL.createObjectURL(await res.blob());
  await new Promise((ok, bad) => {
    img.onload = ok;
    img.onerror = bad;
    img.src = url;
  });
  if (img.dataset.url) URL.revokeObjectURL(img.dataset.url);
  img.dataset.url = url;
}

async function doRender() {
  if (!S.source || S.source.kind === 'none' || !S.views.length) return;
  S.busy = true;
  S.dirty = false;
  const fmt = S.playing ? 'jpeg' : S.want;
  const sent = JSON.stringify(S.views);
  const compare = $('compare').value;
  const t0 = performance.now();
  try {
    const res = await call('/api/render', { views: S.views, format: fmt, frame: S.playing ? 'next' : 'same', lens: 'a' });
    const frameNo = res.headers.get('X-Frame');
    const img = $('view');
    await show(img, res);
    if (compare !== 'off') {
      await show($('view-b'), await call('/api/render', { views: S.views, format: fmt, frame: 'same', lens: compare }));
    }
    $('shown-b').hidden = compare === 'off';
    paintShown();
    $('view-b-label').hidden = compare === 'off';
    $('view-b-label').textContent = compare === 'b' ? 'lens B' : 'difference of A and B, four times brighter';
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

export async function refreshInfo() {
  try {
    const res = await call('/api/info', { views: S.views });
    S.info = await res.json();
    const v = S.info.views[S.sel];
    $('command').textContent = v ? v.command : '';
    $('c-calls').textContent = v ? v.c_calls : '';
    $('lens-file-note').hidden = S.source.lens.projection_mode !== 2;
    const errs = S.info.views.filter((x) => x.error).map((x) => x.error);
    if (errs.length) showError(errs.join('\n'));
  } catch (e) {
    showError(e.message);
  }
  drawFisheye();
  drawOverlay();
}

// The picture's mounting, as the user names it (or its file name does),
// against the mounting of the views: a wall picture seen from the ceiling
// is nonsense, and the page says so.
export function mountHint() {
  const pic = $('picture-mount').value;
  const v = S.views[S.sel];
  const m = v && v.mode !== 'none' ? mountOf(v.mode) : null;
  const hint = $('mount-hint');
  hint.hidden = !(pic !== 'unknown' && m && m !== pic);
  hint.textContent = hint.hidden ? '' : 'This picture was taken by a ' + pic + '-mounted camera, but the view is a ' + m +
    ' mode: its geometry assumes the camera looks ' + { wall: 'out level', ceiling: 'down', desktop: 'up' }[m] +
    '. Choose the ' + pic + ' mounting for views that make sense.';
}
