// The main window's frame: the title bar chip, the sidebar, the gate while the guard can't be
// reached, switching pages (click, number keys, wheel) and the once-a-second status poll. The
// pages and sheets are modules of their own; the frame picks which one draws.
//
// Each second's redraw writes to the document only what has changed, so a window left open
// costs next to nothing while nothing happens.

import { ask, el, minutes, MISSING, NOT_RUNNING, shown } from "./dorv.js";
import {
  $, bridge, frame, HOUR_MS, PAGE_ORDER, reducedMotion, setAttr, setClass, setHidden, setStyle, setText, short, ui,
  when,
} from "./common.js";
import { renderApps } from "./apps.js";
import { lockEnd, lockLeft, renderLock } from "./lock.js";
import { pick, renderPicker } from "./picker.js";
import { closeChoices, loadAutostart, renderRules } from "./rules.js";
import { LEVEL_NAME } from "./sentence.js";
import { renderToday } from "./today.js";
import { renderSetup } from "./wizard.js";

// The largest whole number a page's numbers hold exactly: no event is ever numbered above it,
// so status answers come back without events (the tray app's poller reads those).
const NO_EVENTS = 9007199254740991;
const SECTIONS = ["no-guard", "setup", "page-today", "page-apps", "page-rules", "page-lock"];
const RENDER = { today: renderToday, apps: renderApps, rules: renderRules, lock: renderLock };

let switching = null;
let wheelAt = 0;
let railPlaced = false;
// The last status ask found no guard.
let guardAway = false;

const tabs = () => [...document.querySelectorAll(".nav[data-page]")];

function show(id) {
  for (const section of SECTIONS) setHidden($(section), section !== id);
  setHidden($("side"), !id.startsWith("page-"));
}

function chip(text, cls = "") {
  const state = $("state");
  setText(state, text);
  setClass(state, cls ? `tb-state ${cls}` : "tb-state");
}

// The lists of a snapshot: one the answer lacks is drawn as an empty one, as today's stretches
// are, and the settings as none set.
const LISTS = ["playing", "removals", "schedule", "sealed", "sealedSites", "siteRemovals", "todayLog", "visits", "work",
  "workSites"];
function withLists(s) {
  const out = { ...s };
  for (const key of LISTS) if (!Array.isArray(out[key])) out[key] = [];
  if (out.prefs === null || typeof out.prefs !== "object") out.prefs = {};
  return out;
}

function render(st) {
  ui.last = st;
  const s = st.snapshot;
  if (!s.setupDone && s.work.length === 0 && !ui.setupLeft) {
    show("setup");
    chip("Setting up");
    renderSetup();
    return;
  }
  if (s.lockedNow) {
    const end = lockEnd(s);
    chip(end !== null ? `Locked until ${when(end)}` : "Locked", "lock");
  } else {
    chip("");
  }
  show(`page-${ui.page}`);
  for (const tab of tabs()) setAttr(tab, "aria-current", tab.dataset.page === ui.page ? "page" : null);
  renderSide(s);
  RENDER[ui.page](s);
}

function badge(id, text, cls) {
  const b = $(id);
  setText(b, text);
  setClass(b, `nav-badge ${cls}`);
}

// The lock badge: "1d 2h", "1h 0m", below an hour "5m" (also "60m"), "On" without an end; the
// same minutes as the vault.
function lockBadge(s) {
  if (!s.lockedNow) return "";
  const end = lockEnd(s);
  if (end === null) return "On";
  const { left, total, days, hours, mins } = lockLeft(end);
  if (left < HOUR_MS) return `${total}m`;
  if (days >= 1) return `${days}d ${hours}h`;
  return `${hours}h ${mins}m`;
}

function renderSide(s) {
  const eye = $("eye");
  const playing = s.visits.length > 0;
  const earning = !playing && s.front != null && s.front.list === "work";
  const mood = playing ? "eye-dot play" : earning ? "eye-dot work" : "eye-dot";
  setClass(eye, eye.classList.contains("blink") ? `${mood} blink` : mood);
  setAttr(eye, "title", playing ? "A sealed app is open" : earning ? "Earning" : "Watching");

  const workMin = s.prefs.workMin;
  setText($("side-rules"), `${LEVEL_NAME[s.level] ?? MISSING} · ${shown(workMin)} for 10`);

  const v = s.visits[0];
  if (v) badge("badge-today", short(v.leftMs), "red");
  else badge("badge-today", shown(s.bankMs, (ms) => `${minutes(ms)}m`), "green");
  badge("badge-apps", String(s.sealed.length), "plain");
  badge("badge-rules", shown(workMin, (m) => `${m}m`), "plain");
  badge("badge-lock", lockBadge(s), "red");

  if (!railPlaced) moveRail();
}

function moveRail() {
  const tab = document.querySelector(`.nav[data-page="${ui.page}"]`);
  if (!tab || $("side").hidden) return;
  const rail = $("rail");
  setStyle(rail, "top", `${tab.offsetTop + 8}px`);
  setStyle(rail, "height", `${tab.offsetHeight - 16}px`);
  setStyle(rail, "opacity", "1");
  railPlaced = true;
}

function go(p) {
  if (p === ui.page) return;
  ui.page = p;
  closeChoices();
  if (p === "rules") loadAutostart();
  moveRail();
  const main = $("main");
  const swap = () => {
    switching = null;
    main.scrollTop = 0;
    redraw();
    main.classList.remove("dim");
  };
  clearTimeout(switching);
  switching = null;
  if (reducedMotion()) {
    swap();
    return;
  }
  const eye = $("eye");
  eye.classList.remove("blink");
  void eye.offsetWidth; // restarts the animation
  eye.classList.add("blink");
  main.classList.add("dim");
  switching = setTimeout(swap, 170);
}

function safeRender(st) {
  try {
    render(st);
  } catch (e) {
    console.error(e);
  }
}

async function refresh() {
  let st;
  try {
    st = await ask({ type: "status", since: NO_EVENTS });
  } catch (e) {
    if (String(e) === NOT_RUNNING) {
      guardAway = true;
      show("no-guard");
      chip("Dorv Guard isn't running", "warn");
    }
    return;
  }
  // Anything but a status answer changes nothing.
  if (!st || typeof st !== "object" || !st.snapshot || typeof st.snapshot !== "object") return;
  if (guardAway) {
    // The guard is back: a line that only said it was away no longer holds.
    guardAway = false;
    for (const line of document.querySelectorAll(".error")) {
      if (line.textContent === NOT_RUNNING) line.textContent = "";
    }
  }
  safeRender({ ...st, snapshot: withLists(st.snapshot) });
  loadRunning();
}

async function loadRunning() {
  if (Date.now() - ui.runningAt < 15000) return;
  ui.runningAt = Date.now();
  try {
    const apps = await ask({ type: "apps" });
    if (Array.isArray(apps?.running)) ui.running = apps.running;
  } catch {
    // Letter tiles stay.
  }
}

// Draws the window again from the last answer, the open picker with it: what every page does
// after a change of its own (a choice, a click, an icon that arrived).
function redraw() {
  if (ui.last) safeRender(ui.last);
  if (pick.list) renderPicker();
}

frame.refresh = refresh;
frame.redraw = redraw;

// Title bar buttons.
$("min").addEventListener("click", () => bridge.window.minimize());
$("close").addEventListener("click", () => bridge.window.close());

// Tabs, and the eye that looks at them.
for (const tab of tabs()) {
  tab.addEventListener("click", () => go(tab.dataset.page));
  const look = () => {
    const a = $("eye").getBoundingClientRect();
    const b = tab.getBoundingClientRect();
    const dx = b.left + b.width / 2 - (a.left + a.width / 2);
    const dy = b.top + b.height / 2 - (a.top + a.height / 2);
    const n = Math.hypot(dx, dy) || 1;
    $("pupil").style.transform = `translate(${(4 * dx) / n}px, ${(4 * dy) / n}px)`;
  };
  tab.addEventListener("pointerenter", look);
  tab.addEventListener("focus", look);
}
$("side").addEventListener("pointerleave", () => {
  $("pupil").style.transform = "";
});

function clearKeyHints() {
  for (const k of document.querySelectorAll(".nav .key")) k.remove();
}

document.addEventListener("keydown", (e) => {
  if ($("side").hidden || !$("picker").hidden || !$("sentence").hidden) return;
  if (["1", "2", "3", "4"].includes(e.key)) {
    const tag = document.activeElement?.tagName;
    if (tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA" || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    go(PAGE_ORDER[Number(e.key) - 1]);
    return;
  }
  if (e.key === "Alt") {
    e.preventDefault();
    tabs().forEach((tab, i) => {
      if (!tab.querySelector(".key")) tab.insertBefore(el("span", { class: "key" }, i + 1), tab.querySelector(".nav-badge"));
    });
  }
});
document.addEventListener("keyup", (e) => {
  if (e.key === "Alt") clearKeyHints();
});
window.addEventListener("blur", clearKeyHints);
window.addEventListener("resize", moveRail);

$("side").addEventListener("wheel", (e) => {
  e.preventDefault();
  const now = Date.now();
  if (now - wheelAt < 220) return;
  wheelAt = now;
  const to = PAGE_ORDER.indexOf(ui.page) + (e.deltaY > 0 ? 1 : -1);
  if (to >= 0 && to < PAGE_ORDER.length) go(PAGE_ORDER[to]);
}, { passive: false });

// The first status answer draws the window; then once a second while the window is on
// screen. A window closed to the tray asks nothing, and catches up the moment it shows again.
refresh();
setInterval(() => {
  if (!document.hidden) refresh();
}, 1000);
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) refresh();
});
