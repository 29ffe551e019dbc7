// The main window as a user meets it: the keyboard stays in an open sheet and goes back to the
// button that opened it.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { CATALOGUE, mainSuite, openPage, snapshot, until } from "./lib/main.mjs";

const world = mainSuite();

const rule = (name) => ({ name, exes: [`${name.toLowerCase().replace(/\W/g, "")}.exe`] });
const SEALED = ["Steam", "Discord", "Epic Games", "Roblox", "Spotify", "Minecraft"].map(rule);
const WORK = ["VS Code", "Cursor", "Word", "Terminal"].map(rule);

describe("the keyboard in a sheet", () => {
  // what opens the sheet (focused, then Enter), the sheet
  const sheets = [
    ["the sentence sheet", "#sealed .btn", "#sentence"],
    ["the picker", "#add-sealed", "#picker"],
  ];
  for (const [name, opener, sheet] of sheets) {
    test(`${name} keeps the focus while open and gives it back to its button`, async () => {
      world.snapshot = snapshot({ sealed: [SEALED[0]], work: [WORK[0]] });
      world.apps = CATALOGUE;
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
