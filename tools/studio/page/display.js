// How the page shows the frame. A normal or panorama view (and the picture
// untransformed) has no continuous position of its own in the library (its
// orientation is one of four, the rest is the field's size), so the hand
// moves it the way an image viewer does: the wheel zooms the picture shown
// about the pointer and a drag moves it, the grabbed pixel staying under
// the pointer, never past the picture's edges. That is only for looking:
// the frame rendered, the PNG saved and the command line are the library's
// view as it is. Sub-region views are moved by their own pan and tilt (or
// ROI) and are always shown as rendered.
import { $, S } from './state.js';

export const MAX_SHOWN_ZOOM = 16;

function kind(mode) { return mode === 'none' ? 'none' : mode.slice(mode.indexOf('-') + 1); }

// True for the views the display zoom and pan act on.
export function looked(i) {
  const v = S.views[i];
  if (!v) return false;
  const k = kind(v.mode);
  return k !== 'sub-angle' && k !== 'sub-roi';
}

// The display of view i: zoom z, and the view pixel (x, y) shown at the
// view's top-left corner.
export function shownOf(i) {
  if (!S.display[i]) S.display[i] = { z: 1, x: 0, y: 0 };
  return S.display[i];
}

function clamp(x, lo, hi) { return Math.min(hi, Math.max(lo, x)); }

function bound(v, d) {
  d.z = clamp(d.z, 1, MAX_SHOWN_ZOOM);
  d.x = clamp(d.x, 0, v.width - v.width / d.z);
  d.y = clamp(d.y, 0, v.height - v.height / d.z);
}

// A point of the frame as it is shown (what the pointer is over) to the
// point of the rendered frame it shows, and back.
export function toRendered(i, p) {
  if (!looked(i)) return p;
  const v = S.views[i], d = shownOf(i);
  return [v.x + d.x + (p[0] - v.x) / d.z, v.y + d.y + (p[1] - v.y) / d.z];
}

export function toShown(i, q) {
  if (!looked(i)) return q;
  const v = S.views[i], d = shownOf(i);
  return [v.x + (q[0] - v.x - d.x) * d.z, v.y + (q[1] - v.y - d.y) * d.z];
}

// The canvas transform that draws rendered-frame coordinates where they
// are shown, for the shapes drawn over view i.
export function shownTransform(i) {
  if (!looked(i)) return [1, 0, 0, 1, 0, 0];
  const v = S.views[i], d = shownOf(i);
  return [d.z, 0, 0, d.z, v.x - (v.x + d.x) * d.z, v.y - (v.y + d.y) * d.z];
}

// Zooms the shown view i by factor, the pixel under shown point p staying
// there.
export function zoomShown(i, p, factor) {
  const d = shownOf(i), q = toRendered(i, p);
  d.z = clamp(d.z * factor, 1, MAX_SHOWN_ZOOM);
  keepUnder(i, q, p);
}

// Moves the shown view i so that the rendered point q is under the shown
// point p, as far as the picture's edges allow.
export function keepUnder(i, q, p) {
  const v = S.views[i], d = shownOf(i);
  d.x = q[0] - v.x - (p[0] - v.x) / d.z;
  d.y = q[1] - v.y - (p[1] - v.y) / d.z;
  bound(v, d);
  paintShown();
}

// Moves the shown picture by (dx, dy) shown pixels.
export function moveShown(i, dx, dy) {
  const v = S.views[i], d = shownOf(i);
  d.x -= dx / d.z;
  d.y -= dy / d.z;
  bound(v, d);
  paintShown();
}

export function resetShown(i) {
  S.display[i] = { z: 1, x: 0, y: 0 };
  paintShown();
}

export function isZoomed(i) { return looked(i) && shownOf(i).z > 1; }

// A line for the readout: how the view is shown, when not as rendered.
export function shownText(i) {
  if (!isZoomed(i)) return '';
  const v = S.views[i], d = shownOf(i);
  const cx = d.x + v.width / d.z / 2, cy = d.y + v.height / d.z / 2;
  return '\nshown ×' + d.z.toFixed(2) + ' about ' + Math.round(cx) + ', ' + Math.round(cy) + ', for looking only';
}

// Draws the rendered frame onto the canvas shown, each view through its
// display (lens B's frame, or the difference, beside it the same way, so
// that the two are compared where the user looks); pixels drawn as they
// are (no smoothing), so that a close look shows the library's own pixels.
export function paintShown() {
  paint($('view'), $('shown'));
  if (!$('shown-b').hidden) paint($('view-b'), $('shown-b'));
}

function paint(img, c) {
  if (!img.naturalWidth) return;
  if (c.width !== img.naturalWidth || c.height !== img.naturalHeight) {
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
  }
  const g = c.getContext('2d');
  g.imageSmoothingEnabled = false;
  g.clearRect(0, 0, c.width, c.height);
  // A frame of another layout still on its way: shown as it came.
  if (img.naturalWidth !== S.frame.w || img.naturalHeight !== S.frame.h) {
    g.drawImage(img, 0, 0);
    return;
  }
  S.views.forEach((v, i) => {
    if (!isZoomed(i)) {
      g.drawImage(img, v.x, v.y, v.width, v.height, v.x, v.y, v.width, v.height);
      return;
    }
    const d = shownOf(i);
    g.drawImage(img, v.x + d.x, v.y + d.y, v.width / d.z, v.height / d.z, v.x, v.y, v.width, v.height);
  });
}
