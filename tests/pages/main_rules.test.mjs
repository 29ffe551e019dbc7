// The Your rules page: the paragraph of blanks, choices that tighten at once and loosen through
// the typed sentence, the locked line, the "On this PC" settings and start at login.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  HOUR, PREFS, SENTENCE, T, mainSuite, nextChange, openPage, screenshot, settle, snapshot, until, untilText,
} from "./lib/main.mjs";

const world = mainSuite();
let page;

const rulesPage = (options) => openPage(world, "rules", options);

const blank = (p, word) => p.locator("#rules-text .blank").filter({ hasText: new RegExp(`^${word.replace(".", "\\.")}$`) });
const choices = (p) => p.evaluate(() => [...document.querySelectorAll("#choice-list .opt")].map((o) =>
  `${o.textContent}${o.getAttribute("aria-checked") === "true" ? " *" : ""}${o.disabled ? " (off)" : ""}`));

describe("the paragraph", () => {
  test("reads the rules in words, by level and value", async () => {
    page = await rulesPage();
    await untilText(page, "#rules-text", "Every 25 minutes of work buys 10 minutes of play. My chest holds up to 2 hours. Dorv is Firm, so unsealing waits 10 minutes, and I get 5 minutes of emergency time a day. When time runs out, show a small card.");
    assert.equal(await page.getAttribute("#rules-text .blank >> nth=0", "class"), "blank g");
    await screenshot(page, "rules");
    // snapshot → the text
    const cases = [
      [{ level: "gentle" }, "Every 25 minutes of work buys 10 minutes of play. My chest holds up to 2 hours. Dorv is Gentle, so unsealing happens at once, and I get 5 minutes of emergency time a day. When time runs out, show a small card."],
      [{ level: "locked" }, "Every 25 minutes of work buys 10 minutes of play. My chest holds up to 2 hours. Dorv is Locked, so unsealing waits 10 minutes, with no emergency minutes. When time runs out, show a small card."],
      [{ prefs: { ...PREFS, unsealWaitMin: 0, emergencyMin: 0, capMin: 90, sealStyle: "full", workMin: 45 } },
        "Every 45 minutes of work buys 10 minutes of play. My chest holds up to 1.5 hours. Dorv is Firm, so unsealing waits no time at all, and I get no minutes of emergency time a day. When time runs out, show the full screen."],
      [{ prefs: { ...PREFS, unsealWaitMin: 1440, capMin: 30 } },
        "Every 25 minutes of work buys 10 minutes of play. My chest holds up to 30 minutes. Dorv is Firm, so unsealing waits 24 hours, and I get 5 minutes of emergency time a day. When time runs out, show a small card."],
    ];
    for (const [over, want] of cases) {
      world.snapshot = snapshot(over);
      await untilText(page, "#rules-text", want);
    }
  });

  test("a setting the answer lacks, or holds as something other than a number, reads as a dash", async () => {
    const dashes = "Every — of work buys 10 minutes of play. My chest holds up to —. Dorv is —, so unsealing waits —, and I get — of emergency time a day.";
    const bare = snapshot();
    delete bare.prefs;
    delete bare.level;
    // snapshot → the text
    const cases = [
      [bare, `${dashes} When time runs out, show the full screen.`],
      [snapshot({ level: "bold", prefs: { ...PREFS, workMin: null, capMin: null, unsealWaitMin: null, emergencyMin: null } }),
        `${dashes} When time runs out, show a small card.`],
      [snapshot({ prefs: { ...PREFS, workMin: "12x", capMin: "120", unsealWaitMin: {}, emergencyMin: [5] } }),
        dashes.replace("Dorv is —", "Dorv is Firm") + " When time runs out, show a small card."],
    ];
    page = await rulesPage();
    for (const [state, want] of cases) {
      world.snapshot = state;
      await untilText(page, "#rules-text", want);
      const shown = await page.evaluate(() => ["rules-text", "side-rules", "badge-rules"].map((id) => document.getElementById(id).textContent));
      assert.doesNotMatch(shown.join("\n"), /undefined|null|NaN|12x|minutes minutes|object/, shown.join("\n"));
      assert.deepEqual(shown.slice(1), [`${state.level === "firm" ? "Firm" : "—"} · — for 10`, "—"]);
    }
    // Its choices open with none marked.
    await blank(page, "—").first().click();
    await untilText(page, "#choice-title", "Work that buys 10 minutes of play");
    assert.deepEqual(await choices(page), ["15 mineasy", "20 min", "25 minbalanced", "30 min", "40 min", "45 minstrict", "60 minstrict"]);
    await screenshot(page, "rules-dashes");
  });

  test("a blank opens its choices; again closes them; another moves them; the same value sends nothing", async () => {
    world.snapshot = snapshot({ prefs: { ...PREFS, capMin: 90 } });
    page = await rulesPage();
    assert.equal(await page.isHidden("#choice"), true);
    await blank(page, "1.5 hours").click();
    await untilText(page, "#choice-title", "The most the chest holds");
    assert.deepEqual(await choices(page), ["1 hour", "2 hours", "3 hours", "4 hours", "8 hours"]); // none marked
    assert.equal(await blank(page, "1.5 hours").getAttribute("aria-expanded"), "true");
    await blank(page, "1.5 hours").click();
    assert.equal(await page.isHidden("#choice"), true);

    await blank(page, "25 minutes").click();
    await untilText(page, "#choice-title", "Work that buys 10 minutes of play");
    assert.deepEqual(await choices(page), ["15 mineasy", "20 min", "25 minbalanced *", "30 min", "40 min", "45 minstrict", "60 minstrict"]);
    await page.click("#choice-list .opt >> text=25 min");
    await settle(world);
    assert.deepEqual(world.changes(), []);
    assert.equal(await page.isVisible("#choice"), true);

    await blank(page, "Firm").click();
    await untilText(page, "#choice-title", "How strict Dorv is");
    assert.equal(await blank(page, "25 minutes").getAttribute("aria-expanded"), "false");

    // Switching pages closes the panel.
    await page.keyboard.press("1");
    await page.keyboard.press("3");
    assert.equal(await page.isHidden("#choice"), true);
  });
});

describe("choices", () => {
  test("on Firm, loosening asks the sentence and tightening doesn't; whole prefs are sent", async () => {
    page = await rulesPage();
    await blank(page, "25 minutes").click();
    await page.click("#choice-list .opt >> text=30 min");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, workMin: 30 }, sentence: null });
    assert.equal(await page.isHidden("#choice"), true);

    world.clear();
    await blank(page, "25 minutes").click();
    await page.click("#choice-list .opt >> text=20 min");
    await untilText(page, "#sentence-title", "Make Dorv easier?");
    await page.click("#sentence-no");
    await settle(world);
    assert.deepEqual(world.changes(), []);
    assert.equal(await page.isVisible("#choice"), true); // still open after a cancel

    await page.click("#choice-list .opt >> text=20 min");
    await page.fill("#sentence-in", SENTENCE);
    await page.press("#sentence-in", "Enter");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, workMin: 20 }, sentence: SENTENCE });

    world.clear();
    await blank(page, "a small card").click();
    await page.click("#choice-list .opt >> text=Full screen");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, sealStyle: "full" }, sentence: null });

    // Levels: down asks, up doesn't.
    world.clear();
    await blank(page, "Firm").click();
    await page.click("#choice-list .opt >> text=Gentle");
    await untilText(page, "#sentence-title", "Switch to Gentle?");
    await page.fill("#sentence-in", SENTENCE);
    await page.press("#sentence-in", "Enter");
    assert.deepEqual(await nextChange(world, "setLevel"), { type: "setLevel", level: "gentle", sentence: SENTENCE });
    world.clear();
    await blank(page, "Firm").click();
    await page.click("#choice-list .opt >> text=Locked");
    assert.deepEqual(await nextChange(world, "setLevel"), { type: "setLevel", level: "locked", sentence: null });
  });

  test("on Gentle nothing asks; a refusal shows in the rules line and goes at the next success", async () => {
    world.snapshot = snapshot({ level: "gentle" });
    world.on.setPrefs = (request) => (request.prefs.capMin === 480 ? { ok: false, error: "The bank can hold 30 minutes to 8 hours." } : undefined);
    page = await rulesPage();
    await blank(page, "2 hours").click();
    await page.click("#choice-list .opt >> text=8 hours");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, capMin: 480 }, sentence: null });
    await untilText(page, "#rules-error", "The bank can hold 30 minutes to 8 hours.");
    await blank(page, "5 minutes").click();
    await page.click("#choice-list .opt >> text=15 min");
    await until(() => world.changes().some((r) => r.prefs?.emergencyMin === 15), 5000, "the emergency change");
    await untilText(page, "#rules-error", "");
  });

  test("while locked: easier levels are off, the locked line stays, nothing is asked", async () => {
    world.snapshot = snapshot({ level: "locked", lockedNow: true, lockUntil: T + 2 * HOUR, lockKind: "time" });
    world.on.setPrefs = () => ({ ok: false, error: "Dorv is locked. That change makes it easier, so it waits until the lock ends." });
    page = await rulesPage({ at: T });
    await untilText(page, "#rules-error", "Locked until 12:00 PM: anything that makes Dorv easier waits until then.");
    await blank(page, "Locked").click();
    assert.deepEqual(await choices(page), ["GentleChanges happen at once. Emergency minutes on. (off)",
      "FirmUnsealing waits, and making Dorv easier asks you to type a sentence. (off)",
      "LockedFirm, with no emergency minutes. Dorv can't be stopped or uninstalled. *"]);
    await blank(page, "25 minutes").click();
    await page.click("#choice-list .opt >> text=15 min");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, workMin: 15 }, sentence: null });
    assert.equal(await page.isHidden("#sentence"), true);
    await settle(world);
    assert.equal(await page.textContent("#rules-error"), "Locked until 12:00 PM: anything that makes Dorv easier waits until then.");

    // The lock ends: its line goes with it.
    world.snapshot = snapshot({ level: "locked" });
    await untilText(page, "#rules-error", "");
  });
});

describe("on this PC", () => {
  test("each control sends the whole prefs with one key changed, and no sentence", async () => {
    page = await rulesPage();
    await page.waitForFunction(() => document.getElementById("p-timer").checked);
    assert.equal(await page.inputValue("#p-corner"), "topRight");
    assert.equal(await page.inputValue("#p-warn"), "1");

    await page.click("#p-timer");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, timer: false }, sentence: null });
    world.snapshot = snapshot({ prefs: { ...PREFS, timer: false, warnMin: 3 } });
    await until(() => page.evaluate(() => document.getElementById("p-corner").closest(".pref").classList.contains("off")), 5000, "the corner row to dim");
    assert.equal(await page.evaluate(() => document.getElementById("p-warn").selectedIndex), -1); // 3 is not offered

    world.clear();
    await page.selectOption("#p-corner", "bottomLeft");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, timer: false, warnMin: 3, timerCorner: "bottomLeft" }, sentence: null });
    world.clear();
    world.on.setPrefs = () => ({ ok: false, error: "The heads-up can be up to 10 minutes before." });
    await page.selectOption("#p-warn", "5");
    assert.deepEqual(await nextChange(world, "setPrefs"), { type: "setPrefs", prefs: { ...PREFS, timer: false, warnMin: 5 }, sentence: null });
    await untilText(page, "#prefs-error", "The heads-up can be up to 10 minutes before.");

    // A control with the focus is left alone by the redraw.
    await page.focus("#p-corner");
    await page.evaluate(() => (document.getElementById("p-corner").value = "topLeft"));
    await settle(world);
    assert.equal(await page.inputValue("#p-corner"), "topLeft");
  });

  test("start at login follows what the tray app reports, also after a failed change", async () => {
    let on = true;
    world.native.autostart_get = () => on;
    world.native.autostart_set = () => {
      throw "Windows didn't take the change.";
    };
    page = await rulesPage();
    await page.waitForFunction(() => document.getElementById("p-autostart").checked);
    await page.click("#p-autostart");
    await untilText(page, "#prefs-error", "Windows didn't take the change.");
    await page.waitForFunction(() => document.getElementById("p-autostart").checked);
    assert.deepEqual(world.nativeCalls.find((c) => c.command === "autostart_set").args, { on: false });

    world.native.autostart_set = ({ on: want }) => {
      on = want;
    };
    await page.click("#p-autostart");
    await untilText(page, "#prefs-error", "");
    await page.waitForFunction(() => !document.getElementById("p-autostart").checked);
    assert.equal(on, false);
  });
});
