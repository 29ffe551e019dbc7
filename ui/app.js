// The main window: the frame (title bar, sidebar, gate, page switching, the status poll), the
// typed-sentence sheet, the four pages (Today with the chest, Apps & sites with the picker,
// Your rules, Lock with the time ranges) and the first-run wizard.
//
// Everything the guard or the PC hands us (program names, site names, the guard's sentences)
// enters the page as text, through `el` or textContent, never as markup. The one piece of
// markup set as such is the fixed chest drawing.

import { ask, el, minutes, NOT_RUNNING, span } from "./dorv.js";

const $ = (id) => document.getElementById(id);
const bridge = window.dorvBridge;
const reducedMotion = () => matchMedia("(prefers-reduced-motion: reduce)").matches;

// Replaces a container's children only when what they show has changed, so the
// once-a-second redraw never swaps a button out from under a press.
const drawnKeys = new WeakMap();
function fill(container, key, build) {
  if (drawnKeys.get(container) === key) return;
  drawnKeys.set(container, key);
  container.replaceChildren(...build());
}

// =============================================================================================
// Constants
// =============================================================================================

const PAGE_ORDER = ["today", "apps", "rules", "lock"];
// The largest whole number a page's numbers hold exactly: no event is ever numbered above it,
// so status answers come back without events (the tray app's poller reads those).
const NO_EVENTS = 9007199254740991;
const DAY_MS = 86400000;

// Letter-tile colours of the programs the guard suggests and the sites the wizard suggests.
const BRAND = {
  "Steam": "#1b2838",
  "Discord": "#5865f2",
  "Epic Games": "#2a2a2a",
  "Battle.net": "#148eff",
  "Riot Client": "#d13639",
  "League of Legends": "#c89b3c",
  "Minecraft": "#62b47a",
  "Roblox": "#393b3d",
  "WhatsApp": "#25d366",
  "Telegram": "#29a9eb",
  "Spotify": "#1db954",
  "Firefox": "#ff7139",
  "Opera": "#ff1b2d",
  "Brave": "#fb542b",
  "Vivaldi": "#ef3939",
  "Arc": "#3d5afe",
  "Tor Browser": "#7d4698",
  "VS Code": "#007acc",
  "Cursor": "#3a3a3a",
  "Visual Studio": "#68217a",
  "IntelliJ IDEA": "#fe315d",
  "PyCharm": "#21d789",
  "Android Studio": "#3ddc84",
  "Word": "#2b579a",
  "Excel": "#217346",
  "PowerPoint": "#d24726",
  "OneNote": "#7719aa",
  "Notion": "#3a3a3a",
  "Obsidian": "#7c3aed",
  "Figma": "#a259ff",
  "Photoshop": "#31a8ff",
  "Illustrator": "#ff9a00",
  "Premiere Pro": "#9999ff",
  "Blender": "#e87d0d",
  "Unity": "#4c4c4c",
  "Terminal": "#2d2d2d",
  // Suggested sealed sites.
  "youtube.com": "#ff0000",
  "reddit.com": "#ff4500",
  "x.com": "#e7e9ea",
  "instagram.com": "#e1306c",
  "tiktok.com": "#ee1d52",
  "facebook.com": "#1877f2",
  "netflix.com": "#e50914",
  "twitch.tv": "#9146ff",
  // Suggested work sites.
  "mail.google.com": "#ea4335",
  "docs.google.com": "#4285f4",
  "notion.so": "#3a3a3a",
  "github.com": "#24292f",
  "figma.com": "#a259ff",
  "chatgpt.com": "#10a37f",
  "claude.ai": "#d97757",
  "linear.app": "#5e6ad2",
};
// The one suggested site whose tile is too light for a white letter.
const LIGHT_TILE = "x.com";

const LEVELS = [
  { id: "gentle", name: "Gentle", note: "Changes happen at once. Emergency minutes on." },
  { id: "firm", name: "Firm", note: "Unsealing waits, and making Dorv easier asks you to type a sentence." },
  { id: "locked", name: "Locked", note: "Firm, with no emergency minutes. Dorv can't be stopped or uninstalled." },
];
const LEVEL_NAME = Object.fromEntries(LEVELS.map((l) => [l.id, l.name]));
const ORDER = LEVELS.map((l) => l.id);
// The guard compares against the very same sentence.
const SENTENCE = "N rz ayadjbst oi bhsy cfcz vzfybh jpg dvepol.";

// =============================================================================================
// Page state
// =============================================================================================

let last = null; // the latest successful status answer
let page = "today";
let running = []; // the `running` list of the latest apps answer
let runningAt = 0;
const icons = new Map(); // program path → pending promise, data URL, or null (no icon)
let switching = null;
let wheelAt = 0;
let railPlaced = false;

// =============================================================================================
// Text helpers
// =============================================================================================

// Up to three names: "Steam", "Steam or Discord", "Steam, Discord or Roblox".
function names(rules) {
  const n = rules.map((r) => r.name);
  if (n.length <= 2) return n.join(" or ");
  return `${n[0]}, ${n[1]} or ${n[2]}`;
}

// A duration in the sidebar's short form: "0m", "59m", "1h 05".
function short(ms) {
  const m = minutes(ms);
  if (m >= 60) return `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, "0")}`;
  return `${m}m`;
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// An instant in a few words: "18:42" today, "Tue 18:42" within six days, else "4 Nov 18:42".
function when(ms) {
  const at = new Date(ms);
  const now = new Date();
  const time = at.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  if (sameLocalDay(at, now)) return time;
  if (ms - now.getTime() < 6 * DAY_MS) return `${at.toLocaleDateString(undefined, { weekday: "short" })} ${time}`;
  return `${at.toLocaleDateString(undefined, { day: "numeric", month: "short" })} ${time}`;
}

// A tile colour: the brand's for a known name, else one hashed from the name.
function colour(name) {
  if (Object.hasOwn(BRAND, name)) return BRAND[name];
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return `hsl(${h} 45% 38%)`;
}

// Minutes in words for the rules: "30 minutes", "1 hour", "1.5 hours".
function mins(m) {
  if (m >= 60) return `${m / 60}${m === 60 ? " hour" : " hours"}`;
  return `${m} minutes`;
}

function letter(name) {
  const first = [...name.trim()][0];
  return first === undefined ? "" : first.toUpperCase();
}

// =============================================================================================
// Frame: sections, chip, sidebar, switching, status poll, changes, icons
// =============================================================================================

const SECTIONS = ["no-guard", "setup", "page-today", "page-apps", "page-rules", "page-lock"];
const tabs = () => [...document.querySelectorAll(".nav[data-page]")];

function show(id) {
  for (const section of SECTIONS) $(section).hidden = section !== id;
  $("side").hidden = !id.startsWith("page-");
}

function chip(text, cls = "") {
  const state = $("state");
  state.textContent = text;
  state.className = cls ? `tb-state ${cls}` : "tb-state";
}

function render(st) {
  last = st;
  const s = st.snapshot;
  if (!s.setupDone && s.work.length === 0 && !setupLeft) {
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
  show(`page-${page}`);
  for (const tab of tabs()) {
    if (tab.dataset.page === page) tab.setAttribute("aria-current", "page");
    else tab.removeAttribute("aria-current");
  }
  renderSide(s);
  ({ today: renderToday, apps: renderApps, rules: renderRules, lock: renderLock })[page](s);
}

function badge(id, text, cls) {
  const b = $(id);
  b.textContent = text;
  b.className = `nav-badge ${cls}`;
}

// The lock badge: "1d 2h", "1h 0m", "5m" (rounded up below an hour), "On" without an end.
function lockBadge(s) {
  if (!s.lockedNow) return "";
  const end = lockEnd(s);
  if (end === null) return "On";
  const left = Math.max(0, end - Date.now());
  const d = Math.floor(left / DAY_MS);
  const h = Math.floor((left % DAY_MS) / 3600000);
  const m = Math.floor((left % 3600000) / 60000);
  if (d >= 1) return `${d}d ${h}h`;
  if (h >= 1) return `${h}h ${m}m`;
  return `${Math.ceil(left / 60000)}m`;
}

function renderSide(s) {
  const eye = $("eye");
  const playing = s.visits.length > 0;
  const earning = !playing && s.front != null && s.front.list === "work";
  const blinking = eye.classList.contains("blink");
  eye.className = playing ? "eye-dot play" : earning ? "eye-dot work" : "eye-dot";
  if (blinking) eye.classList.add("blink");
  eye.title = playing ? "A sealed app is open" : earning ? "Earning" : "Watching";

  $("side-rules").textContent = `${LEVEL_NAME[s.level] ?? s.level} · ${s.prefs.workMin} for 10`;

  const v = s.visits[0];
  if (v) badge("badge-today", short(v.leftMs), "red");
  else badge("badge-today", `${minutes(s.bankMs)}m`, "green");
  badge("badge-apps", String(s.sealed.length), "plain");
  badge("badge-rules", `${s.prefs.workMin}m`, "plain");
  badge("badge-lock", lockBadge(s), "red");

  if (!railPlaced) moveRail();
}

function moveRail() {
  const tab = document.querySelector(`.nav[data-page="${page}"]`);
  if (!tab || $("side").hidden) return;
  const rail = $("rail");
  rail.style.top = `${tab.offsetTop + 8}px`;
  rail.style.height = `${tab.offsetHeight - 16}px`;
  rail.style.opacity = "1";
  railPlaced = true;
}

function go(p) {
  if (p === page) return;
  page = p;
  openBlank = null;
  if (p === "rules") loadAutostart();
  moveRail();
  const main = $("main");
  const swap = () => {
    switching = null;
    main.scrollTop = 0;
    if (last) safeRender(last);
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
      show("no-guard");
      chip("Dorv Guard isn't running", "warn");
    }
    return;
  }
  // Anything but a status answer changes nothing.
  if (!st || typeof st !== "object" || !st.snapshot || typeof st.snapshot !== "object") return;
  safeRender(st);
  loadRunning();
}

// Sends one change; its outcome goes into the error line of the panel that sent it.
async function act(request, errorEl = $("apps-error")) {
  try {
    await ask(request);
    errorEl.textContent = "";
  } catch (e) {
    errorEl.textContent = String(e);
  }
  await refresh();
}

async function loadRunning() {
  if (Date.now() - runningAt < 15000) return;
  runningAt = Date.now();
  try {
    const apps = await ask({ type: "apps" });
    if (Array.isArray(apps?.running)) running = apps.running;
  } catch {
    // Letter tiles stay.
  }
}

function pathOf(rule) {
  if (typeof rule.path === "string" && rule.path !== "") return rule.path;
  const exes = rule.exes ?? [];
  const hit = running.find((r) => typeof r.path === "string" && r.path !== "" && exes.includes(String(r.exe).toLowerCase()));
  return hit ? hit.path : null;
}

function icon(rule, small = false) {
  const cls = small ? "ic sm" : "ic";
  const path = pathOf(rule);
  const got = path === null ? undefined : icons.get(path);
  if (typeof got === "string") return el("img", { class: cls, src: got, alt: "" });
  if (path !== null && !icons.has(path)) {
    const asked = bridge.invoke("app_icon", { path }).then(
      (url) => icons.set(path, typeof url === "string" && url.startsWith("data:image/") ? url : null),
      () => icons.set(path, null));
    icons.set(path, asked);
    asked.then(() => {
      if (last) safeRender(last);
      if (pick.list) renderPicker();
    });
  }
  const name = String(rule.name ?? "");
  const tile = el("span", { class: cls, "aria-hidden": "true" }, letter(name));
  tile.style.background = colour(name);
  return tile;
}

// What an icon element will show (and whether it has a path to ask about), for the keys of
// lists that are redrawn only when what they show changes.
function iconKey(rule) {
  const path = pathOf(rule);
  if (path === null) return "";
  return typeof icons.get(path) === "string" ? `${path}\nicon` : path;
}

function launchWork(rule) {
  bridge.invoke("launch", { exe: rule.exes[0], path: rule.path ?? null }).catch((e) => {
    $("apps-error").textContent = String(e);
  });
}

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
  const to = PAGE_ORDER.indexOf(page) + (e.deltaY > 0 ? 1 : -1);
  if (to >= 0 && to < PAGE_ORDER.length) go(PAGE_ORDER[to]);
}, { passive: false });

// =============================================================================================
// Typed sentence
// =============================================================================================

let sentenceFinish = null;

// Trims only blanks, tabs and line breaks, as the guard does.
const trimSpace = (t) => t.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, "");

// Resolves with the text as typed once it matches, or null when the user keeps things.
function askSentence(title) {
  if (sentenceFinish) sentenceFinish(null);
  const sheet = $("sentence");
  const form = $("sentence-form");
  const input = $("sentence-in");
  const no = $("sentence-no");
  $("sentence-title").textContent = title;
  $("sentence-text").textContent = SENTENCE;
  input.value = "";
  $("sentence-error").textContent = "";
  sheet.hidden = false;
  input.focus();
  return new Promise((resolve) => {
    const onSubmit = (e) => {
      e.preventDefault();
      if (trimSpace(input.value) !== SENTENCE) {
        $("sentence-error").textContent = "Not quite. It has to match exactly, full stop included.";
        return;
      }
      finish(input.value);
    };
    const onNo = () => finish(null);
    const finish = (value) => {
      dropFocusIn(sheet);
      sheet.hidden = true;
      form.removeEventListener("submit", onSubmit);
      no.removeEventListener("click", onNo);
      sentenceFinish = null;
      resolve(value);
    };
    form.addEventListener("submit", onSubmit);
    no.addEventListener("click", onNo);
    sentenceFinish = finish;
  });
}

$("sentence-in").addEventListener("paste", (e) => e.preventDefault());
$("sentence").addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    e.preventDefault();
    $("sentence-no").click();
  }
});

async function unseal(app) {
  let sentence = null;
  if (last?.snapshot?.level !== "gentle") {
    sentence = await askSentence(`Unseal ${app}?`);
    if (sentence === null) return;
  }
  await act({ type: "remove", list: "sealed", app, sentence });
}

// =============================================================================================
// Today page
// =============================================================================================

function nextStep(s) {
  const work = s.workApp ?? s.work[0];
  const v = s.visits[0];
  const button = (style, label, action, ends = null) => ({ style, label, action, ends });
  if (s.sealed.length === 0) {
    return {
      cls: "", title: "Seal the apps that distract you",
      line: "Dorv closes them whenever they open, until you've earned time for them.",
      actions: [button("main", "Seal an app", () => openPicker("sealed"))],
    };
  }
  if (s.work.length === 0) {
    return {
      cls: "", title: "Add the apps you work in",
      line: `Time in them earns minutes for ${names(s.sealed)}.`,
      actions: [button("go", "Add a work app", () => openPicker("work"))],
    };
  }
  if (v) {
    return {
      cls: "play", title: `${v.app}: ${span(v.leftMs)} left`,
      line: v.pocket ? "On emergency minutes." : "Its time only counts while it's in front.",
      actions: [button("", "Done for now", () => act({ type: "end", app: v.app }), v.app)],
    };
  }
  if (s.front != null && s.front.list === "work") {
    return {
      cls: "work", title: `Earning in ${s.front.app}`,
      line: s.bankMs >= s.capMs
        ? `The chest is full at ${span(s.capMs)}. Time for a break?`
        : `${span(s.workForNextMs)} more buys 10 minutes of play.`,
      actions: [],
    };
  }
  if (minutes(s.bankMs) < 1) {
    return {
      cls: "", title: "Your chest is empty",
      line: `${span(s.workForNextMs)} in ${work.name} earns 10 minutes of ${names(s.sealed)}.`,
      actions: [button("go", `Open ${work.name}`, () => launchWork(work))],
    };
  }
  return {
    cls: "", title: `You have ${span(s.bankMs)}`,
    line: `Open ${names(s.sealed)} and Dorv asks how much to spend. Or keep earning in ${work.name}.`,
    actions: [button("go", `Open ${work.name}`, () => launchWork(work))],
  };
}

function renderToday(s) {
  const n = nextStep(s);
  $("page-today").className = n.cls ? `page ${n.cls}` : "page";
  $("today-date").textContent = new Date().toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" });
  $("next-title").textContent = n.title;
  $("next-line").textContent = n.line;

  const actions = $("next-actions");
  const key = n.actions.map((a) => a.label).join("|") + "\n" + (n.actions.find((a) => a.ends)?.ends ?? "");
  if (actions.dataset.key !== key) {
    actions.dataset.key = key;
    actions.replaceChildren(...n.actions.map((a) =>
      el("button", { class: a.style ? `btn ${a.style}` : "btn", onclick: a.action }, a.label)));
  }

  renderChest(s);

  $("st-work").textContent = short(s.workMsToday);
  $("st-play").textContent = short(s.playMsToday);
  if (s.level === "locked") {
    $("st-pocket-label").textContent = "Emergency";
    $("st-pocket").textContent = "Off";
  } else {
    $("st-pocket-label").textContent = "Emergency left";
    $("st-pocket").textContent = short(s.pocketLeftMs);
  }

  // The day strip, midnight to midnight.
  const log = Array.isArray(s.todayLog) ? s.todayLog : [];
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const at = (t) => `${Math.min(100, Math.max(0, ((t - midnight.getTime()) / DAY_MS) * 100))}%`;
  const stretches = log.map((x) => {
    const seg = el("i", { class: `s ${x.list}`, title: `${x.app}, ${span(x.to - x.from)}` });
    seg.style.left = at(x.from);
    seg.style.width = `${((x.to - x.from) / DAY_MS) * 100}%`;
    return seg;
  });
  const nowLine = $("now-line");
  nowLine.style.left = at(Date.now());
  $("strip").replaceChildren(...stretches, nowLine);

  // Where the time went: the five programs with the most time today.
  const byApp = new Map();
  for (const x of log) {
    const entry = byApp.get(x.app) ?? { app: x.app, ms: 0, list: x.list };
    entry.ms += x.to - x.from;
    byApp.set(x.app, entry);
  }
  const top = [...byApp.values()].sort((a, b) => b.ms - a.ms).slice(0, 5); // stable: ties keep order
  const ruleOf = (name) => s.sealed.find((r) => r.name === name) ?? s.work.find((r) => r.name === name) ?? { name, exes: [] };
  $("where").replaceChildren(...(top.length === 0
    ? [el("p", { class: "empty" }, "Nothing yet today. Time in your work apps shows up here in green.")]
    : top.map((e) => el("div", { class: "row" },
      icon(ruleOf(e.app), true),
      el("span", { class: "name" }, e.app),
      el("span", { class: "t" }, short(e.ms)),
      el("span", { class: `tag ${e.list}` }, e.list === "work" ? "work" : "sealed")))));
}

// =============================================================================================
// Chest
// =============================================================================================

const CHEST_TOP = 50;
const CHEST_H = 44;
const CHEST_SVG = `<svg class="chest" width="64" height="58" viewBox="0 0 120 108" aria-hidden="true">
<defs>
<radialGradient id="chest-glow-paint" cx="50%" cy="100%" r="70%">
<stop offset="0" stop-color="#ff2b36" stop-opacity=".55"/><stop offset="1" stop-color="#ff2b36" stop-opacity="0"/>
</radialGradient>
<clipPath id="chest-clip"><rect x="16" y="${CHEST_TOP}" width="88" height="${CHEST_H}" rx="6"/></clipPath>
</defs>
<ellipse class="glow" cx="60" cy="52" rx="44" ry="26" fill="url(#chest-glow-paint)"/>
<g class="body">
<rect x="16" y="${CHEST_TOP}" width="88" height="${CHEST_H}" rx="6" fill="#0d0909" stroke="#3d2828" stroke-width="2"/>
<rect id="chest-fill" class="level" x="16" y="94" width="88" height="0" clip-path="url(#chest-clip)" fill="rgba(111,220,151,.10)"/>
<line id="chest-line" class="level" x1="18" y1="94" x2="102" y2="94" clip-path="url(#chest-clip)" stroke="transparent" stroke-width="1.5"/>
<path d="M30 50V94M90 50V94" stroke="#2a1c1c" stroke-width="2"/>
</g>
<g class="lid">
<path d="M14 50V36Q14 22 30 22H90Q106 22 106 36V50Z" fill="#160f0f" stroke="#3d2828" stroke-width="2" stroke-linejoin="round"/>
<path d="M30 22V50M90 22V50" stroke="#2a1c1c" stroke-width="2"/>
</g>
<path d="M48 50Q60 38 72 50Q60 62 48 50Z" fill="#050404" stroke="#ff2b36" stroke-width="2"/>
<circle class="iris" cx="60" cy="50" r="4.5" fill="#ff2b36"/>
<line class="lidline" x1="49" y1="50" x2="71" y2="50" stroke="#9e9391" stroke-width="2"/>
</svg>`;

const chestState = { open: false, app: null, len: 10 };

function renderChest(s) {
  if ($("chest-svg").childElementCount === 0) $("chest-svg").innerHTML = CHEST_SVG; // fixed markup only
  const empty = minutes(s.bankMs) < 1;
  const playing = s.visits.length > 0;
  const earning = s.front != null && s.front.list === "work";
  if (empty && chestState.open) chestState.open = false;

  const picture = $("chest-svg").firstElementChild;
  picture.classList.toggle("empty", empty);
  picture.classList.toggle("open", chestState.open);

  const fh = Math.round(CHEST_H * (s.capMs > 0 ? Math.min(1, s.bankMs / s.capMs) : 1));
  const y = CHEST_TOP + CHEST_H - fh;
  const level = $("chest-fill");
  level.setAttribute("y", y);
  level.setAttribute("height", fh);
  level.setAttribute("fill", playing ? "rgba(255,43,54,.12)" : "rgba(111,220,151,.10)");
  const line = $("chest-line");
  line.setAttribute("y1", y);
  line.setAttribute("y2", y);
  line.setAttribute("stroke", fh === 0 ? "transparent" : playing ? "#ff2b36" : "#6fdc97");

  $("bank").textContent = String(minutes(s.bankMs));
  $("bank-next").textContent = playing
    ? `in your chest · spending on ${s.visits[0].app}`
    : earning
      ? `in your chest · filling in ${s.front.app}`
      : empty
        ? `Empty · ${s.workMin} min of work fills 10`
        : s.bankMs >= s.capMs
          ? `in your chest · full at ${span(s.capMs)}`
          : `in your chest · holds up to ${span(s.capMs)}`;

  const row = $("chest-row");
  row.disabled = empty || s.sealed.length === 0;
  row.setAttribute("aria-expanded", chestState.open ? "true" : "false");
  $("chest-chev").textContent = chestState.open ? "Close ›" : "Open ›";

  const drawer = $("spend");
  drawer.hidden = !chestState.open;
  if (!chestState.open) return;

  if (!s.sealed.some((r) => r.name === chestState.app)) chestState.app = s.sealed[0]?.name ?? null;
  const bankMin = minutes(s.bankMs);
  if (typeof chestState.len === "number" && chestState.len > bankMin) chestState.len = null;

  const key = [s.sealed.map((r) => r.name).join(","), chestState.app, chestState.len, bankMin].join("\n");
  if (drawer.dataset.key === key) return;
  drawer.dataset.key = key;

  const redraw = () => last && renderChest(last.snapshot);
  $("spend-apps").replaceChildren(...s.sealed.map((r) => el("button", {
    class: "spend-app", type: "button", "aria-pressed": r.name === chestState.app ? "true" : "false",
    title: r.exes.join(", "), onclick: () => { chestState.app = r.name; redraw(); },
  }, icon(r, true), el("span", {}, r.name))));
  $("spend-lens").replaceChildren(...[5, 10, 15, null].map((len) => el("button", {
    class: "opt", type: "button", role: "radio", "aria-checked": len === chestState.len ? "true" : "false",
    disabled: len !== null && len > bankMin, onclick: () => { chestState.len = len; redraw(); },
  }, len === null ? "All" : `${len} min`)));
  const app = chestState.app;
  $("spend-go").textContent = app === null
    ? "Open"
    : chestState.len === null ? `Open ${app} · up to ${bankMin} min` : `Open ${app} for ${chestState.len} min`;
  $("spend-note").textContent = app === null ? "" : `Spends only while ${app} is in front.`;
}

$("chest-row").addEventListener("click", () => {
  chestState.open = !chestState.open;
  $("spend-error").textContent = "";
  if (last) renderChest(last.snapshot);
});

$("spend-go").addEventListener("click", async () => {
  const rule = last?.snapshot?.sealed.find((r) => r.name === chestState.app);
  if (!rule) return;
  try {
    await ask({ type: "open", app: rule.name, minutes: chestState.len, pocket: false });
    await bridge.invoke("launch", { exe: rule.exes[0], path: rule.path ?? null });
    chestState.open = false;
    $("spend-error").textContent = "";
  } catch (e) {
    $("spend-error").textContent = String(e);
  }
  await refresh();
});

// =============================================================================================
// Apps & sites page, with the picker
// =============================================================================================

function unsealTitle(s) {
  if (s.lockedNow) return "Not while Dorv is locked";
  if (s.level === "gentle") return "Unseals at once";
  const wait = s.prefs.unsealWaitMin;
  return `Unseals ${wait !== 0 ? `${span(wait * 60000)} ` : ""}after you confirm`;
}

function renderApps(s) {
  const now = Date.now();
  const pending = new Map(s.removals.map((r) => [r.app, r.at]));
  const unsealTip = unsealTitle(s);
  // What each row shows: the countdown text of a pending unseal, or null.
  const sealedRows = s.sealed.map((r) => ({
    r, wait: pending.has(r.name) ? `unsealed in ${span(Math.max(0, pending.get(r.name) - now))}` : null,
  }));
  fill($("sealed"), JSON.stringify([sealedRows, s.lockedNow, unsealTip, s.sealed.map(iconKey)]),
    () => sealedRows.length === 0
      ? [el("p", { class: "empty" }, "Nothing sealed yet.")]
      : sealedRows.map(({ r, wait }) => el("div", { class: "row", title: r.exes.join(", ") },
        icon(r, true),
        el("span", { class: "name" }, r.name),
        wait !== null
          ? [el("span", { class: "faint" }, wait),
            el("button", { class: "btn small", onclick: () => act({ type: "cancelRemove", app: r.name }) }, "Keep sealed")]
          : el("button", {
            class: "btn quiet small", disabled: s.lockedNow, title: unsealTip, onclick: () => unseal(r.name),
          }, "Unseal"))));

  fill($("work"), JSON.stringify([s.work, s.work.map(iconKey)]), () => s.work.length === 0
    ? [el("p", { class: "empty" }, "No work apps yet.")]
    : s.work.map((r) => el("div", { class: "row", title: r.exes.join(", ") },
      icon(r, true),
      el("span", { class: "name" }, r.name),
      el("button", { class: "btn quiet small", onclick: () => act({ type: "remove", list: "work", app: r.name }) }, "Remove"))));

  renderSites(s);
}

function siteTile(site) {
  const tile = el("span", { class: "ic sm", "aria-hidden": "true" }, letter(site));
  tile.style.background = colour(site);
  if (site === LIGHT_TILE) tile.style.color = "#111";
  return tile;
}

function renderSites(s) {
  const now = Date.now();
  const sealedSites = s.sealedSites ?? [];
  const workSites = s.workSites ?? [];
  const pending = new Map((s.siteRemovals ?? []).map((r) => [r.app, r.at]));
  const rows = sealedSites.map((site) => ({
    site, wait: pending.has(site) ? `unsealed in ${span(Math.max(0, pending.get(site) - now))}` : null,
  }));
  fill($("sealed-sites"), JSON.stringify([rows, s.lockedNow]), () => rows.length === 0
    ? [el("p", { class: "empty" }, "No sealed sites yet.")]
    : rows.map(({ site, wait }) => el("div", { class: "row" },
      siteTile(site),
      el("span", { class: "name" }, site),
      wait !== null
        ? [el("span", { class: "faint" }, wait),
          el("button", { class: "btn small", onclick: () => act({ type: "cancelSiteRemove", site }) }, "Keep sealed")]
        : el("button", {
          class: "btn quiet small", disabled: s.lockedNow, title: s.lockedNow ? "Not while Dorv is locked" : null,
          onclick: () => unsealSite(site),
        }, "Unseal"))));

  fill($("work-sites"), JSON.stringify(workSites), () => workSites.length === 0
    ? [el("p", { class: "empty" }, "No work sites yet.")]
    : workSites.map((site) => el("div", { class: "row" },
      siteTile(site),
      el("span", { class: "name" }, site),
      el("button", { class: "btn quiet small", onclick: () => act({ type: "removeSite", list: "work", site }) }, "Remove"))));

  const seen = typeof last?.extensionSeenAt === "number" ? last.extensionSeenAt : 0;
  const linked = seen !== 0 && now - seen < 180000;
  const line = $("link-line");
  line.className = linked ? "link-line on" : "link-line";
  line.textContent = linked
    ? "Chrome extension linked: these sites are sealed and counted in Chrome and Edge, and it shares this chest."
    : seen !== 0
      ? `The Chrome extension last synced ${when(seen)}. Open Chrome or Edge with Dorv in it to sync again.`
      : "To seal these sites in Chrome and Edge, open the Dorv extension there and press Link in Settings, under Dorv for Windows.";
}

async function unsealSite(site) {
  let sentence = null;
  if (last?.snapshot?.level !== "gentle") {
    sentence = await askSentence(`Unseal ${site}?`);
    if (sentence === null) return;
  }
  await act({ type: "removeSite", list: "sealed", site, sentence }, $("apps-error"));
}

for (const [formId, list] of [["add-sealed-site", "sealed"], ["add-work-site", "work"]]) {
  const form = $(formId);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const input = form.querySelector("input");
    const site = input.value.trim();
    if (site === "") return;
    await act({ type: "addSite", list, site });
    if ($("apps-error").textContent === "") input.value = "";
  });
}

const pick = { list: null, src: "suggested", apps: null, query: "" };

async function openPicker(list) {
  pick.list = list;
  pick.src = "suggested";
  pick.query = "";
  $("search").value = "";
  $("picker-error").textContent = "";
  $("picker-title").textContent = list === "sealed" ? "Seal an app" : "Add a work app";
  $("picker").className = list === "work" ? "sheet work-mode" : "sheet";
  $("picker").hidden = false;
  try {
    const apps = await ask({ type: "apps" });
    pick.apps = apps;
    if (Array.isArray(apps?.running)) running = apps.running;
    runningAt = Date.now();
  } catch (e) {
    $("picker-error").textContent = String(e);
  }
  renderPicker();
  if (pick.list) $("search").focus();
}

function pickerCandidates() {
  const apps = pick.apps;
  const known = [...(apps.sealed ?? []), ...(apps.browsers ?? []), ...(apps.work ?? [])];
  if (pick.src === "suggested") {
    return pick.list === "sealed" ? [...(apps.sealed ?? []), ...(apps.browsers ?? [])] : [...(apps.work ?? [])];
  }
  const seen = new Set();
  const out = [];
  for (const entry of apps.running ?? []) {
    const hit = known.find((k) => k.exes.includes(entry.exe));
    const rule = hit ? { name: hit.name, exes: hit.exes } : { name: entry.name, exes: [entry.exe] };
    if (entry.path != null) rule.path = entry.path;
    if (seen.has(rule.name)) continue;
    seen.add(rule.name);
    out.push(rule);
  }
  return out;
}

function renderPicker() {
  if (!pick.list || !pick.apps || !last) return;
  for (const tab of document.querySelectorAll("#picker [role=tab]")) {
    tab.setAttribute("aria-selected", tab.dataset.src === pick.src ? "true" : "false");
  }
  const s = last.snapshot;
  const taken = new Set([...s.sealed, ...s.work].flatMap((r) => r.exes));
  const q = pick.query.trim().toLowerCase();
  const shown = pickerCandidates().filter((c) => !c.exes.some((x) => taken.has(x)) &&
    (q === "" || c.name.toLowerCase().includes(q) || c.exes.some((x) => x.includes(q))));
  const sealing = pick.list === "sealed";
  $("picker-list").replaceChildren(...(shown.length === 0
    ? [el("p", { class: "empty" }, q !== ""
      ? "No app by that name here."
      : pick.src === "suggested" ? "All added. Try Running now for anything else." : "Nothing more to add here.")]
    : shown.map((c) => el("div", { class: "pick", title: c.exes.join(", ") },
      icon(c, true),
      el("span", { class: "name" }, c.name),
      el("button", { class: sealing ? "btn small main" : "btn small go", onclick: () => add(c) }, sealing ? "Seal" : "Add")))));
}

async function add(candidate) {
  const app = { name: candidate.name, exes: candidate.exes };
  if (candidate.path) app.path = candidate.path;
  try {
    await ask({ type: "add", list: pick.list, app });
    $("picker-error").textContent = "";
  } catch (e) {
    $("picker-error").textContent = String(e);
  }
  await refresh();
  renderPicker();
}

// A sheet that closes takes the keyboard focus with it, so the page keys work again.
function dropFocusIn(sheet) {
  if (sheet.contains(document.activeElement)) document.activeElement.blur();
}

function closePicker() {
  dropFocusIn($("picker"));
  $("picker").hidden = true;
  pick.list = null;
}

$("add-sealed").addEventListener("click", () => openPicker("sealed"));
$("add-work").addEventListener("click", () => openPicker("work"));
for (const tab of document.querySelectorAll("#picker [role=tab]")) {
  tab.addEventListener("click", () => {
    pick.src = tab.dataset.src;
    renderPicker();
  });
}
$("search").addEventListener("input", () => {
  pick.query = $("search").value;
  renderPicker();
});
$("picker-close").addEventListener("click", closePicker);
$("picker").addEventListener("click", (e) => {
  if (e.target === $("picker")) closePicker();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !$("picker").hidden) closePicker();
});

// =============================================================================================
// Your rules page
// =============================================================================================

const workNote = (m) => (m === 15 ? "easy" : m === 25 ? "balanced" : m >= 45 ? "strict" : undefined);

const RULES = {
  workMin: {
    title: "Work that buys 10 minutes of play",
    opts: [15, 20, 25, 30, 40, 45, 60].map((v) => ({ v, label: `${v} min`, note: workNote(v) })),
    word: (p) => `${p.workMin} minutes`,
    green: true,
  },
  capMin: {
    title: "The most the chest holds",
    opts: [60, 120, 180, 240, 480].map((v) => ({ v, label: mins(v) })),
    word: (p) => mins(p.capMin),
  },
  level: {
    title: "How strict Dorv is",
    opts: LEVELS.map((l) => ({ v: l.id, label: l.name, note: l.note })),
    word: (p, s) => LEVEL_NAME[s.level] ?? s.level,
  },
  unsealWaitMin: {
    title: "Unsealing an app waits",
    opts: [[0, "No wait"], [10, "10 minutes"], [30, "30 minutes"], [60, "1 hour"], [120, "2 hours"], [1440, "24 hours"]]
      .map(([v, label]) => ({ v, label })),
    word: (p) => (p.unsealWaitMin === 0 ? "no time at all" : p.unsealWaitMin === 1440 ? "24 hours" : mins(p.unsealWaitMin)),
  },
  emergencyMin: {
    title: "Emergency minutes a day",
    opts: [[0, "None"], [3, "3 min"], [5, "5 min"], [10, "10 min"], [15, "15 min"]].map(([v, label]) => ({ v, label })),
    word: (p) => (p.emergencyMin === 0 ? "no minutes" : `${p.emergencyMin} minutes`),
  },
  sealStyle: {
    title: "When Dorv closes an app",
    opts: [
      { v: "card", label: "Small card", note: "Above the clock, out of the way" },
      { v: "full", label: "Full screen", note: "Covers everything until you choose" },
    ],
    word: (p) => (p.sealStyle === "card" ? "a small card" : "the full screen"),
  },
};

const PREFS = [
  { id: "p-timer", key: "timer", read: (c) => c.checked },
  { id: "p-corner", key: "timerCorner", read: (c) => String(c.value) },
  { id: "p-warn", key: "warnMin", read: (c) => Number(c.value) },
  { id: "p-notify", key: "notify", read: (c) => c.checked },
];

let openBlank = null;

function loosens(from, to) {
  return to.unsealWaitMin < from.unsealWaitMin || to.emergencyMin > from.emergencyMin ||
    to.workMin < from.workMin || to.capMin > from.capMin;
}

function blank(key, s) {
  const rule = RULES[key];
  return el("button", {
    class: rule.green ? "blank g" : "blank",
    "aria-expanded": openBlank === key ? "true" : "false",
    onclick: () => {
      openBlank = openBlank === key ? null : key;
      if (last) renderRules(last.snapshot);
    },
  }, rule.word(s.prefs, s));
}

function renderRules(s) {
  renderPrefs(s);
  const p = s.prefs;
  const parts = [
    "Every ", "@workMin", " of work buys 10 minutes of play. My chest holds up to ", "@capMin", ". Dorv is ", "@level",
    ...(s.level === "gentle" ? [", so unsealing happens at once"] : [", so unsealing waits ", "@unsealWaitMin"]),
    ...(s.level === "locked" ? [", with no emergency minutes"] : [", and I get ", "@emergencyMin", " of emergency time a day"]),
    ". When time runs out, show ", "@sealStyle", ".",
  ];
  const pieces = parts.map((x) => (x.startsWith("@") ? { blank: x.slice(1), word: RULES[x.slice(1)].word(p, s) } : x));
  fill($("rules-text"), JSON.stringify([pieces, openBlank]),
    () => pieces.map((x) => (typeof x === "string" ? x : blank(x.blank, s))));

  if (s.lockedNow) {
    const end = lockEnd(s);
    $("rules-error").textContent = `Locked${end !== null ? ` until ${when(end)}` : ""}: anything that makes Dorv easier waits until then.`;
  }

  const choice = $("choice");
  if (openBlank === null) {
    choice.hidden = true;
    return;
  }
  choice.hidden = false;
  const rule = RULES[openBlank];
  $("choice-title").textContent = rule.title;
  const current = openBlank === "level" ? s.level : p[openBlank];
  const key = openBlank;
  const lockedLevel = key === "level" && s.lockedNow;
  fill($("choice-list"), JSON.stringify([key, current, lockedLevel, s.level]), () => rule.opts.map((o) => el("button", {
    class: "opt", role: "radio", "aria-checked": o.v === current ? "true" : "false",
    disabled: lockedLevel && ORDER.indexOf(o.v) < ORDER.indexOf(s.level),
    onclick: () => choose(key, o.v),
  }, o.label, o.note ? el("small", {}, o.note) : null)));
}

function closeBlank() {
  openBlank = null;
  if (last) renderRules(last.snapshot);
}

async function choose(key, v) {
  const s = last.snapshot;
  let sentence = null;
  if (key === "level") {
    if (v === s.level) return;
    if (ORDER.indexOf(v) < ORDER.indexOf(s.level) && s.level !== "gentle" && !s.lockedNow) {
      sentence = await askSentence(`Switch to ${LEVEL_NAME[v]}?`);
      if (sentence === null) return;
    }
    closeBlank();
    await act({ type: "setLevel", level: v, sentence }, $("rules-error"));
    return;
  }
  if (s.prefs[key] === v) return;
  const prefs = { ...s.prefs, [key]: v };
  if (loosens(s.prefs, prefs) && s.level !== "gentle" && !s.lockedNow) {
    sentence = await askSentence("Make Dorv easier?");
    if (sentence === null) return;
  }
  closeBlank();
  await act({ type: "setPrefs", prefs, sentence }, $("rules-error"));
}

function renderPrefs(s) {
  for (const { id, key } of PREFS) {
    const control = $(id);
    if (document.activeElement === control) continue;
    if (control.type === "checkbox") control.checked = Boolean(s.prefs[key]);
    else control.value = String(s.prefs[key]);
  }
  $("p-corner").closest(".pref").classList.toggle("off", !s.prefs.timer);
}

for (const { id, key, read } of PREFS) {
  const control = $(id);
  control.addEventListener("change", async () => {
    if (!last) return;
    const prefs = { ...last.snapshot.prefs, [key]: read(control) };
    control.blur();
    await act({ type: "setPrefs", prefs, sentence: null }, $("prefs-error"));
    if (last) renderPrefs(last.snapshot);
  });
}

async function loadAutostart() {
  try {
    const on = await bridge.invoke("autostart_get", {});
    if (typeof on === "boolean") $("p-autostart").checked = on;
  } catch {
    // The switch keeps what it shows.
  }
}

$("p-autostart").addEventListener("change", async () => {
  try {
    await bridge.invoke("autostart_set", { on: $("p-autostart").checked });
    $("prefs-error").textContent = "";
  } catch (e) {
    $("prefs-error").textContent = String(e);
  }
  await loadAutostart();
});

// =============================================================================================
// Lock page
// =============================================================================================

const KINDS = [
  { v: "time", label: "Time only", note: "Nothing ends it early." },
  { v: "text", label: "Random text", note: "Type a long random text, no pasting." },
  { v: "password", label: "Friend's password", note: "Only someone else can end it." },
  { v: "restart", label: "Until restart", note: "Ends when you restart the PC." },
];

const LOCK_QUICK = [
  { label: "1 hour", end: () => Date.now() + 3600000 },
  { label: "4 hours", end: () => Date.now() + 4 * 3600000 },
  {
    label: "Tomorrow 9:00",
    end: () => {
      const d = new Date();
      return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 9, 0, 0, 0).getTime();
    },
  },
  { label: "1 week", end: () => Date.now() + 7 * DAY_MS },
];

const lockForm = { kind: "time", length: 200 };
let lockArmed = 0;

const two = (n) => String(n).padStart(2, "0");

// The value form of a local date-time field: 2026-11-04T18:42.
function localInput(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// When the weekly range holding now ends, at the latest; null when none holds.
function scheduleEnd(s) {
  const now = new Date();
  const m = ((now.getDay() + 6) % 7) * 1440 + now.getHours() * 60 + now.getMinutes();
  const day = Math.floor(m / 1440);
  const t = m % 1440;
  const on = (w, d) => (w.days & (1 << ((d + 7) % 7))) !== 0;
  const minuteStart = new Date(now);
  minuteStart.setSeconds(0, 0);
  let end = null;
  for (const w of s.schedule ?? []) {
    let left = null;
    if (w.fromMin < w.toMin) {
      if (on(w, day) && w.fromMin <= t && t < w.toMin) left = w.toMin - t;
    } else if (on(w, day) && t >= w.fromMin) {
      left = 1440 - t + w.toMin;
    } else if (on(w, day - 1) && t < w.toMin) {
      left = w.toMin - t;
    }
    if (left !== null) {
      const at = minuteStart.getTime() + left * 60000;
      if (end === null || at > end) end = at;
    }
  }
  return end;
}

// When the lock in force ends at the latest, or null.
function lockEnd(s) {
  const dated = typeof s.lockUntil === "number" ? s.lockUntil : null;
  const ranged = s.scheduledNow ? scheduleEnd(s) : null;
  if (dated !== null && ranged !== null) return Math.max(dated, ranged);
  return dated ?? ranged;
}

function pickedInstant() {
  const value = $("lock-at").value;
  if (!value) return null;
  const at = new Date(value).getTime();
  return Number.isFinite(at) ? at : null;
}

function renderLock(s) {
  $("vault").hidden = !s.lockedNow;
  $("lock-head").hidden = s.lockedNow;
  if (s.lockedNow) {
    const end = lockEnd(s);
    if (end === null) {
      $("vault-until").textContent = "Locked";
      $("vault-left").replaceChildren();
    } else {
      const left = Math.max(0, end - Date.now());
      const days = Math.floor(left / DAY_MS);
      const hours = Math.floor((left % DAY_MS) / 3600000);
      const mm = Math.floor((left % 3600000) / 60000);
      $("vault-left").replaceChildren(
        ...(days !== 0 ? [two(days), el("em", {}, "d")] : []),
        two(hours), el("em", {}, "h"), two(mm), el("em", {}, "m"));
      $("vault-until").textContent = s.lockUntil == null
        ? `Time range: locked until ${when(end)}`
        : s.lockKind === "restart"
          ? `Locked until you restart, or ${when(s.lockUntil)}`
          : `Locked until ${when(end)}`;
    }
  }

  // End early.
  const dated = s.lockUntil != null;
  const kind = s.lockKind;
  $("unlock").hidden = !(dated && kind != null);
  $("unlock-text").hidden = kind !== "text";
  $("unlock-row").hidden = kind !== "text" && kind !== "password";
  const field = $("unlock-in");
  field.type = kind === "password" ? "password" : "text";
  field.placeholder = kind === "password" ? "Your friend types the password" : "Type the text above";
  $("unlock-line").textContent = {
    time: "This lock ends only at its time. That was the deal.",
    text: "Type this exactly to end the lock now. Pasting doesn't work.",
    password: "Only the person who set the password can end it early.",
    restart: "Restart your PC to end this lock. It also ends at its time.",
  }[kind] ?? "";
  if (kind === "text") {
    const text = s.lockText ?? "";
    if ($("unlock-text").textContent !== text) $("unlock-text").textContent = text;
  }

  // New or longer lock.
  $("lock-kind-title").textContent = dated ? "Make it longer" : "How can it end early?";
  $("lock-pick-title").textContent = dated ? "Until" : "Ends at the latest";
  $("lock-kinds").hidden = dated;
  $("extra-text").hidden = dated || lockForm.kind !== "text";
  $("extra-password").hidden = dated || lockForm.kind !== "password";
  const pair = `${lockForm.kind}/${lockForm.length}`;
  if ($("lock-kinds").dataset.pair !== pair) {
    $("lock-kinds").dataset.pair = pair;
    $("lock-kinds").replaceChildren(...KINDS.map((k) => el("button", {
      class: "opt", role: "radio", "aria-checked": k.v === lockForm.kind ? "true" : "false",
      onclick: () => { lockForm.kind = k.v; lockArmed = 0; redrawLock(); },
    }, el("b", {}, k.label), el("small", {}, k.note))));
    $("text-lengths").replaceChildren(...[50, 100, 200, 400].map((n) => el("button", {
      class: "opt", role: "radio", "aria-checked": n === lockForm.length ? "true" : "false",
      onclick: () => { lockForm.length = n; redrawLock(); },
    }, n)));
  }

  // Quick ends.
  const quick = $("lock-quick");
  const builtFor = String(s.lockUntil ?? "");
  if (quick.childElementCount === 0 || quick.dataset.until !== builtFor) {
    quick.dataset.until = builtFor;
    quick.replaceChildren(...LOCK_QUICK.map((q) => el("button", {
      class: "btn small",
      onclick: () => {
        const current = last?.snapshot?.lockUntil;
        const end = typeof current === "number" ? Math.max(q.end(), current) : q.end();
        $("lock-at").value = localInput(end);
        lockArmed = 0;
        redrawLock();
      },
    }, q.label)));
  }

  // The Lock button.
  const at = pickedInstant();
  const goButton = $("lock-go");
  goButton.disabled = at === null;
  goButton.textContent = at === null
    ? "Lock"
    : lockArmed > Date.now() ? `Yes, lock until ${when(at)}` : dated ? "Make it longer" : "Lock";

  renderWindows(s);
}

function redrawLock() {
  if (last) renderLock(last.snapshot);
}

$("lock-at").addEventListener("input", () => {
  lockArmed = 0;
  redrawLock();
});

$("lock-go").addEventListener("click", async () => {
  const at = pickedInstant();
  if (at === null || !last) return;
  const s = last.snapshot;
  let key;
  if (s.lockUntil != null) {
    key = { kind: "keep" };
  } else {
    key = { kind: lockForm.kind };
    if (lockForm.kind === "text") key.length = lockForm.length;
    if (lockForm.kind === "password") {
      if ($("pw1").value !== $("pw2").value) {
        $("lock-error").textContent = "The two passwords don't match.";
        return;
      }
      key.password = $("pw1").value;
    }
  }
  if (!(lockArmed > Date.now())) {
    lockArmed = Date.now() + 5000;
    redrawLock();
    setTimeout(redrawLock, 5100);
    return;
  }
  lockArmed = 0;
  await act({ type: "lock", until: at, key }, $("lock-error"));
  if ($("lock-error").textContent === "") {
    $("lock-at").value = "";
    $("pw1").value = "";
    $("pw2").value = "";
  }
  redrawLock();
});

$("unlock-go").addEventListener("click", async () => {
  const kind = last?.snapshot?.lockKind;
  const value = $("unlock-in").value;
  const request = kind === "password" ? { type: "unlock", password: value } : { type: "unlock", text: value };
  await act(request, $("unlock-error"));
  if ($("unlock-error").textContent === "") $("unlock-in").value = "";
});
// The text must be typed by hand.
$("unlock-in").addEventListener("paste", (e) => e.preventDefault());
$("unlock-in").addEventListener("drop", (e) => e.preventDefault());

// =============================================================================================
// Time ranges
// =============================================================================================

const DAY_NAMES = ["M", "T", "W", "T", "F", "S", "S"];
const DAY_LONG = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
const WEEKDAYS = 0b0011111;
let winDays = WEEKDAYS;

const hhmm = (m) => `${two(Math.floor(m / 60))}:${two(m % 60)}`;

function toMin(value) {
  const [h, m] = value.split(":").map(Number);
  return h * 60 + m;
}

function daysText(mask) {
  if (mask === 0x7f) return "Every day";
  if (mask === WEEKDAYS) return "Weekdays";
  if (mask === 0b1100000) return "Weekends";
  return DAY_LONG.filter((_, i) => mask & (1 << i)).join(", ");
}

function renderWindows(s) {
  const schedule = s.schedule ?? [];
  fill($("windows"), JSON.stringify([schedule, s.lockedNow]), () => schedule.length === 0
    ? [el("p", { class: "empty" }, "None yet. Add one to lock Dorv at the same times every week, like 09:00 to 17:00 on weekdays.")]
    : schedule.map((w, i) => el("div", { class: "row win-row" },
      el("span", { class: "name" }, `${daysText(w.days)}, ${hhmm(w.fromMin)} to ${hhmm(w.toMin)}`),
      el("button", {
        class: "btn quiet small", disabled: s.lockedNow, title: s.lockedNow ? "Not while Dorv is locked" : null,
        onclick: () => removeWindow(i),
      }, "Remove"))));

  const group = $("win-days");
  if (group.childElementCount === 0 || group.dataset.mask !== String(winDays)) {
    group.dataset.mask = String(winDays);
    group.replaceChildren(...DAY_NAMES.map((letterName, i) => el("button", {
      title: DAY_LONG[i], "aria-pressed": winDays & (1 << i) ? "true" : "false",
      onclick: () => { winDays ^= 1 << i; redrawLock(); },
    }, letterName)));
  }
}

async function removeWindow(index) {
  let sentence = null;
  if (last?.snapshot?.level !== "gentle") {
    sentence = await askSentence("Remove this time range?");
    if (sentence === null) return;
  }
  await act({ type: "removeWindow", index, sentence }, $("win-error"));
}

$("win-add").addEventListener("click", () => {
  const from = $("win-from").value;
  const to = $("win-to").value;
  if (!from || !to) return;
  act({ type: "addWindow", window: { days: winDays, fromMin: toMin(from), toMin: toMin(to) } }, $("win-error"));
});

// =============================================================================================
// Setup wizard
// =============================================================================================

const STEPS = ["sealed", "work", "level", "workMin", "sealStyle"];

const GROUPS = {
  sealed: [
    ["Games", ["Steam", "Epic Games", "Battle.net", "Riot Client", "League of Legends", "Minecraft", "Roblox"]],
    ["Chat", ["Discord", "WhatsApp", "Telegram"]],
    ["Music", ["Spotify"]],
    ["Other browsers", ["Firefox", "Opera", "Brave", "Vivaldi", "Arc", "Tor Browser"]],
  ],
  work: [
    ["Code", ["VS Code", "Cursor", "Visual Studio", "IntelliJ IDEA", "PyCharm", "Android Studio", "Terminal"]],
    ["Writing and office", ["Word", "Excel", "PowerPoint", "OneNote", "Notion", "Obsidian"]],
    ["Design and video", ["Figma", "Photoshop", "Illustrator", "Premiere Pro", "Blender", "Unity"]],
  ],
};

const OPEN_SHOWN = 6;

const SITE_GROUPS = {
  sealed: ["youtube.com", "reddit.com", "x.com", "instagram.com", "tiktok.com", "facebook.com", "netflix.com", "twitch.tv"],
  work: ["mail.google.com", "docs.google.com", "notion.so", "github.com", "figma.com", "chatgpt.com", "claude.ai", "linear.app"],
};

const setup = {
  step: 0,
  sealed: new Map(),
  work: new Map(),
  level: "firm",
  workMin: 25,
  sealStyle: "card",
  apps: null,
  loading: false,
  more: {},
  q: {},
};
let setupLeft = false;
const otherList = (list) => (list === "sealed" ? "work" : "sealed");

async function loadSetupApps() {
  if (setup.apps || setup.loading) return;
  setup.loading = true;
  try {
    const apps = await ask({ type: "apps" });
    setup.apps = apps && typeof apps === "object" ? apps : { running: [], sealed: [], browsers: [], work: [] };
    if (Array.isArray(setup.apps.running)) running = setup.apps.running;
    runningAt = Date.now();
  } catch (e) {
    $("setup-error").textContent = String(e);
  }
  setup.loading = false;
  // A failed load is tried again on the next status answer, not from here.
  if (last && $("setup").hidden === false) renderSetup(false, false);
}

function setupChoices(list) {
  const apps = setup.apps;
  if (!apps) return [];
  const suggestions = list === "sealed" ? [...(apps.sealed ?? []), ...(apps.browsers ?? [])] : [...(apps.work ?? [])];
  const others = list === "sealed" ? [...(apps.work ?? [])] : [...(apps.sealed ?? []), ...(apps.browsers ?? [])];
  const otherExes = new Set(others.flatMap((r) => r.exes));
  const open = [];
  for (const entry of apps.running ?? []) {
    if (otherExes.has(entry.exe)) continue;
    const known = suggestions.find((r) => r.exes.includes(entry.exe));
    if (known) open.push(known);
    else open.push(entry.path ? { name: entry.name, exes: [entry.exe], path: entry.path } : { name: entry.name, exes: [entry.exe] });
  }
  const taken = new Set([
    ...last.snapshot.sealed.flatMap((r) => r.exes),
    ...[...setup[otherList(list)].values()].flatMap((r) => r.exes),
  ]);
  const seen = new Set();
  const rows = [];
  for (const row of [...suggestions, ...open]) {
    if (seen.has(row.name)) continue;
    seen.add(row.name);
    if (row.exes.some((x) => taken.has(x))) continue;
    rows.push(row);
  }
  return rows;
}

function tickList(list) {
  if (!setup.apps) return [el("p", { class: "faint" }, "Finding your apps…")];
  const s = last.snapshot;
  const picks = setup[list];
  const rows = setupChoices(list);
  const byName = new Map(rows.map((r) => [r.name, r]));

  const groups = GROUPS[list].map(([head, members]) => ({
    head, rows: members.filter((n) => byName.has(n)).map((n) => byName.get(n)),
  }));
  const grouped = new Set(groups.flatMap((g) => g.rows.map((r) => r.name)));
  groups.push({ head: "Open on this PC now", rows: rows.filter((r) => !grouped.has(r.name)), open: true });
  const listed = new Set([...(s.sealedSites ?? []), ...(s.workSites ?? []),
    ...[...setup[otherList(list)].values()].filter((r) => r.site).map((r) => r.name)]);
  const sites = {
    head: "Sites in Chrome and Edge",
    rows: SITE_GROUPS[list].filter((h) => !listed.has(h)).map((h) => ({ name: h, exes: [], site: true })),
  };
  groups.splice(list === "sealed" ? 0 : 1, 0, sites);

  const runningExes = new Set(running.map((r) => String(r.exe).toLowerCase()));
  const search = el("input", {
    class: "search", type: "search", placeholder: "Search apps and sites", "aria-label": "Search apps and sites",
    autocomplete: "off", spellcheck: "false",
  });
  search.value = setup.q[list] ?? "";
  const count = el("span", { class: "pick-count" });
  const noMatch = el("p", { class: "faint", hidden: true },
    "Nothing by that name here. You can add any app or site later on the Apps & sites page.");

  const blocks = [];
  for (const g of groups) {
    if (g.rows.length === 0) continue;
    let built = g.rows;
    let moreChip = null;
    if (g.open && !setup.more[list] && g.rows.length > OPEN_SHOWN) {
      built = g.rows.slice(0, OPEN_SHOWN);
      moreChip = el("button", {
        class: "chip more",
        onclick: () => { setup.more[list] = true; renderSetup(true); },
      }, `Show ${g.rows.length - OPEN_SHOWN} more`);
    }
    const chips = built.map((r) => {
      const c = el("button", {
        class: "chip", role: "checkbox", "data-name": r.name, title: r.site ? null : r.exes.join(", "),
        onclick: () => {
          if (picks.has(r.name)) picks.delete(r.name);
          else picks.set(r.name, r);
          marks();
        },
      }, icon(r, true), el("span", { class: "name" }, r.name),
      r.exes.some((x) => runningExes.has(x.toLowerCase())) ? el("span", { class: "open-dot", title: "Open now" }) : null);
      c.row = r;
      return c;
    });
    const all = el("button", { class: "all" });
    const block = el("div", { class: "pick-group" },
      el("div", { class: "pick-head" }, el("span", { class: "sub" }, g.head), all),
      el("div", { class: "chips" }, chips, moreChip));
    all.addEventListener("click", () => {
      const reachable = chips.filter((c) => !c.hidden);
      if (reachable.every((c) => picks.has(c.row.name))) reachable.forEach((c) => picks.delete(c.row.name));
      else reachable.forEach((c) => { if (!picks.has(c.row.name)) picks.set(c.row.name, c.row); });
      marks();
    });
    blocks.push({ block, chips, all, moreChip });
  }

  function marks() {
    count.textContent = picks.size === 0 ? "None picked" : `${picks.size} picked`;
    for (const { chips, all } of blocks) {
      for (const c of chips) c.setAttribute("aria-checked", picks.has(c.row.name) ? "true" : "false");
      all.textContent = chips.every((c) => picks.has(c.row.name)) ? "Clear" : "Pick all";
    }
    nextButtonState();
  }

  function searchNow() {
    setup.q[list] = search.value;
    const q = search.value.trim().toLowerCase();
    let anyShown = false;
    for (const { block, chips, moreChip } of blocks) {
      let shown = false;
      for (const c of chips) {
        c.hidden = q !== "" && !c.row.name.toLowerCase().includes(q);
        shown ||= !c.hidden;
      }
      if (moreChip) moreChip.hidden = q !== "";
      block.hidden = !shown;
      anyShown ||= shown;
    }
    noMatch.hidden = anyShown;
  }
  search.addEventListener("input", searchNow);

  const body = el("div", { class: "picker" },
    el("div", { class: "pick-top" }, search, count),
    el("div", { class: list === "work" ? "picks work-mode" : "picks" }, blocks.map((b) => b.block)),
    noMatch);
  marks();
  searchNow();
  return [body];
}

function cardList(key, options) {
  return el("div", { class: "cards" }, options.map((o) => el("button", {
    class: "opt", role: "radio", "aria-checked": o.v === setup[key] ? "true" : "false",
    onclick: () => { setup[key] = o.v; renderSetup(); },
  }, el("b", {}, o.label), el("small", {}, o.note))));
}

function nextButtonState() {
  const next = $("setup-next");
  const stuck = STEPS[setup.step] === "work" && setup.work.size === 0;
  next.disabled = stuck;
  if (stuck) next.title = "Pick at least one app or site you work in";
  else next.removeAttribute("title");
}

function sealedLine(s) {
  const n = s.sealed.map((r) => r.name);
  if (n.length === 0) return "Dorv closes these until you've earned time for them.";
  const who = n.length === 1 ? `${n[0]} is` : `${n.slice(0, -1).join(", ")} and ${n[n.length - 1]} are`;
  return `Dorv closes these until you've earned time. ${who} sealed already.`;
}

function renderSetup(force = false, load = true) {
  if (!last) return;
  const s = last.snapshot;
  if (load) loadSetupApps();
  const step = STEPS[setup.step];
  $("setup-steps").replaceChildren(...STEPS.map((_, i) => el("span", { class: i <= setup.step ? "done" : null })));
  $("setup-count").textContent = `Question ${setup.step + 1} of ${STEPS.length}`;
  $("setup-back").hidden = setup.step === 0;
  $("setup-next").textContent = setup.step === STEPS.length - 1 ? "Start Dorv" : "Next";

  const QUESTIONS = {
    sealed: ["Which apps and sites pull you away?", sealedLine(s), () => tickList("sealed")],
    work: ["Which apps and sites do you work in?", "Time in these earns your minutes.", () => tickList("work")],
    level: ["How strict should Dorv be?", "You can make it stricter any time. Locked is on the Your rules page.",
      () => [cardList("level", LEVELS.slice(0, 2).map((l) => ({ v: l.id, label: l.name, note: l.note })))]],
    workMin: ["How much work buys 10 minutes of play?", "The chest holds up to 2 hours. You can change both later.",
      () => [cardList("workMin", [
        { v: 15, label: "15 min", note: "Easy. Good for a first week." },
        { v: 25, label: "25 min", note: "Balanced. Same as the extension." },
        { v: 45, label: "45 min", note: "Strict. For deadlines." },
      ])]],
    sealStyle: ["When time runs out, what should Dorv show?", "This is what you see when Dorv closes an app.",
      () => [cardList("sealStyle", [
        { v: "card", label: "Small card", note: "Above the clock, out of the way." },
        { v: "full", label: "Full screen", note: "Covers everything until you choose." },
      ])]],
  };
  const [title, line, build] = QUESTIONS[step];
  $("setup-title").textContent = title;
  $("setup-line").textContent = line;

  const body = $("setup-body");
  const key = JSON.stringify([step, setup.apps !== null, setup.level, setup.workMin, setup.sealStyle]);
  if (force || body.dataset.key !== key) {
    body.dataset.key = key;
    const scroll = body.querySelector(".picks")?.scrollTop ?? 0;
    body.replaceChildren(...build());
    const picks = body.querySelector(".picks");
    if (picks) picks.scrollTop = scroll;
  }
  nextButtonState();
}

async function finishSetup(skip) {
  if (!last) return;
  const s = last.snapshot;
  let request;
  if (skip) {
    request = { type: "setup", level: s.level, prefs: s.prefs, sealed: [], work: [] };
  } else {
    const rules = (picks) => [...picks.values()].filter((r) => !r.site)
      .map((r) => (r.path ? { name: r.name, exes: r.exes, path: r.path } : { name: r.name, exes: r.exes }));
    const sites = (picks) => [...picks.values()].filter((r) => r.site).map((r) => r.name);
    request = {
      type: "setup",
      level: setup.level,
      prefs: { ...s.prefs, workMin: setup.workMin, sealStyle: setup.sealStyle },
      sealed: rules(setup.sealed),
      work: rules(setup.work),
      sealedSites: sites(setup.sealed),
      workSites: sites(setup.work),
    };
  }
  try {
    await ask(request);
    setupLeft = true;
    page = "today";
    $("setup-error").textContent = "";
  } catch (e) {
    $("setup-error").textContent = String(e);
  }
  await refresh();
}

$("setup-next").addEventListener("click", () => {
  if (setup.step === STEPS.length - 1) {
    finishSetup(false);
    return;
  }
  setup.step++;
  renderSetup();
});
$("setup-back").addEventListener("click", () => {
  if (setup.step > 0) setup.step--;
  renderSetup();
});
$("setup-skip").addEventListener("click", () => finishSetup(true));

// =============================================================================================
// Start: the first status answer draws the window; then once a second for the page's life.
// =============================================================================================

refresh();
setInterval(refresh, 1000);
