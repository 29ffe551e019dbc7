// The seal screen's title in the room it has (title_fit.js): the whole name wherever it fits
// the lines the title may take, and else the name cut in its middle, the rest of the sentence
// whole; at most four lines full screen and three in the card, where the title takes what the
// rest leaves it and is fitted again when that changes. The browser shows scroll bars that take
// room, as the app's web views may: one that comes or goes narrows or widens the page.

import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";

import { outputDir, until } from "./lib/harness.mjs";
import { MIN, sealSuite, snapshot } from "./lib/seal.mjs";

const suite = sealSuite({ scrollbars: true });
const { guardState, openSeal, click, settle } = suite;

// What the title shows and where, with the lines it takes, and whether the page scrolls.
const measure = (page) => page.evaluate(() => {
  const title = document.getElementById("title");
  const box = title.getBoundingClientRect();
  const close = document.getElementById("close").getBoundingClientRect();
  return {
    text: title.textContent,
    tip: title.querySelector(".nm")?.title ?? null,
    inside: box.left >= 0 && box.right <= innerWidth && box.top >= 0 && title.scrollWidth <= title.clientWidth,
    lines: Math.round(box.height / parseFloat(getComputedStyle(title).lineHeight)),
    closeInside: close.left >= 0 && close.right <= innerWidth && close.bottom <= innerHeight,
    box: [Math.round(box.left), Math.round(box.right), Math.round(box.top), Math.round(box.bottom)],
    scrolls: document.documentElement.scrollHeight > innerHeight,
  };
});

describe("a long name", () => {
  // 114 characters, with spaces, and 110 without a single break opportunity.
  const LONG = "The Extraordinarily Long Named Program That Somebody Installed From A Download Site Long Ago Version 2024 Edition";
  const WORD = "Supercalifragilistic".repeat(5) + "Expialidoc";
  const HUGE = `${LONG} ${LONG} ${LONG}`;
  // the window, the name and the query → the title whole, or its name cut in the middle; the
  // title lies within the window either way, on the lines it is given
  const cases = [
    ["full screen at 1280×800", 1280, 800, LONG, 0, "whole"],
    ["full screen at 1280×800, one long word", 1280, 800, WORD, 0, "whole"],
    ["full screen at 1280×800, an ended visit", 1280, 800, LONG, 1, "whole"],
    ["a small window", 640, 480, LONG, 0, "cut"],
    ["full screen at 1280×800, three names' worth", 1280, 800, HUGE, 0, "cut"],
    ["the card", 380, 330, `${LONG} Plus`, 0, "cut"],
    ["the card, one long word", 380, 330, WORD, 1, "cut"],
  ];
  for (const [name, width, height, app, ended, fate] of cases) {
    test(`${name}: the title stays in the window, its sentence whole`, async () => {
      guardState.snapshot = snapshot({ bankMs: 45 * MIN, pocketLeftMs: 5 * MIN });
      const card = width === 380 ? 1 : 0;
      const page = await openSeal(`app=${encodeURIComponent(app)}&ended=${ended}&card=${card}`, { width, height });
      const shown = await measure(page);
      await page.screenshot({ path: path.join(outputDir, "pages", `seal-long-${width}x${height}-${[...app].length}.png`) });
      const [before, after] = ended ? ["Time's up on ", ""] : ["", " is sealed"];
      assert.ok(shown.inside, JSON.stringify(shown));
      assert.ok(shown.closeInside, `the way out pushed off the window: ${JSON.stringify(shown)}`);
      assert.ok(shown.lines <= (card ? 3 : 4), JSON.stringify(shown));
      if (fate === "whole") {
        assert.equal(shown.text, before + app + after);
      } else {
        // The start and the end of the name stay, and so does the rest of the sentence.
        assert.ok(shown.text.startsWith(before + app.slice(0, 8)), shown.text);
        assert.ok(shown.text.endsWith(app.slice(-4) + after), shown.text);
        assert.match(shown.text, /…/);
        assert.equal(shown.tip, app);
      }
    });
  }

  test("a window made smaller cuts the name further, and larger gives it back", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal(`app=${encodeURIComponent(LONG)}&ended=0&card=0`, { width: 1280, height: 800 });
    assert.equal((await measure(page)).text, `${LONG} is sealed`);
    // The browser tells the page of its new size at its next rendering step, which may come
    // after the resize call returns: wait for the page to have seen it.
    const resized = async (width, height) => {
      await page.setViewportSize({ width, height });
      await until(() => page.evaluate(([w, h]) => innerWidth === w && innerHeight === h, [width, height]), 10000, "the new size");
      await settle(page);
    };
    await resized(560, 420);
    const small = await until(async () => {
      const shown = await measure(page);
      return shown.text.includes("…") ? shown : null;
    }, 5000, "the name cut for the smaller window").catch(async () => measure(page));
    assert.ok(small.inside && small.text.endsWith(" is sealed") && small.text.includes("…"), JSON.stringify(small));
    await resized(1280, 800);
    await until(async () => (await measure(page)).text === `${LONG} is sealed`, 5000, "the whole name back").catch(() => {});
    assert.equal((await measure(page)).text, `${LONG} is sealed`);
  });

  test("a right-to-left name is a run of its own, the sentence left to right", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal(`app=${encodeURIComponent("מחשבון 2")}&ended=0&card=0`, { width: 1280, height: 800 });
    const order = await page.evaluate(() => {
      const title = document.getElementById("title");
      const name = title.querySelector(".nm").getBoundingClientRect();
      const range = document.createRange();
      range.setStart(title.lastChild, 1);
      range.setEnd(title.lastChild, 3);
      const words = range.getBoundingClientRect();
      return { isolated: getComputedStyle(title.querySelector(".nm")).unicodeBidi, nameFirst: name.right <= words.left };
    });
    assert.deepEqual(order, { isolated: "isolate", nameFirst: true });
  });
});

describe("the card, where scroll bars take room", () => {
  const CARD = { width: 380, height: 330 };
  const BANK_EMPTY = "The bank is empty. Work earns play: 25 minutes of work buys 10 minutes.";
  const AWAY_FULL = "Two hours away from the PC already counted today. Work on the PC to earn more.";
  // Twenty words, one word of 150 letters, and sixty emoji: each more than the card's title holds.
  const WORDS = Array.from({ length: 20 }, (_, i) => `${["Alpha", "Bravo", "Charlie", "Delta", "Echo"][i % 5]}${i}`).join(" ");
  const names = [["words", WORDS], ["one long word", "W".repeat(150)], ["emoji", "😀".repeat(60)]];
  const code = { name: "VS Code", exes: ["code.exe"] };
  const working = snapshot({ workApp: code, work: [code, { name: "Word", exes: ["winword.exe"] }], workSites: ["docs.example.com", "mail.example.com"] });

  for (const [kind, app] of names) {
    test(`a refusal takes the title's room: the name is fitted again to fewer lines (${kind})`, async () => {
      guardState.snapshot = snapshot({ bankMs: 7 * MIN });
      guardState.on.open = { ok: false, error: `${BANK_EMPTY} ${BANK_EMPTY}` };
      const page = await openSeal(`app=${encodeURIComponent(app)}&ended=0&card=1`, CARD);
      const before = await measure(page);
      assert.ok(before.lines >= 2 && !before.scrolls, JSON.stringify(before));
      await click(page, "#open");
      const after = await measure(page);
      await page.screenshot({ path: path.join(outputDir, "pages", `seal-title-refused-${kind.replace(/ /g, "-")}.png`) });
      // Four lines of refusal leave the title fewer: the card neither scrolls nor hides it.
      assert.ok(after.lines < before.lines && !after.scrolls, JSON.stringify({ before, after }));
      assert.ok(after.text.endsWith(" is sealed") && after.text.includes("…"), after.text);
      // A redraw keeps the fit.
      await suite.redraw(page);
      assert.deepEqual(await measure(page), after);
    });

    test(`Other ways to work opened below the fold keep the title within three lines (${kind})`, async () => {
      guardState.snapshot = working;
      guardState.on.startAway = { ok: false, error: AWAY_FULL };
      const page = await openSeal(`app=${encodeURIComponent(app)}&ended=1&card=1`, CARD);
      const closed = await measure(page);
      assert.ok(closed.lines <= 3 && !closed.scrolls, JSON.stringify(closed));
      // The open panel makes the page scroll, and its scroll bar narrows the title.
      await click(page, "#more");
      const opened = await measure(page);
      assert.ok(opened.scrolls && opened.lines <= 3, JSON.stringify(opened));
      await click(page, "#away-pick button[data-min='25']");
      const refused = await measure(page);
      assert.ok(refused.lines <= 3, JSON.stringify(refused));
      await click(page, "#more");
      await page.evaluate(() => scrollTo(0, 0));
      const again = await measure(page);
      assert.ok(again.lines <= 3 && again.inside, JSON.stringify(again));
    });
  }
});
