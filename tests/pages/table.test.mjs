// The embedded pages in Chromium: addresses resolve to the table's files, every file goes out
// with its type, pages carry the content security policy and an inline script never runs,
// and the three font families load.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { installBridge, launchBrowser, startPageServer, uiFile, until } from "./lib/harness.mjs";

const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; script-src 'self'";

let server;
let fixtures;
let browser;

before(async () => {
  server = await startPageServer();
  fixtures = await startPageServer({ table: "fixtures" });
  browser = await launchBrowser();
  await installBridge(browser.context, server);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await fixtures?.stop();
});

describe("page addresses", () => {
  // address → the file that answers it
  const table = [
    ["/", "index.html"],
    ["/index.html", "index.html"],
    ["/seal.html?app=Steam&ended=0&card=1", "seal.html"],
    ["/seal", "seal.html"],
    ["/timer.html", "timer.html"],
    ["/fonts/", "index.html"],
    ["/fonts", "index.html"],
    ["/missing.css", "index.html"],
    // The bridge goes into the pages from the shell; it is no file of theirs.
    ["/bridge.js", "index.html"],
    ["/Index.html", "index.html"],
    ["/app%2Ejs", "app.js"],
    ["/app.js", "app.js"],
    ["/style.css", "style.css"],
    ["/seal.css", "seal.css"],
    ["/eye.png", "eye.png"],
    ["/fonts/LICENSE-inter.txt", "fonts/LICENSE-inter.txt"],
    ["/fonts/LICENSE-jetbrains-mono.txt", "fonts/LICENSE-jetbrains-mono.txt"],
    ["/fonts/LICENSE-big-shoulders-display.txt", "fonts/LICENSE-big-shoulders-display.txt"],
  ];
  const TYPES = { html: "text/html", js: "text/javascript", css: "text/css", png: "image/png", txt: "text/plain" };

  for (const [address, file] of table) {
    test(`${address} gives ${file}`, async () => {
      const page = await browser.context.newPage();
      try {
        const response = await page.goto(server.url(address));
        assert.equal(response.status(), 200);
        const body = await response.body();
        assert.ok(body.equals(uiFile(file)), `body of ${address} is not ${file}`);
        const type = TYPES[file.split(".").pop()];
        assert.equal(response.headers()["content-type"], type);
        assert.equal(response.headers()["content-security-policy"], type === "text/html" ? POLICY : undefined);
      } finally {
        await page.close();
      }
    });
  }

  test("the query reaches the page unchanged", async () => {
    const page = await browser.context.newPage();
    try {
      await page.goto(server.url("/seal.html?app=Steam&ended=0&card=1"));
      assert.equal(await page.evaluate(() => location.search), "?app=Steam&ended=0&card=1");
    } finally {
      await page.close();
    }
  });
});

describe("the main page's files", () => {
  test("every file it loads comes from the table with its type, fonts included", async () => {
    const page = await browser.context.newPage();
    const seen = new Map();
    page.on("response", (r) => seen.set(new URL(r.url()).pathname, r));
    try {
      await page.goto(server.url("/index.html"));
      const families = await page.evaluate(async () => {
        const loads = await Promise.all([
          document.fonts.load("16px Inter"),
          document.fonts.load("700 16px 'JetBrains Mono'"),
          document.fonts.load("800 16px 'Big Shoulders Display'"),
        ]);
        return loads.map((faces) => faces.map((f) => `${f.family}:${f.status}`));
      });
      assert.deepEqual(families, [
        ["Inter:loaded"],
        ["JetBrains Mono:loaded"],
        ["Big Shoulders Display:loaded"],
      ]);

      const expected = {
        "/style.css": "text/css",
        "/app.css": "text/css",
        "/pages.css": "text/css",
        "/app.js": "text/javascript",
        "/dorv.js": "text/javascript",
        "/eye.png": "image/png",
        "/fonts/inter-latin.woff2": "font/woff2",
        "/fonts/jetbrains-mono-latin-700.woff2": "font/woff2",
        "/fonts/big-shoulders-display-latin-800.woff2": "font/woff2",
      };
      await until(() => Object.keys(expected).every((k) => seen.has(k)), 10000, "the page's files");
      for (const [key, type] of Object.entries(expected)) {
        const response = seen.get(key);
        assert.equal(response.status(), 200, key);
        assert.equal(response.headers()["content-type"], type, key);
        assert.ok((await response.body()).equals(uiFile(key.slice(1))), `${key} differs from ui${key}`);
      }
    } finally {
      await page.close();
    }
  });

  test("the fonts are in use, not the fallbacks", async () => {
    const page = await browser.context.newPage();
    try {
      await page.goto(server.url("/index.html"));
      // A face is used when text set in it measures differently from the bare fallback.
      const differs = await page.evaluate(async () => {
        const faces = ["16px Inter", "700 16px 'JetBrains Mono'", "800 16px 'Big Shoulders Display'"];
        await Promise.all(faces.map((f) => document.fonts.load(f)));
        const width = (font) => {
          const c = document.createElement("canvas").getContext("2d");
          c.font = font;
          return c.measureText("Dorv 12:34 bank").width;
        };
        return [
          width("16px Inter") !== width("16px sans-serif"),
          width("700 16px 'JetBrains Mono'") !== width("700 16px monospace"),
          width("800 16px 'Big Shoulders Display'") !== width("800 16px sans-serif"),
        ];
      });
      assert.deepEqual(differs, [true, true, true]);
    } finally {
      await page.close();
    }
  });
});

describe("font licences", () => {
  // Each licence is the font's own: its first line is the font project's copyright notice.
  const owners = [
    ["fonts/LICENSE-inter.txt", "The Inter Project Authors"],
    ["fonts/LICENSE-jetbrains-mono.txt", "The JetBrains Mono Project Authors"],
    ["fonts/LICENSE-big-shoulders-display.txt", "The Big Shoulders Project Authors"],
  ];
  for (const [file, owner] of owners) {
    test(`${file} carries the notice of ${owner}`, async () => {
      const body = await (await fetch(server.url(`/${file}`))).text();
      const first = body.split("\n")[0];
      assert.match(first, /^Copyright \d{4} /);
      assert.ok(first.includes(owner), first);
      assert.ok(body.includes("SIL OPEN FONT LICENSE Version 1.1"));
    });
  }
});

describe("content security policy", () => {
  test("inline scripts, inline handlers and eval never run; the origin's modules do", async () => {
    const page = await browser.context.newPage();
    try {
      const response = await page.goto(fixtures.url("/inline.html"));
      assert.equal(response.headers()["content-security-policy"], POLICY);
      await page.waitForFunction(() => document.documentElement.dataset.probe === "done");
      await page.click("#handler");
      const ran = await page.evaluate(() => ({
        module: window.moduleRan === true,
        inline: window.inlineRan === true,
        handler: window.handlerRan === true,
        onerror: window.onerrorRan === true,
        eval: window.evalRan === true,
        evalBlocked: window.evalBlocked === true,
      }));
      assert.deepEqual(ran, {
        module: true,
        inline: false,
        handler: false,
        onerror: false,
        eval: false,
        evalBlocked: true,
      });
    } finally {
      await page.close();
    }
  });
});
