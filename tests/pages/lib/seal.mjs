// The seal screen (seal.html) in Chromium against a fake guard: a window suite with the seal
// page's snapshot, commands and helpers. See window.mjs for what the suite holds.

import { windowSuite } from "./window.mjs";

export { T0 } from "./window.mjs";
export const MIN = 60000;

// The snapshot keys the seal page reads: an empty bank, no work programs, no away period.
export function snapshot(over = {}) {
  return {
    bankMs: 0,
    pocketLeftMs: 0,
    workForNextMs: 25 * MIN,
    workMin: 25,
    workApp: null,
    work: [],
    workSites: [],
    away: null,
    awayLeftMs: 7200000,
    ...over,
  };
}

// `browserOptions` go to launchBrowser.
export function sealSuite(browserOptions = {}) {
  const suite = windowSuite({
    browserOptions,
    snapshot,
    commands: () => ({ app_icon: () => ({ value: null }), launch: () => ({ value: null }) }),
  });
  // The seal window for `query`, by default at a size the full screen may have.
  suite.openSeal = (query, { width = 1100, height = 760 } = {}) => suite.open(`/seal.html?${query}`, { width, height });
  // Lets the page's redraw timer run once.
  suite.redraw = (page) => suite.tick(page, 2000);
  suite.click = async (page, selector) => {
    await page.click(selector);
    await suite.settle(page);
  };
  suite.closes = () => suite.sent.filter((m) => m.kind === "window" && m.op === "close").length;
  return suite;
}

// What the screen shows.
export function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      title: $("title").textContent,
      line: $("line").textContent,
      error: $("error").textContent,
      amounts: [...$("amounts").children].map((b) => b.textContent + (b.getAttribute("aria-pressed") === "true" ? "*" : "")),
      open: shown("open") ? $("open").textContent : null,
      work: shown("work") ? $("work").textContent : null,
      pocket: shown("pocket") ? $("pocket").textContent : null,
      close: $("close").textContent,
      meter: shown("meter") ? $("meter-fill").style.width : null,
      more: shown("more"),
      panel: shown("others"),
      hint: shown("hint"),
    };
  });
}
