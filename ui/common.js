// What the main window's page modules share: the page state, the one way of sending a change,
// program icons and letter tiles, short texts, and setters that touch the document only when
// what it shows would change (the window is redrawn every second, mostly to no change).
//
// Everything the guard or the PC hands us (program names, site names, the guard's sentences)
// enters the page as text, through `el` or textContent, never as markup.

import { ask, el, minutes, shown } from "./dorv.js";

export const $ = (id) => document.getElementById(id);
export const bridge = window.dorvBridge;
export const reducedMotion = () => matchMedia("(prefers-reduced-motion: reduce)").matches;

export const PAGE_ORDER = ["today", "apps", "rules", "lock"];
export const HOUR_MS = 3600000;
export const DAY_MS = 24 * HOUR_MS;

// Module-wide page state, one set per window. An object, so every module can change it.
export const ui = {
  last: null, // the latest successful status answer; never cleared
  page: "today",
  running: [], // the `running` list of the latest apps answer
  runningAt: 0,
  setupLeft: false, // the setup request went through
};

// The frame fills these in, and they are how every page gets drawn again: after a change of its
// own (a choice, a click, an icon that arrived) a page calls `redraw`, which draws the window
// from the last answer; after a change sent to the guard, `refresh`, which asks for the status
// first. No page redraws by calling a renderer itself.
export const frame = {
  refresh: async () => {},
  redraw: () => {},
};

// --- Drawing without needless writes ---------------------------------------------------------

export { setAttr, setClass, setFlag, setHidden, setStyle, setText } from "./dorv.js";

// Replaces a container's children only when what they show has changed, so the
// once-a-second redraw never swaps a button out from under a press.
const drawnKeys = new WeakMap();
export function fill(container, key, build) {
  if (drawnKeys.get(container) === key) return;
  drawnKeys.set(container, key);
  container.replaceChildren(...build());
}

// --- Text helpers ----------------------------------------------------------------------------

export const two = (n) => String(n).padStart(2, "0");

// Up to three names: "Steam", "Steam or Discord", "Steam, Discord or Roblox".
export function names(rules) {
  const n = rules.map((r) => r.name);
  if (n.length <= 2) return n.join(" or ");
  return `${n[0]}, ${n[1]} or ${n[2]}`;
}

// A duration in the sidebar's short form: "0m", "59m", "1h 05".
export function short(ms) {
  return shown(ms, (v) => {
    const m = minutes(v);
    return m >= 60 ? `${Math.floor(m / 60)}h ${two(m % 60)}` : `${m}m`;
  });
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// An instant in a few words: "18:42" today, "Tue 18:42" within six days, else "4 Nov 18:42".
export function when(ms) {
  const at = new Date(ms);
  const now = new Date();
  const time = at.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  if (sameLocalDay(at, now)) return time;
  if (ms - now.getTime() < 6 * DAY_MS) return `${at.toLocaleDateString(undefined, { weekday: "short" })} ${time}`;
  return `${at.toLocaleDateString(undefined, { day: "numeric", month: "short" })} ${time}`;
}

// Minutes in words for the rules: "30 minutes", "1 hour", "1.5 hours".
export function mins(m) {
  if (m >= 60) return `${m / 60}${m === 60 ? " hour" : " hours"}`;
  return `${m} minutes`;
}

// --- Letter tiles ----------------------------------------------------------------------------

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

// A tile colour: the brand's for a known name, else one hashed from the name.
export function colour(name) {
  if (Object.hasOwn(BRAND, name)) return BRAND[name];
  let h = 0;
  for (const ch of name) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return `hsl(${h} 45% 38%)`;
}

// Relative luminance of a #rrggbb colour (hashed colours are always dark).
function luminance(hex) {
  if (!/^#[0-9a-f]{6}$/i.test(hex)) return 0;
  const channel = (i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function letter(name) {
  const first = [...name.trim()][0];
  return first === undefined ? "" : first.toUpperCase();
}

// A letter tile in the name's colour. The letter is white unless white would read at under
// 2:1 against the tile (x.com's near-white, the lightest greens): those get a dark letter.
export function tile(name, small = true) {
  const bg = colour(name);
  const node = el("span", { class: small ? "ic sm" : "ic", "aria-hidden": "true" }, letter(name));
  node.style.background = bg;
  if (1.05 / (luminance(bg) + 0.05) < 2) node.style.color = "#111";
  return node;
}

// --- Program icons ---------------------------------------------------------------------------

const icons = new Map(); // program path → pending promise, data URL, or null (no icon)

function pathOf(rule) {
  if (typeof rule.path === "string" && rule.path !== "") return rule.path;
  const exes = rule.exes ?? [];
  const hit = ui.running.find((r) => typeof r.path === "string" && r.path !== "" && exes.includes(String(r.exe).toLowerCase()));
  return hit ? hit.path : null;
}

// The program's icon once the tray app has answered for its path, its letter tile until then.
export function icon(rule, small = false) {
  const path = pathOf(rule);
  const got = path === null ? undefined : icons.get(path);
  if (typeof got === "string") return el("img", { class: small ? "ic sm" : "ic", src: got, alt: "" });
  if (path !== null && !icons.has(path)) {
    const asked = bridge.invoke("app_icon", { path }).then(
      (url) => icons.set(path, typeof url === "string" && url.startsWith("data:image/") ? url : null),
      () => icons.set(path, null));
    icons.set(path, asked);
    asked.then(() => frame.redraw());
  }
  return tile(String(rule.name ?? ""), small);
}

// What an icon element will show (and whether it has a path to ask about), for the keys of
// lists that are redrawn only when what they show changes.
export function iconKey(rule) {
  const path = pathOf(rule);
  if (path === null) return "";
  return typeof icons.get(path) === "string" ? `${path}\nicon` : path;
}

// --- Changes ---------------------------------------------------------------------------------

// Puts the outcome of what the user just did into the error line of its panel (empty for a
// success). A message is brought into view: one below the fold makes a click seem to do nothing.
export function showError(line, text) {
  line.textContent = String(text);
  if (line.textContent !== "") line.scrollIntoView({ block: "nearest" });
}

// Sends one change; its outcome goes into the error line of the panel that sent it.
export async function act(request, errorEl = $("apps-error")) {
  try {
    await ask(request);
    showError(errorEl, "");
  } catch (e) {
    showError(errorEl, e);
  }
  await frame.refresh();
}

// Starts a work program; a failure shows in the error line of the panel the click came from.
export function launchWork(rule, errorEl) {
  return bridge.invoke("launch", { exe: rule.exes[0], path: rule.path ?? null }).then(
    () => showError(errorEl, ""),
    (e) => showError(errorEl, e));
}

// Keeps the keyboard focus in an open sheet: Tab and Shift+Tab go round its controls instead
// of reaching the page behind it. Returns the release, which gives the focus back to what had
// it before the sheet opened (the button that opened it), or else lets go of it, so the page
// keys work again.
export function holdFocus(sheet) {
  const before = document.activeElement;
  const controls = () => [...sheet.querySelectorAll("button, input, select, textarea")]
    .filter((c) => !c.disabled && c.getClientRects().length > 0);
  const onKey = (e) => {
    if (e.key !== "Tab") return;
    const list = controls();
    if (list.length === 0) return;
    const at = document.activeElement;
    const edge = e.shiftKey ? list[0] : list[list.length - 1];
    if (at === edge || !sheet.contains(at)) {
      e.preventDefault();
      (e.shiftKey ? list[list.length - 1] : list[0]).focus();
    }
  };
  document.addEventListener("keydown", onKey, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    if (before instanceof HTMLElement && before !== document.body && before.isConnected && !sheet.contains(before)) {
      before.focus();
    } else if (sheet.contains(document.activeElement)) {
      document.activeElement.blur();
    }
  };
}
