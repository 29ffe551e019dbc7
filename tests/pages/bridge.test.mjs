// The page bridge as the pages see it: one frozen object in the top frame of the app's own
// pages, promises that reject with plain strings, the window operations a page may ask for its
// own window, drag regions, the URL opener's scope, and nothing for any other page or frame.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { installBridge, launchBrowser, startPageServer, until } from "./lib/harness.mjs";

let server;
let other;
let browser;

before(async () => {
  server = await startPageServer();
  other = await startPageServer({ table: "fixtures" }); // another origin (another port)
  browser = await launchBrowser();
  await installBridge(browser.context, server);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await other?.stop();
});

async function withPage(address, body) {
  const page = await browser.context.newPage();
  try {
    await page.goto(address);
    return await body(page);
  } finally {
    await page.close();
  }
}

// The bridge log from entry `from` on.
async function logSince(from) {
  return (await server.bridgeLog()).slice(from);
}

describe("on the app's pages", () => {
  test("the bridge is one frozen object with the calls the pages use", async () => {
    const shape = await withPage(server.url("/index.html"), (page) =>
      page.evaluate(() => {
        const b = window.dorvBridge;
        window.dorvBridge = null; // neither replaceable
        delete window.dorvBridge; // nor removable
        return {
          same: window.dorvBridge === b,
          frozen: Object.isFrozen(b) && Object.isFrozen(b.window),
          calls: Object.keys(b).sort(),
          window: Object.keys(b.window).sort(),
        };
      }));
    assert.deepEqual(shape, {
      same: true,
      frozen: true,
      calls: ["invoke", "openUrl", "window"],
      window: ["close", "minimize", "startDragging", "toggleMaximize"],
    });
  });

  test("every rejection is a plain string", async () => {
    const got = await withPage(server.url("/seal.html"), (page) =>
      page.evaluate(async () => {
        const reason = async (p) => p.then(() => "resolved", (e) => `${typeof e}: ${e}`);
        const cyclic = {};
        cyclic.self = cyclic;
        return [
          await reason(window.dorvBridge.invoke("nope", {})),
          await reason(window.dorvBridge.invoke("guard", {})),
          await reason(window.dorvBridge.invoke("guard", cyclic)),
          await reason(window.dorvBridge.openUrl("file:///etc/passwd")),
        ];
      }));
    assert.equal(got[0], "string: command nope not found");
    assert.match(got[1], /^string: .*guard.*request/);
    assert.match(got[2], /^string: /);
    assert.equal(got[3], "string: not allowed to open file:///etc/passwd");
  });

  test("window operations act on the calling page's own window", async () => {
    const from = (await server.bridgeLog()).length;
    await withPage(server.url("/seal.html?app=Steam"), (page) =>
      page.evaluate(async () => {
        await window.dorvBridge.window.minimize();
        await window.dorvBridge.window.close();
      }));
    await withPage(server.url("/timer.html"), (page) => page.evaluate(() => window.dorvBridge.window.close()));
    assert.deepEqual(await logSince(from), [
      { label: "seal", op: "minimize" },
      { label: "seal", op: "close" },
      { label: "timer", op: "close" },
    ]);
  });

  test("the opener takes mailto:, tel:, http: and https: only", async () => {
    const from = (await server.bridgeLog()).length;
    const got = await withPage(server.url("/index.html"), (page) =>
      page.evaluate(async () => {
        const tries = ["https://example.org/", "http://example.org/", "mailto:me@example.org", "tel:+1555",
          "file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)", "dorv://app/"];
        const out = [];
        for (const url of tries)
          out.push(await window.dorvBridge.openUrl(url).then(() => "opened", () => "refused"));
        return out;
      }));
    assert.deepEqual(got, ["opened", "opened", "opened", "opened", "refused", "refused", "refused", "refused"]);
    assert.deepEqual(await logSince(from), [
      { open: "https://example.org/" },
      { open: "http://example.org/" },
      { open: "mailto:me@example.org" },
      { open: "tel:+1555" },
    ]);
  });

  test("a press on a drag region moves the window; a double click toggles it; buttons do neither", async () => {
    const from = (await server.bridgeLog()).length;
    await withPage(server.url("/index.html"), async (page) => {
      const bar = await page.locator("header.titlebar").boundingBox();
      const minimize = await page.locator("#min").boundingBox();
      // An empty stretch of the bar, left of the window buttons.
      await page.mouse.click(minimize.x - 40, bar.y + bar.height / 2);
      await until(async () => (await logSince(from)).length === 1, 5000, "the drag");
      await page.mouse.dblclick(minimize.x - 40, bar.y + bar.height / 2);
      await until(async () => (await logSince(from)).some((e) => e.op === "toggleMaximize"), 5000, "the toggle");
      await page.mouse.click(430, 400); // the page area: not a drag region
      await page.locator("#state").click(); // a region: the chip carries the attribute itself
      await page.locator("#min").click(); // a window button: minimizes, starts no drag
      await until(async () => (await logSince(from)).length >= 5, 5000, "the calls");
    });
    const ops = (await logSince(from)).map((e) => `${e.label} ${e.op}`).sort();
    assert.deepEqual(ops, [
      "main minimize",
      "main startDragging", // the click
      "main startDragging", // the first press of the double click
      "main startDragging", // the state chip
      "main toggleMaximize",
    ]);
  });
});

describe("anywhere else", () => {
  test("a page of another origin gets no bridge and cannot call commands", async () => {
    const got = await withPage(other.url("/index.html"), (page) =>
      page.evaluate(async () => ({
        bridge: typeof window.dorvBridge,
        // Straight to the transport, as a hostile page would.
        direct: await window.__dorvBridgePost(
          JSON.stringify({ kind: "invoke", command: "guard", args: { request: { type: "status" } } })),
      })));
    assert.deepEqual(got, {
      bridge: "undefined",
      direct: '{"error":"the bridge is not available to this page","ok":false}',
    });
  });

  test("a frame inside an app page gets no bridge of its own and is refused", async () => {
    const got = await withPage(server.url("/index.html"), async (page) => {
      await page.evaluate(() => new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.src = "/seal.html";
        frame.onload = resolve;
        document.body.append(frame);
      }));
      const child = page.frames().find((f) => f !== page.mainFrame());
      return child.evaluate(async () => ({
        bridge: typeof window.dorvBridge,
        direct: await window.__dorvBridgePost(JSON.stringify({ kind: "window", op: "close" })),
      }));
    });
    assert.deepEqual(got, {
      bridge: "undefined",
      direct: '{"error":"the bridge is not available to this page","ok":false}',
    });
  });
});
