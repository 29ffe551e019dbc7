// The Apps & sites page: the picker, unsealing with the typed sentence, pending unseals, work
// programs, sites and the extension line; refusals in the page's error lines.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  CATALOGUE, DISCORD, MIN, PREFS, SENTENCE, STEAM, T, VSCODE, dropRefused, mainSuite, nextChange, openPage, paste,
  screenshot, settle, snapshot, until, untilText,
} from "./lib/main.mjs";

const world = mainSuite();
let page;

const appsPage = (options) => openPage(world, "apps", options);

// The rows of the picker: "name (exes)".
const pickerRows = (p) => p.evaluate(() => [...document.querySelectorAll("#picker-list .pick")].map((r) =>
  `${r.querySelector(".name").textContent} (${r.title})`));

// An `add` that the guard takes: the rule joins its list.
function acceptAdds() {
  world.on.add = (request, w) => {
    w.snapshot = { ...w.snapshot, [request.list]: [...w.snapshot[request.list], request.app] };
  };
}

describe("the picker", () => {
  test("sealing from Suggested sends the rule, and the program leaves the list", async () => {
    acceptAdds();
    page = await appsPage();
    await page.click("#add-sealed");
    await until(async () => (await pickerRows(page)).length > 0, 5000, "the suggestions");
    // Steam is sealed already and VS Code is a work program: neither is offered.
    assert.deepEqual(await pickerRows(page), [
      "Discord (discord.exe)", "Epic Games (epicgameslauncher.exe)", "Battle.net (battle.net.exe)",
      "Roblox (robloxplayerbeta.exe)", "Spotify (spotify.exe)", "Firefox (firefox.exe)", "Opera (opera.exe)",
    ]);
    assert.equal(await page.textContent("#picker .pick .btn"), "Seal");
    assert.equal(await page.getAttribute("#picker .pick .btn", "class"), "btn small main");
    await screenshot(page, "picker");

    await page.fill("#search", "DISC");
    assert.deepEqual(await pickerRows(page), ["Discord (discord.exe)"]);
    await page.fill("#search", "playerbeta");
    assert.deepEqual(await pickerRows(page), ["Roblox (robloxplayerbeta.exe)"]);
    await page.fill("#search", "nothing like it");
    assert.equal(await page.textContent("#picker-list"), "No app by that name here.");
    await page.fill("#search", "");

    await page.click("#picker .pick:has-text('Discord') .btn");
    assert.deepEqual(await nextChange(world, "add"), { type: "add", list: "sealed", app: { name: "Discord", exes: ["discord.exe"] } });
    await until(async () => !(await pickerRows(page)).some((r) => r.startsWith("Discord")), 5000, "Discord to leave the list");
    assert.equal(await page.isVisible("#picker"), true);

    // Refused: the sentence shows in the picker and goes at the next success.
    world.on.add = () => ({ ok: false, error: "Chrome and Edge are covered by the Dorv extension: seal sites there instead." });
    await page.click("#picker .pick:has-text('Firefox') .btn");
    await untilText(page, "#picker-error", "Chrome and Edge are covered by the Dorv extension: seal sites there instead.");
    acceptAdds();
    await page.click("#picker .pick:has-text('Opera') .btn");
    await untilText(page, "#picker-error", "");

    await page.click("#picker", { position: { x: 400, y: 20 } }); // the backdrop
    assert.equal(await page.isHidden("#picker"), true);
  });

  test("Running now: known programs under their suggestion's name, with the path; taken ones left out", async () => {
    acceptAdds();
    world.apps = {
      ...CATALOGUE,
      running: [
        { exe: "code.exe", name: "Code", path: "/apps/code.exe" },
        { exe: "epicgameslauncher.exe", name: "Epicgameslauncher", path: "/games/epic.exe" },
        { exe: "game.exe", name: "Game", path: null },
        { exe: "game.exe", name: "Game", path: "/other/game.exe" },
        { exe: "steamwebhelper.exe", name: "Steamwebhelper", path: "/games/steamwebhelper.exe" },
      ],
    };
    page = await appsPage();
    await page.click("#add-sealed");
    // The picker draws its tabs once the programs have come; the user picks a tab after that.
    await until(async () => (await pickerRows(page)).length > 0, 5000, "the suggestions");
    await page.click('#picker [data-src="running"]');
    assert.equal(await page.getAttribute('#picker [data-src="running"]', "aria-selected"), "true");
    assert.equal(await page.getAttribute('#picker [data-src="suggested"]', "aria-selected"), "false");
    await until(async () => (await pickerRows(page)).length === 2, 5000, "the running programs");
    assert.deepEqual(await pickerRows(page), ["Epic Games (epicgameslauncher.exe)", "Game (game.exe)"]);

    await page.click("#picker .pick:has-text('Epic Games') .btn");
    assert.deepEqual((await nextChange(world, "add")).app, { name: "Epic Games", exes: ["epicgameslauncher.exe"], path: "/games/epic.exe" });
    // "Epic Games" holds "Game" as well: the next click is for Game once Epic Games has left.
    await until(async () => (await pickerRows(page)).join() === "Game (game.exe)", 5000, "Epic Games to leave the list");
    world.clear();
    await page.click("#picker .pick:has-text('Game') .btn");
    assert.deepEqual((await nextChange(world, "add")).app, { name: "Game", exes: ["game.exe"] });
    await until(async () => (await page.textContent("#picker-list")) === "Nothing more to add here.", 5000, "an empty list");
  });

  test("the work list: green sheet, work suggestions, everything added", async () => {
    acceptAdds();
    world.snapshot = snapshot({ work: [VSCODE, { name: "Cursor", exes: ["cursor.exe"] }, { name: "Word", exes: ["winword.exe"] }] });
    page = await appsPage();
    await page.click("#add-work");
    await untilText(page, "#picker-title", "Add a work app");
    assert.equal(await page.getAttribute("#picker", "class"), "sheet work-mode");
    await until(async () => (await pickerRows(page)).length === 1, 5000, "the suggestions");
    assert.equal(await page.getAttribute("#picker .pick .btn", "class"), "btn small go");
    await page.click("#picker .pick .btn");
    assert.deepEqual(await nextChange(world, "add"), { type: "add", list: "work", app: { name: "Terminal", exes: ["windowsterminal.exe"] } });
    await untilText(page, "#picker-list", "All added. Try Running now for anything else.");
    await page.click("#picker-close");
    assert.equal(await page.isHidden("#picker"), true);
  });

  test("a failed apps request shows in the picker", async () => {
    world.on.apps = () => ({ ok: false, error: "Something went wrong." });
    page = await appsPage();
    await page.click("#add-sealed");
    await untilText(page, "#picker-error", "Something went wrong.");
    assert.equal(await page.textContent("#picker-list"), "");
  });
});

describe("unsealing and the typed sentence", () => {
  test("on Firm the sentence is asked; a wrong one, a paste and Escape send nothing", async () => {
    page = await appsPage();
    assert.equal(await page.getAttribute("#sealed .btn", "title"), "Unseals 10 min after you confirm");
    await page.click("#sealed .btn");
    await untilText(page, "#sentence-title", "Unseal Steam?");
    assert.equal(await page.textContent("#sentence-text"), SENTENCE);
    assert.equal(await page.evaluate(() => document.activeElement.id), "sentence-in");
    await screenshot(page, "sentence");

    // wrong sentences, each refused on the sheet
    for (const wrong of [SENTENCE.toLowerCase(), SENTENCE.slice(0, -1), SENTENCE.replace("rz ", "rz  ")]) {
      await page.fill("#sentence-in", wrong);
      await page.click("#sentence-form .btn.quiet");
      await untilText(page, "#sentence-error", "Not quite. It has to match exactly, full stop included.");
      assert.equal(await page.isVisible("#sentence"), true);
      await page.evaluate(() => (document.getElementById("sentence-error").textContent = ""));
    }

    // A paste never lands; a drop does.
    await page.fill("#sentence-in", "");
    await paste(world, page, "#sentence-in", SENTENCE);
    assert.equal(await page.inputValue("#sentence-in"), "");
    assert.equal(await dropRefused(page, "#sentence-in"), false);

    await page.press("#sentence-in", "Escape");
    assert.equal(await page.isHidden("#sentence"), true);
    await settle(world);
    assert.deepEqual(world.changes(), []);

    // Typed with blanks around it: accepted, and sent as typed.
    await page.click("#sealed .btn");
    await page.fill("#sentence-in", ` ${SENTENCE} `);
    await page.press("#sentence-in", "Enter");
    assert.deepEqual(await nextChange(world, "remove"), { type: "remove", list: "sealed", app: "Steam", sentence: ` ${SENTENCE} ` });
    assert.equal(await page.isHidden("#sentence"), true);

    // "Keep it as it is" declines.
    world.clear();
    await page.click("#sealed .btn");
    await page.click("#sentence-no");
    await settle(world);
    assert.deepEqual(world.changes(), []);
  });

  test("on Gentle nothing is asked; a refusal shows in the page and clears on the next success", async () => {
    world.snapshot = snapshot({ level: "gentle", prefs: { ...PREFS, unsealWaitMin: 0 } });
    world.on.remove = (request) => (request.list === "sealed" ? { ok: false, error: "Dorv is locked. Nothing can be unsealed until the lock ends." } : undefined);
    page = await appsPage();
    assert.equal(await page.getAttribute("#sealed .btn", "title"), "Unseals at once");
    await page.click("#sealed .btn");
    assert.deepEqual(await nextChange(world, "remove"), { type: "remove", list: "sealed", app: "Steam", sentence: null });
    assert.equal(await page.isHidden("#sentence"), true);
    await untilText(page, "#apps-error", "Dorv is locked. Nothing can be unsealed until the lock ends.");

    await page.click("#work .btn");
    await until(() => world.changes().some((r) => r.list === "work"), 5000, "the work removal");
    assert.deepEqual(world.changes().find((r) => r.list === "work"), { type: "remove", list: "work", app: "VS Code" });
    await untilText(page, "#apps-error", "");
  });

  test("tooltips by level and wait; locked disables Unseal; a pending unseal counts down and can be kept", async () => {
    page = await appsPage({ at: T });
    const tip = () => page.getAttribute("#sealed .btn", "title");
    // prefs.unsealWaitMin → tooltip
    for (const [wait, want] of [[1440, "Unseals 24 h after you confirm"], [0, "Unseals after you confirm"], [90, "Unseals 1 h 30 min after you confirm"],
      [null, "Unseals — after you confirm"], ["12x", "Unseals — after you confirm"]]) {
      world.snapshot = snapshot({ prefs: { ...PREFS, unsealWaitMin: wait } });
      await until(async () => (await tip()) === want, 5000, want);
    }
    world.snapshot = snapshot({ lockedNow: true, sealedSites: ["youtube.com"], workSites: ["github.com"] });
    await until(async () => (await tip()) === "Not while Dorv is locked", 5000, "the locked tooltip");
    assert.equal(await page.isDisabled("#sealed .btn"), true);
    assert.equal(await page.isDisabled("#sealed-sites .btn"), true);
    assert.equal(await page.getAttribute("#sealed-sites .btn", "title"), "Not while Dorv is locked");
    assert.equal(await page.isDisabled("#work .btn"), false);
    assert.equal(await page.isDisabled("#work-sites .btn"), false);
    assert.equal(await page.isDisabled("#add-sealed"), false);

    world.snapshot = snapshot({
      sealed: [STEAM, DISCORD], removals: [{ app: "Discord", at: T + 10 * MIN }],
      sealedSites: ["youtube.com"], siteRemovals: [{ app: "youtube.com", at: T + 90 * MIN }],
    });
    await untilText(page, "#sealed .row:nth-child(2) .faint", "unsealed in 10 min");
    assert.equal(await page.textContent("#sealed .row:nth-child(2) .btn"), "Keep sealed");
    assert.equal(await page.textContent("#sealed-sites .faint"), "unsealed in 1 h 30 min");
    await screenshot(page, "apps");
    await page.click("#sealed .row:nth-child(2) .btn");
    assert.deepEqual(await nextChange(world, "cancelRemove"), { type: "cancelRemove", app: "Discord" });
    await page.click("#sealed-sites .btn");
    assert.deepEqual(await nextChange(world, "cancelSiteRemove"), { type: "cancelSiteRemove", site: "youtube.com" });
  });
});

describe("pending unseals", () => {
  test("the name of a program or site waiting to be unsealed stays readable beside its countdown", async () => {
    const LOL = { name: "League of Legends", exes: ["leagueclient.exe"] };
    world.snapshot = snapshot({
      sealed: [STEAM, LOL], removals: [{ app: "League of Legends", at: T + 9 * MIN }, { app: "Steam", at: T + 125 * MIN }],
      sealedSites: ["instagram.com"], siteRemovals: [{ app: "instagram.com", at: T + 9 * MIN }],
    });
    page = await appsPage({ at: T });
    await untilText(page, "#sealed .row:nth-child(2) .faint", "unsealed in 9 min");
    await screenshot(page, "apps-pending");
    const names = await page.evaluate(() => [...document.querySelectorAll("#sealed .row, #sealed-sites .row")].map((row) => {
      const name = row.querySelector(".name");
      const wait = row.querySelector(".faint");
      return {
        name: name.textContent,
        whole: name.scrollWidth <= name.clientWidth && name.scrollHeight <= name.clientHeight,
        wait: wait.scrollWidth <= wait.clientWidth && wait.scrollHeight <= wait.clientHeight ? wait.textContent : "cut",
        keep: row.querySelector(".btn").textContent,
      };
    }));
    assert.deepEqual(names, [
      { name: "Steam", whole: true, wait: "unsealed in 2 h 5 min", keep: "Keep sealed" },
      { name: "League of Legends", whole: true, wait: "unsealed in 9 min", keep: "Keep sealed" },
      { name: "instagram.com", whole: true, wait: "unsealed in 9 min", keep: "Keep sealed" },
    ]);
  });

  test("an unseal time the answer lacks reads as a dash, not as due now", async () => {
    world.snapshot = snapshot({
      sealed: [STEAM], removals: [{ app: "Steam", at: null }],
      sealedSites: ["instagram.com", "reddit.com"], siteRemovals: [{ app: "instagram.com", at: "soon" }, { app: "reddit.com" }],
    });
    page = await appsPage({ at: T });
    await untilText(page, "#sealed .row .faint", "unsealed in —");
    assert.deepEqual(await page.$$eval("#sealed-sites .faint", (waits) => waits.map((w) => w.textContent)),
      ["unsealed in —", "unsealed in —"]);
  });
});

describe("sites", () => {
  test("adding: blanks send nothing, a refusal keeps the text, an accepted site empties the field", async () => {
    world.on.addSite = (request) => (request.site === "not a site" ? { ok: false, error: "“not a site” isn't a site. Try a name like example.com." } : undefined);
    page = await appsPage();
    await paste(world, page, "#add-sealed-site input", "   "); // pasting works in other fields
    assert.equal(await page.inputValue("#add-sealed-site input"), "   ");
    await page.press("#add-sealed-site input", "Enter");
    await settle(world);
    assert.deepEqual(world.changes(), []);

    await page.fill("#add-sealed-site input", "  not a site ");
    await page.click("#add-sealed-site button");
    assert.deepEqual(await nextChange(world, "addSite"), { type: "addSite", list: "sealed", site: "not a site" });
    await untilText(page, "#apps-error", "“not a site” isn't a site. Try a name like example.com.");
    assert.equal(await page.inputValue("#add-sealed-site input"), "  not a site ");

    world.clear();
    await page.fill("#add-work-site input", " https://www.GitHub.com/x ");
    await page.click("#add-work-site button");
    assert.deepEqual(await nextChange(world, "addSite"), { type: "addSite", list: "work", site: "https://www.GitHub.com/x" });
    await until(async () => (await page.inputValue("#add-work-site input")) === "", 5000, "the field to empty");
    assert.equal(await page.textContent("#apps-error"), "");
  });

  test("unsealing a site asks the sentence on Firm; work sites go at once; tiles take brand colours", async () => {
    world.snapshot = snapshot({ sealedSites: ["youtube.com", "x.com"], workSites: ["github.com"] });
    page = await appsPage();
    await untilText(page, "#work-sites .name", "github.com");
    const tiles = await page.evaluate(() => [...document.querySelectorAll("#sealed-sites .ic")].map((t) => [t.textContent, t.style.background, t.style.color]));
    assert.deepEqual(tiles, [["Y", "rgb(255, 0, 0)", ""], ["X", "rgb(231, 233, 234)", "rgb(17, 17, 17)"]]);

    await page.click("#sealed-sites .row:first-child .btn");
    await untilText(page, "#sentence-title", "Unseal youtube.com?");
    await page.fill("#sentence-in", SENTENCE);
    await page.click("#sentence-form .btn.quiet");
    assert.deepEqual(await nextChange(world, "removeSite"), { type: "removeSite", list: "sealed", site: "youtube.com", sentence: SENTENCE });
    world.clear();
    await page.click("#work-sites .btn");
    assert.deepEqual(await nextChange(world, "removeSite"), { type: "removeSite", list: "work", site: "github.com" });
  });

  test("the extension line: linked, last synced, never", async () => {
    page = await appsPage({ at: T });
    await untilText(page, "#link-line", "To seal these sites in Chrome and Edge, open the Dorv extension there and press Link in Settings, under Dorv for Windows.");
    world.extensionSeenAt = T - 179000;
    await untilText(page, "#link-line", "Chrome extension linked: these sites are sealed and counted in Chrome and Edge, and it shares this chest.");
    assert.equal(await page.getAttribute("#link-line", "class"), "link-line on");
    world.extensionSeenAt = T - 181000;
    await untilText(page, "#link-line", "The Chrome extension last synced 09:56 AM. Open Chrome or Edge with Dorv in it to sync again.");
    assert.equal(await page.getAttribute("#link-line", "class"), "link-line");
  });
});
