// The Today page: the headline and its one button, the stats, the day strip and where the
// time went; and the chest with its spend drawer.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  CURSOR, DISCORD, MIN, STEAM, T, VSCODE, mainSuite, nextChange, openMain, screenshot, settle, snapshot, until,
  untilText,
} from "./lib/main.mjs";

const world = mainSuite();
let page;

const ROBLOX = { name: "Roblox", exes: ["robloxplayerbeta.exe"] };
const SPOTIFY = { name: "Spotify", exes: ["spotify.exe"] };
const buttons = (p) => p.evaluate(() => [...document.querySelectorAll("#next-actions button")].map((b) => `${b.className}: ${b.textContent}`));

describe("the headline", () => {
  test("the first rule that applies names the one thing to do", async () => {
    page = await openMain(world);
    // snapshot changes → class, title, line, buttons
    const cases = [
      [{ sealed: [], work: [] }, "page", "Seal the apps that distract you",
        "Dorv closes them whenever they open, until you've earned time for them.", ["btn main: Seal an app"]],
      [{ sealed: [STEAM, DISCORD, ROBLOX, SPOTIFY], work: [] }, "page", "Add the apps you work in",
        "Time in them earns minutes for Steam, Discord or Roblox.", ["btn go: Add a work app"]],
      [{ visits: [{ app: "Steam", leftMs: 12 * MIN + 30000, limited: true, pocket: false }], front: { app: "VS Code", list: "work" } },
        "page play", "Steam: 12 min left", "Its time only counts while it's in front.", ["btn: Done for now"]],
      [{ visits: [{ app: "Steam", leftMs: 3 * MIN, limited: false, pocket: true }] },
        "page play", "Steam: 3 min left", "On emergency minutes.", ["btn: Done for now"]],
      [{ front: { app: "VS Code", list: "work" }, bankMs: 120 * MIN }, "page work", "Earning in VS Code",
        "The chest is full at 2 h. Time for a break?", []],
      [{ front: { app: "VS Code", list: "work" } }, "page work", "Earning in VS Code", "25 min more buys 10 minutes of play.", []],
      [{ bankMs: 59999, work: [VSCODE, CURSOR] }, "page", "Your chest is empty",
        "25 min in VS Code earns 10 minutes of Steam.", ["btn go: Open VS Code"]],
      [{ bankMs: 60000, work: [VSCODE, CURSOR], workApp: CURSOR }, "page", "You have 1 min",
        "Open Steam and Dorv asks how much to spend. Or keep earning in Cursor.", ["btn go: Open Cursor"]],
      [{ bankMs: 65 * MIN }, "page", "You have 1 h 5 min",
        "Open Steam and Dorv asks how much to spend. Or keep earning in VS Code.", ["btn go: Open VS Code"]],
    ];
    for (const [over, cls, title, line, want] of cases) {
      world.snapshot = snapshot(over);
      await untilText(page, "#next-line", line);
      assert.equal(await page.textContent("#next-title"), title);
      assert.equal(await page.getAttribute("#page-today", "class"), cls, title);
      assert.deepEqual(await buttons(page), want, title);
    }
  });

  test("the headline buttons open the picker", async () => {
    world.snapshot = snapshot({ sealed: [], work: [] });
    page = await openMain(world);
    await page.click("#next-actions button");
    await untilText(page, "#picker-title", "Seal an app");
    assert.equal(await page.getAttribute("#picker", "class"), "sheet");
    await page.click("#picker-close");
    world.snapshot = snapshot({ work: [] });
    await untilText(page, "#next-actions button", "Add a work app");
    await page.click("#next-actions button");
    await untilText(page, "#picker-title", "Add a work app");
    assert.equal(await page.getAttribute("#picker", "class"), "sheet work-mode");
  });

  test("Done for now ends the open visit; with two open, then the second", async () => {
    const visit = (app) => ({ app, leftMs: 10 * MIN, limited: true, pocket: false });
    world.snapshot = snapshot({ sealed: [STEAM, DISCORD], visits: [visit("Steam"), visit("Discord")] });
    world.on.end = (request, w) => {
      w.snapshot = { ...w.snapshot, visits: w.snapshot.visits.filter((v) => v.app !== request.app) };
    };
    page = await openMain(world);
    await untilText(page, "#next-title", "Steam: 10 min left");
    await page.click("#next-actions button");
    assert.deepEqual(await nextChange(world, "end"), { type: "end", app: "Steam" });
    await untilText(page, "#next-title", "Discord: 10 min left");
    world.clear();
    await page.click("#next-actions button");
    assert.deepEqual(await nextChange(world, "end"), { type: "end", app: "Discord" });
  });

  test("the same labels keep the same button; another program gets a new one; Open starts it", async () => {
    world.snapshot = snapshot({ work: [VSCODE, CURSOR] });
    page = await openMain(world);
    await untilText(page, "#next-actions button", "Open VS Code");
    await page.evaluate(() => (window.kept = document.querySelector("#next-actions button")));
    await settle(world);
    assert.equal(await page.evaluate(() => window.kept === document.querySelector("#next-actions button")), true);

    await page.click("#next-actions button");
    await until(() => world.nativeCalls.find((c) => c.command === "launch"), 5000, "the launch");
    assert.deepEqual(world.nativeCalls.find((c) => c.command === "launch").args, { exe: "code.exe", path: null });

    world.snapshot = snapshot({ work: [VSCODE, { ...CURSOR, path: "/opt/cursor/cursor.exe" }], workApp: { ...CURSOR, path: "/opt/cursor/cursor.exe" } });
    await untilText(page, "#next-actions button", "Open Cursor");
    assert.equal(await page.evaluate(() => window.kept === document.querySelector("#next-actions button")), false);

    world.native.launch = ({ exe }) => {
      throw `Couldn't start ${exe}: No such file or directory`;
    };
    world.clear();
    await page.click("#next-actions button");
    await until(() => world.nativeCalls.find((c) => c.command === "launch"), 5000, "the launch");
    assert.deepEqual(world.nativeCalls.find((c) => c.command === "launch").args, { exe: "cursor.exe", path: "/opt/cursor/cursor.exe" });
    // The failure shows on the page where the button was pressed, not on another page.
    await untilText(page, "#today-error", "Couldn't start cursor.exe: No such file or directory");
    assert.equal(await page.isVisible("#today-error"), true);
    assert.equal(await page.textContent("#apps-error"), "");

    // A new headline is a new state: the old failure goes with the old button.
    world.snapshot = snapshot({ work: [VSCODE, CURSOR], visits: [{ app: "Steam", leftMs: 5 * MIN, limited: true, pocket: false }] });
    await untilText(page, "#next-actions button", "Done for now");
    assert.equal(await page.textContent("#today-error"), "");
  });

  test("a line that only said the guard was away goes once it answers again; the guard's own refusals stay", async () => {
    world.snapshot = snapshot({ visits: [{ app: "Steam", leftMs: 12 * MIN, limited: true, pocket: false }] });
    world.on.open = () => ({ ok: false, error: "You're working away from the PC. End that first." });
    world.on.end = () => ({ ok: false, error: "guard-not-running" });
    page = await openMain(world);
    await page.click("#chest-row");
    await page.click("#spend-go");
    await untilText(page, "#spend-error", "You're working away from the PC. End that first.");
    await page.click("#next-actions button >> text=Done for now");
    await untilText(page, "#today-error", "guard-not-running");

    await world.stopGuard();
    await page.waitForSelector("#no-guard:not([hidden])");
    await world.startGuard();
    await page.waitForSelector("#page-today:not([hidden])");
    await settle(world);
    assert.equal(await page.textContent("#today-error"), "");
    assert.equal(await page.textContent("#spend-error"), "You're working away from the PC. End that first.");
  });
});

describe("the day", () => {
  test("stats, the strip from midnight to midnight, and the five programs with the most time", async () => {
    const at = (h, m = 0) => Date.UTC(2026, 2, 2, h, m);
    world.snapshot = snapshot({
      workMsToday: 75 * MIN, playMsToday: 20 * MIN, pocketLeftMs: 4 * MIN + 59000,
      todayLog: [
        { from: at(6), to: at(9), list: "work", app: "VS Code" },
        { from: at(9), to: at(9, 20), list: "sealed", app: "Steam" },
        { from: at(9, 20), to: at(9, 30), list: "work", app: "A" },
        { from: at(9, 30), to: at(9, 40), list: "work", app: "B" },
        { from: at(9, 40), to: at(9, 45), list: "work", app: "C" },
        { from: at(9, 45), to: at(9, 55), list: "work", app: "Away from the PC" },
        { from: at(9, 55), to: at(9, 56), list: "work", app: "A" },
      ],
    });
    page = await openMain(world, { at: T });
    await untilText(page, "#st-work", "1h 15");
    assert.equal(await page.textContent("#st-play"), "20m");
    assert.equal(await page.textContent("#st-pocket-label"), "Emergency left");
    assert.equal(await page.textContent("#st-pocket"), "4m");
    assert.equal(await page.textContent("#today-date"), "Monday, March 2");

    const strip = await page.evaluate(() => [...document.querySelectorAll("#strip > i")].map((i) => [i.className, i.style.left, i.style.width, i.title]));
    assert.equal(strip.length, 8);
    assert.deepEqual(strip[0], ["s work", "25%", "12.5%", "VS Code, 3 h"]);
    assert.deepEqual(strip[1].slice(0, 2), ["s sealed", "37.5%"]);
    assert.equal(strip[1][3], "Steam, 20 min");
    assert.equal(strip[7][0], "now-line");
    assert.equal(parseFloat(strip[7][1]).toFixed(4), (1000 / 24).toFixed(4));

    // A 11 min, B and Away 10 min each (B first in the log), C 5 min: five of six listed.
    const rows = await page.evaluate(() => [...document.querySelectorAll("#where .row")].map((r) => [
      r.querySelector(".name").textContent, r.querySelector(".t").textContent, r.querySelector(".tag").className,
      r.querySelector(".tag").textContent, r.querySelector(".ic").tagName,
    ]));
    assert.deepEqual(rows, [
      ["VS Code", "3h 00", "tag work", "work", "SPAN"],
      ["Steam", "20m", "tag sealed", "sealed", "SPAN"],
      ["A", "11m", "tag work", "work", "SPAN"],
      ["B", "10m", "tag work", "work", "SPAN"],
      ["Away from the PC", "10m", "tag work", "work", "SPAN"],
    ]);
    await screenshot(page, "today");

    world.snapshot = snapshot({ level: "locked", todayLog: undefined });
    await untilText(page, "#st-pocket", "Off");
    assert.equal(await page.textContent("#st-pocket-label"), "Emergency");
    assert.equal(await page.textContent("#where"), "Nothing yet today. Time in your work apps shows up here in green.");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#strip > i")].map((i) => i.id)), ["now-line"]);
  });
});

test("values the answer lacks show as a dash, never as NaN or undefined", async () => {
  // A snapshot without its numbers, its level, its settings and its lists.
  const bare = snapshot({ sealed: [STEAM], work: [VSCODE], todayLog: [{ from: T - 3600000, list: "work", app: "VS Code" }] });
  for (const key of ["bankMs", "capMs", "workForNextMs", "workMin", "workMsToday", "playMsToday", "pocketLeftMs", "level",
    "prefs", "visits", "playing", "removals"]) delete bare[key];
  world.snapshot = bare;
  page = await openMain(world, { at: T });
  await untilText(page, "#st-work", "—");
  const shown = await page.evaluate(() => Object.fromEntries(["next-title", "next-line", "st-work", "st-play", "st-pocket", "bank",
    "bank-next", "side-rules", "badge-today", "badge-apps", "badge-rules", "where"].map((id) => [id, document.getElementById(id).textContent])));
  for (const [id, text] of Object.entries(shown)) {
    assert.doesNotMatch(text, /NaN|undefined|null/, `${id}: ${text}`);
  }
  assert.deepEqual(shown, {
    "next-title": "You have —",
    "next-line": "Open Steam and Dorv asks how much to spend. Or keep earning in VS Code.",
    "st-work": "—", "st-play": "—", "st-pocket": "—", bank: "—", "bank-next": "in your chest · holds up to —",
    "side-rules": "— · — for 10", "badge-today": "—", "badge-apps": "1", "badge-rules": "—",
    where: "Nothing yet today. Time in your work apps shows up here in green.",
  });
  assert.equal(await page.evaluate(() => document.getElementById("chest-row").disabled), true, "nothing to spend");

  // An open visit without its minutes, and with them the bank and its settings back.
  world.snapshot = { ...bare, visits: [{ app: "Steam", limited: true, pocket: false }] };
  await untilText(page, "#next-title", "Steam: — left");
  assert.equal(await page.textContent("#badge-today"), "—");
  world.snapshot = snapshot({ bankMs: 59999, workMin: undefined });
  await untilText(page, "#bank-next", "Empty · — min of work fills 10");
  assert.equal(await page.textContent("#bank"), "0");
});

describe("the chest", () => {
  const chest = (p) => p.evaluate(() => ({
    classes: document.querySelector("#chest-svg svg").getAttribute("class"),
    y: document.getElementById("chest-fill").getAttribute("y"),
    height: document.getElementById("chest-fill").getAttribute("height"),
    fill: document.getElementById("chest-fill").getAttribute("fill"),
    line: document.getElementById("chest-line").getAttribute("stroke"),
    disabled: document.getElementById("chest-row").disabled,
    next: document.getElementById("bank-next").textContent,
    bank: document.getElementById("bank").textContent,
  }));

  test("the level, the line and the row follow the bank", async () => {
    world.snapshot = snapshot({ bankMs: 60 * MIN });
    page = await openMain(world);
    await untilText(page, "#bank", "60");
    assert.deepEqual(await chest(page), {
      classes: "chest", y: "72", height: "22", fill: "rgba(111,220,151,.10)", line: "#6fdc97", disabled: false,
      next: "in your chest · holds up to 2 h", bank: "60",
    });

    world.snapshot = snapshot({ bankMs: 150 * MIN });
    await untilText(page, "#bank", "150");
    assert.deepEqual(await chest(page), {
      classes: "chest", y: "50", height: "44", fill: "rgba(111,220,151,.10)", line: "#6fdc97", disabled: false,
      next: "in your chest · full at 2 h", bank: "150",
    });

    world.snapshot = snapshot({ bankMs: 30 * MIN, visits: [{ app: "Steam", leftMs: 30 * MIN, limited: false, pocket: false }], front: { app: "VS Code", list: "work" } });
    await untilText(page, "#bank-next", "in your chest · spending on Steam");
    assert.equal((await chest(page)).fill, "rgba(255,43,54,.12)");
    assert.equal((await chest(page)).line, "#ff2b36");

    world.snapshot = snapshot({ bankMs: 30 * MIN, front: { app: "VS Code", list: "work" } });
    await untilText(page, "#bank-next", "in your chest · filling in VS Code");

    world.snapshot = snapshot({ bankMs: 30 * MIN, sealed: [] });
    await until(async () => (await chest(page)).disabled, 5000, "the row to be disabled");

    // Open the drawer, then the bank falls below a minute: it closes.
    world.snapshot = snapshot({ bankMs: 30 * MIN });
    await until(async () => !(await chest(page)).disabled, 5000, "the row to be enabled");
    await page.click("#chest-row");
    assert.equal(await page.isVisible("#spend"), true);
    world.snapshot = snapshot({ bankMs: 59999 });
    await untilText(page, "#bank-next", "Empty · 25 min of work fills 10");
    assert.deepEqual(await chest(page), {
      classes: "chest empty", y: "94", height: "0", fill: "rgba(111,220,151,.10)", line: "transparent", disabled: true,
      next: "Empty · 25 min of work fills 10", bank: "0",
    });
    assert.equal(await page.isVisible("#spend"), false);
    assert.equal(await page.getAttribute("#chest-row", "aria-expanded"), "false");
  });

  test("the fill and its line glide together when the bank moves", async () => {
    world.snapshot = snapshot({ bankMs: 30 * MIN });
    page = await openMain(world, { reducedMotion: false });
    await untilText(page, "#bank", "30");
    // Catch the redraw that moves the level, and ask at once what it set going.
    const moving = page.evaluate(() => new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (document.getElementById("bank").textContent !== "90") return;
        watch.disconnect();
        const running = (id) => document.getElementById(id).getAnimations().map((a) => a.transitionProperty).sort();
        resolve({ fill: running("chest-fill"), line: running("chest-line") });
      });
      watch.observe(document.getElementById("bank"), { childList: true, characterData: true, subtree: true });
    }));
    world.snapshot = snapshot({ bankMs: 90 * MIN });
    const { fill, line } = await moving;
    assert.ok(fill.includes("y") && fill.includes("height"), `the fill moves: ${fill}`);
    assert.ok(line.length > 0, "the line moves with it");
    await until(() => page.evaluate(() => document.getAnimations().length === 0), 30000, "the move to end");
    const box = await page.evaluate(() => {
      const top = (id) => Math.round(document.getElementById(id).getBoundingClientRect().top);
      return { fill: top("chest-fill"), line: top("chest-line") };
    });
    assert.ok(Math.abs(box.fill - box.line) <= 1, `the line sits on the fill: ${JSON.stringify(box)}`);
  });

  test("spending: lengths the bank covers, the open request, then the program starts", async () => {
    world.snapshot = snapshot({ bankMs: 7 * MIN + 30000, sealed: [STEAM, { ...DISCORD, path: "/opt/discord/discord.exe" }] });
    page = await openMain(world);
    await untilText(page, "#bank", "7");
    await page.click("#chest-row");
    assert.equal(await page.getAttribute("#chest-row", "aria-expanded"), "true");
    assert.equal(await page.textContent("#chest-chev"), "Close ›");
    assert.equal(await page.getAttribute("#chest-svg svg", "class"), "chest open");
    const lens = () => page.evaluate(() => [...document.querySelectorAll("#spend-lens button")].map((b) =>
      `${b.textContent}${b.disabled ? " disabled" : ""}${b.getAttribute("aria-checked") === "true" ? " checked" : ""}`));
    // The chosen 10 is more than the bank: All.
    assert.deepEqual(await lens(), ["5 min", "10 min disabled", "15 min disabled", "All checked"]);
    assert.equal(await page.textContent("#spend-go"), "Open Steam · up to 7 min");
    assert.equal(await page.textContent("#spend-note"), "Spends only while Steam is in front.");
    assert.equal(await page.getAttribute(".spend-app >> nth=0", "aria-pressed"), "true");
    await screenshot(page, "chest");

    await page.click(".spend-app >> nth=1");
    await page.click("#spend-lens button >> text=5 min");
    assert.equal(await page.textContent("#spend-go"), "Open Discord for 5 min");
    assert.equal(await page.getAttribute(".spend-app >> nth=1", "aria-pressed"), "true");

    // Refused: the error shows, the drawer stays, nothing starts.
    world.on.open = () => ({ ok: false, error: "You're working away from the PC. End that first." });
    await page.click("#spend-go");
    await untilText(page, "#spend-error", "You're working away from the PC. End that first.");
    assert.equal(await page.isVisible("#spend"), true);
    assert.equal(world.nativeCalls.filter((c) => c.command === "launch").length, 0);

    // Taken: open, then launch, then the drawer closes and the error clears.
    world.on.open = undefined;
    world.clear();
    await page.click("#spend-go");
    await until(() => world.nativeCalls.find((c) => c.command === "launch"), 5000, "the launch");
    assert.deepEqual(world.changes(), [{ type: "open", app: "Discord", minutes: 5, pocket: false }]);
    assert.deepEqual(world.nativeCalls.find((c) => c.command === "launch").args, { exe: "discord.exe", path: "/opt/discord/discord.exe" });
    await until(async () => !(await page.isVisible("#spend")), 5000, "the drawer to close");
    assert.equal(await page.textContent("#spend-error"), "");

    // All means no limit; a failed launch shows and keeps the drawer open.
    world.native.launch = () => {
      throw "Couldn't start steam.exe: not found";
    };
    world.clear();
    await page.click("#chest-row");
    await page.click(".spend-app >> nth=0");
    await page.click("#spend-lens button >> text=All");
    await page.click("#spend-go");
    await untilText(page, "#spend-error", "Couldn't start steam.exe: not found");
    assert.deepEqual(world.changes(), [{ type: "open", app: "Steam", minutes: null, pocket: false }]);
    assert.equal(await page.isVisible("#spend"), true);
    // A click on the row clears the error.
    await page.click("#chest-row");
    assert.equal(await page.textContent("#spend-error"), "");
  });
});
