// The main window's frame: the gate while the guard is away, the title-bar chip, the sidebar
// and its badges, page switching by click, keys and wheel, program icons and letter tiles,
// and that outside text never becomes markup.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  DAY, HOUR, MIN, STEAM, T, VSCODE, mainSuite, openMain, screenshot, settle, snapshot, until, untilText,
} from "./lib/main.mjs";

const world = mainSuite();
let page;

const shown = (p) => p.evaluate(() => [...document.querySelectorAll("main > section")].filter((s) => !s.hidden).map((s) => s.id));
const sideHidden = (p) => p.evaluate(() => document.getElementById("side").hidden);

describe("what shows", () => {
  test("only the title bar before the first answer; the gate for an unreachable guard; the open page when it is back", async () => {
    await world.stopGuard();
    let release;
    world.hold = new Promise((r) => (release = r));
    page = await openMain(world, { wait: false });
    await until(() => world.held > 0, 10000, "the first status call");
    assert.deepEqual(await shown(page), []);
    assert.equal(await sideHidden(page), true);
    assert.equal(await page.locator("header.titlebar").isVisible(), true);

    world.hold = null;
    release();
    await until(async () => (await shown(page)).includes("no-guard"), 5000, "the gate");
    assert.equal(await sideHidden(page), true);
    await untilText(page, "#state", "Dorv Guard isn't running");
    assert.equal(await page.getAttribute("#state", "class"), "tb-state warn");
    assert.match(await page.innerText("#no-guard"), /run dorv-guard install as administrator\./);
    await screenshot(page, "gate");

    // Keys do nothing behind the gate.
    await page.keyboard.press("4");
    await world.startGuard();
    await until(async () => (await shown(page)).join() === "page-today", 5000, "the Today page");
    assert.equal(await sideHidden(page), false);
    await untilText(page, "#state", "");

    // The page that was open comes back, not Today.
    await page.keyboard.press("4");
    await until(async () => (await shown(page)).join() === "page-lock", 5000, "the Lock page");
    await world.stopGuard();
    await until(async () => (await shown(page)).join() === "no-guard", 5000, "the gate again");
    await world.startGuard();
    await until(async () => (await shown(page)).join() === "page-lock", 5000, "the Lock page again");
  });

  test("the status is asked once a second, with no events wanted", async () => {
    page = await openMain(world);
    const seen = world.guard.requests.length;
    await settle(world);
    const polls = world.guard.requests.slice(seen).filter((r) => r.type === "status");
    assert.ok(polls.length >= 2);
    assert.deepEqual(polls[0], { type: "status", since: 9007199254740991 });
    assert.ok(polls.every((r) => r.since === 9007199254740991));
  });

  test("closed to the tray the window asks nothing, and asks at once when shown again", async () => {
    page = await openMain(world);
    await settle(world);
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
    const statusAsks = (from) => world.guard.requests.slice(from).filter((r) => r.type === "status").length;

    await setHidden(true);
    // A poll already on its way when the window hid may still land; none starts after it.
    await new Promise((done) => setTimeout(done, 1200));
    const hiddenFrom = world.guard.requests.length;
    await new Promise((done) => setTimeout(done, 3000));
    assert.equal(statusAsks(hiddenFrom), 0, "status asked while hidden");

    const shownFrom = world.guard.requests.length;
    await setHidden(false);
    await until(() => statusAsks(shownFrom) >= 1, 5000, "a status ask on showing");
    await until(() => statusAsks(shownFrom) >= 3, 10000, "the once-a-second poll again");
  });

  test("setup not done but a work program listed: the pages, never the wizard", async () => {
    world.snapshot = snapshot({ setupDone: false, work: [VSCODE] });
    page = await openMain(world);
    assert.deepEqual(await shown(page), ["page-today"]);
    world.snapshot = snapshot({ setupDone: false, work: [] });
    await until(async () => (await shown(page)).join() === "setup", 5000, "the wizard");
    assert.equal(await sideHidden(page), true);
    await untilText(page, "#state", "Setting up");
  });

  test("an answer that is not a status changes nothing", async () => {
    page = await openMain(world);
    await untilText(page, "#badge-today", "30m");
    world.on.status = () => ({ ok: true, data: 42 });
    await settle(world);
    assert.deepEqual(await shown(page), ["page-today"]);
    await untilText(page, "#badge-today", "30m");
  });
});

describe("chip and sidebar", () => {
  test("the lock in the chip and the lock badge", async () => {
    page = await openMain(world, { at: T });
    await untilText(page, "#state", "");
    assert.equal(await page.getAttribute("#state", "class"), "tb-state");
    assert.equal(await page.isVisible("#badge-lock"), false); // empty badges are not displayed

    world.snapshot = snapshot({ lockedNow: true });
    await untilText(page, "#state", "Locked");
    assert.equal(await page.getAttribute("#state", "class"), "tb-state lock");
    await untilText(page, "#badge-lock", "On");

    // time left → badge
    const cases = [
      [0, "0m"],
      [59 * 1000, "1m"],
      [HOUR - 30 * 1000, "60m"],
      [HOUR + 30 * 1000, "1h 0m"],
      [DAY + 2 * HOUR + 30 * MIN, "1d 2h"],
    ];
    for (const [left, want] of cases) {
      world.snapshot = snapshot({ lockedNow: true, lockUntil: T + left, lockKind: "time" });
      await untilText(page, "#badge-lock", want);
    }
    assert.equal(await page.getAttribute("#badge-lock", "class"), "nav-badge red");
    await untilText(page, "#state", "Locked until Tue 12:30 PM");

    world.snapshot = snapshot({ lockedNow: true, lockUntil: T + HOUR, lockKind: "time" });
    await untilText(page, "#state", "Locked until 11:00 AM");
  });

  test("badges, the rules line and the eye follow the snapshot", async () => {
    world.snapshot = snapshot({ bankMs: 59999, sealed: [STEAM, { name: "Discord", exes: ["discord.exe"] }] });
    page = await openMain(world);
    await untilText(page, "#badge-today", "0m");
    assert.equal(await page.getAttribute("#badge-today", "class"), "nav-badge green");
    assert.equal(await page.textContent("#badge-apps"), "2");
    assert.equal(await page.getAttribute("#badge-apps", "class"), "nav-badge plain");
    assert.equal(await page.textContent("#badge-rules"), "25m");
    assert.equal(await page.textContent("#side-rules"), "Firm · 25 for 10");
    assert.equal(await page.getAttribute("#eye", "class"), "eye-dot");
    assert.equal(await page.getAttribute("#eye", "title"), "Watching");

    world.snapshot = snapshot({ front: { app: "VS Code", list: "work" } });
    await until(async () => (await page.getAttribute("#eye", "class")) === "eye-dot work", 5000, "the earning eye");
    assert.equal(await page.getAttribute("#eye", "title"), "Earning");

    world.snapshot = snapshot({
      front: { app: "VS Code", list: "work" }, level: "gentle", prefs: { ...snapshot().prefs, workMin: 40 },
      visits: [{ app: "Steam", leftMs: 65 * MIN + 59000, limited: true, pocket: false }],
    });
    await untilText(page, "#badge-today", "1h 05");
    assert.equal(await page.getAttribute("#badge-today", "class"), "nav-badge red");
    assert.equal(await page.getAttribute("#eye", "class"), "eye-dot play");
    assert.equal(await page.getAttribute("#eye", "title"), "A sealed app is open");
    assert.equal(await page.textContent("#side-rules"), "Gentle · 40 for 10");
    assert.equal(await page.textContent("#badge-rules"), "40m");
  });
});

describe("switching pages", () => {
  const current = (p) => p.evaluate(() => document.querySelector(".nav[aria-current=page]")?.dataset.page);

  test("number keys, Alt hints, and where keys are left alone", async () => {
    page = await openMain(world);
    await page.keyboard.press("2");
    assert.deepEqual(await shown(page), ["page-apps"]);
    assert.equal(await current(page), "apps");

    // In a text field the digit is typed.
    await page.click("#add-sealed-site input");
    await page.keyboard.press("3");
    assert.equal(await page.inputValue("#add-sealed-site input"), "3");
    assert.deepEqual(await shown(page), ["page-apps"]);
    await page.evaluate(() => document.activeElement.blur());

    await page.keyboard.press("Control+3");
    await page.keyboard.press("5");
    assert.deepEqual(await shown(page), ["page-apps"]);

    await page.keyboard.down("Alt");
    assert.deepEqual(await page.locator(".nav .key").allTextContents(), ["1", "2", "3", "4"]);
    await page.keyboard.press("3");
    await page.keyboard.up("Alt");
    assert.deepEqual(await shown(page), ["page-rules"]);
    assert.equal(await page.locator(".nav .key").count(), 0);

    // With a sheet open no key switches pages.
    await page.keyboard.press("2");
    await page.click("#add-sealed");
    await page.waitForSelector("#picker:not([hidden])");
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("4");
    assert.deepEqual(await shown(page), ["page-apps"]);
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#picker"), true);
    await page.keyboard.press("4");
    assert.deepEqual(await shown(page), ["page-lock"]);
  });

  test("the wheel over the sidebar moves one page per 220 ms and stops at the ends", async () => {
    page = await openMain(world, { at: T });
    const side = await page.locator("#side").boundingBox();
    await page.mouse.move(side.x + side.width / 2, side.y + side.height - 120);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100); // same instant: dropped
    await until(async () => (await current(page)) === "apps", 5000, "one step");
    assert.equal(await current(page), "apps");
    for (let i = 1; i <= 3; i++) {
      await page.clock.setFixedTime(T + i * 300);
      await page.mouse.wheel(0, 100);
    }
    await until(async () => (await current(page)) === "lock", 5000, "the last page");
    await page.clock.setFixedTime(T + 1500);
    await page.mouse.wheel(0, 100); // past the end: nothing
    await page.clock.setFixedTime(T + 1800);
    await page.mouse.wheel(0, -100);
    await until(async () => (await current(page)) === "rules", 5000, "one step back");
    assert.equal(await page.evaluate(() => document.getElementById("side").scrollTop), 0);
  });

  test("a click on a tab dims and blinks, then swaps; the current tab does nothing", async () => {
    page = await openMain(world, { reducedMotion: false });
    await page.click('.nav[data-page="today"]');
    assert.equal(await page.evaluate(() => document.getElementById("main").classList.contains("dim")), false);
    assert.equal(await page.evaluate(() => document.getElementById("eye").classList.contains("blink")), false);

    await page.click('.nav[data-page="lock"]');
    assert.equal(await page.evaluate(() => document.getElementById("eye").classList.contains("blink")), true);
    await until(async () => (await shown(page)).join() === "page-lock", 5000, "the swap");
    await until(() => page.evaluate(() => !document.getElementById("main").classList.contains("dim")), 5000, "the dim to go");
    assert.equal(await current(page), "lock");
    // The rail glides to the tab: 8 px inside it at the top and bottom.
    const tab = await page.locator('.nav[data-page="lock"]').boundingBox();
    await until(async () => {
      const rail = await page.locator("#rail").boundingBox();
      return Math.abs(rail.y - (tab.y + 8)) < 1 && Math.abs(rail.height - (tab.height - 16)) < 1;
    }, 5000, "the rail beside the Lock tab");
  });
});

describe("icons and letter tiles", () => {
  const ICON = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

  test("a program with a path is asked for once and shows its icon; one without stays a letter", async () => {
    world.snapshot = snapshot({
      sealed: [{ ...STEAM, path: "/games/steam.exe" }, { name: "abc", exes: ["abc.exe"] }, { name: "steam", exes: ["other.exe"] }],
      work: [{ name: "Zoom", exes: ["zoom.exe"] }],
    });
    world.apps = { running: [{ exe: "zoom.exe", name: "Zoom", path: "/apps/zoom.exe" }], sealed: [], browsers: [], work: [] };
    world.native.app_icon = ({ path }) => (path === "/games/steam.exe" ? ICON : null);
    page = await openMain(world);
    await page.keyboard.press("2");
    await until(() => page.locator("#sealed img.ic").count(), 5000, "the icon");
    assert.equal(await page.getAttribute("#sealed img.ic", "src"), ICON);
    assert.equal(await page.getAttribute("#sealed img.ic", "class"), "ic sm");
    // Zoom has no path of its own; the running list gives one.
    await until(() => world.nativeCalls.some((c) => c.args.path === "/apps/zoom.exe"), 5000, "Zoom's icon request");
    await settle(world);
    await settle(world);
    const asked = world.nativeCalls.filter((c) => c.command === "app_icon").map((c) => c.args.path).sort();
    assert.deepEqual(asked, ["/apps/zoom.exe", "/games/steam.exe"]); // once each, never for the others

    const tiles = await page.evaluate(() => [...document.querySelectorAll("#sealed span.ic, #work span.ic")].map((t) => ({
      letter: t.textContent, bg: t.style.background, hidden: t.getAttribute("aria-hidden"),
    })));
    const reference = await page.evaluate(() => ["hsl(234 45% 38%)", "hsl(331 45% 38%)"].map((c) => {
      const d = document.createElement("i");
      d.style.background = c;
      return d.style.background;
    }));
    assert.equal(tiles.length, 3);
    assert.deepEqual(tiles[0], { letter: "A", bg: reference[0], hidden: "true" });
    assert.equal(tiles[1].letter, "S");
    assert.notEqual(tiles[1].bg, "rgb(27, 40, 56)"); // only the exact name gets the brand colour
    assert.deepEqual(tiles[2], { letter: "Z", bg: reference[1], hidden: "true" }); // no icon came: the tile stays
  });
});

describe("outside text", () => {
  test("program names, sites and sentences with markup show as text", async () => {
    const BAD = '<img src=x onerror="window.pwned=1">Bad & <b>bold</b>';
    world.snapshot = snapshot({
      sealed: [{ name: BAD, exes: ["bad.exe"] }],
      work: [{ name: BAD + " work", exes: ["badwork.exe"] }],
      sealedSites: ["<i>site</i>"],
      todayLog: [{ from: Date.now() - HOUR, to: Date.now() - 30 * MIN, list: "work", app: BAD }],
    });
    world.apps = { running: [{ exe: "evil.exe", name: "<script>x</script>", path: null }], sealed: [], browsers: [], work: [] };
    world.on.addSite = () => ({ ok: false, error: "<b>no</b> & more" });
    page = await openMain(world);
    await untilText(page, "#next-line", `Open ${BAD} and Dorv asks how much to spend. Or keep earning in ${BAD} work.`);
    assert.equal(await page.textContent("#where .name"), BAD);
    await page.click("#chest-row");
    assert.equal(await page.textContent("#spend-apps span:not(.ic)"), BAD);
    await page.keyboard.press("2");
    assert.equal(await page.textContent("#sealed .name"), BAD);
    assert.equal(await page.textContent("#work .name"), BAD + " work");
    assert.equal(await page.textContent("#sealed-sites .name"), "<i>site</i>");
    await page.fill("#add-sealed-site input", "x");
    await page.press("#add-sealed-site input", "Enter");
    await untilText(page, "#apps-error", "<b>no</b> & more");
    await page.click("#add-sealed");
    await page.click('#picker [data-src="running"]');
    await untilText(page, "#picker-list .name", "<script>x</script>");
    const found = await page.evaluate(() => ({
      pwned: window.pwned === true,
      injected: document.querySelectorAll("main img:not(.ic), main b, main i:not(.k):not(.s):not(.now-line), main script, #picker script").length,
    }));
    assert.deepEqual(found, { pwned: false, injected: 0 });
  });
});

describe("at rest", () => {
  // Each page, and the wizard, drawn from a snapshot rich enough to use every part of it. With
  // the clock and the snapshot standing still, the once-a-second redraw must leave the
  // document alone: no node added, removed or changed.
  const states = [
    ["today", "1", snapshot({
      bankMs: 45 * MIN, sealed: [STEAM, { name: "Discord", exes: ["discord.exe"] }],
      todayLog: [{ from: T - 2 * HOUR, to: T - HOUR, list: "work", app: "VS Code" },
        { from: T - HOUR, to: T - 30 * MIN, list: "sealed", app: "Steam" }],
      workMsToday: HOUR, playMsToday: 30 * MIN,
    })],
    ["today, with a visit", "1", snapshot({
      visits: [{ app: "Steam", leftMs: 7 * MIN, limited: true, pocket: false }], front: { app: "Steam", list: "sealed" },
    })],
    ["apps", "2", snapshot({
      sealed: [STEAM, { name: "Discord", exes: ["discord.exe"] }], removals: [{ app: "Steam", at: T + 9 * MIN }],
      sealedSites: ["reddit.com", "x.com"], siteRemovals: [{ app: "x.com", at: T + 5 * MIN }], workSites: ["github.com"],
    })],
    ["rules, locked", "3", snapshot({ lockedNow: true, lockUntil: T + 3 * HOUR, lockKind: "time" })],
    ["lock, locked with a text", "4", snapshot({
      lockedNow: true, lockUntil: T + 2 * DAY, lockKind: "text", lockText: "qwerty uiop",
      schedule: [{ days: 31, fromMin: 540, toMin: 1020 }],
    })],
    ["lock, open", "4", snapshot()],
    ["setup", null, snapshot({ setupDone: false, work: [], sealed: [] })],
  ];

  for (const [name, key, state] of states) {
    test(`${name}: nothing in the document changes while nothing changes`, async () => {
      world.snapshot = state;
      page = await openMain(world, { at: T });
      if (key !== null) {
        await page.keyboard.press(key);
        await settle(world);
      } else {
        await until(() => page.evaluate(() => !document.getElementById("setup").hidden), 5000, "the wizard");
        await until(() => world.guard.requests.some((r) => r.type === "apps"), 5000, "the apps");
      }
      await settle(world);
      await page.evaluate(() => {
        window.changed = [];
        new MutationObserver((records) => {
          for (const r of records) {
            const where = r.target.id || r.target.parentElement?.id || r.target.nodeName;
            window.changed.push(`${r.type} ${r.attributeName ?? ""} in ${where}`);
          }
        }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await settle(world);
      await settle(world);
      assert.deepEqual(await page.evaluate(() => window.changed), []);
    });
  }
});
