// The typed sentence is judged by one rule on both sides: the sheet in the main window and the
// real guard trim the same white space before they compare. Each character below is put at
// both ends of the sentence; the sheet's verdict (sent or refused) must be the guard's.

import assert from "node:assert/strict";
import { test } from "node:test";

import { exchange, PAGE_SINCE, startRealGuard } from "./lib/harness.mjs";
import { SENTENCE, mainSuite, openMain, snapshot, until } from "./lib/main.mjs";

const WHITE = [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
  0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000];
// Look like blanks or are invisible, but are not white space.
const NOT_WHITE = [0x180e, 0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x1c, 0x2e];
const CASES = [...WHITE.map((c) => [c, true]), ...NOT_WHITE.map((c) => [c, false])];
const hex = (c) => `U+${c.toString(16).toUpperCase().padStart(4, "0")}`;

const world = mainSuite();

// What the sheet does with the sentence wrapped in each character: true when it sends it.
async function sheetVerdicts() {
  const page = await openMain(world);
  try {
    await page.keyboard.press("2");
    await page.waitForSelector("#page-apps:not([hidden])");
    const verdicts = new Map();
    for (const [c] of CASES) {
      const typed = `${String.fromCodePoint(c)}${SENTENCE}${String.fromCodePoint(c)}`;
      world.clear();
      await page.click("#sealed .btn");
      await page.waitForSelector("#sentence:not([hidden])");
      await page.fill("#sentence-in", typed);
      // A one-line field takes line breaks in its own way; what it holds is what counts.
      const held = await page.inputValue("#sentence-in");
      await page.press("#sentence-in", "Enter");
      const sent = await until(async () => {
        if (world.changes().some((r) => r.type === "remove")) return "sent";
        if ((await page.textContent("#sentence-error")) !== "") return "refused";
        return null;
      }, 30000, `a verdict on ${hex(c)}`);
      if (sent === "sent") {
        assert.equal(world.changes().find((r) => r.type === "remove").sentence, held, `${hex(c)} is sent as typed`);
      } else {
        await page.click("#sentence-no");
      }
      verdicts.set(c, sent === "sent");
    }
    return verdicts;
  } finally {
    await page.close();
  }
}

// What the guard does with the same texts: a loosening change on Firm, which needs the sentence.
async function guardVerdicts() {
  const guard = await startRealGuard();
  try {
    const ok = async (request) => {
      const reply = await exchange(request, 5000);
      assert.ok(reply, `an answer to ${request.type}`);
      return reply;
    };
    assert.equal((await ok({ type: "setLevel", level: "firm", sentence: null })).ok, true);
    const prefs = (await ok({ type: "status", since: PAGE_SINCE })).data.snapshot.prefs;
    const verdicts = new Map();
    for (const [c] of CASES) {
      assert.equal((await ok({ type: "setPrefs", prefs: { ...prefs, workMin: 30 }, sentence: null })).ok, true);
      const typed = `${String.fromCodePoint(c)}${SENTENCE}${String.fromCodePoint(c)}`;
      const reply = await ok({ type: "setPrefs", prefs: { ...prefs, workMin: 20 }, sentence: typed });
      verdicts.set(c, reply.ok === true);
    }
    return verdicts;
  } finally {
    await guard.stop();
  }
}

test("the sheet and the guard accept and refuse the same white space around the sentence", async () => {
  world.snapshot = snapshot();
  const sheet = await sheetVerdicts();
  await world.stopGuard();
  const guard = await guardVerdicts();
  for (const [c, white] of CASES) {
    assert.equal(guard.get(c), white, `the guard on ${hex(c)}`);
    assert.equal(sheet.get(c), white, `the sheet on ${hex(c)}`);
  }
});
