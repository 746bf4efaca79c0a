// The studio's page: the fisheye on the left, the views of the layout on the
// right. The modules: api (requests and the tab's session), state, views
// (the layout and its form), render, fisheye, shapes, controls (the hand),
// lens, output (PNG and clip).
import { call, callJson, hasSession, newSession, whenExpired } from './api.js';
import { $, S, clearError, pending, showError, showNotice } from './state.js';
import { buildLayout, formToView, showReadout } from './views.js';
import { changed, mountHint, requestRender } from './render.js';
import { drawFisheye, fishScale, loadFisheye } from './fisheye.js';
import { drawOverlay, fisheyeShapeToView } from './shapes.js';
import { listPresets, setupControls } from './controls.js';
import { lensToForm, setupLens } from './lens.js';
import { setupOutput } from './output.js';
import { resetShown } from './display.js';

S.fishScale = fishScale;

// The mounting a file's name gives, as generated and camera pictures are
// often named; else the user says.
function mountFromName(name) {
  const m = /(wall|ceiling|desktop)/i.exec(name || '');
  return m ? m[1].toLowerCase() : 'unknown';
}

async function useSource(src) {
  S.source = src;
  $('source-name').textContent = src.kind === 'none' ? 'no picture' : src.name + ' (' + src.width + 'x' + src.height + ', ' + src.kind + ')';
  $('video-controls').hidden = src.kind !== 'video';
  if (src.kind === 'none') return;
  // A picture whose mounting is known is first seen in views of it.
  $('picture-mount').value = mountFromName(src.name);
  if ($('picture-mount').value !== 'unknown') $('mount').value = $('picture-mount').value;
  lensToForm();
  listPresets();
  await loadFisheye();
  if (buildLayout()) changed();
}

async function loadSource() { await useSource(await callJson('/api/source')); }

function setupForm() {
  for (const id of ['pan', 'tilt', 'zoom', 'roi-x', 'roi-y', 'orientation', 'max-angle', 'range', 'mount', 'kind']) {
    $(id).addEventListener('change', () => {
      if (id === 'mount' && $('layout').value !== 'single') {
        if (buildLayout()) changed();
        return;
      }
      const v = S.views[S.sel];
      if (!v) return;
      const keep = { x: v.x, y: v.y, width: v.width, height: v.height };
      formToView(v);
      Object.assign(v, keep);
      // Another mode or mounting is another picture: first seen whole.
      if (id === 'kind' || id === 'mount') resetShown(S.sel);
      showReadout(v);
      changed();
    });
  }
  for (const id of ['layout', 'out-w', 'out-h']) {
    $(id).addEventListener('change', () => {
      if (buildLayout()) changed();
    });
  }
  $('compare').addEventListener('change', changed);
  $('picture-mount').addEventListener('change', mountHint);
  $('show-grid').addEventListener('change', drawFisheye);
  $('lens-fit').addEventListener('change', drawFisheye);
  $('clear-shapes').addEventListener('click', () => {
    S.shapes = { view: null, fisheye: null, back: null };
    drawFisheye();
    drawOverlay();
  });
  $('map-back').addEventListener('click', async () => {
    if (!S.shapes.fisheye) return;
    S.shapes.back = await fisheyeShapeToView(S.shapes.fisheye.filter((p) => p && Number.isFinite(p[0])));
    drawOverlay();
  });
  $('play').addEventListener('click', () => {
    S.playing = !S.playing;
    $('play').textContent = S.playing ? 'pause' : 'play';
    if (S.playing) requestRender('jpeg');
    else changed();
  });
  const copy = (id) => navigator.clipboard && navigator.clipboard.writeText($(id).textContent);
  $('copy-command').addEventListener('click', () => copy('command'));
  $('copy-c').addEventListener('click', () => copy('c-calls'));
  $('source-file').addEventListener('change', (e) => pending(async () => {
    const f = e.target.files[0];
    if (!f) return;
    S.playing = false;
    $('play').textContent = 'play';
    try {
      const res = await call('/api/source?name=' + encodeURIComponent(f.name), f, true);
      clearError(true);
      await useSource(await res.json());
    } catch (err) {
      showError(err.message, true);
    }
    e.target.value = '';
  }));
}

async function start() {
  setupControls();
  setupLens();
  setupOutput();
  setupForm();
  whenExpired((msg) => {
    showNotice(msg);
    loadSource().catch((e) => showError(e.message));
  });
  $('notice-close').addEventListener('click', () => { $('notice').hidden = true; });
  try {
    S.limits = await callJson('/api/limits');
    if (!hasSession()) await newSession();
    await loadSource();
  } catch (e) {
    showError(e.message);
  }
}

start();
