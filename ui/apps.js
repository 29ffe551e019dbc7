// The Apps & sites page: sealed programs and work programs, sealed and work sites, pending
// unseals with their countdowns, and the line about the browser extension.

import { el, shown, span } from "./dorv.js";
import { $, act, fill, icon, iconKey, setClass, setText, tile, ui, when } from "./common.js";
import { openPicker } from "./picker.js";
import { sentenceFor, unseal } from "./sentence.js";

function unsealTitle(s) {
  if (s.lockedNow) return "Not while Dorv is locked";
  if (s.level === "gentle") return "Unseals at once";
  const wait = s.prefs.unsealWaitMin;
  return wait === 0 ? "Unseals after you confirm" : `Unseals ${shown(wait, (m) => span(m * 60000))} after you confirm`;
}

// A sealed program or site. While its unseal is pending, the countdown goes under the name
// so the name keeps the width to stay readable.
function sealedRow(mark, name, wait, cancel, unsealButton, title = null) {
  return el("div", { class: wait !== null ? "row pending" : "row", title },
    mark,
    wait !== null
      ? [el("span", { class: "stack" }, el("span", { class: "name" }, name), el("span", { class: "faint" }, wait)),
        el("button", { class: "btn small", onclick: cancel }, "Keep sealed")]
      : [el("span", { class: "name" }, name), unsealButton]);
}

// An unseal time the answer lacks (null, a text) reads as the dash, not as due now.
const waitText = (pending, name, now) =>
  pending.has(name) ? `unsealed in ${shown(pending.get(name), (at) => span(Math.max(0, at - now)))}` : null;

export function renderApps(s) {
  const now = Date.now();
  const pending = new Map(s.removals.map((r) => [r.app, r.at]));
  const unsealTip = unsealTitle(s);
  const sealedRows = s.sealed.map((r) => ({ r, wait: waitText(pending, r.name, now) }));
  fill($("sealed"), JSON.stringify([sealedRows, s.lockedNow, unsealTip, s.sealed.map(iconKey)]),
    () => sealedRows.length === 0
      ? [el("p", { class: "empty" }, "Nothing sealed yet.")]
      : sealedRows.map(({ r, wait }) => sealedRow(icon(r, true), r.name, wait,
        () => act({ type: "cancelRemove", app: r.name }),
        el("button", { class: "btn quiet small", disabled: s.lockedNow, title: unsealTip, onclick: () => unseal(r.name) }, "Unseal"),
        r.exes.join(", "))));

  fill($("work"), JSON.stringify([s.work, s.work.map(iconKey)]), () => s.work.length === 0
    ? [el("p", { class: "empty" }, "No work apps yet.")]
    : s.work.map((r) => el("div", { class: "row", title: r.exes.join(", ") },
      icon(r, true),
      el("span", { class: "name" }, r.name),
      el("button", { class: "btn quiet small", onclick: () => act({ type: "remove", list: "work", app: r.name }) }, "Remove"))));

  renderSites(s, now);
}

function renderSites(s, now) {
  const sealedSites = s.sealedSites ?? [];
  const workSites = s.workSites ?? [];
  const pending = new Map((s.siteRemovals ?? []).map((r) => [r.app, r.at]));
  const rows = sealedSites.map((site) => ({ site, wait: waitText(pending, site, now) }));
  fill($("sealed-sites"), JSON.stringify([rows, s.lockedNow]), () => rows.length === 0
    ? [el("p", { class: "empty" }, "No sealed sites yet.")]
    : rows.map(({ site, wait }) => sealedRow(tile(site), site, wait,
      () => act({ type: "cancelSiteRemove", site }),
      el("button", {
        class: "btn quiet small", disabled: s.lockedNow, title: s.lockedNow ? "Not while Dorv is locked" : null,
        onclick: () => unsealSite(site),
      }, "Unseal"))));

  fill($("work-sites"), JSON.stringify(workSites), () => workSites.length === 0
    ? [el("p", { class: "empty" }, "No work sites yet.")]
    : workSites.map((site) => el("div", { class: "row" },
      tile(site),
      el("span", { class: "name" }, site),
      el("button", { class: "btn quiet small", onclick: () => act({ type: "removeSite", list: "work", site }) }, "Remove"))));

  const seen = typeof ui.last?.extensionSeenAt === "number" ? ui.last.extensionSeenAt : 0;
  const linked = seen !== 0 && now - seen < 180000;
  const line = $("link-line");
  setClass(line, linked ? "link-line on" : "link-line");
  setText(line, linked
    ? "Chrome extension linked: these sites are sealed and counted in Chrome and Edge, and it shares this chest."
    : seen !== 0
      ? `The Chrome extension last synced ${when(seen)}. Open Chrome or Edge with Dorv in it to sync again.`
      : "To seal these sites in Chrome and Edge, open the Dorv extension there and press Link in Settings, under Dorv for Windows.");
}

async function unsealSite(site) {
  const sentence = await sentenceFor(`Unseal ${site}?`);
  if (sentence === undefined) return;
  await act({ type: "removeSite", list: "sealed", site, sentence });
}

for (const [formId, list] of [["add-sealed-site", "sealed"], ["add-work-site", "work"]]) {
  const form = $(formId);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const input = form.querySelector("input");
    const site = input.value.trim();
    if (site === "") return;
    await act({ type: "addSite", list, site });
    if ($("apps-error").textContent === "") input.value = "";
  });
}

$("add-sealed").addEventListener("click", () => openPicker("sealed"));
$("add-work").addEventListener("click", () => openPicker("work"));
