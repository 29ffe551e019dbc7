// dorv.js, the module every page imports: `span`, `minutes` and `el` as tables, and `ask`
// through the bridge, the command dispatcher and the real guard client to a guard.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  installBridge,
  launchBrowser,
  PAGE_SINCE,
  startFakeGuard,
  startPageServer,
  startRealGuard,
} from "./lib/harness.mjs";

let server;
let browser;
let page;

before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
  await installBridge(browser.context, server);
  page = await browser.context.newPage();
  // Any page of the app will do; what it asks the guard by itself is left out of the checks.
  await page.goto(server.url("/seal.html"));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Runs `ask(request)` in the page; { ok, value } or { ok: false, error, type }.
function ask(request) {
  return page.evaluate(async (r) => {
    const { ask } = await import("/dorv.js");
    try {
      return { ok: true, value: await ask(r) };
    } catch (e) {
      return { ok: false, error: e, type: typeof e };
    }
  }, request);
}

describe("span and minutes", () => {
  const spans = [
    [0, "0 min"],
    [-5000, "0 min"],
    [1, "under a minute"],
    [59999, "under a minute"],
    [60000, "1 min"],
    [3599999, "59 min"],
    [3600000, "1 h"],
    [3659999, "1 h"],
    [3660000, "1 h 1 min"],
    [3900000, "1 h 5 min"],
    [90000000, "25 h"],
  ];
  const minutes = [
    [59999, 0],
    [60000, 1],
    [119999, 1],
    [0, 0],
  ];

  test("span puts durations into words", async () => {
    const got = await page.evaluate(async (cases) => {
      const { span } = await import("/dorv.js");
      return cases.map(([ms]) => span(ms));
    }, spans);
    assert.deepEqual(got, spans.map(([, words]) => words));
  });

  test("minutes rounds down", async () => {
    const got = await page.evaluate(async (cases) => {
      const { minutes } = await import("/dorv.js");
      return cases.map(([ms]) => minutes(ms));
    }, minutes);
    assert.deepEqual(got, minutes.map(([, m]) => m));
  });
});

describe("el", () => {
  // case → the element's markup as the browser writes it back
  const cases = {
    "aria-pressed given the text false": '<button aria-pressed="false"></button>',
    "hidden given true": '<p hidden=""></p>',
    "disabled false and title null set nothing": "<button></button>",
    "undefined sets nothing": "<i></i>",
    "a number becomes its digits": '<input tabindex="3">',
    "class is set whatever it is": '<b class="7"></b>',
    "onclick listens and sets no attribute": "<button>clicked 2</button>",
    "children: text, an array, null, 0, false": "<div>text<i>a</i><i>b</i>0false</div>",
    "undefined children are skipped": "<p>ab</p>",
    "an array is opened one level only": "<p>x,y</p>",
    "props may be left out": "<span>only</span>",
    "markup in text stays text": "<b>&lt;img src=x onerror=alert(1)&gt;</b>",
    "markup in an attribute stays an attribute": '"><img src=x> | 0 children',
  };

  test("builds elements by its rules", async () => {
    const got = await page.evaluate(async () => {
      const { el } = await import("/dorv.js");
      const out = {};
      out["aria-pressed given the text false"] = el("button", { "aria-pressed": "false" }).outerHTML;
      out["hidden given true"] = el("p", { hidden: true }).outerHTML;
      out["disabled false and title null set nothing"] = el("button", { disabled: false, title: null }).outerHTML;
      out["undefined sets nothing"] = el("i", { title: undefined }).outerHTML;
      out["a number becomes its digits"] = el("input", { tabindex: 3 }).outerHTML;
      out["class is set whatever it is"] = el("b", { class: 7 }).outerHTML;
      let clicks = 0;
      const button = el("button", { onclick: () => (button.textContent = `clicked ${++clicks}`) });
      button.click();
      button.click();
      out["onclick listens and sets no attribute"] = button.outerHTML;
      out["children: text, an array, null, 0, false"] = el(
        "div", {}, "text", [el("i", {}, "a"), el("i", {}, "b")], null, 0, false).outerHTML;
      out["undefined children are skipped"] = el("p", {}, "a", undefined, "b").outerHTML;
      out["an array is opened one level only"] = el("p", {}, [["x", "y"]]).outerHTML;
      out["props may be left out"] = el("span", undefined, "only").outerHTML;
      out["markup in text stays text"] = el("b", {}, "<img src=x onerror=alert(1)>").outerHTML;
      const titled = el("b", { title: '"><img src=x>' });
      out["markup in an attribute stays an attribute"] = `${titled.getAttribute("title")} | ${titled.children.length} children`;
      return out;
    });
    for (const [name, markup] of Object.entries(cases)) assert.equal(got[name], markup, name);
  });

  test("a text child is one text node, never parsed", async () => {
    const kinds = await page.evaluate(async () => {
      const { el } = await import("/dorv.js");
      const node = el("div", {}, "<b>bold</b>", 0, true);
      return [...node.childNodes].map((n) => `${n.nodeName}:${n.textContent}`);
    });
    assert.deepEqual(kinds, ["#text:<b>bold</b>", "#text:0", "#text:true"]);
  });
});

describe("ask", () => {
  test("reaches a real guard and rejects with exactly guard-not-running when none runs", async () => {
    const guard = await startRealGuard();
    try {
      const status = await ask({ type: "status", since: PAGE_SINCE });
      assert.equal(status.ok, true, JSON.stringify(status));
      assert.equal(typeof status.value.snapshot, "object");
      assert.equal(typeof status.value.snapshot.bankMs, "number");
      assert.deepEqual(status.value.events, []);

      const bad = await ask({ type: "nonsense" });
      assert.equal(bad.ok, false);
      assert.equal(bad.type, "string");
      assert.match(bad.error, /^bad request: /);
    } finally {
      await guard.stop();
    }

    const gone = await ask({ type: "status", since: PAGE_SINCE });
    assert.deepEqual(gone, { ok: false, error: "guard-not-running", type: "string" });
    const constant = await page.evaluate(async () => (await import("/dorv.js")).NOT_RUNNING);
    assert.equal(constant, "guard-not-running");
  });

  test("resolves with the reply's data and rejects with the guard's text unchanged", async () => {
    const sentence = "Pick a time at least 15 minutes from now.";
    const guard = await startFakeGuard((request) => {
      switch (request.type) {
        case "add": return { ok: true };
        case "lock": return { ok: false, error: sentence };
        case "unlock": return { ok: false };
        case "apps": return { ok: true, data: { running: [{ name: "Steam", exes: ["steam.exe"] }] } };
        default: return { ok: false, error: "" };
      }
    });
    try {
      assert.deepEqual(await ask({ type: "add", list: "work", app: { name: "Notes", exes: ["notes.exe"] } }),
        { ok: true, value: null });
      assert.deepEqual(await ask({ type: "lock", minutes: 5 }), { ok: false, error: sentence, type: "string" });
      assert.deepEqual(await ask({ type: "unlock" }), { ok: false, error: "Something went wrong.", type: "string" });
      assert.deepEqual(await ask({ type: "setLevel" }), { ok: false, error: "", type: "string" });
      assert.deepEqual(await ask({ type: "apps" }),
        { ok: true, value: { running: [{ name: "Steam", exes: ["steam.exe"] }] } });
      // The request reaches the guard unchanged, under no wrapper of the bridge's own.
      assert.deepEqual(guard.requests.find((r) => r.type === "add"),
        { type: "add", list: "work", app: { name: "Notes", exes: ["notes.exe"] } });
    } finally {
      await guard.stop();
    }
  });

  test("calls in flight at once are each answered", async () => {
    const guard = await startFakeGuard((request) => ({ ok: true, data: request.n ?? null }));
    try {
      const got = await page.evaluate(async () => {
        const { ask } = await import("/dorv.js");
        return Promise.all([1, 2, 3, 4, 5, 6, 7, 8].map((n) => ask({ type: "status", n })));
      });
      assert.deepEqual(got, [1, 2, 3, 4, 5, 6, 7, 8]);
    } finally {
      await guard.stop();
    }
  });
});

describe("openLink", () => {
  test("hands the address to the opener and resolves", async () => {
    const got = await page.evaluate(async () => {
      const { openLink } = await import("/dorv.js");
      return openLink("https://example.org/help");
    });
    assert.equal(got, null);
    const log = await server.bridgeLog();
    assert.deepEqual(log.at(-1), { open: "https://example.org/help" });
  });
});
