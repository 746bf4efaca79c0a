// The lens form: lens A, or lens B to compare with. Every lens goes to the
// studio whole, as a lens file's members; the studio checks it before it
// keeps it, so a refused lens leaves the one before in use.
import { call, download } from './api.js';
import { $, S, clearError, pending, showError } from './state.js';
import { changed } from './render.js';
import { drawFisheye } from './fisheye.js';

export function lensToForm() {
  const L = S.slot === 'b' ? S.source.lens_b : S.source.lens;
  $('lens-projection').value = String(L.projection_mode);
  $('lens-fov').value = L.max_fov;
  $('lens-radius').value = L.max_radius;
  $('lens-cx').value = L.lens_center_x;
  $('lens-cy').value = L.lens_center_y;
  $('lens-focal').value = L.focal_length;
  $('lens-kind').textContent = L.projection_mode === 2 ? 'radius table of ' + L.radius_lut.length + ' degrees' : '';
}

// The studio's answer to a new lens: the source as it now stands.
async function takeLens(res) {
  S.source = await res.json();
  lensToForm();
  clearError(true);
  drawFisheye();
  changed();
}

// A form value as the studio takes it: a number when it reads as one, else
// the text as typed, which the studio refuses in words naming the field.
function num(id) {
  const t = $(id).value.trim(), n = Number(t);
  return t !== '' && Number.isFinite(n) ? n : $(id).value;
}

export function applyLens() { return pending(applyLensNow); }

async function applyLensNow() {
  const L = S.slot === 'b' ? S.source.lens_b : S.source.lens;
  const body = {
    slot: S.slot, projection_mode: Number($('lens-projection').value), max_fov: num('lens-fov'),
    max_radius: num('lens-radius'), pre_main_width: S.source.width, pre_main_height: S.source.height,
    lens_center_x: num('lens-cx'), lens_center_y: num('lens-cy'), focal_length: num('lens-focal'),
  };
  // A table lens keeps its table; a lens newly made a table one takes the
  // built-in curve through its radius.
  if (body.projection_mode === 2 && L.projection_mode === 2) body.radius_lut = L.radius_lut;
  try {
    await takeLens(await call('/api/lens', body));
  } catch (e) {
    showError(e.message, true);
    lensToForm(); // the form shows the lens in use again
    drawFisheye();
  }
}

export function setupLens() {
  $('lens-apply').addEventListener('click', applyLens);
  $('lens-slot').addEventListener('change', () => {
    S.slot = $('lens-slot').value;
    lensToForm();
    drawFisheye();
  });
  $('lens-copy').addEventListener('click', () => pending(async () => {
    const from = S.slot === 'b' ? S.source.lens : S.source.lens_b;
    try {
      await takeLens(await call('/api/lens', Object.assign({}, from, { slot: S.slot })));
    } catch (e) {
      showError(e.message, true);
    }
  }));
  $('lens-file').addEventListener('change', (e) => pending(async () => {
    const f = e.target.files[0];
    if (!f) return;
    try {
      let lens;
      try {
        lens = JSON.parse(await f.text());
      } catch (err) {
        throw new Error(f.name + ': not a lens file (not JSON)');
      }
      if (!lens || typeof lens !== 'object' || Array.isArray(lens)) throw new Error(f.name + ': a lens file is one JSON object');
      await takeLens(await call('/api/lens', Object.assign(lens, { slot: S.slot })));
    } catch (err) {
      showError(err.message, true);
    }
    e.target.value = '';
  }));
  // A radius table (whole pixels per degree, as dewarp-scene --write-lut
  // and lens makers' tables give): the table model with the focal field's
  // value, or the focal length the file's comment names.
  $('lut-file').addEventListener('change', (e) => pending(async () => {
    const f = e.target.files[0];
    if (!f) return;
    const text = await f.text();
    const named = /focal length\s+(\d+)/i.exec(text);
    if (named && Number($('lens-focal').value) === 0) $('lens-focal').value = named[1];
    try {
      await takeLens(await call('/api/lut', { slot: S.slot, name: f.name, text, focal: num('lens-focal') }));
    } catch (err) {
      showError(err.message, true);
    }
    e.target.value = '';
  }));
  $('lens-download').addEventListener('click', async () => {
    try {
      download(await (await call('/api/lens?slot=' + S.slot)).blob(), 'lens-' + S.slot + '.json');
    } catch (err) {
      showError(err.message);
    }
  });
}
