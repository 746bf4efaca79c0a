// The studio's requests. Each tab has a session of its own on the studio
// (its picture, lenses and views); its id lives in the tab's sessionStorage,
// so a reload keeps it, and goes with every request in a header.

const KEY = 'studio-session';
let onExpired = null;

// What to do when the studio says this tab's session is gone: the page
// starts again from the studio's picture and shows why.
export function whenExpired(fn) { onExpired = fn; }

export async function newSession() {
  const res = await fetch('/api/session', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  if (!res.ok) throw new Error('the studio cannot start a session (' + res.status + ')');
  const id = (await res.json()).session;
  sessionStorage.setItem(KEY, id);
  return id;
}

export function hasSession() { return Boolean(sessionStorage.getItem(KEY)); }

// GET without a body, POST with a JSON body, or with raw bytes (an upload).
export async function call(path, body, raw) {
  const headers = { 'X-Studio-Session': sessionStorage.getItem(KEY) || '' };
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
    let msg = res.status + ' ' + res.statusText;
    let j = null;
    try {
      j = await res.json();
      msg = j.error || msg;
    } catch (e) { /* not JSON */ }
    if (res.status === 410 && j && j.expired && onExpired) {
      await newSession();
      onExpired(msg);
    }
    throw new Error(msg);
  }
  return res;
}

export async function callJson(path, body) { return (await call(path, body)).json(); }

// Saves a blob under a file name, as a download link would.
export function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
