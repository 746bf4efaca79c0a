// What the page hands out: the view as a PNG, and a PTZ path as a clip made
// by dewarp-view --video on the studio, with its progress.
import { call, callJson, download } from './api.js';
import { $, S, showError, status } from './state.js';
import { kindOf, zoomOf } from './views.js';

async function savePng() {
  try {
    const res = await call('/api/render', { views: S.views, format: 'png', frame: 'same', lens: 'a' });
    download(await res.blob(), (S.source.name.replace(/\.[^.]*$/, '') || 'view') + '-view.png');
  } catch (e) {
    showError(e.message);
  }
}

// The path's text from the selected view: from here, a quarter turn on.
function pathFromView() {
  const v = S.views[S.sel];
  const p = Number(v.pan), t = Number(v.tilt), z = zoomOf(v);
  const wide = S.limits && S.limits.ptz[v.mode.split('-')[0]];
  const end = wide && wide.pan_wraps ? p + 90 : Math.min(80, p + 40);
  $('clip-path').value = '# frame pan tilt zoom\n0 ' + p + ' ' + t + ' ' + z + '\n47 ' + end + ' ' + t + ' ' + z + '\n';
}

async function makeClip() {
  const v = S.views[S.sel];
  if (!v || kindOf(v.mode) !== 'sub-angle') {
    showError('a clip follows a PTZ path: select a sub-region by angle view');
    return;
  }
  try {
    await callJson('/api/clip', { view: v, path: $('clip-path').value });
  } catch (e) {
    showError(e.message, true);
    return;
  }
  $('clip-progress').hidden = false;
  $('clip-progress').value = 0;
  for (;;) {
    await new Promise((ok) => setTimeout(ok, 300));
    let st;
    try {
      st = await callJson('/api/clip');
    } catch (e) {
      showError(e.message);
      return;
    }
    $('clip-progress').max = st.total || 1;
    $('clip-progress').value = st.done;
    $('clip-state').textContent = st.running ? 'frame ' + st.done + ' of ' + st.total : st.error || 'clip made: ' + st.done + ' frames';
    if (!st.running) {
      if (st.error) showError(st.error);
      else {
        status('clip of ' + st.done + ' frames');
        download(await (await call('/api/clip/file')).blob(), 'clip.mp4');
      }
      return;
    }
  }
}

export function setupOutput() {
  $('save-png').addEventListener('click', savePng);
  $('clip-from-view').addEventListener('click', pathFromView);
  $('clip-make').addEventListener('click', makeClip);
}
