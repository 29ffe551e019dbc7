// The seal screen (seal.html) against a fake guard: what it shows for a closed program, the
// requests it sends, the hand-over through window.showSeal, the away question, the card
// layout, and that outside text never becomes markup. The page's timers run on a paused fake
// clock, so every redraw happens when a test asks for it.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { outputDir, PAGE_SINCE, until } from "./lib/harness.mjs";
import { MIN, sealSuite, snapshot, T0, view } from "./lib/seal.mjs";

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const suite = sealSuite();
const { guardState, commands, sent, openSeal, redraw, click, settle, requests, closes, calls } = suite;

describe("a closed program", () => {
  // bank → the amount buttons (* pressed), the open button, and the minutes `open` sends
  const cases = [
    { bank: 7 * MIN, amounts: ["5 min*", "All 7"], open: "Open Steam for 5 min", minutes: 5 },
    { bank: 3 * MIN, amounts: ["All 3*"], open: "Open Steam for 3 min", minutes: null },
    { bank: 10 * MIN + 30000, amounts: ["5 min", "All 10"], open: "Open Steam for 10 min", minutes: 10 },
    { bank: 45 * MIN, amounts: ["5 min", "10 min*", "20 min", "30 min", "All 45"], open: "Open Steam for 10 min", minutes: 10 },
  ];
  for (const c of cases) {
    test(`a bank of ${c.bank / 1000} s offers ${c.amounts.join(", ")} and opens for ${c.minutes ?? "all"}`, async () => {
      guardState.snapshot = snapshot({ bankMs: c.bank });
      const page = await openSeal("app=Steam&ended=0&card=0");
      const before = await view(page);
      assert.equal(before.title, "Steam is sealed");
      assert.match(before.line, /^You have \d+ min in the bank\. Pick how much to spend on Steam\.$/);
      assert.deepEqual(before.amounts, c.amounts);
      assert.equal(before.open, c.open);
      assert.equal(before.meter, null);
      assert.equal(before.more, false);
      assert.equal(before.work, null);

      await click(page, "#open");
      assert.deepEqual(requests("open"), [{ type: "open", app: "Steam", minutes: c.minutes, pocket: false }]);
      const opened = await view(page);
      assert.equal(opened.title, "Steam is open");
      assert.equal(opened.line, "Start Steam again. Its time runs while it's in front, and the timer in the corner counts down.");
      assert.deepEqual(opened.amounts, []);
      assert.equal(opened.open, null);
      assert.equal(opened.pocket, null);
      assert.equal(opened.close, "Close");

      // The end view no longer redraws or asks.
      const asked = requests("status").length;
      await redraw(page);
      assert.equal(requests("status").length, asked);
      });
  }

  test("a click on an amount picks it and redraws at once; All sends no limit", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal("app=Steam&ended=0&card=0");
    const asked = requests("status").length;
    await click(page, "#amounts button:nth-child(4)");
    assert.equal(requests("status").length, asked + 1);
    let shown = await view(page);
    assert.deepEqual(shown.amounts, ["5 min", "10 min", "20 min", "30 min*", "All 45"]);
    assert.equal(shown.open, "Open Steam for 30 min");

    await click(page, "#amounts button:nth-child(5)");
    shown = await view(page);
    assert.deepEqual(shown.amounts, ["5 min", "10 min", "20 min", "30 min", "All 45*"]);
    assert.equal(shown.open, "Open Steam for 45 min");
    await click(page, "#open");
    assert.deepEqual(requests("open"), [{ type: "open", app: "Steam", minutes: null, pocket: false }]);
  });

  test("the pick falls with a shrinking bank and stays down when it grows back", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal("app=Steam&ended=0&card=0");
    guardState.snapshot = snapshot({ bankMs: 8 * MIN });
    await redraw(page);
    assert.deepEqual((await view(page)).amounts, ["5 min*", "All 8"]);
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    await redraw(page);
    assert.deepEqual((await view(page)).amounts, ["5 min*", "10 min", "20 min", "30 min", "All 45"]);
  });

  test("redraws every 2 seconds, asking status with the page's since", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal("app=Steam&ended=0&card=0");
    assert.equal(requests("status").length, 1);
    await page.clock.runFor(1999);
    await settle(page);
    assert.equal(requests("status").length, 1);
    await page.clock.runFor(1);
    await settle(page);
    assert.equal(requests("status").length, 2);
    await redraw(page);
    assert.equal(requests("status").length, 3);
    assert.deepEqual(requests("status"), Array(3).fill({ type: "status", since: PAGE_SINCE }));
  });

  test("the title names an ended visit, from a percent-encoded name", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal("app=Rock%2BRoll%20%26%20Co.&ended=1&card=0");
    assert.equal((await view(page)).title, "Time's up on Rock+Roll & Co.");
  });

  test("an unanswered guard leaves the first texts, a failed redraw leaves the screen as it was", async () => {
    guardState.statusFails = true;
    const page = await openSeal("app=Steam&ended=0&card=0");
    let shown = await view(page);
    assert.deepEqual([shown.title, shown.line, shown.close, shown.error], ["Sealed", "", "Keep it closed", ""]);

    guardState.statusFails = false;
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    await redraw(page);
    const drawn = await view(page);
    assert.equal(drawn.title, "Steam is sealed");
    guardState.statusFails = true;
    guardState.snapshot = snapshot({ bankMs: 0 });
    await redraw(page);
    assert.deepEqual(await view(page), drawn);
  });
});

describe("an empty bank", () => {
  const vsCode = { name: "VS Code", exes: ["code.exe"], path: "/opt/code/code" };

  test("names the work still to do, fills the meter and offers the work program", async () => {
    guardState.snapshot = snapshot({ bankMs: 59000, workForNextMs: 25 * MIN, workApp: vsCode, work: [vsCode] });
    const page = await openSeal("app=Steam&ended=0&card=0");
    let shown = await view(page);
    assert.equal(shown.line, "Your bank is empty. 25 min of work in VS Code to go before Steam can open for 10 minutes.");
    assert.equal(shown.meter, "0%");
    assert.deepEqual(shown.amounts, []);
    assert.equal(shown.open, null);
    assert.equal(shown.work, "Open VS Code");
    assert.equal(shown.more, true);

    guardState.snapshot = snapshot({ bankMs: 0, workForNextMs: 750000, workMin: 25 });
    await redraw(page);
    shown = await view(page);
    assert.equal(shown.line, "Your bank is empty. 12 min of work in a work app to go before Steam can open for 10 minutes.");
    assert.equal(shown.meter, "50%");
    assert.equal(shown.work, null);

    // A missing workMin counts as 25; a workMin of 0 can't break the meter.
    guardState.snapshot = { bankMs: 0, workForNextMs: 300000 };
    await redraw(page);
    assert.equal((await view(page)).meter, "80%");
    guardState.snapshot = snapshot({ bankMs: 0, workForNextMs: 0, workMin: 0 });
    await redraw(page);
    assert.equal((await view(page)).meter, "0%");

    // The work still to do that the answer lacks or can't give reads as a dash, with an empty
    // meter, never as "0 min" with a full one.
    for (const odd of [undefined, null, "12x"]) {
      guardState.snapshot = snapshot({ bankMs: 0, workForNextMs: odd, workMin: 25 });
      await redraw(page);
      shown = await view(page);
      assert.equal(shown.line, "Your bank is empty. — of work in a work app to go before Steam can open for 10 minutes.", String(odd));
      assert.equal(shown.meter, "0%", String(odd));
    }
  });

  test("the work program starts through launch; success closes, failure shows why", async () => {
    guardState.snapshot = snapshot({ workApp: vsCode, work: [vsCode] });
    const page = await openSeal("app=Steam&ended=0&card=0");
    commands.launch = () => ({ error: "Couldn't start code.exe: No such file or directory" });
    await click(page, "#work");
    assert.deepEqual(calls("launch"), [{ exe: "code.exe", path: "/opt/code/code" }]);
    assert.equal((await view(page)).error, "Couldn't start code.exe: No such file or directory");
    assert.equal(closes(), 0);

    commands.launch = () => ({ value: null });
    await click(page, "#work");
    assert.equal(closes(), 1);
  });
});

describe("emergency minutes", () => {
  test("shown only while some are left; refused and accepted opens", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN, pocketLeftMs: 0 });
    const page = await openSeal("app=Steam&ended=0&card=0");
    assert.equal((await view(page)).pocket, null);

    guardState.snapshot = snapshot({ bankMs: 45 * MIN, pocketLeftMs: 180000 });
    await redraw(page);
    assert.equal((await view(page)).pocket, "Emergency minutes (3 min left today)");

    guardState.on.open = { ok: false, error: "No emergency minutes left today." };
    await click(page, "#pocket");
    assert.deepEqual(requests("open"), [{ type: "open", app: "Steam", minutes: null, pocket: true }]);
    let shown = await view(page);
    assert.equal(shown.error, "No emergency minutes left today.");
    assert.equal(shown.title, "Steam is sealed");

    guardState.on.open = { ok: true };
    await click(page, "#pocket");
    shown = await view(page);
    assert.equal(shown.title, "Steam is open");
    // The refusal was about the earlier try: it does not stand under the new state.
    assert.equal(shown.error, "");
  });
});

describe("other ways to work", () => {
  const rules = [
    { name: "VS Code", exes: ["code.exe"], path: "/opt/code/code" },
    { name: "Word", exes: ["winword.exe"], path: "/opt/word" },
    { name: "Excel", exes: ["excel.exe"], path: "/opt/excel" },
    { name: "Notion", exes: ["notion.exe"] },
    { name: "Obsidian", exes: ["obsidian.exe"] },
    { name: "Figma", exes: ["figma.exe"] },
    { name: "Blender", exes: ["blender.exe"] },
  ];
  const sites = ["www.example.org", "docs.example.com", "mail.example.com", "notes.example.net"];

  test("at most 8, programs before sites, without the work program; icons asked once", async () => {
    guardState.snapshot = snapshot({ workApp: rules[0], work: rules, workSites: sites });
    commands.app_icon = ({ path: p }) => ({ value: p === "/opt/word" ? PNG : null });
    const page = await openSeal("app=Steam&ended=0&card=0");
    assert.deepEqual(await view(page).then((v) => [v.more, v.panel]), [true, false]);
    assert.equal(await page.getAttribute("#more", "aria-expanded"), "false");
    await click(page, "#more");
    assert.deepEqual(await view(page).then((v) => [v.more, v.panel]), [true, true]);
    assert.equal(await page.getAttribute("#more", "aria-expanded"), "true");

    const row = () => page.$$eval("#others-apps button", (buttons) => buttons.map((b) => ({
      title: b.title,
      text: b.textContent,
      mark: b.firstElementChild.tagName === "IMG" ? "img" : b.firstElementChild.textContent,
    })));
    const expected = [
      { title: "Open Word", text: "Word", mark: "img" },
      { title: "Open Excel", text: "EExcel", mark: "E" },
      { title: "Open Notion", text: "NNotion", mark: "N" },
      { title: "Open Obsidian", text: "OObsidian", mark: "O" },
      { title: "Open Figma", text: "FFigma", mark: "F" },
      { title: "Open Blender", text: "BBlender", mark: "B" },
      { title: "Open www.example.org in your browser", text: "Ewww.example.org", mark: "E" },
      { title: "Open docs.example.com in your browser", text: "Ddocs.example.com", mark: "D" },
    ];
    assert.deepEqual(await row(), expected);
    assert.deepEqual(calls("app_icon"), [{ path: "/opt/word" }, { path: "/opt/excel" }]);

    // Redraws with the same names keep the row and ask no icon again.
    await redraw(page);
    await redraw(page);
    assert.deepEqual(await row(), expected);
    assert.equal(calls("app_icon").length, 2);

    // The panel closes when the bank is no longer empty.
    guardState.snapshot = snapshot({ bankMs: 45 * MIN, workApp: rules[0], work: rules, workSites: sites });
    await redraw(page);
    assert.deepEqual(await view(page).then((v) => [v.more, v.panel]), [false, false]);
  });

  test("a site opens in the browser and a program starts; each closes the screen", async () => {
    guardState.snapshot = snapshot({ work: [{ name: "Notion", exes: ["notion.exe"] }], workSites: ["www.example.org"] });
    const page = await openSeal("app=Steam&ended=0&card=0");
    await click(page, "#more");
    await click(page, "#others-apps button:nth-child(2)");
    assert.deepEqual(sent.filter((m) => m.kind === "open"), [{ kind: "open", url: "https://www.example.org" }]);
    assert.equal(closes(), 1);

    commands.launch = () => ({ error: "Couldn't start notion.exe: not found" });
    await click(page, "#others-apps button:nth-child(1)");
    assert.deepEqual(calls("launch"), [{ exe: "notion.exe", path: null }]);
    assert.equal((await view(page)).error, "Couldn't start notion.exe: not found");
    assert.equal(closes(), 1);
  });

  test("nothing to list hides the heading and the row", async () => {
    const vsCode = rules[0];
    guardState.snapshot = snapshot({ workApp: vsCode, work: [vsCode] });
    const page = await openSeal("app=Steam&ended=0&card=0");
    const hidden = await page.evaluate(() => ["others-apps-h", "others-apps"].map((id) => document.getElementById(id).hidden));
    assert.deepEqual(hidden, [true, true]);
  });

  test("a running away period hides the link; little away time left disables the away buttons", async () => {
    guardState.snapshot = snapshot({ away: { from: T0, minutes: 25, countedMs: 0 }, awayLeftMs: 299999 });
    const page = await openSeal("app=Steam&ended=0&card=0");
    assert.equal((await view(page)).more, false);
    const disabled = () => page.$$eval("#away-pick button", (bs) => bs.map((b) => b.disabled));
    assert.deepEqual(await disabled(), [true, true]);
    guardState.snapshot = snapshot({ awayLeftMs: 300000 });
    await redraw(page);
    assert.equal((await view(page)).more, true);
    assert.deepEqual(await disabled(), [false, false]);
  });

  test("starting an away period: refused, then started", async () => {
    const page = await openSeal("app=Steam&ended=0&card=0");
    await click(page, "#more");
    guardState.on.startAway = { ok: false, error: "You're already working away from the PC." };
    await click(page, "#away-pick button[data-min='50']");
    assert.equal((await view(page)).error, "You're already working away from the PC.");
    assert.equal((await view(page)).panel, true);

    guardState.on.startAway = { ok: true };
    await click(page, "#away-pick button[data-min='25']");
    assert.deepEqual(requests("startAway"), [{ type: "startAway", minutes: 50 }, { type: "startAway", minutes: 25 }]);
    const shown = await view(page);
    assert.equal(shown.title, "Working away from the PC");
    assert.equal(shown.line, "25 minutes. Sealed apps stay shut. When the time is up, Dorv asks whether you worked, and only counts it if you say yes.");
    assert.deepEqual([shown.more, shown.panel, shown.meter, shown.work, shown.close], [false, false, null, null, "Close"]);
    assert.equal(shown.error, "", "the refusal of the first try is gone");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(closes(), 1);
  });
});

describe("the away question", () => {
  const away = (countedMs, minutes = 25) => ({ from: T0, minutes, countedMs });

  test("names the minutes counted, rounded, up to the chosen length", async () => {
    guardState.snapshot = snapshot({ away: away(90000) });
    const page = await openSeal("away=1&card=0");
    const shown = await view(page);
    assert.equal(shown.title, "Did you work?");
    assert.equal(shown.line, "2 minutes away from the PC. Be honest: Dorv only counts it if you say yes.");
    assert.deepEqual([shown.work, shown.close, shown.hint, shown.more, shown.open, shown.pocket],
      ["Yes, I worked", "No, not really", false, false, null, null]);

    const cases = [[30000, "1 minute"], [0, "0 minutes"], [29999, "0 minutes"], [31 * MIN, "25 minutes"]];
    for (const [countedMs, words] of cases) {
      guardState.snapshot = snapshot({ away: away(countedMs) });
      await redraw(page);
      assert.equal((await view(page)).line, `${words} away from the PC. Be honest: Dorv only counts it if you say yes.`);
    }
  });

  test("yes: the bank before and after, Escape only once answered", async () => {
    guardState.snapshot = snapshot({ bankMs: 10 * MIN, away: away(25 * MIN) });
    guardState.on.endAway = () => {
      guardState.snapshot = snapshot({ bankMs: 20 * MIN + 5000 });
      return { ok: true };
    };
    const page = await openSeal("away=1&card=0");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(closes(), 0);

    suite.guard.requests.length = 0;
    await click(page, "#work");
    assert.deepEqual(suite.guard.requests.map((r) => r.type), ["status", "endAway", "status"]);
    assert.deepEqual(requests("endAway"), [{ type: "endAway", worked: true }]);
    const shown = await view(page);
    assert.deepEqual([shown.title, shown.line, shown.work, shown.close, shown.hint],
      ["Nice work", "Added 10 min to the bank.", null, "Close", false]);

    // The period is gone now; that no longer closes the screen.
    await redraw(page);
    assert.equal(closes(), 0);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(closes(), 1);
  });

  test("no: nothing added; a refused answer keeps the question", async () => {
    guardState.snapshot = snapshot({ bankMs: 10 * MIN, away: away(5 * MIN) });
    guardState.on.endAway = { ok: false, error: "You aren't working away from the PC." };
    const page = await openSeal("away=1&card=0");
    await click(page, "#close");
    let shown = await view(page);
    assert.equal(shown.error, "You aren't working away from the PC.");
    assert.equal(shown.title, "Did you work?");
    assert.equal(closes(), 0);

    guardState.on.endAway = { ok: true };
    await click(page, "#close");
    assert.deepEqual(requests("endAway"), [{ type: "endAway", worked: false }, { type: "endAway", worked: false }]);
    shown = await view(page);
    assert.deepEqual([shown.title, shown.line, shown.close],
      ["Thanks for being straight", "Nothing added. The bank stays as it was.", "Close"]);
    await click(page, "#close");
    assert.equal(closes(), 1);
  });

  test("once the answer is taken, a redraw without the period keeps the screen; no second answer", async () => {
    guardState.snapshot = snapshot({ bankMs: 0, away: away(25 * MIN) });
    guardState.on.endAway = () => {
      guardState.snapshot = snapshot({ bankMs: 10 * MIN });
      return { ok: true };
    };
    const page = await openSeal("away=1&card=0");
    // Hold back the status that follows endAway, so a redraw lands in between.
    let release;
    let heldSeen;
    const held = new Promise((resolve) => (heldSeen = resolve));
    let answered = false;
    suite.hold = (request) => {
      if (request.type === "endAway") answered = true;
      else if (answered && !release) return new Promise((resolve) => { release = resolve; heldSeen(); });
    };
    await page.click("#work");
    await held;
    await page.clock.runFor(2000);
    await until(() => page.evaluate(() => window.__inFlight === 1), 10000, "the redraw to be drawn");
    assert.equal(closes(), 0);
    // Both answers are inert while one is on its way.
    await page.click("#work");
    await page.click("#close");
    assert.equal(await page.evaluate(() => window.__inFlight), 1);

    release();
    await settle(page);
    assert.deepEqual(requests("endAway"), [{ type: "endAway", worked: true }]);
    const shown = await view(page);
    assert.deepEqual([shown.title, shown.line], ["Nice work", "Added 10 min to the bank."]);
    assert.equal(closes(), 0);
  });

  test("a period that ended before any answer closes the screen", async () => {
    guardState.snapshot = snapshot({ away: away(MIN) });
    const page = await openSeal("away=1&card=0");
    assert.equal(closes(), 0);
    guardState.snapshot = snapshot({ away: null });
    await redraw(page);
    assert.equal(closes(), 1);
  });
});

describe("showSeal", () => {
  test("a second program after the first was opened starts over with the pick 10 and no error", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN, pocketLeftMs: 60000 });
    const page = await openSeal("app=Steam&ended=0&card=0");
    await click(page, "#amounts button:nth-child(3)");
    guardState.on.open = { ok: false, error: "No emergency minutes left today." };
    await click(page, "#pocket");
    guardState.on.open = { ok: true };
    await click(page, "#open");
    assert.equal((await view(page)).title, "Steam is open");

    await page.evaluate(() => window.showSeal({ app: "Discord", ended: false }));
    await settle(page);
    const shown = await view(page);
    assert.equal(shown.title, "Discord is sealed");
    assert.equal(shown.error, "");
    assert.equal(shown.close, "Keep it closed");
    assert.deepEqual(shown.amounts, ["5 min", "10 min*", "20 min", "30 min", "All 45"]);
    assert.equal(shown.open, "Open Discord for 10 min");
  });

  test("the question takes over a program's screen and gives way to an ended visit", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN, away: { from: T0, minutes: 25, countedMs: 3 * MIN } });
    const page = await openSeal("app=Steam&ended=0&card=0");
    assert.equal((await view(page)).hint, true);

    await page.evaluate(() => window.showSeal({ away: true }));
    await settle(page);
    let shown = await view(page);
    assert.deepEqual([shown.title, shown.hint, shown.amounts, shown.work], ["Did you work?", false, [], "Yes, I worked"]);

    await page.evaluate(() => window.showSeal({ app: "Steam", ended: true }));
    await settle(page);
    shown = await view(page);
    assert.deepEqual([shown.title, shown.hint, shown.close], ["Time's up on Steam", true, "Keep it closed"]);
    assert.deepEqual(shown.amounts, ["5 min", "10 min*", "20 min", "30 min", "All 45"]);
    // Escape closes again once the question is gone.
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(closes(), 1);
  });

  test("an open answer that comes after a new subject doesn't draw over it", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal("app=Steam&ended=0&card=0");
    guardState.on.open = { ok: true };
    // Same page flow as a user: click, then the tray app hands over before the answer lands.
    await page.evaluate(() => {
      document.getElementById("open").click();
      window.showSeal({ app: "Discord", ended: false });
    });
    await settle(page);
    assert.deepEqual(requests("open"), [{ type: "open", app: "Steam", minutes: 10, pocket: false }]);
    assert.equal((await view(page)).title, "Discord is sealed");
  });
});

describe("the card layout", () => {
  test("hides the eye and the hint and behaves the same", async () => {
    guardState.snapshot = snapshot({ bankMs: 7 * MIN });
    const page = await openSeal("app=Visual%20Studio%20Code&ended=1&card=1", { width: 380, height: 330 });
    const look = await page.evaluate(() => ({
      card: document.documentElement.classList.contains("card"),
      eye: getComputedStyle(document.getElementById("eye")).display,
      hint: getComputedStyle(document.getElementById("hint")).display,
    }));
    assert.deepEqual(look, { card: true, eye: "none", hint: "none" });
    const shown = await view(page);
    assert.equal(shown.title, "Time's up on Visual Studio Code");
    assert.deepEqual(shown.amounts, ["5 min*", "All 7"]);
    await click(page, "#open");
    assert.deepEqual(requests("open"), [{ type: "open", app: "Visual Studio Code", minutes: 5, pocket: false }]);
  });
});

describe("outside text", () => {
  test("program names, site names and the guard's sentences stay text", async () => {
    const evil = `<img src=x onerror="window.__pwned=1">`;
    const rule = { name: `${evil}Code`, exes: ["code.exe"] };
    guardState.snapshot = snapshot({ workApp: rule, work: [rule, { name: `<b>Word</b>`, exes: ["winword.exe"] }], workSites: [`<i>site</i>`] });
    guardState.on.startAway = { ok: false, error: `<script>window.__pwned=1</script>No.` };
    const page = await openSeal(`app=${encodeURIComponent(evil)}&ended=0&card=0`);
    await click(page, "#more");
    await click(page, "#away-pick button[data-min='25']");
    const shown = await view(page);
    assert.equal(shown.title, `${evil} is sealed`);
    assert.equal(shown.work, `Open ${evil}Code`);
    assert.equal(shown.error, `<script>window.__pwned=1</script>No.`);
    const row = await page.$$eval("#others-apps button", (bs) => bs.map((b) => b.lastChild.nodeType === 3 ? b.lastChild.data : "?"));
    assert.deepEqual(row, ["<b>Word</b>", "<i>site</i>"]);
    const found = await page.evaluate(() => ({
      images: document.querySelectorAll("img").length,
      bold: document.querySelectorAll("main b, main i, main script").length,
      pwned: window.__pwned ?? null,
    }));
    assert.deepEqual(found, { images: 1, bold: 0, pwned: null });
  });
});

describe("as a user meets it", () => {
  test("the keyboard focus stays on an amount across redraws and after Enter", async () => {
    guardState.snapshot = snapshot({ bankMs: 45 * MIN });
    const page = await openSeal("app=Steam&ended=0&card=0");
    const focused = () => page.evaluate(() => {
      const f = document.activeElement;
      return `${f.textContent}${f.getAttribute("aria-pressed") === "true" ? "*" : ""}`;
    });
    await page.focus("#amounts button >> nth=1");
    assert.equal(await focused(), "10 min*");
    await redraw(page);
    await redraw(page);
    assert.equal(await focused(), "10 min*");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await focused(), "20 min*");
    await redraw(page);
    assert.equal(await focused(), "20 min*");
    assert.deepEqual((await view(page)).amounts, ["5 min", "10 min", "20 min*", "30 min", "All 45"]);
  });

  test("the Away buttons look disabled, stay still under the pointer and say why", async () => {
    guardState.snapshot = snapshot({ awayLeftMs: 299999 });
    const page = await openSeal("app=Steam&ended=0&card=0");
    await click(page, "#more");
    const look = () => page.$$eval("#away-pick button", (bs) => bs.map((b) => {
      const style = getComputedStyle(b);
      return { opacity: Number(style.opacity), color: style.color, border: style.borderColor, cursor: style.cursor };
    }));
    const still = await look();
    await page.hover("#away-pick button >> nth=0", { force: true });
    const hovered = await look();
    await page.screenshot({ path: path.join(outputDir, "pages", "seal-away-short.png"), animations: "disabled" });
    assert.deepEqual(hovered, still);
    assert.ok(still.every((b) => b.opacity <= 0.5 && b.cursor === "default"), JSON.stringify(still));
    assert.equal(await page.isVisible("#away-why"), true);
    assert.equal(await page.textContent("#away-why"), "Less than 5 minutes of away time is left today.");
    assert.deepEqual(await page.$$eval("#away-pick button", (bs) => bs.map((b) => b.title)),
      ["Less than 5 minutes of away time is left today.", "Less than 5 minutes of away time is left today."]);

    guardState.snapshot = snapshot({ awayLeftMs: 300000 });
    await redraw(page);
    assert.ok((await look()).every((b) => b.opacity === 1 && b.cursor === "pointer"));
    assert.equal(await page.isVisible("#away-why"), false);
    assert.deepEqual(await page.$$eval("#away-pick button", (bs) => bs.map((b) => b.title)), ["", ""]);
  });

  // layout and screen size → the panel, once opened, lies wholly in the window
  const screens = [
    ["the card", "card=1", 380, 330],
    ["full screen on a short display", "card=0", 1024, 600],
  ];
  for (const [name, layout, width, height] of screens) {
    test(`${name}: Other ways to work opens into view`, async () => {
      const vsCode = { name: "VS Code", exes: ["code.exe"] };
      guardState.snapshot = snapshot({
        workApp: vsCode, work: [vsCode, { name: "Notion", exes: ["notion.exe"] }], workSites: ["docs.example.com"],
        pocketLeftMs: 5 * MIN,
      });
      const page = await openSeal(`app=Steam&ended=0&${layout}`, { width, height });
      await click(page, "#more");
      const box = await page.evaluate(() => {
        const r = document.getElementById("others").getBoundingClientRect();
        return { top: Math.round(r.top), bottom: Math.round(r.bottom), height: innerHeight };
      });
      await page.screenshot({ path: path.join(outputDir, "pages", `seal-panel-${width}x${height}.png`) });
      assert.ok(box.top >= 0 && box.bottom <= box.height, JSON.stringify(box));
    });
  }

  // Redraws of a screen whose guard state stands still write nothing to the document.
  const standing = [
    ["amounts to pick", "app=Steam&ended=0&card=0", snapshot({ bankMs: 45 * MIN, pocketLeftMs: 5 * MIN }), false],
    ["an empty bank with the panel open", "app=Steam&ended=0&card=1",
      snapshot({ workApp: { name: "VS Code", exes: ["code.exe"] }, work: [{ name: "Notion", exes: ["notion.exe"] }], awayLeftMs: 0 }), true],
    ["the away question", "away=1&card=0", snapshot({ away: { from: T0, minutes: 25, countedMs: 90000 } }), false],
  ];
  for (const [name, query, state, panel] of standing) {
    test(`at rest: ${name}`, async () => {
      guardState.snapshot = state;
      const page = await openSeal(query);
      if (panel) await click(page, "#more");
      await redraw(page);
      await page.evaluate(() => {
        window.changed = [];
        new MutationObserver((records) => {
          for (const r of records) window.changed.push(`${r.type} ${r.attributeName ?? ""} in ${r.target.id || r.target.nodeName}`);
        }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await redraw(page);
      await redraw(page);
      assert.ok(requests("status").length >= 3);
      assert.deepEqual(await page.evaluate(() => window.changed), []);
    });
  }
});

describe("screenshots", () => {
  test("full screen and card", async () => {
    const dir = path.join(outputDir, "pages");
    fs.mkdirSync(dir, { recursive: true });
    const vsCode = { name: "VS Code", exes: ["code.exe"], path: "/opt/code/code" };
    commands.app_icon = () => ({ value: null });

    guardState.snapshot = snapshot({
      bankMs: 45 * MIN + 20000,
      pocketLeftMs: 5 * MIN,
      workApp: vsCode,
      work: [vsCode, { name: "Notion", exes: ["notion.exe"] }, { name: "Figma", exes: ["figma.exe"] }],
      workSites: ["docs.example.com", "www.example.org"],
    });
    const full = await openSeal("app=Steam&ended=0&card=0", { width: 1280, height: 800 });
    await full.screenshot({ path: path.join(dir, "seal-full.png"), animations: "disabled" });

    guardState.snapshot = snapshot({ ...guardState.snapshot, bankMs: 20000, workForNextMs: 9 * MIN });
    await redraw(full);
    await click(full, "#more");
    await full.screenshot({ path: path.join(dir, "seal-full-empty.png"), animations: "disabled" });

    guardState.snapshot = snapshot({ bankMs: 45 * MIN, pocketLeftMs: 5 * MIN });
    const card = await openSeal("app=Steam&ended=1&card=1", { width: 380, height: 330 });
    await card.screenshot({ path: path.join(dir, "seal-card.png"), animations: "disabled" });

    guardState.snapshot = snapshot({ away: { from: T0, minutes: 50, countedMs: 50 * MIN } });
    const question = await openSeal("away=1&card=0", { width: 1280, height: 800 });
    await question.screenshot({ path: path.join(dir, "seal-question.png"), animations: "disabled" });
    for (const name of ["seal-full", "seal-full-empty", "seal-card", "seal-question"]) {
      assert.ok(fs.statSync(path.join(dir, `${name}.png`)).size > 1000, name);
    }
  });
});
