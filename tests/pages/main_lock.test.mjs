// The Lock page: setting a lock in two clicks, its way out, making it longer, the vault
// countdown to whichever lock ends last, ending early, and the weekly time ranges.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  DAY, HOUR, MIN, SENTENCE, T, dropRefused, mainSuite, nextChange, openPage, paste, screenshot, settle, snapshot,
  until, untilText,
} from "./lib/main.mjs";

const at = (day, h, m = 0) => Date.UTC(2026, 2, 2 + day, h, m); // day 0 = that Monday

const world = mainSuite();
let page;

const lockPage = (options) => openPage(world, "lock", options);

const dated = (until, kind = "time", over = {}) => snapshot({ lockedNow: true, lockUntil: until, lockKind: kind, ...over });
const digits = (p) => p.evaluate(() => {
  const v = document.getElementById("vault-left");
  return [v.textContent, v.querySelectorAll("em").length];
});

describe("setting a lock", () => {
  test("a quick end, then two clicks: the first asks, the second locks", async () => {
    page = await lockPage({ at: T });
    assert.equal(await page.isHidden("#vault"), true);
    assert.equal(await page.isVisible("#lock-head"), true);
    assert.equal(await page.textContent("#lock-kind-title"), "How can it end early?");
    assert.equal(await page.textContent("#lock-pick-title"), "Ends at the latest");
    assert.equal(await page.isDisabled("#lock-go"), true);
    assert.deepEqual(await page.locator("#lock-kinds .opt b").allTextContents(), ["Time only", "Random text", "Friend's password", "Until restart"]);
    assert.deepEqual(await page.locator("#lock-quick .btn").allTextContents(), ["1 hour", "4 hours", "Tomorrow 9:00", "1 week"]);

    await page.click("#lock-quick .btn >> text=1 hour");
    assert.equal(await page.inputValue("#lock-at"), "2026-03-02T11:00");
    assert.equal(await page.textContent("#lock-go"), "Lock");
    await page.click("#lock-go");
    await untilText(page, "#lock-go", "Yes, lock until 11:00 AM");
    await screenshot(page, "lock-armed");
    assert.deepEqual(world.changes(), []);

    // Five seconds on, the question is gone and the next click asks again.
    await page.clock.setFixedTime(T + 5001);
    await untilText(page, "#lock-go", "Lock");
    await page.click("#lock-go");
    await untilText(page, "#lock-go", "Yes, lock until 11:00 AM");
    await page.click("#lock-go");
    assert.deepEqual(await nextChange(world, "lock"), { type: "lock", until: at(0, 11), key: { kind: "time" } });
    await until(async () => (await page.inputValue("#lock-at")) === "", 5000, "the field to empty");
    assert.equal(await page.textContent("#lock-go"), "Lock");
  });

  test("an empty Lock until field looks empty, and a press of Lock without a time says why", async () => {
    const NO_PICK = "Pick when the lock ends first: one of the times above, or a date and time.";
    page = await lockPage({ at: T });
    // What the field holds, how its own text is drawn (not at all, faint as the hint, or in
    // full), and the hint shown over it.
    const look = () => page.evaluate(() => {
      const field = document.getElementById("lock-at");
      const hint = field.parentElement.querySelector(".field-hint");
      const ink = getComputedStyle(field).color;
      return {
        value: field.value,
        drawn: ink === "rgba(0, 0, 0, 0)" ? "no" : hint && ink === getComputedStyle(hint).color ? "faint" : "yes",
        hint: hint?.checkVisibility() ? hint.textContent : null,
      };
    });
    await until(async () => (await look()).hint !== null, 5000, "the hint");
    assert.deepEqual(await look(), { value: "", drawn: "no", hint: "Pick a date and time" });
    assert.equal(await page.isDisabled("#lock-go"), true);

    // The press, by mouse and by keyboard, says why nothing happens, where it can be seen.
    await page.click("#lock-go", { force: true });
    await untilText(page, "#lock-error", NO_PICK);
    assert.equal(await page.getAttribute("#lock-go", "title"), NO_PICK);
    const seen = await page.evaluate(() => {
      const r = document.getElementById("lock-error").getBoundingClientRect();
      const area = document.getElementById("main").getBoundingClientRect();
      return r.height > 0 && r.top >= area.top && r.bottom <= area.bottom;
    });
    assert.equal(seen, true, "the reason is in view");
    await screenshot(page, "lock-no-time");
    await page.evaluate(() => (document.getElementById("lock-error").textContent = ""));
    await page.focus("#lock-go");
    await page.keyboard.press("Enter");
    await untilText(page, "#lock-error", NO_PICK);
    await settle(world);
    assert.deepEqual(world.changes(), []);

    // Being edited, the field shows the web view's own fields, faint while they hold nothing;
    // a date typed in part shows in full, also once the field is left.
    await page.focus("#lock-at");
    assert.deepEqual(await look(), { value: "", drawn: "faint", hint: null });
    await page.keyboard.type("03");
    await page.locator("#lock-at").blur();
    await until(async () => (await look()).drawn === "yes", 5000, "the part typed to show");
    assert.deepEqual(await look(), { value: "", drawn: "yes", hint: null });

    // A time picked shows as the value; the reason and the mark go.
    await page.click("#lock-quick .btn >> text=4 hours");
    await untilText(page, "#lock-error", "");
    assert.deepEqual(await look(), { value: "2026-03-02T14:00", drawn: "yes", hint: null });
    assert.equal(await page.isDisabled("#lock-go"), false);
    assert.equal(await page.getAttribute("#lock-go", "title"), null);
  });

  test("text and password ways out; mismatched passwords send nothing; a refusal keeps the fields", async () => {
    world.on.lock = (request) => (request.key.kind === "password" && request.until < at(0, 10, 15)
      ? { ok: false, error: "Pick a time at least 15 minutes from now." } : undefined);
    page = await lockPage({ at: T });
    await page.click("#lock-kinds .opt >> text=Random text");
    assert.equal(await page.isVisible("#extra-text"), true);
    assert.deepEqual(await page.locator("#text-lengths .opt").allTextContents(), ["50", "100", "200", "400"]);
    assert.equal(await page.locator("#text-lengths .opt").filter({ hasText: /^200$/ }).getAttribute("aria-checked"), "true");
    await page.click("#text-lengths .opt >> text=100");
    await page.click("#lock-quick .btn >> text=Tomorrow 9:00");
    assert.equal(await page.inputValue("#lock-at"), "2026-03-03T09:00");
    await page.click("#lock-go");
    await page.click("#lock-go");
    assert.deepEqual(await nextChange(world, "lock"), { type: "lock", until: at(1, 9), key: { kind: "text", length: 100 } });
    // Taken: the page empties the form once the answer is in, so the next lock is filled in after.
    await until(async () => (await page.inputValue("#lock-at")) === "", 5000, "the field to empty");
    // The choice stays after a lock.
    assert.equal(await page.locator("#lock-kinds .opt").filter({ hasText: "Random text" }).getAttribute("aria-checked"), "true");

    world.clear();
    await page.click("#lock-kinds .opt >> text=Friend's password");
    assert.equal(await page.isVisible("#extra-password"), true);
    assert.equal(await page.isHidden("#extra-text"), true);
    await page.fill("#lock-at", "2026-03-02T10:05");
    await page.fill("#pw1", "secret1");
    await page.fill("#pw2", "secret2");
    for (let i = 0; i < 2; i++) {
      await page.click("#lock-go");
      await untilText(page, "#lock-error", "The two passwords don't match.");
      assert.equal(await page.textContent("#lock-go"), "Lock");
    }
    await page.fill("#pw2", "secret1");
    await page.click("#lock-go");
    await page.click("#lock-go");
    assert.deepEqual(await nextChange(world, "lock"), { type: "lock", until: at(0, 10, 5), key: { kind: "password", password: "secret1" } });
    await untilText(page, "#lock-error", "Pick a time at least 15 minutes from now.");
    assert.equal(await page.inputValue("#lock-at"), "2026-03-02T10:05");
    assert.equal(await page.inputValue("#pw1"), "secret1");
    assert.equal(await page.inputValue("#pw2"), "secret1");
  });

  test("the password mismatch goes once the form is in a new state", async () => {
    // What the user does after the mismatch → what the Lock button reads then.
    const after = [
      ["switches to another kind", (p) => p.click("#lock-kinds .opt >> text=Time only"), "Lock"],
      ["fixes the second password and presses Lock", async (p) => {
        await p.fill("#pw2", "secret1");
        await p.click("#lock-go");
      }, "Yes, lock until 10:20 AM"],
    ];
    page = await lockPage({ at: T });
    for (const [what, step, button] of after) {
      await page.click("#lock-kinds .opt >> text=Friend's password");
      await page.fill("#lock-at", "2026-03-02T10:20");
      await page.fill("#pw1", "secret1");
      await page.fill("#pw2", "secret2");
      await page.click("#lock-go");
      await untilText(page, "#lock-error", "The two passwords don't match.");
      await step(page);
      await untilText(page, "#lock-go", button);
      assert.equal(await page.textContent("#lock-error"), "", `after the user ${what}`);
    }
    assert.deepEqual(world.changes(), []);
  });

  test("with a lock on: make it longer keeps its way out; a quick end never picks an earlier time", async () => {
    world.snapshot = dated(at(4, 18), "text", { lockText: "abc" });
    page = await lockPage({ at: T });
    await untilText(page, "#lock-kind-title", "Make it longer");
    assert.equal(await page.textContent("#lock-pick-title"), "Until");
    assert.equal(await page.isHidden("#lock-kinds"), true);
    assert.equal(await page.isHidden("#lock-head"), true);
    await page.click("#lock-quick .btn >> text=1 hour");
    assert.equal(await page.inputValue("#lock-at"), "2026-03-06T18:00");
    assert.equal(await page.textContent("#lock-go"), "Make it longer");
    await page.click("#lock-quick .btn >> text=1 week");
    assert.equal(await page.inputValue("#lock-at"), "2026-03-09T10:00");
    await page.click("#lock-go");
    await page.click("#lock-go");
    assert.deepEqual(await nextChange(world, "lock"), { type: "lock", until: at(7, 10), key: { kind: "keep" } });
  });

  test("Tomorrow 9:00 just after midnight is the next calendar day", async () => {
    page = await lockPage({ at: at(0, 0, 30) });
    await page.click("#lock-quick .btn >> text=Tomorrow 9:00");
    assert.equal(await page.inputValue("#lock-at"), "2026-03-03T09:00");
  });
});

describe("the vault", () => {
  test("the countdown and its caption", async () => {
    page = await lockPage({ at: T });
    // time left → digits
    const cases = [
      [DAY + 2 * HOUR + 5 * MIN, "01d02h05m", 3],
      [2 * HOUR + 5 * MIN, "02h05m", 2],
      [40 * 1000, "00h01m", 2],
      [HOUR - 30 * 1000, "01h00m", 2],
      [120 * DAY, "120d00h00m", 3],
    ];
    for (const [left, want, units] of cases) {
      world.snapshot = dated(T + left);
      await until(async () => (await digits(page))[0] === want, 5000, want);
      assert.equal((await digits(page))[1], units);
    }
    assert.equal(await page.textContent("#vault-until"), "Locked until Jun 30 10:00 AM");
    await screenshot(page, "vault");

    world.snapshot = dated(T + 2 * HOUR, "restart");
    await untilText(page, "#vault-until", "Locked until you restart, or 12:00 PM");
    assert.equal(await page.textContent("#unlock-line"), "Restart your PC to end this lock. It also ends at its time.");
    assert.equal(await page.isHidden("#unlock-row"), true);
    assert.equal(await page.isHidden("#unlock-text"), true);

    world.snapshot = snapshot({ lockedNow: true });
    await untilText(page, "#vault-until", "Locked");
    assert.equal(await page.textContent("#vault-left"), "");
    assert.equal(await page.isHidden("#unlock"), true);
  });

  test("the sidebar badge counts the same minutes as the vault", async () => {
    page = await lockPage({ at: T });
    // time left → the vault, the badge
    const cases = [
      [HOUR - 30 * 1000, "01h00m", "60m"],
      [HOUR + 30 * 1000, "01h00m", "1h 0m"],
      [MIN + 30 * 1000, "00h02m", "2m"],
      [40 * 1000, "00h01m", "1m"],
      [DAY - 30 * 1000, "23h59m", "23h 59m"],
      [DAY + 2 * HOUR + 5 * MIN, "01d02h05m", "1d 2h"],
    ];
    for (const [left, vault, badge] of cases) {
      world.snapshot = dated(T + left);
      await until(async () => (await digits(page))[0] === vault, 5000, vault);
      await untilText(page, "#badge-lock", badge);
    }
  });

  test("time ranges: which holds now and when it ends, overnight included; the later end wins", async () => {
    // [now, ranges, lockUntil, caption]
    const MON = 1, TUE = 2, SUN = 64;
    const cases = [
      [at(0, 23), [{ days: MON, fromMin: 1320, toMin: 360 }], null, "Time range: locked until Tue 06:00 AM"],
      [at(1, 5), [{ days: MON, fromMin: 1320, toMin: 360 }], null, "Time range: locked until 06:00 AM"],
      [at(0, 5), [{ days: SUN, fromMin: 1320, toMin: 360 }], null, "Time range: locked until 06:00 AM"],
      [at(0, 11), [{ days: MON, fromMin: 540, toMin: 720 }, { days: MON, fromMin: 720, toMin: 1020 }], null, "Time range: locked until 12:00 PM"],
      [at(0, 11), [{ days: MON, fromMin: 540, toMin: 720 }, { days: MON | TUE, fromMin: 600, toMin: 1020 }], null, "Time range: locked until 05:00 PM"],
      [at(0, 16, 30), [{ days: MON, fromMin: 540, toMin: 1200 }], at(0, 18), "Locked until 08:00 PM"],
    ];
    for (const [now, schedule, lockUntil, caption] of cases) {
      world.snapshot = snapshot({ lockedNow: true, scheduledNow: true, schedule, lockUntil, lockKind: lockUntil ? "time" : null });
      page = await lockPage({ at: now + 17000 }); // seconds into the minute don't count
      await untilText(page, "#vault-until", caption);
      await page.close();
    }
    // The vault counts to the range's end: 16:30:17 to 20:00 is 3 h 29 min 43 s.
    page = await lockPage({ at: at(0, 16, 30) + 17000 });
    await until(async () => (await digits(page))[0] === "03h29m", 5000, "the countdown to the range's end");
    assert.equal(await page.isVisible("#unlock"), true);
    await untilText(page, "#state", "Locked until 08:00 PM");
  });
});

describe("ending early", () => {
  test("a text lock: the text to type, no pasting, a wrong try kept, a right one ends it", async () => {
    world.snapshot = dated(T + HOUR, "text", { lockText: "q7#Zr" });
    world.on.unlock = (request) => (request.text === "q7#Zr" ? undefined : { ok: false, error: "Not quite. Every character has to match." });
    page = await lockPage({ at: T });
    await untilText(page, "#unlock-text", "q7#Zr");
    assert.equal(await page.textContent("#unlock-line"), "Type this exactly to end the lock now. Pasting doesn't work.");
    assert.equal(await page.getAttribute("#unlock-in", "type"), "text");
    assert.equal(await page.getAttribute("#unlock-in", "placeholder"), "Type the text above");
    await screenshot(page, "unlock");

    await paste(world, page, "#unlock-in", "q7#Zr");
    assert.equal(await page.inputValue("#unlock-in"), "");
    assert.equal(await dropRefused(page, "#unlock-in"), true);

    await page.fill("#unlock-in", "q7#zr ");
    await page.click("#unlock-go");
    assert.deepEqual(await nextChange(world, "unlock"), { type: "unlock", text: "q7#zr " });
    await untilText(page, "#unlock-error", "Not quite. Every character has to match.");
    assert.equal(await page.inputValue("#unlock-in"), "q7#zr ");

    world.clear();
    await page.fill("#unlock-in", "q7#Zr");
    await page.click("#unlock-go");
    assert.deepEqual(await nextChange(world, "unlock"), { type: "unlock", text: "q7#Zr" });
    await untilText(page, "#unlock-error", "");
    await until(async () => (await page.inputValue("#unlock-in")) === "", 5000, "the field to empty");
  });

  test("a password lock sends the password; a time lock offers no field", async () => {
    world.snapshot = dated(T + HOUR, "password");
    page = await lockPage({ at: T });
    await untilText(page, "#unlock-line", "Only the person who set the password can end it early.");
    assert.equal(await page.getAttribute("#unlock-in", "type"), "password");
    assert.equal(await page.getAttribute("#unlock-in", "placeholder"), "Your friend types the password");
    assert.equal(await page.isHidden("#unlock-text"), true);
    await page.fill("#unlock-in", "friend's");
    await page.click("#unlock-go");
    assert.deepEqual(await nextChange(world, "unlock"), { type: "unlock", password: "friend's" });

    world.snapshot = dated(T + HOUR, "time");
    await untilText(page, "#unlock-line", "This lock ends only at its time. That was the deal.");
    assert.equal(await page.isHidden("#unlock-row"), true);
  });
});

describe("time ranges", () => {
  test("the list, adding with the day buttons, and the guard's refusals", async () => {
    world.on.addWindow = (request) => (request.window.days === 0 ? { ok: false, error: "Pick at least one day." }
      : request.window.fromMin === request.window.toMin ? { ok: false, error: "Pick a start and an end time that differ." } : undefined);
    page = await lockPage();
    await untilText(page, "#windows", "None yet. Add one to lock Dorv at the same times every week, like 09:00 to 17:00 on weekdays.");
    const pressed = () => page.evaluate(() => [...document.querySelectorAll("#win-days button")].map((b) => `${b.textContent}${b.getAttribute("aria-pressed") === "true" ? "+" : ""}`).join(" "));
    assert.equal(await pressed(), "M+ T+ W+ T+ F+ S S");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#win-days button")].map((b) => b.title)),
      ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);

    await page.click("#win-add");
    assert.deepEqual(await nextChange(world, "addWindow"), { type: "addWindow", window: { days: 31, fromMin: 540, toMin: 1020 } });

    world.clear();
    for (let i = 1; i <= 5; i++) await page.click(`#win-days button:nth-child(${i})`);
    assert.equal(await pressed(), "M T W T F S S");
    await page.click("#win-add");
    assert.deepEqual((await nextChange(world, "addWindow")).window.days, 0);
    await untilText(page, "#win-error", "Pick at least one day.");

    world.clear();
    await page.click("#win-days button:nth-child(7)");
    await page.fill("#win-from", "22:30");
    await page.fill("#win-to", "22:30");
    await page.click("#win-add");
    assert.deepEqual(await nextChange(world, "addWindow"), { type: "addWindow", window: { days: 64, fromMin: 1350, toMin: 1350 } });
    await untilText(page, "#win-error", "Pick a start and an end time that differ.");

    world.clear();
    await page.fill("#win-to", "");
    await page.click("#win-add");
    await settle(world);
    assert.deepEqual(world.changes(), []);

    world.snapshot = snapshot({
      schedule: [
        { days: 0x7f, fromMin: 1320, toMin: 360 }, { days: 0b1100000, fromMin: 600, toMin: 720 },
        { days: 0b0010101, fromMin: 540, toMin: 1020 }, { days: 31, fromMin: 0, toMin: 5 },
        { fromMin: null, toMin: "17:00" }, // what the answer lacks reads as a dash
      ],
    });
    await untilText(page, "#windows .win-row .name", "Every day, 22:00 to 06:00");
    assert.deepEqual(await page.locator("#windows .name").allTextContents(), [
      "Every day, 22:00 to 06:00", "Weekends, 10:00 to 12:00", "Mon, Wed, Fri, 09:00 to 17:00", "Weekdays, 00:00 to 00:05",
      "—, — to —",
    ]);
    await screenshot(page, "ranges");
  });

  test("removing: at once on Gentle, with the sentence on Firm, not while locked", async () => {
    const schedule = [{ days: 31, fromMin: 540, toMin: 1020 }, { days: 96, fromMin: 600, toMin: 660 }];
    world.snapshot = snapshot({ level: "gentle", schedule });
    page = await lockPage();
    await untilText(page, "#windows .win-row:nth-child(2) .name", "Weekends, 10:00 to 11:00");
    await page.click("#windows .win-row:nth-child(2) .btn");
    assert.deepEqual(await nextChange(world, "removeWindow"), { type: "removeWindow", index: 1, sentence: null });

    world.clear();
    world.snapshot = snapshot({ schedule });
    await settle(world);
    await page.click("#windows .win-row:nth-child(1) .btn");
    await untilText(page, "#sentence-title", "Remove this time range?");
    await page.click("#sentence-no");
    await settle(world);
    assert.deepEqual(world.changes(), []);
    await page.click("#windows .win-row:nth-child(1) .btn");
    await page.fill("#sentence-in", SENTENCE);
    await page.press("#sentence-in", "Enter");
    assert.deepEqual(await nextChange(world, "removeWindow"), { type: "removeWindow", index: 0, sentence: SENTENCE });

    world.clear();
    world.snapshot = snapshot({ schedule, lockedNow: true, scheduledNow: false, lockUntil: Date.now() + HOUR, lockKind: "time" });
    await until(() => page.isDisabled("#windows .win-row .btn"), 5000, "Remove to be disabled");
    assert.equal(await page.getAttribute("#windows .win-row .btn", "title"), "Not while Dorv is locked");
    await page.click("#win-add");
    assert.equal((await nextChange(world, "addWindow")).type, "addWindow");
  });
});
