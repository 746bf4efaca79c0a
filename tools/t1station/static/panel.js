// The operator panel: one tile per slot, kept in step with the station over
// a WebSocket that reconnects by itself when the station restarts. Every text
// from the station (serials, the camera's names and values) is set as text,
// never as markup.
"use strict";

const TEXT = {
  zh: {lang: "English", scan: "扫描或输入序列号", go: "开始", results: "测试记录",
       online: "已连接", offline: "连接中断，正在重连…", pending: n => `待上传记录 ${n}`,
       idle: "等待", running: "测试中", pass: "合格", fail: "不合格", aborted: "中止",
       attempt: n => `第 ${n} 次`, of: (a, b) => `${a} / ${b}`, yes: "是 (Y)", no: "否 (N)",
       confirm: t => `请确认：${t} 是否正常？`, pattern: "按键采样：", tries: n => `第 ${n} 次尝试`,
       unsaved: "未保存", unsavedWhy: "记录尚未保存，正在重试，请勿放行此产品"},
  en: {lang: "中文", scan: "scan or type the serial", go: "Start", results: "Results",
       online: "connected", offline: "connection lost, reconnecting…", pending: n => `records waiting ${n}`,
       idle: "waiting", running: "testing", pass: "PASS", fail: "FAIL", aborted: "ABORTED",
       attempt: n => `attempt ${n}`, of: (a, b) => `${a} of ${b}`, yes: "Yes (Y)", no: "No (N)",
       confirm: t => `Please confirm: did ${t} work?`, pattern: "key samples: ", tries: n => `try ${n}`,
       unsaved: "NOT SAVED", unsavedWhy: "the record is not saved yet, retrying; do not pass this unit on"},
};
let lang = localStorage.getItem("t1lang") || "zh";
const tiles = new Map();   // slot name -> {el, view, at}
let socket = null;

const $ = (root, sel) => root.querySelector(sel);
const T = () => TEXT[lang];

function post(path, body) {
  return fetch(path, {method: "POST", headers: {"Content-Type": "application/json"},
                      body: JSON.stringify(body)}).then(r => r.json()).catch(() => ({ok: false}));
}

function tileFor(view) {
  let t = tiles.get(view.name);
  if (t) return t;
  const el = document.getElementById("tile").content.firstElementChild.cloneNode(true);
  el.dataset.slot = view.name;
  const input = $(el, ".serial");
  $(el, ".scan").addEventListener("submit", ev => {
    ev.preventDefault();
    const serial = input.value.trim();
    if (!serial) return;
    post(`/api/slots/${encodeURIComponent(view.name)}/start`, {serial}).then(r => {
      if (r.ok) input.value = "";
      else { $(el, ".message").textContent = r.reason || T().offline; input.select(); }
    });
  });
  const answer = yes => post(`/api/slots/${encodeURIComponent(view.name)}/answer`, {yes});
  $(el, ".yes").addEventListener("click", () => answer(true));
  $(el, ".no").addEventListener("click", () => answer(false));
  el.addEventListener("keydown", ev => {
    if (!tiles.get(view.name).view.question || ev.target === input) return;
    const k = ev.key.toLowerCase();
    if (k === "y" || k === "1") { ev.preventDefault(); answer(true); }
    if (k === "n" || k === "0") { ev.preventDefault(); answer(false); }
  });
  document.getElementById("slots").appendChild(el);
  t = {el, view, at: performance.now()};
  tiles.set(view.name, t);
  return t;
}

function render(view) {
  const t = tileFor(view);
  const hadQuestion = t.view && t.view.question;
  t.view = view; t.at = performance.now();
  const el = t.el, L = T();
  // A verdict the records do not have yet is not a verdict: the tile says
  // so in red until the station has stored the run.
  const unsaved = view.saved === false;
  el.className = "tile" + (view.state === "done" ? " " + (unsaved ? "unsaved" : view.status) : "") +
                 (view.question ? " asking" : "") + (unsaved ? " notsaved" : "");
  $(el, ".name").textContent = view.name;
  $(el, ".addr").textContent = view.address;
  $(el, ".attempt").textContent = view.attempt > 1 ? L.attempt(view.attempt) : "";
  const input = $(el, ".serial");
  input.placeholder = L.scan;
  input.disabled = view.state === "running";
  $(el, ".go").textContent = L.go;
  $(el, ".go").disabled = view.state === "running";
  $(el, ".message").textContent = view.message;
  $(el, ".serialshown").textContent = view.serial;
  $(el, ".verdict").textContent = view.state === "done" ? (unsaved ? L.unsaved : L[view.status] || view.status) :
                                  view.state === "running" ? "" : L.idle;
  $(el, ".unsavedwhy").textContent = unsaved ? L.unsavedWhy : "";
  $(el, ".reason").textContent = view.state === "done" ? view.reason : "";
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
    // A scanner or keyboard answers at once: the prompt takes the focus.
    if (!hadQuestion) $(q, ".yes").focus();
  } else if (hadQuestion && el.contains(document.activeElement)) {
    input.focus();
  }
  const fails = $(el, ".fails");
  fails.replaceChildren();
  for (const r of view.results) {
    if (r.verdict !== "fail") continue;
    const li = document.createElement("li");
    li.textContent = `${r.test} (0x${r.code.toString(16)}) ${r.name}: ${r.values.join(" ")}` +
                     (r.detail ? ` — ${r.detail}` : "");
    fails.appendChild(li);
  }
  if (view.state !== "running" && !view.question && document.activeElement === document.body)
    input.focus();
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

function header(state) {
  const L = T();
  if (state) {
    document.getElementById("title").textContent = "T1 " + state.station;
    document.getElementById("plan").textContent = state.plan;
  }
  document.getElementById("lang").textContent = L.lang;
  document.getElementById("results").textContent = L.results;
  const link = document.getElementById("link");
  const up = socket && socket.readyState === WebSocket.OPEN;
  link.textContent = up ? L.online : L.offline;
  link.className = "link" + (up ? " up" : "");
}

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
      header(msg.state);
      pending(msg.state.pending);
      const names = new Set(msg.state.slots.map(s => s.name));
      for (const [name, t] of tiles) if (!names.has(name)) { t.el.remove(); tiles.delete(name); }
      msg.state.slots.forEach(render);
    }
    if (msg.slot) { render(msg.slot); pending(msg.pending); }
  };
  socket.onclose = () => { header(); setTimeout(connect, 1000); };
  socket.onerror = () => socket.close();
}

document.getElementById("lang").addEventListener("click", () => {
  lang = lang === "zh" ? "en" : "zh";
  localStorage.setItem("t1lang", lang);
  document.documentElement.lang = lang;
  header();
  for (const t of tiles.values()) render(t.view);
});
document.documentElement.lang = lang;
header();
connect();
setInterval(bars, 250);
