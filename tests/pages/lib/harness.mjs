// The page-test harness: the pages served from the compiled table by dorv_page_server, Debian's
// Chromium driven by playwright-core, a bridge stand-in of the same shape as the shell's, and
// a guard on 127.0.0.1:47913 (the real dorv-guard or a loopback fake).
//
// Every test file runs in a network namespace of its own (tests/pages/netns.sh), so each may
// use port 47913. The main window's tests build on it in main.mjs, the seal screen's and the
// countdown's in window.mjs; by itself:
//
//   const server = await startPageServer();          // or { table: "fixtures" }
//   const browser = await launchBrowser();
//   await installBridge(browser.context, server);    // window label from the page's name
//   const guard = await startFakeGuard((request) => ({ ok: true, data: ... }));
//   const page = await browser.context.newPage();
//   await page.goto(server.url("/seal.html?app=Steam"));
//   ... guard.requests, await server.bridgeLog()
//   await guard.stop(); await browser.close(); await server.stop();

import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export const sourceDir = process.env.DORV_SOURCE_DIR ?? path.resolve(here, "../../..");
export const binDir = process.env.DORV_BIN_DIR ?? path.join(sourceDir, "build", "bin");
export const outputDir = process.env.DORV_TEST_OUTPUT ?? path.join(binDir, "..", "test-output");

export const GUARD_PORT = 47913;
// The `since` that pages send: the largest whole number a page's numbers hold exactly.
export const PAGE_SINCE = 9007199254740991;

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Reads a file of ui/ as the table should serve it.
export function uiFile(key) {
  return fs.readFileSync(path.join(sourceDir, "ui", key));
}

// Waits for `test` to hold, polling every 20 ms, for at most `ms`.
export async function until(test, ms = 10000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Starts dorv_page_server on a free port. `table` is "app" (ui/) or "fixtures".
export async function startPageServer({ table = "app" } = {}) {
  const exe = path.join(binDir, "dorv_page_server");
  const child = spawn(exe, ["--table", table], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`dorv_page_server ended (${code})`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^port (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
  });
  child.removeAllListeners("exit");
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    port,
    url: (p = "/") => origin + p,
    // What the pages asked of their windows and of the URL opener, in order.
    async bridgeLog() {
      const res = await fetch(origin + "/__bridge/log", { method: "POST" });
      return res.json();
    },
    async stop() {
      if (child.exitCode !== null) return;
      const gone = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await gone;
    },
  };
}

// Chromium with a fresh profile folder, removed on close. Headless, it hides every scrollbar;
// `scrollbars` shows them, as the app's web views do.
export async function launchBrowser({ scrollbars = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "dorv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The window a page of the app would be shown in.
function labelFor(url) {
  const name = new URL(url).pathname;
  if (name.startsWith("/seal")) return "seal";
  if (name.startsWith("/timer")) return "timer";
  return "main";
}

const bridgeSource = fs.readFileSync(path.join(sourceDir, "ui", "bridge.js"), "utf8");

// Puts the shell's own bridge script into the top frame of the server's pages, with a
// transport that carries each message to dorv_page_server, which answers through the same
// bridge code, command dispatcher and guard client as the shell. Like the shell, it takes the
// caller's frame and origin from the browser, never from the page: a message from any other
// frame or origin is refused. `label` overrides the window label (by default from the page).
//
// `intercept(message)`, when given, sees every message of the app's pages first (parsed); it
// may hold one back by taking its time, or answer it itself with an outcome { value } or
// { error }; undefined lets the message go on to the server. The page counts its calls in
// flight in `window.__inFlight`, so a test can wait until every answer has been drawn.
export async function installBridge(context, server, { label, intercept } = {}) {
  await context.exposeBinding("__dorvBridgePost", async (source, text) => {
    const frameUrl = source.frame.url();
    const appPage = source.frame === source.page.mainFrame() && new URL(frameUrl).origin === server.origin;
    if (intercept && appPage) {
      const outcome = await intercept(JSON.parse(String(text)));
      if (outcome !== undefined) {
        return JSON.stringify("error" in outcome ? { ok: false, error: outcome.error } : { ok: true, value: outcome.value ?? null });
      }
    }
    const res = await fetch(server.origin + "/__bridge/message", {
      method: "POST",
      body: JSON.stringify({ label: label ?? labelFor(frameUrl), appPage, message: String(text) }),
    });
    return res.text();
  });
  await context.addInitScript({
    content: `(function () {
  if (window.top !== window || location.origin !== ${JSON.stringify(server.origin)}) return;
  var post = window.__dorvBridgePost;
  window.__inFlight = 0;
  (${bridgeSource})(function (text) {
    window.__inFlight++;
    return post(text).finally(function () { window.__inFlight--; });
  });
})();`,
  });
}

// Waits until every bridge call the page has made is answered and drawn.
export async function settleCalls(page) {
  await until(() => page.evaluate(() => window.__inFlight === 0), 10000, "the page's calls to be answered");
}

// A loopback fake of the guard on 47913. `answer(request)` returns the reply envelope
// ({ ok, data, error }) or a string sent as the line as it stands. Every request is kept in
// `requests`.
export async function startFakeGuard(answer) {
  const requests = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    let buffer = "";
    socket.on("data", (chunk) => {
      buffer += chunk.toString("utf8");
      let at;
      while ((at = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 1);
        let request;
        try {
          request = JSON.parse(line);
        } catch {
          socket.write(JSON.stringify({ ok: false, error: "bad request: not JSON" }) + "\n");
          continue;
        }
        requests.push(request);
        const reply = answer(request);
        socket.write((typeof reply === "string" ? reply : JSON.stringify(reply)) + "\n");
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(GUARD_PORT, "127.0.0.1", resolve);
  });
  return {
    kind: "fake",
    requests,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// One exchange with whatever listens on 47913: the reply object, or null when nothing answers.
export function exchange(request, ms = 2000) {
  return new Promise((resolve) => {
    const socket = net.connect(GUARD_PORT, "127.0.0.1");
    let buffer = "";
    const done = (value) => {
      socket.destroy();
      resolve(value);
    };
    socket.setTimeout(ms, () => done(null));
    socket.on("error", () => done(null));
    socket.on("connect", () => socket.write(JSON.stringify(request) + "\n"));
    socket.on("data", (chunk) => {
      buffer += chunk;
      const at = buffer.indexOf("\n");
      if (at < 0) return;
      try {
        done(JSON.parse(buffer.slice(0, at)));
      } catch {
        done(null);
      }
    });
  });
}

// Starts bin/dorv-guard run on a fresh data folder and waits until it answers a status
// request. Throws when the program isn't built, or doesn't answer within 30 s (it is stopped,
// and what it wrote to stderr is in the error): a test of the real guard never passes against
// anything else.
export async function startRealGuard() {
  const exe = path.join(binDir, "dorv-guard");
  if (!fs.existsSync(exe)) throw new Error(`the built guard isn't there: no ${exe} (build the dorv-guard target)`);
  const data = fs.mkdtempSync(path.join(os.tmpdir(), "dorv-guard-"));
  const child = spawn(exe, ["run"], { env: { ...process.env, DORV_DATA_DIR: data }, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((r) => child.once("exit", r));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(data, { recursive: true, force: true });
  };
  const end = Date.now() + 30000;
  while (Date.now() < end && child.exitCode === null && child.signalCode === null) {
    const reply = await exchange({ type: "status", since: PAGE_SINCE }, 500);
    if (reply && reply.ok === true && reply.data && typeof reply.data === "object") {
      return { kind: "real", stop, stderr: () => stderr };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const ended = child.exitCode !== null || child.signalCode !== null
    ? `it ended (${child.signalCode ?? `exit status ${child.exitCode}`})`
    : "it was stopped after 30 s";
  await stop();
  throw new Error(`the built guard (${exe} run) didn't answer a status request: ${ended}; its stderr:\n${stderr}`);
}
