// The tray app's small windows, the seal screen and the countdown, in Chromium against a
// loopback fake guard. `windowSuite` registers a test file's hooks and hands back what its
// tests edit and read:
//
//   const suite = windowSuite({ snapshot: () => ({ ... }), commands: () => ({ launch: ... }) });
//   suite.guardState.snapshot = ...;            // what every status answers
//   suite.guardState.on.open = { ok: false, error: "No." };   // or (request) => envelope
//   const page = await suite.open("/seal.html?app=Steam", { width: 380, height: 330 });
//   await suite.tick(page, 2000);               // the page's timers run for 2 s
//   suite.requests("open"), suite.sent, suite.calls("launch")
//
// The app commands other than `guard` are answered by `commands` (name → (args) → { value }
// or { error }), so nothing is started on this machine; every bridge message is kept in `sent`.
// The pages' timers run on a paused fake clock: a redraw happens when a test asks for it.
// `browserOptions` go to launchBrowser ({ scrollbars: true } shows scroll bars that take room).

import { after, afterEach, before, beforeEach } from "node:test";

import { installBridge, launchBrowser, settleCalls, startFakeGuard, startPageServer } from "./harness.mjs";

export const T0 = Date.UTC(2025, 0, 6, 9, 0, 0);

// Makes `target` hold exactly `values`, keeping the object the tests hold.
function reset(target, values) {
  for (const key of Object.keys(target)) delete target[key];
  Object.assign(target, values);
}

export function windowSuite({ snapshot, commands: defaultCommands, browserOptions = {} }) {
  const suite = {
    server: null,
    browser: null,
    guard: null,
    // snapshot: what status answers; on: request type → envelope, or a function of the request
    // giving one; statusFails: status answers with a refusal.
    guardState: {},
    commands: {},
    sent: [],
    // When set, each guard request is first handed to it; a promise it returns holds the
    // request back until it settles.
    hold: null,
  };
  const pages = [];

  const answer = (request) => {
    const state = suite.guardState;
    if (request.type === "status") {
      if (state.statusFails) return { ok: false, error: "Something went wrong." };
      return { ok: true, data: { snapshot: state.snapshot, events: [], seq: 0, extensionSeenAt: 0 } };
    }
    const reply = state.on[request.type];
    if (typeof reply === "function") return reply(request);
    return reply ?? { ok: true };
  };

  const intercept = async (message) => {
    suite.sent.push(message);
    if (message.kind !== "invoke") return undefined;
    if (message.command === "guard") {
      if (suite.hold) await suite.hold(message.args.request);
      return undefined;
    }
    const handler = suite.commands[message.command];
    return handler ? await handler(message.args) : { error: `command ${message.command} not found` };
  };

  // A test may take the guard away (the pages then hear "guard-not-running") and bring it back.
  suite.stopGuard = async () => {
    await suite.guard?.stop();
    suite.guard = null;
  };
  suite.startGuard = async () => {
    suite.guard = await startFakeGuard(answer);
  };

  before(async () => {
    suite.server = await startPageServer();
    suite.browser = await launchBrowser(browserOptions);
    await installBridge(suite.browser.context, suite.server, { intercept });
    await suite.startGuard();
  });
  after(async () => {
    await suite.stopGuard();
    await suite.browser?.close();
    await suite.server?.stop();
  });
  beforeEach(async () => {
    if (!suite.guard) await suite.startGuard();
    reset(suite.guardState, { snapshot: snapshot(), on: {}, statusFails: false });
    reset(suite.commands, defaultCommands());
    suite.sent.length = 0;
    suite.guard.requests.length = 0;
    suite.hold = null;
  });
  // The fake clock is the browser context's, so a page left open would tick during later
  // tests: every test's pages are closed after it, passed or failed.
  afterEach(async () => {
    for (const page of pages.splice(0)) await page.close();
  });

  // Opens `address` at that size with the clock paused a second after T0, once the page has
  // drawn its first answers.
  suite.open = async (address, { width, height }) => {
    const page = await suite.browser.context.newPage();
    pages.push(page);
    await page.setViewportSize({ width, height });
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
    await page.goto(suite.server.url(address));
    await settleCalls(page);
    return page;
  };
  // Lets the page's timers run for `ms`, and waits until what they asked is drawn.
  suite.tick = async (page, ms) => {
    await page.clock.runFor(ms);
    await settleCalls(page);
  };
  suite.settle = settleCalls;
  suite.requests = (type) => suite.guard.requests.filter((r) => r.type === type);
  suite.calls = (command) => suite.sent.filter((m) => m.kind === "invoke" && m.command === command).map((m) => m.args);
  return suite;
}
