// Shared by the main window's page tests (main_*.test.mjs): the main window served from the
// compiled table, a fake guard that answers status from a snapshot the test edits, and a
// bridge whose guard calls go the real road (page server → command dispatcher → guard client
// → fake guard) while the tray app's own commands (app_icon, launch, autostart_get,
// autostart_set) are answered by the test, so nothing is started or changed on this machine.
//
// A test file takes one world for all its tests, put back to a set-up user after each:
//
//   const world = mainSuite();
//   world.snapshot = snapshot({ bankMs: 0 });
//   const page = await openMain(world);

import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before } from "node:test";

import { installBridge, launchBrowser, outputDir, startFakeGuard, startPageServer, until } from "./harness.mjs";

// Fixed zone, so local times in the page are known.
process.env.TZ = "UTC";

export { until };

// Monday 2 March 2026, 10:00 UTC: the instant most tests fix the page's clock at.
export const T = Date.UTC(2026, 2, 2, 10, 0, 0);

export const SENTENCE = "N rz ayadjbst oi bhsy cfcz vzfybh jpg dvepol.";
export const MIN = 60000;
export const HOUR = 3600000;
export const DAY = 86400000;

export const PREFS = {
  capMin: 120, emergencyMin: 5, notify: true, sealStyle: "card", timer: true, timerCorner: "topRight",
  unsealWaitMin: 10, warnMin: 1, workMin: 25,
};

export const STEAM = { name: "Steam", exes: ["steam.exe", "steamwebhelper.exe"] };
export const DISCORD = { name: "Discord", exes: ["discord.exe"] };
export const VSCODE = { name: "VS Code", exes: ["code.exe"] };
export const CURSOR = { name: "Cursor", exes: ["cursor.exe"] };

// The guard's catalogue as an `apps` answer, trimmed to what the tests use.
export const CATALOGUE = {
  running: [],
  sealed: [STEAM, DISCORD, { name: "Epic Games", exes: ["epicgameslauncher.exe"] },
    { name: "Battle.net", exes: ["battle.net.exe"] }, { name: "Roblox", exes: ["robloxplayerbeta.exe"] },
    { name: "Spotify", exes: ["spotify.exe"] }],
  browsers: [{ name: "Firefox", exes: ["firefox.exe"] }, { name: "Opera", exes: ["opera.exe"] }],
  work: [VSCODE, CURSOR, { name: "Word", exes: ["winword.exe"] }, { name: "Terminal", exes: ["windowsterminal.exe"] }],
};

// A set-up user on Firm with Steam sealed, VS Code for work and 30 minutes in the bank.
export function snapshot(over = {}) {
  return {
    away: null, awayLeftMs: 7200000, bankMs: 30 * MIN, capMs: 120 * MIN, earnedMsToday: 0, front: null,
    level: "firm", lockKind: null, lockText: null, lockUntil: null, lockedNow: false, playMsToday: 0,
    playing: [], pocketLeftMs: 5 * MIN, prefs: { ...PREFS }, removals: [], schedule: [], scheduledNow: false,
    sealed: [STEAM], sealedSites: [], setupDone: true, siteRemovals: [], todayLog: [], visits: [],
    work: [VSCODE], workApp: null, workForNextMs: 25 * MIN, workMin: 25, workMsToday: 0, workSites: [],
    ...over,
  };
}

// The main window with its guard and bridge. `world.snapshot` is what status answers;
// `world.on[type]` may answer a request (return a reply envelope, or undefined for {ok:true});
// `world.native[command]` answers a tray-app command (return a value, or throw a text to reject).
// Made empty; `start` brings up the page server, the browser and the guard.
function newWorld(browserOptions) {
  const world = {
    snapshot: snapshot(),
    extensionSeenAt: 0,
    apps: CATALOGUE,
    on: {},
    native: {},
    nativeCalls: [],
    server: null,
    browser: null,
    guard: null,
    hold: null, // while set, guard calls wait for it
    held: 0, // guard calls that had to wait
    pages: [], // opened by openMain, closed by reset
  };
  const answer = (request) => {
    if (request.type === "status") {
      return { ok: true, data: { events: [], extensionSeenAt: world.extensionSeenAt, seq: 0, snapshot: world.snapshot } };
    }
    const handler = world.on[request.type];
    const reply = handler ? handler(request, world) : undefined;
    if (reply !== undefined) return reply;
    if (request.type === "apps") return { ok: true, data: world.apps };
    return { ok: true };
  };
  const NATIVE = new Set(["app_icon", "launch", "autostart_get", "autostart_set"]);
  const DEFAULTS = { app_icon: () => null, launch: () => null, autostart_get: () => false, autostart_set: () => null };
  const intercept = async (message) => {
    if (message.kind === "invoke" && NATIVE.has(message.command)) {
      world.nativeCalls.push({ command: message.command, args: message.args });
      try {
        return { value: await (world.native[message.command] ?? DEFAULTS[message.command])(message.args) };
      } catch (e) {
        return { error: String(e) };
      }
    }
    if (world.hold) {
      world.held++;
      await world.hold;
    }
    return undefined;
  };

  world.start = async () => {
    world.server = await startPageServer();
    world.browser = await launchBrowser(browserOptions);
    await installBridge(world.browser.context, world.server, { label: "main", intercept });
    await world.startGuard();
  };
  world.startGuard = async () => {
    world.guard = await startFakeGuard(answer);
  };
  world.stopGuard = async () => {
    await world.guard?.stop();
    world.guard = null;
  };
  // The requests that change something (status and apps left out), in order.
  world.changes = () => (world.guard?.requests ?? []).filter((r) => r.type !== "status" && r.type !== "apps");
  world.clear = () => {
    if (world.guard) world.guard.requests.length = 0;
    world.nativeCalls.length = 0;
  };
  // Closes the pages a test opened and puts the world back to a set-up user with a guard.
  world.reset = async () => {
    for (const page of world.pages.splice(0)) await page.close();
    world.snapshot = snapshot();
    world.extensionSeenAt = 0;
    world.apps = CATALOGUE;
    world.on = {};
    world.native = {};
    world.hold = null;
    world.held = 0;
    if (!world.guard) await world.startGuard();
    world.clear();
  };
  world.close = async () => {
    await world.stopGuard();
    await world.browser?.close();
    await world.server?.stop();
  };
  return world;
}

export async function startMain() {
  const world = newWorld();
  await world.start();
  return world;
}

// One world for the tests of a file: started before the first, reset after each, closed after
// the last. `browserOptions` go to launchBrowser.
export function mainSuite(browserOptions) {
  const world = newWorld(browserOptions);
  before(() => world.start());
  after(() => world.close());
  afterEach(() => world.reset());
  return world;
}

// Opens the main window at the shell's size. `at` fixes the page's clock (timers still run).
export async function openMain(world, { at, wait = true, reducedMotion = true } = {}) {
  const page = await world.browser.context.newPage();
  world.pages.push(page);
  await page.setViewportSize({ width: 860, height: 580 });
  if (reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
  if (at !== undefined) await page.clock.setFixedTime(at);
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.goto(world.server.url("/index.html"));
  if (wait) await until(() => page.evaluate(() => document.querySelector("main > section:not([hidden])") !== null), 10000, "the first draw");
  return page;
}

const PAGE_KEYS = { today: "1", apps: "2", rules: "3", lock: "4" };

// Opens the main window (as openMain) and switches to one of its pages by its number key.
export async function openPage(world, name, options) {
  const page = await openMain(world, options);
  await page.keyboard.press(PAGE_KEYS[name]);
  await page.waitForSelector(`#page-${name}:not([hidden])`);
  return page;
}

// The text of an element, as shown.
export function text(page, selector) {
  return page.locator(selector).first().innerText();
}

// Waits until the element's text is `want` (compared after trimming).
export async function untilText(page, selector, want, ms = 5000) {
  let got;
  try {
    await until(async () => {
      got = (await page.locator(selector).first().textContent())?.trim();
      return got === want;
    }, ms, `${selector} to read ${JSON.stringify(want)}`);
  } catch (e) {
    throw new Error(`${e.message}; it reads ${JSON.stringify(got)}`);
  }
}

// Waits for the next change request of this type and returns it.
export async function nextChange(world, type, ms = 5000) {
  return until(() => world.changes().find((r) => r.type === type), ms, `a ${type} request`);
}

// Waits until the page has drawn a status answer given after now (two polls from now).
export async function settle(world) {
  const seen = world.guard.requests.length;
  await until(() => world.guard.requests.slice(seen).filter((r) => r.type === "status").length >= 2, 5000, "two polls");
}

export async function screenshot(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, `main-${name}.png`) });
}

// A real paste from the clipboard into a field, as the user's Ctrl+V does it.
export async function paste(world, page, selector, value) {
  await world.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: world.server.origin });
  await page.evaluate((t) => navigator.clipboard.writeText(t), value);
  await page.focus(selector);
  await page.keyboard.press("ControlOrMeta+V");
}

// Whether the field's handlers refuse a drop of text on it.
export function dropRefused(page, selector) {
  return page.evaluate((sel) => {
    const data = new DataTransfer();
    data.setData("text/plain", "dropped");
    const drop = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
    document.querySelector(sel).dispatchEvent(drop);
    return drop.defaultPrevented;
  }, selector);
}
