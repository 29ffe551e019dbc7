// The main window at its own size as a user meets it: a refusal set below the fold is brought
// into view, so is the chest's drawer that a click opened, the text of a text lock shows that
// it scrolls, and the keyboard stays in an open sheet and goes back to the button that opened it.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { MIN, T, mainSuite, openPage, screenshot, snapshot, until, untilText } from "./lib/main.mjs";

// With scrollbars, which take room and tell the user a box scrolls.
const world = mainSuite({ scrollbars: true });

const rule = (name) => ({ name, exes: [`${name.toLowerCase().replace(/\W/g, "")}.exe`] });
const SEALED = ["Steam", "Discord", "Epic Games", "Roblox", "Spotify", "Minecraft"].map(rule);
const WORK = ["VS Code", "Cursor", "Word", "Terminal"].map(rule);

// Whether the element lies wholly inside the window and inside the scrolling page area.
const inView = (page, selector) => page.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  const area = document.getElementById("main").getBoundingClientRect();
  const box = { top: Math.round(r.top), bottom: Math.round(r.bottom), areaBottom: Math.round(area.bottom), height: innerHeight };
  return { ok: r.height > 0 && r.top >= area.top && r.bottom <= area.bottom && r.bottom <= innerHeight, ...box };
}, selector);

// A click on a control that the user has scrolled just into view, at the bottom edge.
async function clickAtBottom(page, selector) {
  await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: "end" }), selector);
  await page.click(selector);
}

describe("a refusal below the fold", () => {
  // page, snapshot, what makes the refusal, its error line
  const cases = [
    ["a refused site on Apps & sites", "apps",
      snapshot({ sealed: SEALED, work: WORK, sealedSites: ["reddit.com", "x.com", "twitch.tv", "netflix.com"], workSites: ["github.com", "notion.so"] }),
      async (page) => {
        world.on.addSite = () => ({ ok: false, error: "“not a site” isn't a site. Try a name like example.com." });
        await page.fill("#add-work-site input", "not a site");
        await clickAtBottom(page, "#add-work-site button");
      }, "#apps-error"],
    ["a refused open in the chest's drawer", "today",
      snapshot({ sealed: SEALED, work: WORK, bankMs: 45 * MIN }),
      async (page) => {
        world.on.open = () => ({ ok: false, error: "You're working away from the PC. End that first." });
        await page.click("#chest-row");
        await clickAtBottom(page, "#spend-go");
      }, "#spend-error"],
    ["a refused time range on Lock", "lock",
      snapshot({ schedule: [{ days: 31, fromMin: 540, toMin: 1020 }, { days: 96, fromMin: 600, toMin: 720 }] }),
      async (page) => {
        world.on.addWindow = () => ({ ok: false, error: "Pick a start and an end time that differ." });
        await clickAtBottom(page, "#win-add");
      }, "#win-error"],
  ];
  for (const [name, pageName, state, refuse, line] of cases) {
    test(`${name} comes into view`, async () => {
      world.snapshot = state;
      const page = await openPage(world, pageName, { at: T });
      await refuse(page);
      await until(async () => (await page.textContent(line)) !== "", 5000, `${line} to be set`);
      const seen = await inView(page, line);
      await screenshot(page, `reach-${pageName}`);
      assert.ok(seen.ok, JSON.stringify(seen));
    });
  }
});

test("the chest's drawer opened by a click shows its Open button, with the page's margin below it", async () => {
  world.snapshot = snapshot({ sealed: SEALED, work: WORK, bankMs: 45 * MIN });
  const page = await openPage(world, "today", { at: T });
  await page.click("#chest-row");
  await until(() => page.isVisible("#spend-go"), 5000, "the drawer to open");
  assert.equal(await page.textContent("#spend-go"), "Open Steam for 10 min");
  const seen = await inView(page, "#spend-go");
  await screenshot(page, "reach-chest-drawer");
  assert.ok(seen.ok, JSON.stringify(seen));
  // Not on the bottom edge: below it lies as much of the page as its own bottom margin.
  const below = await page.evaluate(() => {
    const main = document.getElementById("main");
    return {
      gap: Math.round(main.getBoundingClientRect().bottom - document.getElementById("spend-go").getBoundingClientRect().bottom),
      margin: parseFloat(getComputedStyle(main).paddingBottom),
      scrolled: main.scrollTop > 0,
    };
  });
  assert.ok(below.scrolled && below.margin > 0 && below.gap >= below.margin, JSON.stringify(below));
});

test("the text of a text lock scrolls in a box of at most 140 px, and shows that it does", async () => {
  const ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const lockText = Array.from({ length: 400 }, (_, i) => ALPHABET[(i * 7 + 3) % ALPHABET.length]).join("");
  world.snapshot = snapshot({ lockedNow: true, lockUntil: T + 3 * 3600000, lockKind: "text", lockText });
  const page = await openPage(world, "lock", { at: T });
  await untilText(page, "#unlock-text", lockText);
  await page.locator("#unlock-text").scrollIntoViewIfNeeded();
  // The box, whether its fade is drawn, how wide its scrollbar is, and whether its last
  // character lies inside what the box shows.
  const look = () => page.evaluate(() => {
    const b = document.getElementById("unlock-text");
    const r = b.getBoundingClientRect();
    const style = getComputedStyle(b);
    const range = document.createRange();
    range.setStart(b.firstChild, b.textContent.length - 1);
    range.setEnd(b.firstChild, b.textContent.length);
    const last = range.getBoundingClientRect();
    const top = r.top + b.clientTop;
    return {
      height: r.height,
      overflows: b.scrollHeight > b.clientHeight,
      scrollbar: b.offsetWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth) - b.clientWidth,
      fade: getComputedStyle(b, "::after").content !== "none",
      lastShown: last.top >= top && last.bottom <= top + b.clientHeight,
    };
  });
  const atTop = await look();
  await screenshot(page, "reach-text-lock");
  assert.ok(atTop.height <= 140 && atTop.overflows, JSON.stringify(atTop));
  assert.ok(atTop.scrollbar >= 6, `a scrollbar that stays: ${JSON.stringify(atTop)}`);
  assert.ok(atTop.fade && !atTop.lastShown, `a fade while more lies below: ${JSON.stringify(atTop)}`);

  await page.evaluate(() => { const b = document.getElementById("unlock-text"); b.scrollTop = b.scrollHeight; });
  await until(async () => !(await look()).fade, 5000, "the fade to go at the end");
  const atEnd = await look();
  await screenshot(page, "reach-text-lock-end");
  assert.ok(atEnd.lastShown, JSON.stringify(atEnd));
});

describe("the keyboard in a sheet", () => {
  // what opens the sheet (focused, then Enter), the sheet
  const sheets = [
    ["the sentence sheet", "#sealed .btn", "#sentence"],
    ["the picker", "#add-sealed", "#picker"],
  ];
  for (const [name, opener, sheet] of sheets) {
    test(`${name} keeps the focus while open and gives it back to its button`, async () => {
      world.snapshot = snapshot({ sealed: [SEALED[0]], work: [WORK[0]] });
      const page = await openPage(world, "apps");
      await page.focus(opener);
      await page.keyboard.press("Enter");
      await page.waitForSelector(`${sheet}:not([hidden])`);
      await until(() => page.evaluate((s) => document.querySelector(s).contains(document.activeElement), sheet), 5000, "the focus in the sheet");
      const focused = () => page.evaluate((s) => {
        const f = document.activeElement;
        return { inside: document.querySelector(s).contains(f), what: f.id || f.textContent };
      }, sheet);
      const visited = new Set();
      for (const key of [...Array(8).fill("Tab"), ...Array(8).fill("Shift+Tab")]) {
        await page.keyboard.press(key);
        const f = await focused();
        assert.ok(f.inside, `${key} left the sheet for ${f.what}`);
        visited.add(f.what);
      }
      assert.ok(visited.size >= 3, [...visited].join(", "));

      await page.keyboard.press("Escape");
      await page.waitForSelector(`${sheet}[hidden]`, { state: "attached" });
      assert.equal(await page.evaluate((o) => document.activeElement === document.querySelector(o), opener), true);
      // And the number keys work again.
      await page.keyboard.press("1");
      await page.waitForSelector("#page-today:not([hidden])");
    });
  }

  test("the sentence sheet gives the focus back after Keep it as it is too", async () => {
    world.snapshot = snapshot({ sealed: [SEALED[0]] });
    const page = await openPage(world, "apps");
    await page.focus("#sealed .btn");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#sentence:not([hidden])");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter"); // on "Keep it as it is"
    await page.waitForSelector("#sentence[hidden]", { state: "attached" });
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector("#sealed .btn")), true);
    assert.deepEqual(world.changes(), []);
  });
});
