// The countdown pill (timer.html) against a fake guard: the time it shows, when it greys out or
// turns red, the program it stays with, the away countdown, what its close button sends, and
// that a program's name stays text. The page's timer runs on a paused fake clock, so every
// refresh happens when a test asks for it.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { outputDir, PAGE_SINCE } from "./lib/harness.mjs";
import { T0, windowSuite } from "./lib/window.mjs";

const MIN = 60000;
const DONE_TITLE = "Done for now: close it and keep the rest in the bank";

const suite = windowSuite({
  snapshot: () => ({ visits: [], away: null, front: null, playing: [] }),
  commands: () => ({ away_question: () => ({ value: null }) }),
});
const { guardState, sent, settle, requests } = suite;

const openTimer = () => suite.open("/timer.html", { width: 212, height: 48 });

// Shows `snapshot` at the page's next refresh.
async function refresh(page, snapshot) {
  if (snapshot) guardState.snapshot = snapshot;
  await suite.tick(page, 1000);
}

function pill(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      time: $("t").textContent,
      label: $("l").textContent,
      classes: $("float").className,
      title: $("float").title,
      close: $("x").title,
    };
  });
}

const visit = (app, leftMs, over = {}) => ({ app, leftMs, pocket: false, limited: true, ...over });

describe("a visit", () => {
  test("time left as minutes and seconds, red from the last minute on", async () => {
    const page = await openTimer();
    // leftMs → shown time, whether the pill is in its last minute
    const cases = [
      [60000, "1:00", true],
      [60001, "1:01", false],
      [59001, "1:00", true],
      [1, "0:01", true],
      [0, "0:00", true],
      [7200000, "120:00", false],
      [754321, "12:35", false],
    ];
    const got = [];
    for (const [leftMs] of cases) {
      await refresh(page, { visits: [visit("Steam", leftMs)], front: { app: "Steam", list: "sealed" }, playing: [] });
      const shown = await pill(page);
      got.push([leftMs, shown.time, shown.classes.split(" ").includes("last")]);
    }
    assert.deepEqual(got, cases);
    const shown = await pill(page);
    assert.deepEqual(shown, {
      time: "12:35",
      label: "Steam",
      classes: "float",
      title: "Steam: time is running",
      close: DONE_TITLE,
    });
  });

  test("a time the answer lacks, or holds as something other than a number, shows as a dash", async () => {
    const page = await openTimer();
    for (const leftMs of [undefined, null, "12x", "90000"]) {
      await refresh(page, { visits: [visit("Steam", leftMs)], front: { app: "Steam", list: "sealed" }, playing: [] });
      const shown = await pill(page);
      // not 0:00 in red: nothing says the time is up
      assert.deepEqual([shown.time, shown.label, shown.classes], ["—", "Steam", "float"], JSON.stringify(leftMs));
    }
    for (const away of [{ from: T0, countedMs: 0 }, { from: T0, minutes: 25 }, { from: T0, minutes: "25", countedMs: 0 }]) {
      await refresh(page, { away, visits: [] });
      const shown = await pill(page);
      assert.deepEqual([shown.time, shown.label, shown.classes], ["—", "Away", "float away"], JSON.stringify(away));
    }
    await refresh(page, { visits: [visit("Steam", 90000)], front: { app: "Steam", list: "sealed" }, playing: [] });
    assert.equal((await pill(page)).time, "1:30");
  });

  test("greyed while the program is neither in front nor on screen", async () => {
    const page = await openTimer();
    // front, playing → classes, pill title
    const cases = [
      [{ app: "Steam", list: "sealed" }, [], "float", "Steam: time is running"],
      [null, ["Steam"], "float", "Steam: time is running"],
      [null, [], "float paused", "Steam: paused while it's minimized or hidden"],
      [{ app: "VS Code", list: "work" }, ["Discord"], "float paused", "Steam: paused while it's minimized or hidden"],
      [null, undefined, "float paused", "Steam: paused while it's minimized or hidden"],
    ];
    for (const [front, playing, classes, title] of cases) {
      await refresh(page, { visits: [visit("Steam", 5 * MIN)], front, playing });
      const shown = await pill(page);
      assert.deepEqual([shown.classes, shown.title], [classes, title], JSON.stringify({ front, playing }));
    }
    // Paused in its last minute: both marks, and the iris edge wins.
    await refresh(page, { visits: [visit("Steam", 30000)], front: null, playing: [] });
    assert.equal((await pill(page)).classes, "float paused last");
    const look = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById("float"));
      const time = getComputedStyle(document.getElementById("t"));
      return { edge: style.borderTopColor, time: time.color };
    });
    assert.deepEqual(look, { edge: "rgb(255, 43, 54)", time: "rgb(158, 147, 145)" });
  });

  test("stays with the program it showed first while its visit lasts", async () => {
    const page = await openTimer();
    await refresh(page, { visits: [visit("Discord", 9 * MIN)], front: null, playing: ["Discord"] });
    await refresh(page, {
      visits: [visit("Steam", 5 * MIN), visit("Discord", 8 * MIN), visit("Roblox", 3 * MIN)],
      front: { app: "Steam", list: "sealed" },
      playing: ["Discord"],
    });
    let shown = await pill(page);
    assert.deepEqual([shown.time, shown.label, shown.classes], ["8:00", "Discord +2", "float"]);

    await refresh(page, { visits: [visit("Steam", 5 * MIN), visit("Roblox", 3 * MIN)], front: null, playing: [] });
    shown = await pill(page);
    assert.deepEqual([shown.time, shown.label, shown.classes], ["5:00", "Steam +1", "float paused"]);

    // No visit left: the pill keeps what it showed (the tray app closes the window).
    await refresh(page, { visits: [], front: null, playing: [] });
    assert.deepEqual(await pill(page), shown);
  });

  test("the close button ends the visit and refreshes at once", async () => {
    const page = await openTimer();
    await refresh(page, { visits: [visit("Steam", 5 * MIN)], front: null, playing: ["Steam"] });
    suite.guard.requests.length = 0;
    guardState.snapshot = { visits: [], front: null, playing: [] };
    await page.click("#x");
    await settle(page);
    assert.deepEqual(suite.guard.requests, [{ type: "end", app: "Steam" }, { type: "status", since: PAGE_SINCE }]);
    assert.equal(sent.filter((m) => m.kind === "invoke" && m.command !== "guard").length, 0);
  });
});

describe("an away period", () => {
  test("counts down the away minutes in amber and outranks visits", async () => {
    const page = await openTimer();
    await refresh(page, {
      away: { from: T0, minutes: 25, countedMs: 60500 },
      visits: [visit("Steam", 5 * MIN)],
      front: { app: "Steam", list: "sealed" },
      playing: [],
    });
    assert.deepEqual(await pill(page), {
      time: "24:00",
      label: "Away",
      classes: "float away",
      title: "Working away from the PC",
      close: "End it now and say whether you worked",
    });
    await refresh(page, { away: { from: T0, minutes: 25, countedMs: 26 * MIN }, visits: [] });
    assert.equal((await pill(page)).time, "0:00");

    // The close button asks the question and sends nothing to the guard.
    suite.guard.requests.length = 0;
    await page.click("#x");
    await settle(page);
    assert.deepEqual(sent.filter((m) => m.kind === "invoke" && m.command === "away_question").map((m) => m.args), [{}]);
    assert.deepEqual(suite.guard.requests, []);

    // Back to a visit: the close button's title comes back with it.
    await refresh(page, { away: null, visits: [visit("Steam", 5 * MIN)], front: null, playing: ["Steam"] });
    const shown = await pill(page);
    assert.deepEqual([shown.label, shown.classes, shown.close], ["Steam", "float", DONE_TITLE]);
  });
});

describe("before the guard answers", () => {
  test("the pill shows --:-- and the close button only refreshes", async () => {
    guardState.statusFails = true;
    const page = await openTimer();
    assert.deepEqual(await pill(page), { time: "--:--", label: "", classes: "float", title: "", close: DONE_TITLE });
    suite.guard.requests.length = 0;
    await page.click("#x");
    await settle(page);
    assert.deepEqual(suite.guard.requests, [{ type: "status", since: PAGE_SINCE }]);

    // A failed refresh later on leaves the pill as it was.
    guardState.statusFails = false;
    await refresh(page, { visits: [visit("Steam", 5 * MIN)], front: null, playing: ["Steam"] });
    const shown = await pill(page);
    guardState.statusFails = true;
    await refresh(page, { visits: [visit("Steam", 1000)], front: null, playing: [] });
    assert.deepEqual(await pill(page), shown);
  });

  test("refreshes once a second", async () => {
    const page = await openTimer();
    assert.equal(requests("status").length, 1);
    await page.clock.runFor(999);
    await settle(page);
    assert.equal(requests("status").length, 1);
    await page.clock.runFor(1);
    await settle(page);
    assert.equal(requests("status").length, 2);
  });
});

test("a program's name stays text", async () => {
  const name = `<img src=x onerror="window.__pwned=1">Steam`;
  const page = await openTimer();
  await refresh(page, { visits: [visit(name, MIN), visit("Roblox", MIN)], front: null, playing: [name] });
  const shown = await pill(page);
  assert.equal(shown.label, `${name} +1`);
  assert.equal(shown.title, `${name}: time is running`);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll("img").length, window.__pwned ?? null]), [0, null]);
});

describe("as a user meets it", () => {
  test("a long program name gives way; the count of the other visits stays whole", async () => {
    const page = await openTimer();
    const long = "Microsoft Flight Simulator 2024 Deluxe Edition";
    await refresh(page, { visits: [visit(long, 12 * MIN), visit("Steam", MIN), visit("Discord", MIN)], front: null, playing: [long] });
    assert.equal((await pill(page)).label, `${long} +2`);
    await page.screenshot({ path: path.join(outputDir, "pages", "timer-long-name.png"), omitBackground: true, animations: "disabled" });
    const parts = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const label = box(document.getElementById("l"));
      const [name, more] = [...document.getElementById("l").children];
      return {
        more: more.textContent.trim(),
        whole: more.scrollWidth <= more.clientWidth + 1 && box(more).right <= label.right + 0.5 && box(more).width > 0,
        cut: name.scrollWidth > name.clientWidth,
      };
    });
    assert.deepEqual(parts, { more: "+2", whole: true, cut: true });
  });

  // The pill's states; each, once drawn, is left alone by refreshes that bring nothing new.
  const standing = [
    ["a visit in front", { visits: [visit("Steam", 12 * MIN)], front: { app: "Steam", list: "sealed" }, playing: [] }],
    ["two visits, paused", { visits: [visit("Steam", 42000), visit("Discord", MIN)], front: null, playing: [] }],
    ["an away period", { away: { from: T0, minutes: 50, countedMs: 7 * MIN }, visits: [] }],
  ];
  for (const [name, snapshot] of standing) {
    test(`at rest: ${name}`, async () => {
      const page = await openTimer();
      await refresh(page, snapshot);
      await page.evaluate(() => {
        window.changed = [];
        new MutationObserver((records) => {
          for (const r of records) window.changed.push(`${r.type} ${r.attributeName ?? ""} in ${r.target.id || r.target.nodeName}`);
        }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      const before = requests("status").length;
      await refresh(page);
      await refresh(page);
      await refresh(page);
      assert.ok(requests("status").length >= before + 3);
      assert.deepEqual(await page.evaluate(() => window.changed), []);
    });
  }
});

test("screenshots of the pill", async () => {
  const dir = path.join(outputDir, "pages");
  fs.mkdirSync(dir, { recursive: true });
  const page = await openTimer();
  const shots = [
    ["timer-running", { visits: [visit("Steam", 12 * MIN + 35000)], front: { app: "Steam", list: "sealed" }, playing: [] }],
    ["timer-paused-last", { visits: [visit("Steam", 42000), visit("Discord", MIN)], front: null, playing: [] }],
    ["timer-away", { away: { from: T0, minutes: 50, countedMs: 7 * MIN }, visits: [] }],
  ];
  for (const [name, snapshot] of shots) {
    await refresh(page, snapshot);
    const file = path.join(dir, `${name}.png`);
    await page.screenshot({ path: file, omitBackground: true, animations: "disabled" });
    assert.ok(fs.statSync(file).size > 500, name);
  }
});
