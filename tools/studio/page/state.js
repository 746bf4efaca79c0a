// The page's state, shared by its modules, and its messages.

export const $ = (id) => document.getElementById(id);

export const S = {
  source: null, // what /api/source says
  limits: null, // what /api/limits says: the library's PTZ ranges and the studio's bounds
  views: [], // the layout's views as the studio takes them
  display: [], // per view, how the page shows it (display.js): {z, x, y}
  layout: 'single',
  sel: 0, // the view the form, the mouse and the keys act on
  info: null, // /api/info of the settled frame
  frame: { w: 1280, h: 720 },
  busy: false,
  dirty: false,
  want: 'jpeg',
  finalTimer: 0,
  playing: false,
  fishImg: null,
  shapes: { view: null, fisheye: null, back: null },
  drawing: null, // shape being drawn: {on: 'view'|'fisheye', pts: [...]}
  slot: 'a', // the lens the lens form edits
};
window.studio = S;

// A refused input (a lens, a file, a clip) stays said until the next input
// is taken; a view's error goes with the next view drawn.
export function showError(msg, input) {
  if (!$('notice').hidden && $('notice-text').textContent === msg) return; // said once, in the notice
  const e = $('error');
  e.textContent = msg;
  e.hidden = false;
  e.dataset.input = input ? '1' : '';
}

export function clearError(input) {
  if ($('error').dataset.input && !input) return;
  $('error').hidden = true;
  $('error').textContent = '';
}

// Something the user did that is still on its way (the tests wait for the
// last to land): a lens, a file, a move of the hand.
export async function pending(fn) {
  S.pending = (S.pending || 0) + 1;
  try {
    return await fn();
  } finally {
    S.pending -= 1;
  }
}

export function status(msg) { $('status').textContent = msg; }

// A message that stays until the user closes it (a render's success does
// not clear it): what happened to the tab's session.
export function showNotice(msg) {
  $('notice-text').textContent = msg;
  $('notice').hidden = false;
}
