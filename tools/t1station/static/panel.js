// The operator panel: one tile per slot, kept in step with the station over
// a WebSocket that reconnects by itself when the station restarts. Every text
// from the station (serials, the camera's names and values) is set as text,
// never as markup.
//
// An operator works it with a scanner and no mouse: the badge field takes the
// first scan when the plan wants a signed-in operator; after a unit starts
// the focus goes on to the next waiting tile; an open prompt takes the focus
// (the oldest first, after a reload too), and a scan that arrives while a
// prompt has the focus is told from a Y/N by its speed, so a serial's digits
// never answer a prompt.
"use strict";

const TEXT = {
  zh: {lang: "English", scan: "扫描或输入序列号", go: "开始", results: "测试记录",
       online: "已连接", offline: "连接中断，正在重连…", pending: n => `待上传记录 ${n}`,
       idle: "等待", running: "测试中", pass: "合格", fail: "不合格", aborted: "中止",
       attempt: n => `第 ${n} 次`, of: (a, b) => `${a} / ${b}`, yes: "是 (Y)", no: "否 (N)",
       confirm: t => `请确认：${t} 是否正常？`, pattern: "按键采样：", tries: n => `第 ${n} 次尝试`,
       unsaved: "未保存", unsavedWhy: "记录尚未保存，正在重试，请勿放行此产品",
       badge: "扫描工牌登录", badgeChange: "扫描工牌换人", operator: o => `操作员 ${o}`,
       nobody: "未登录", signout: "退出", signFirst: "请先扫描工牌登录",
       soundOn: "声音：开", soundOff: "声音：关", retest: "只重测不合格项",
       retestOf: "重测", fixture: "扫描治具标签绑定", noFixture: "未绑定治具",
       up: "相机在线", down: "相机无响应", unknown: "无法检查相机",
       zh: true},
  en: {lang: "中文", scan: "scan or type the serial", go: "Start", results: "Results",
       online: "connected", offline: "connection lost, reconnecting…", pending: n => `records waiting ${n}`,
       idle: "waiting", running: "testing", pass: "PASS", fail: "FAIL", aborted: "ABORTED",
       attempt: n => `attempt ${n}`, of: (a, b) => `${a} of ${b}`, yes: "Yes (Y)", no: "No (N)",
       confirm: t => `Please confirm: did ${t} work?`, pattern: "key samples: ", tries: n => `try ${n}`,
       unsaved: "NOT SAVED", unsavedWhy: "the record is not saved yet, retrying; do not pass this unit on",
       badge: "scan your badge", badgeChange: "scan a badge to change", operator: o => `operator ${o}`,
       nobody: "nobody signed in", signout: "Sign out", signFirst: "sign in first: scan your badge",
       soundOn: "sound on", soundOff: "sound off", retest: "Retest the failed tests",
       retestOf: "retest", fixture: "scan a fixture label to bind", noFixture: "no fixture",
       up: "camera ready", down: "no answer from the camera", unknown: "camera not checked",
       zh: false},
};
let lang = localStorage.getItem("t1lang") || "zh";
let sound = localStorage.getItem("t1sound") !== "off";
const tiles = new Map();   // slot name -> {el, view, at}
let socket = null;
let station = {operator: "", require_operator: false};

const $ = (root, sel) => root.querySelector(sel);
const T = () => TEXT[lang];

function post(path, body) {
  return fetch(path, {method: "POST", headers: {"Content-Type": "application/json"},
                      body: JSON.stringify(body)}).then(r => r.json()).catch(() => ({ok: false}));
}
const slotPath = (name, what) => `/api/slots/${encodeURIComponent(name)}/${what}`;

// ---- sounds, made here: no files to fetch

let audio = null;
function unlockAudio() {
  // Browsers let a page sound only after the user did something on it; a key
  // press is enough, and a scanner presses keys.
  if (!audio && window.AudioContext) audio = new AudioContext();
  if (audio && audio.state === "suspended") audio.resume();
}
const TUNES = {pass: [[880, .12, "sine"], [1320, .2, "sine"]],
               fail: [[220, .35, "square"], [0, .08], [220, .35, "square"]],
               aborted: [[523, .15, "triangle"], [0, .08], [392, .3, "triangle"]]};
function play(status) {
  if (!sound || !audio || !TUNES[status]) return;
  let t = audio.currentTime + .02;
  for (const [freq, len, type] of TUNES[status]) {
    if (freq) {
      const osc = audio.createOscillator(), gain = audio.createGain();
      osc.type = type;
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(.25, t);
      gain.gain.exponentialRampToValueAtTime(.001, t + len);
      osc.connect(gain).connect(audio.destination);
      osc.start(t);
      osc.stop(t + len);
    }
    t += len;
  }
}

// ---- focus: where the next keystroke of the operator belongs

const idle = t => t.view.state !== "running" && !t.view.question;
const order = () => [...tiles.values()];
function oldestPrompt() {
  const open = order().filter(t => t.view.question);
  open.sort((a, b) => a.view.question.asked - b.view.question.asked);
  return open[0] || null;
}
function needBadge() { return station.require_operator && !station.operator; }
function typing() {
  // A half-typed serial or badge is never cut off by a focus move.
  const a = document.activeElement;
  return a && a.tagName === "INPUT" && a.value !== "";
}
function nextIdle(after) {
  const all = order();
  const from = after ? all.indexOf(after) + 1 : 0;
  for (let i = 0; i < all.length; i++) {
    const t = all[(from + i) % all.length];
    if (idle(t)) return t;
  }
  return null;
}
function placeFocus(after) {
  if (typing()) return;
  if (needBadge()) { document.getElementById("badge").focus(); return; }
  const p = oldestPrompt();
  if (p) { $(p.el, ".yes").focus(); return; }
  const a = document.activeElement;
  const here = a && a.classList.contains("serial") && !a.disabled;
  if (after === undefined && here) return;
  const t = nextIdle(after);
  if (t) $(t.el, ".serial").focus();
}

function answer(t, yes) {
  return post(slotPath(t.view.name, "answer"), {yes});
}

function startIn(t, serial) {
  const input = $(t.el, ".serial");
  return post(slotPath(t.view.name, "start"), {serial}).then(r => {
    if (r.ok) {
      input.value = "";
      placeFocus(t);
    } else {
      // The station puts its reason on the tile (in both languages).
      if (!r.reason) $(t.el, ".message").textContent = T().offline;
      input.value = serial;
      input.focus();
      input.select();
    }
  });
}

// Keys that land outside a text field: a prompt's Y/N, or a scan. A scanner
// types a whole code within a few milliseconds and ends it with Enter; a
// person's Y is one key with nothing after it.
const BURST_MS = 100;
let burst = "", burstTimer = null, burstAt = null;
function routeScan(text, from) {
  if (needBadge()) return signIn(text);
  const t = from && idle(from) ? from : nextIdle(from);
  if (t) startIn(t, text);
}
function answerKey(k, t) {
  const target = t && t.view.question ? t : oldestPrompt();
  if (!target) return;
  if (k === "y" || k === "1") answer(target, true);
  if (k === "n" || k === "0") answer(target, false);
}
document.addEventListener("keydown", ev => {
  unlockAudio();
  const a = ev.target;
  if (a.tagName === "INPUT" && !a.disabled) return;
  const tile = a.closest && a.closest(".tile");
  const t = tile ? tiles.get(tile.dataset.slot) : null;
  if (ev.key === "Enter" && burst) {
    ev.preventDefault();
    clearTimeout(burstTimer);
    const text = burst;
    burst = "";
    if (text.length > 1) routeScan(text, burstAt);
    else answerKey(text.toLowerCase(), burstAt);
    return;
  }
  if (ev.key.length !== 1 || ev.ctrlKey || ev.altKey || ev.metaKey) return;
  if (ev.key === " " && !burst) return;  // a button's own key
  ev.preventDefault();
  if (!burst) burstAt = t;
  burst += ev.key;
  clearTimeout(burstTimer);
  burstTimer = setTimeout(() => {
    const text = burst;
    burst = "";
    if (text.length === 1) answerKey(text.toLowerCase(), burstAt);
  }, BURST_MS);
}, true);
document.addEventListener("mousedown", unlockAudio);

// ---- tiles

function tileFor(view) {
  let t = tiles.get(view.name);
  if (t) return t;
  const el = document.getElementById("tile").content.firstElementChild.cloneNode(true);
  el.dataset.slot = view.name;
  const input = $(el, ".serial");
  t = {el, view, at: performance.now()};
  $(el, ".scan").addEventListener("submit", ev => {
    ev.preventDefault();
    const serial = input.value.trim();
    if (serial) startIn(t, serial);
  });
  $(el, ".yes").addEventListener("click", () => answer(t, true));
  $(el, ".no").addEventListener("click", () => answer(t, false));
  $(el, ".retest").addEventListener("click", () =>
    post(slotPath(t.view.name, "retest"), {}).then(r => {
      if (!r.ok && !r.reason) $(el, ".message").textContent = T().offline;
      if (r.ok) placeFocus(t);
    }));
  const fixture = $(el, ".fixturein");
  $(el, ".bind").addEventListener("submit", ev => {
    ev.preventDefault();
    post(slotPath(t.view.name, "fixture"), {fixture: fixture.value.trim()}).then(r => {
      if (r.ok) { fixture.value = ""; input.focus(); }
      else {
        if (!r.reason) $(el, ".message").textContent = T().offline;
        fixture.select();
      }
    });
  });
  document.getElementById("slots").appendChild(el);
  tiles.set(view.name, t);
  return t;
}

function limits(r) {
  if (r.expect) return "= " + r.expect;
  if (r.low != null && r.low === r.high) return "= " + r.low;
  if (r.low != null && r.high != null) return `${r.low}..${r.high}`;
  if (r.low != null) return "≥ " + r.low;
  if (r.high != null) return "≤ " + r.high;
  return "";
}

// The station's sentences come in English and, where it knows them, in
// Chinese too.
const said = (obj, key) => (T().zh && obj[key + "_zh"]) || obj[key];

function testRows(view) {
  const ul = $(tiles.get(view.name).el, ".tests");
  ul.replaceChildren();
  for (const r of view.results) {
    const li = document.createElement("li");
    li.className = r.verdict === "fail" ? "fail" : "pass";
    const cells = [r.verdict === "fail" ? "✗" : "✓", r.test, r.values.join(" "), limits(r)];
    ["mark", "t", "v", "lim"].forEach((cls, i) => {
      const s = document.createElement("span");
      s.className = cls;
      s.textContent = cells[i];
      li.appendChild(s);
    });
    if (r.verdict === "fail") {
      const w = document.createElement("span");
      w.className = "why";
      w.textContent = said(r, "detail");
      li.appendChild(w);
    }
    ul.appendChild(li);
  }
}

function render(view, live) {
  const t = tileFor(view);
  const before = t.view;
  t.view = view; t.at = performance.now();
  const el = t.el, L = T();
  // A verdict the records do not have yet is not a verdict: the tile says
  // so in red until the station has stored the run.
  const unsaved = view.saved === false;
  el.className = "tile" + (view.state === "done" ? " " + (unsaved ? "unsaved" : view.status) : "") +
                 (view.question ? " asking" : "") + (unsaved ? " notsaved" : "");
  $(el, ".name").textContent = view.name;
  $(el, ".fixture").textContent = view.fixture;
  $(el, ".addr").textContent = view.address;
  $(el, ".attempt").textContent = (view.attempt > 1 ? L.attempt(view.attempt) : "") +
                                  (view.retest_of && view.state !== "idle" ? " · " + L.retestOf : "");
  const reach = $(el, ".reach");
  reach.hidden = view.state === "running";
  reach.className = "reach " + view.reach.state;
  reach.textContent = L[view.reach.state] || view.reach.state;
  reach.title = view.reach.detail;
  const input = $(el, ".serial");
  input.placeholder = L.scan;
  input.disabled = view.state === "running";
  $(el, ".go").textContent = L.go;
  $(el, ".go").disabled = view.state === "running";
  $(el, ".message").textContent = said(view, "message");
  $(el, ".serialshown").textContent = view.serial;
  $(el, ".verdict").textContent = view.state === "done" ? (unsaved ? L.unsaved : L[view.status] || view.status) :
                                  view.state === "running" ? "" : L.idle;
  $(el, ".unsavedwhy").textContent = unsaved ? L.unsavedWhy : "";
  $(el, ".reason").textContent = view.state === "done" ? said(view, "reason") : "";
  const retest = $(el, ".retest");
  retest.hidden = !view.retestable;
  retest.textContent = L.retest;
  const prog = $(el, ".progress");
  prog.hidden = view.state !== "running";
  $(prog, ".test").textContent = view.current ?
      view.current.test + (view.current.try > 1 ? " · " + L.tries(view.current.try) : "") : "";
  $(prog, ".count").textContent = L.of(view.done, view.total);
  const q = $(el, ".question");
  q.hidden = !view.question;
  if (view.question) {
    const prompt = lang === "zh" ? view.question.prompt_zh : view.question.prompt_en;
    $(q, ".qtext").textContent = prompt || L.confirm(view.question.name || view.question.test);
    $(q, ".pattern").textContent = view.question.pattern ? L.pattern + view.question.pattern :
                                   view.question.values.join(" ");
    $(q, ".yes").textContent = L.yes;
    $(q, ".no").textContent = L.no;
  }
  $(el, ".fixturein").placeholder = view.fixture ? L.fixture : L.noFixture + " · " + L.fixture;
  testRows(view);
  // The sound says the verdict is final: only once the records have it.
  const final = v => v.state === "done" && v.saved !== false;
  if (live && !final(before) && final(view)) play(view.status);
  const asked = view.question && !before.question, answered = before.question && !view.question;
  const started = before.state !== "running" && view.state === "running";
  if (live && (asked || answered || started)) {
    const a = document.activeElement;
    // The focus leaves a tile only when it was there, or nowhere.
    if (asked || a === document.body || !a || el.contains(a)) placeFocus(started ? t : undefined);
  }
}

function bars() {
  for (const t of tiles.values()) {
    const c = t.view.current, fill = $(t.el, ".fill");
    if (!c || !c.seconds) { fill.style.width = c ? "100%" : "0"; fill.style.opacity = c ? .35 : 1; continue; }
    const elapsed = c.elapsed + (performance.now() - t.at) / 1000;
    fill.style.opacity = 1;
    fill.style.width = Math.min(100, 100 * elapsed / c.seconds).toFixed(1) + "%";
  }
}

// ---- the header: station, operator, link, sound, language

function header(state) {
  const L = T();
  if (state) {
    document.getElementById("title").textContent = "T1 " + state.station;
    document.getElementById("plan").textContent = state.plan;
  }
  document.getElementById("lang").textContent = L.lang;
  const res = document.getElementById("results");
  res.textContent = L.results;
  res.href = "/results?lang=" + lang;
  document.getElementById("sound").textContent = sound ? L.soundOn : L.soundOff;
  const link = document.getElementById("link");
  const up = socket && socket.readyState === WebSocket.OPEN;
  link.textContent = up ? L.online : L.offline;
  link.className = "link" + (up ? " up" : "");
  const who = document.getElementById("who");
  who.textContent = station.operator ? L.operator(station.operator) :
                    station.require_operator ? L.signFirst : L.nobody;
  who.className = station.operator ? "in" : "";
  document.getElementById("badge").placeholder = station.operator ? L.badgeChange : L.badge;
  document.getElementById("signin").className = needBadge() ? "needed" : "";
  const out = document.getElementById("signout");
  out.hidden = !station.operator;
  out.textContent = L.signout;
}

function signIn(badge) {
  return post("/api/operator", {operator: badge}).then(r => {
    const field = document.getElementById("badge");
    if (r.ok) { field.value = ""; field.blur(); placeFocus(null); }
    else {
      document.getElementById("who").textContent = said(r, "reason") || T().offline;
      field.value = badge;
      field.select();
    }
  });
}
document.getElementById("signin").addEventListener("submit", ev => {
  ev.preventDefault();
  const badge = document.getElementById("badge").value.trim();
  if (badge) signIn(badge);
});
document.getElementById("signout").addEventListener("click", () => signIn(""));

function pending(n) {
  const p = document.getElementById("pending");
  p.textContent = n ? T().pending(n) : "";
  p.className = n ? "some" : "";
}

function connect() {
  const proto = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(`${proto}//${location.host}/api/events`);
  socket.onopen = () => header();
  socket.onmessage = ev => {
    const msg = JSON.parse(ev.data);
    if (msg.state) {
      station = msg.state;
      header(msg.state);
      pending(msg.state.pending);
      const names = new Set(msg.state.slots.map(s => s.name));
      for (const [name, t] of tiles) if (!names.has(name)) { t.el.remove(); tiles.delete(name); }
      const first = tiles.size === 0;
      msg.state.slots.forEach(v => render(v, !first));
      if (first) placeFocus(null);
    }
    if ("operator" in msg) {
      station.operator = msg.operator;
      header();
      if (!needBadge() && document.activeElement === document.getElementById("badge") &&
          !typing()) placeFocus(null);
      if (needBadge()) placeFocus(null);
    }
    if (msg.slot) { render(msg.slot, true); pending(msg.pending); }
  };
  socket.onclose = () => { header(); setTimeout(connect, 1000); };
  socket.onerror = () => socket.close();
}

document.getElementById("lang").addEventListener("click", () => {
  lang = lang === "zh" ? "en" : "zh";
  localStorage.setItem("t1lang", lang);
  document.documentElement.lang = lang;
  header();
  for (const t of tiles.values()) render(t.view, false);
});
document.getElementById("sound").addEventListener("click", () => {
  sound = !sound;
  localStorage.setItem("t1sound", sound ? "on" : "off");
  header();
});
document.documentElement.lang = lang;
header();
connect();
setInterval(bars, 250);
