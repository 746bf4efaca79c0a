// The layout's views: their descriptions as the studio takes them, the form
// of the selected one, and the layouts on offer.
import { $, S, showError } from './state.js';
import { paintShown, shownText } from './display.js';

export function modeName(mount, kind) { return kind === 'none' ? 'none' : mount + '-' + kind; }
export function kindOf(mode) { return mode === 'none' ? 'none' : mode.slice(mode.indexOf('-') + 1); }
export function mountOf(mode) { return mode === 'none' ? $('mount').value : mode.slice(0, mode.indexOf('-')); }
export function zoomOf(v) {
  const z = Number(v.zoom_num) / Number(v.zoom_denom);
  return Number.isFinite(z) ? z : 1;
}

export function zoomFields(z) {
  const n = Number(z);
  if (!Number.isFinite(n)) return { zoom_num: String(z), zoom_denom: 1 };
  return { zoom_num: Math.round(n * 100), zoom_denom: 100 };
}

// The selected view's parameters from the form; strings are sent as typed,
// so that the studio and the library judge them.
export function formToView(v) {
  v.mode = modeName($('mount').value, $('kind').value);
  Object.assign(v, zoomFields($('zoom').value));
  v.pan = $('pan').value;
  v.tilt = $('tilt').value;
  v.roi_x = $('roi-x').value;
  v.roi_y = $('roi-y').value;
  v.orientation = Number($('orientation').value);
  v.max_angle = $('max-angle').value;
  v.range = $('range').value;
  if (S.source) Object.assign(v, { rect_w: S.source.width, rect_h: S.source.height, rect_x: 0, rect_y: 0 });
}

export function viewToForm(v) {
  $('mount').value = mountOf(v.mode);
  $('kind').value = kindOf(v.mode);
  $('zoom').value = zoomOf(v);
  $('pan').value = v.pan;
  $('tilt').value = v.tilt;
  $('roi-x').value = v.roi_x;
  $('roi-y').value = v.roi_y;
  $('orientation').value = String(v.orientation);
  $('max-angle').value = v.max_angle;
  $('range').value = v.range;
  showReadout(v);
}

// Pan, tilt and zoom of the selected view over its picture, kept up to date
// while the hand moves it.
export function showReadout(v) {
  const k = kindOf(v.mode);
  let t = '';
  if (k === 'sub-angle') t = 'pan ' + Number(v.pan).toFixed(2) + '°  tilt ' + Number(v.tilt).toFixed(2) + '°';
  else if (k === 'sub-roi') t = 'ROI ' + Number(v.roi_x).toFixed(1) + ', ' + Number(v.roi_y).toFixed(1);
  else t = v.mode;
  $('readout').textContent = t + '  zoom ' + zoomOf(v).toFixed(2) + shownText(S.views.indexOf(v));
}

function baseView(mode, x, y, w, h, extra) {
  const v = {
    mode, x, y, width: w, height: h, zoom_num: 100, zoom_denom: 100, pan: 0, tilt: 0, roi_x: 0, roi_y: 0,
    orientation: 1, max_angle: 90, range: 180,
  };
  if (S.source) Object.assign(v, { rect_w: S.source.width, rect_h: S.source.height, rect_x: 0, rect_y: 0 });
  return Object.assign(v, extra || {});
}

// PTZ angles that look at the room around each mounting, upright: on a
// wall, a negative tilt looks up, so the top row of a quad looks up and the
// bottom row down.
function ptz(mount, i) {
  if (mount === 'wall') return [{ pan: -40, tilt: -15 }, { pan: 40, tilt: -15 }, { pan: -40, tilt: 25 }, { pan: 40, tilt: 25 }][i];
  const tilt = mount === 'ceiling' ? -45 : 45;
  return { pan: [0, 90, 180, -90][i], tilt };
}

export function setFrame(views) {
  S.views = views;
  S.frame = { w: Math.max(...views.map((v) => v.x + v.width)), h: Math.max(...views.map((v) => v.y + v.height)) };
  $('overlay').width = S.frame.w;
  $('overlay').height = S.frame.h;
  S.shapes = { view: null, fisheye: null, back: null };
  // A new layout or size is first seen whole.
  S.display = views.map(() => ({ z: 1, x: 0, y: 0 }));
  paintShown();
  if (S.sel >= views.length) S.sel = 0;
  viewToForm(views[S.sel]);
}

export function buildLayout() {
  const W = Number($('out-w').value), H = Number($('out-h').value);
  const side = S.limits ? S.limits.view_side : [32, 4096];
  if (!(W >= side[0] && H >= side[0] && W <= side[1] && H <= side[1] && Number.isInteger(W) && Number.isInteger(H))) {
    showError('view size must be whole pixels from ' + side[0] + ' to ' + side[1] + ', got ' + $('out-w').value + 'x' + $('out-h').value);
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
  S.layout = layout;
  S.sel = 0;
  setFrame(views);
  return true;
}
