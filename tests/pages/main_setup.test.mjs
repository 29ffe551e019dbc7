// The first-run wizard: the five questions, the grouped pick lists with open programs and
// sites, the answers sent in one setup request, skipping, and refusals.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  CATALOGUE, PREFS, STEAM, VSCODE, mainSuite, nextChange, openMain, screenshot, settle, snapshot, until, untilText,
} from "./lib/main.mjs";

const world = mainSuite();
let page;

const FRESH = () => snapshot({ setupDone: false, sealed: [], work: [], bankMs: 0 });
const RUNNING = [
  { exe: "code.exe", name: "Code", path: "/apps/code.exe" },
  { exe: "robloxplayerbeta.exe", name: "Robloxplayerbeta", path: "/games/roblox.exe" },
  { exe: "game.exe", name: "Game", path: "/games/game.exe" },
];

async function wizard() {
  const p = await openMain(world);
  await p.waitForSelector("#setup:not([hidden])");
  return p;
}

const groups = (p) => p.evaluate(() => [...document.querySelectorAll("#setup-body .pick-group")].filter((g) => !g.hidden).map((g) =>
  `${g.querySelector(".pick-head .sub").textContent}: ${[...g.querySelectorAll(".chip")].filter((c) => !c.hidden)
    .map((c) => c.querySelector(".name")?.textContent ?? c.textContent).join(", ")}`));
const chip = (p, name) => p.locator(`#setup-body .chip[data-name="${name}"]`);

describe("the questions", () => {
  test("picking through all five and starting sends one setup request", async () => {
    world.snapshot = FRESH();
    world.apps = { ...CATALOGUE, running: RUNNING };
    world.on.setup = () => {}; // taken, but the snapshot still says not set up
    page = await wizard();
    await untilText(page, "#setup-count", "Question 1 of 5");
    await untilText(page, "#setup-title", "Which apps and sites pull you away?");
    assert.equal(await page.textContent("#setup-line"), "Dorv closes these until you've earned time for them.");
    assert.equal(await page.isHidden("#setup-back"), true);
    assert.equal(await page.textContent("#setup-next"), "Next");
    assert.equal(await page.textContent("#state"), "Setting up");
    await until(async () => (await groups(page)).length > 0, 5000, "the catalogue");
    assert.deepEqual(await groups(page), [
      "Sites in Chrome and Edge: youtube.com, reddit.com, x.com, instagram.com, tiktok.com, facebook.com, netflix.com, twitch.tv",
      "Games: Steam, Epic Games, Battle.net, Roblox",
      "Chat: Discord",
      "Music: Spotify",
      "Other browsers: Firefox, Opera",
      "Open on this PC now: Game",
    ]);
    assert.equal(await page.getAttribute('#setup-body .chip[data-name="Roblox"] .open-dot', "title"), "Open now");
    assert.equal(await page.textContent("#setup-body .pick-count"), "None picked");
    assert.equal(await page.isDisabled("#setup-next"), false); // nothing has to be sealed

    await chip(page, "Steam").click();
    await chip(page, "Game").click();
    await chip(page, "youtube.com").click();
    assert.equal(await page.textContent("#setup-body .pick-count"), "3 picked");
    assert.equal(await chip(page, "Steam").getAttribute("aria-checked"), "true");
    assert.equal(await chip(page, "Discord").getAttribute("aria-checked"), "false");
    await screenshot(page, "setup");
    await settle(world); // the once-a-second redraw leaves the picks alone
    assert.equal(await chip(page, "Steam").getAttribute("aria-checked"), "true");

    await page.click("#setup-next");
    await untilText(page, "#setup-title", "Which apps and sites do you work in?");
    assert.equal(await page.textContent("#setup-line"), "Time in these earns your minutes.");
    assert.equal(await page.textContent("#setup-count"), "Question 2 of 5");
    assert.equal(await page.getAttribute("#setup-body .picks", "class"), "picks work-mode");
    // Game is sealed on the first question now, youtube.com too.
    assert.deepEqual(await groups(page), [
      "Code: VS Code, Cursor, Terminal",
      "Sites in Chrome and Edge: mail.google.com, docs.google.com, notion.so, github.com, figma.com, chatgpt.com, claude.ai, linear.app",
      "Writing and office: Word",
    ]);
    assert.equal(await page.isDisabled("#setup-next"), true);
    assert.equal(await page.getAttribute("#setup-next", "title"), "Pick at least one app or site you work in");
    await chip(page, "VS Code").click();
    await chip(page, "github.com").click();
    assert.equal(await page.isDisabled("#setup-next"), false);
    assert.equal(await page.getAttribute("#setup-next", "title"), null);

    // Back keeps the picks.
    await page.click("#setup-back");
    await untilText(page, "#setup-count", "Question 1 of 5");
    assert.equal(await chip(page, "Steam").getAttribute("aria-checked"), "true");
    await page.click("#setup-next");
    await untilText(page, "#setup-count", "Question 2 of 5");

    const cards = () => page.evaluate(() => [...document.querySelectorAll("#setup-body .cards .opt")].map((o) =>
      `${o.querySelector("b").textContent}${o.getAttribute("aria-checked") === "true" ? " *" : ""}`));
    await page.click("#setup-next");
    await untilText(page, "#setup-title", "How strict should Dorv be?");
    assert.deepEqual(await cards(), ["Gentle", "Firm *"]);
    await page.click("#setup-body .opt:has-text('Gentle')");
    assert.deepEqual(await cards(), ["Gentle *", "Firm"]);

    await page.click("#setup-next");
    await untilText(page, "#setup-title", "How much work buys 10 minutes of play?");
    assert.deepEqual(await cards(), ["15 min", "25 min *", "45 min"]);
    await page.click("#setup-body .opt:has-text('45 min')");

    await page.click("#setup-next");
    await untilText(page, "#setup-title", "When time runs out, what should Dorv show?");
    assert.deepEqual(await cards(), ["Small card *", "Full screen"]);
    assert.equal(await page.textContent("#setup-next"), "Start Dorv");
    assert.equal(await page.evaluate(() => document.querySelectorAll("#setup-steps .done").length), 5);
    await page.click("#setup-body .opt:has-text('Full screen')");
    await page.click("#setup-next");

    assert.deepEqual(await nextChange(world, "setup"), {
      type: "setup",
      level: "gentle",
      prefs: { ...PREFS, workMin: 45, sealStyle: "full" },
      sealed: [STEAM, { name: "Game", exes: ["game.exe"], path: "/games/game.exe" }],
      work: [VSCODE],
      sealedSites: ["youtube.com"],
      workSites: ["github.com"],
    });
    // The pages show at once, before the guard says it is set up.
    await page.waitForSelector("#page-today:not([hidden])");
    assert.equal(await page.isVisible("#side"), true);
  });

  test("skipping keeps the guard's level and prefs and sends empty lists", async () => {
    const prefs = { ...PREFS, workMin: 30 };
    world.snapshot = snapshot({ setupDone: false, work: [], level: "gentle", prefs });
    world.apps = CATALOGUE;
    page = await wizard();
    await page.click("#setup-skip");
    assert.deepEqual(await nextChange(world, "setup"), { type: "setup", level: "gentle", prefs, sealed: [], work: [] });
  });

  test("a refusal shows in the wizard, which keeps the answers", async () => {
    world.snapshot = FRESH();
    world.apps = CATALOGUE;
    world.on.setup = () => ({ ok: false, error: "Dorv is already set up. Change things on Home." });
    page = await wizard();
    await until(async () => (await groups(page)).length > 0, 5000, "the catalogue");
    await page.click("#setup-next");
    await chip(page, "VS Code").click();
    for (let i = 0; i < 3; i++) await page.click("#setup-next");
    await page.click("#setup-next");
    await untilText(page, "#setup-error", "Dorv is already set up. Change things on Home.");
    assert.equal(await page.textContent("#setup-count"), "Question 5 of 5");
    assert.equal(await page.isVisible("#setup"), true);
    await page.click("#setup-back");
    await page.click("#setup-back");
    await page.click("#setup-back");
    await untilText(page, "#setup-count", "Question 2 of 5");
    assert.equal(await chip(page, "VS Code").getAttribute("aria-checked"), "true");
  });
});

describe("the pick lists", () => {
  test("sealed already, Show more, Pick all, and a search that finds nothing", async () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ exe: `tool${i}.exe`, name: `Tool${i}`, path: null }));
    world.snapshot = snapshot({
      setupDone: false, work: [], sealed: [{ name: "Firefox", exes: ["firefox.exe"] }, { name: "Opera", exes: ["opera.exe"] },
        { name: "Brave", exes: ["brave.exe"] }],
      sealedSites: ["youtube.com"], workSites: ["reddit.com"],
    });
    world.apps = { ...CATALOGUE, running: many };
    page = await wizard();
    await untilText(page, "#setup-line", "Dorv closes these until you've earned time. Firefox, Opera and Brave are sealed already.");
    await until(async () => (await groups(page)).length > 0, 5000, "the catalogue");
    const all = await groups(page);
    assert.equal(all[0], "Sites in Chrome and Edge: x.com, instagram.com, tiktok.com, facebook.com, netflix.com, twitch.tv");
    assert.ok(!all.some((g) => g.includes("Firefox")), "a sealed program is offered again");
    assert.equal(all.at(-1), "Open on this PC now: Tool0, Tool1, Tool2, Tool3, Tool4, Tool5, Show 3 more");
    await page.click("#setup-body .chip.more");
    await until(async () => (await groups(page)).at(-1) === "Open on this PC now: Tool0, Tool1, Tool2, Tool3, Tool4, Tool5, Tool6, Tool7, Tool8",
      5000, "all nine");
    await page.click("#setup-next");
    await page.click("#setup-back");
    await until(async () => (await groups(page)).at(-1)?.endsWith("Tool8"), 5000, "all nine after coming back");

    const games = page.locator("#setup-body .pick-group", { hasText: "Games" });
    assert.equal(await games.locator(".all").textContent(), "Pick all");
    await games.locator(".all").click();
    assert.equal(await games.locator(".all").textContent(), "Clear");
    assert.equal(await page.textContent("#setup-body .pick-count"), "4 picked");
    await games.locator(".all").click();
    assert.equal(await page.textContent("#setup-body .pick-count"), "None picked");

    // Search: names only; Pick all acts on what the search shows.
    await page.fill("#setup-body .search", "ST");
    assert.deepEqual(await groups(page), ["Sites in Chrome and Edge: instagram.com", "Games: Steam"]);
    await games.locator(".all").click();
    assert.equal(await page.textContent("#setup-body .pick-count"), "1 picked");
    assert.equal(await games.locator(".all").textContent(), "Pick all"); // the hidden games aren't picked
    await page.fill("#setup-body .search", "zzz");
    assert.deepEqual(await groups(page), []);
    assert.equal(await page.isVisible("#setup-body p.faint"), true);
    assert.equal(await page.textContent("#setup-body p.faint"), "Nothing by that name here. You can add any app or site later on the Apps & sites page.");
  });

  test("every letter tile is legible on its colour, x.com's near-white one included", async () => {
    world.snapshot = snapshot({ setupDone: false, work: [], sealed: [] });
    page = await wizard();
    const tiles = async () => {
      await until(() => page.evaluate(() => document.querySelectorAll("#setup-body .chip span.ic").length > 0), 30000, "the tiles");
      return page.evaluate(() => [...document.querySelectorAll("#setup-body .chip span.ic")].map((t) => {
        const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
        const lum = (c) => {
          const [r, g, b] = rgb(c).map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const style = getComputedStyle(t);
        const [a, b] = [lum(style.color), lum(style.backgroundColor)].sort((x, y) => y - x);
        return { name: t.closest(".chip").dataset.name, contrast: (a + 0.05) / (b + 0.05) };
      }));
    };
    const sealedTiles = await tiles();
    await screenshot(page, "setup-tiles");
    await page.click("#setup-body .chip >> text=Steam");
    await page.click("#setup-next");
    await until(() => page.evaluate(() => document.querySelector("#setup-body .picks.work-mode") !== null), 30000, "the work list");
    const all = [...sealedTiles, ...(await tiles())];
    const poor = all.filter((t) => t.contrast < 2).map((t) => `${t.name} ${t.contrast.toFixed(2)}`);
    assert.deepEqual(poor, []);
    assert.ok(all.find((t) => t.name === "x.com").contrast >= 7, "x.com's letter stands out");
  });

  test("a failed catalogue load shows its text and is tried again on the next status", async () => {
    world.snapshot = FRESH();
    // The catalogue keeps failing until the test has seen the text, so a slow poll here
    // cannot miss it; after that the next try succeeds.
    let failing = true;
    world.on.apps = () => (failing ? { ok: false, error: "guard-busy" } : undefined);
    world.apps = CATALOGUE;
    page = await wizard();
    await untilText(page, "#setup-error", "guard-busy");
    assert.equal(await page.textContent("#setup-body"), "Finding your apps…");
    failing = false;
    await until(async () => (await groups(page)).length > 0, 5000, "the catalogue on a later try");
  });
});
