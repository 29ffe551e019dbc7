// The seal screen in the space it has, as a user meets it: the card keeps everything but the
// open panel inside its fixed window whatever the names, the full screen keeps its hint on a
// common display, a refusal set below the fold is brought into view, and an error that only
// said the guard was away goes once it answers again.

import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";

import { outputDir } from "./lib/harness.mjs";
import { MIN, sealSuite, snapshot, view } from "./lib/seal.mjs";

const suite = sealSuite();
const { guardState, openSeal, redraw, click } = suite;

const CARD = { width: 380, height: 330 };
const LONG = "Visual Studio Code Insiders - Portable Edition for Windows (x64, user setup)";
const BANK_EMPTY = "The bank is empty. Work earns play: 25 minutes of work buys 10 minutes.";
const AWAY_FULL = "Two hours away from the PC already counted today. Work on the PC to earn more.";
const code = (name = "VS Code") => ({ name, exes: ["code.exe"] });

const shot = (page, name) => page.screenshot({ path: path.join(outputDir, "pages", `seal-${name}.png`), animations: "disabled" });

// How the page lies in its window: whether it scrolls, and the elements shown that reach
// below the window's bottom edge.
const fit = (page) => page.evaluate(() => ({
  scrolls: document.documentElement.scrollHeight > innerHeight,
  below: [...document.querySelectorAll("main > *")]
    .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().bottom > innerHeight)
    .map((e) => e.id || e.className),
}));

const inView = (page, id) => page.evaluate((i) => {
  const r = document.getElementById(i).getBoundingClientRect();
  return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;
}, id);

describe("the card", () => {
  // name, query, snapshot, what sets the error line (nothing for a view without one)
  const cases = [
    ["Steam, with a refusal of two lines", "app=Steam&ended=0",
      snapshot({ bankMs: 45 * MIN, pocketLeftMs: 5 * MIN }), "#open"],
    ["a long name, ended, with a refusal", `app=${encodeURIComponent(LONG)}&ended=1`,
      snapshot({ bankMs: 45 * MIN, pocketLeftMs: 5 * MIN }), "#open"],
    ["a long name and a long work program, an empty bank, with a refusal", `app=${encodeURIComponent(LONG)}&ended=0`,
      snapshot({ workApp: code(`${LONG} 2`), work: [code(`${LONG} 2`)], pocketLeftMs: 5 * MIN }), "#pocket"],
    ["a long name, opened", `app=${encodeURIComponent(LONG)}&ended=0`,
      snapshot({ bankMs: 125 * MIN, pocketLeftMs: 5 * MIN }), null],
  ];
  cases.forEach(([name, query, state, press], i) => {
    test(`fits its window: ${name}`, async () => {
      guardState.snapshot = state;
      guardState.on.open = { ok: false, error: BANK_EMPTY };
      const page = await openSeal(`${query}&card=1`, CARD);
      if (press) {
        await click(page, press);
        assert.equal((await view(page)).error, BANK_EMPTY);
      } else {
        guardState.on.open = { ok: true };
        await click(page, "#open");
        assert.equal((await view(page)).close, "Close");
      }
      await shot(page, `card-fit-${i + 1}`);
      assert.deepEqual(await fit(page), { scrolls: false, below: [] });
      // The title takes the lines the rest leaves it, its name cut where they can't hold it
      // whole; the rest of its sentence stays.
      const title = await page.evaluate(() => {
        const t = document.getElementById("title");
        const box = t.getBoundingClientRect();
        return { top: box.top, bottom: box.bottom, text: t.textContent };
      });
      assert.ok(title.top >= 0 && title.bottom <= CARD.height, JSON.stringify(title));
      assert.match(title.text, /^Time's up on Visual Studio|^Steam is sealed$|^Visual Studio.* is (sealed|open)$/);
    });
  });
});

describe("the full screen", () => {
  test("at 1280 × 800, Other ways to work opens without a scroll bar and the hint stays", async () => {
    const vsCode = code();
    guardState.snapshot = snapshot({
      pocketLeftMs: 5 * MIN, workApp: vsCode, workForNextMs: 9 * MIN,
      work: [vsCode, { name: "Notion", exes: ["notion.exe"] }, { name: "Figma", exes: ["figma.exe"] }],
      workSites: ["docs.example.com", "www.example.org"],
    });
    guardState.on.startAway = { ok: false, error: AWAY_FULL };
    const page = await openSeal("app=Steam&ended=0&card=0", { width: 1280, height: 800 });
    await click(page, "#more");
    await click(page, "#away-pick button[data-min='25']");
    assert.equal((await view(page)).error, AWAY_FULL);
    await shot(page, "full-1280x800-panel");
    assert.deepEqual(await fit(page), { scrolls: false, below: [] });
    assert.equal(await inView(page, "hint"), true);
  });
});

describe("a refusal below the fold", () => {
  // layout and size of the window
  const screens = [
    ["the card", "card=1", 380, 330],
    ["the full screen on a short display", "card=0", 1024, 600],
  ];
  for (const [name, layout, width, height] of screens) {
    test(`${name}, with Other ways to work open: the error comes into view`, async () => {
      guardState.snapshot = snapshot({
        workApp: code(), work: [code(), { name: "Notion", exes: ["notion.exe"] }, { name: "Obsidian", exes: ["obsidian.exe"] }],
        workSites: ["docs.example.com", "mail.example.com", "www.example.org"], pocketLeftMs: 5 * MIN,
      });
      guardState.on.startAway = { ok: false, error: AWAY_FULL };
      const page = await openSeal(`app=Steam&ended=0&${layout}`, { width, height });
      await click(page, "#more");
      await click(page, "#away-pick button[data-min='50']");
      assert.equal((await view(page)).error, AWAY_FULL);
      await shot(page, `error-${width}x${height}`);
      assert.equal(await inView(page, "error"), true);
    });
  }
});

test("an error that only said the guard was away goes once it answers again; a refusal stays", async () => {
  guardState.snapshot = snapshot({ bankMs: 45 * MIN });
  const page = await openSeal("app=Steam&ended=0&card=0");
  await suite.stopGuard();
  await click(page, "#open");
  assert.equal((await view(page)).error, "guard-not-running");
  await redraw(page);
  await suite.startGuard();
  await redraw(page);
  assert.equal((await view(page)).error, "");

  guardState.on.open = { ok: false, error: BANK_EMPTY };
  await click(page, "#open");
  await suite.stopGuard();
  await redraw(page);
  await suite.startGuard();
  await redraw(page);
  assert.equal((await view(page)).error, BANK_EMPTY);
});
