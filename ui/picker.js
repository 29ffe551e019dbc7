// The picker sheet: seal a program or add a work program, from the guard's suggestions or from
// what runs on this PC now.

import { ask, el } from "./dorv.js";
import { $, frame, holdFocus, icon, showError, ui } from "./common.js";

export const pick = { list: null, src: "suggested", apps: null, query: "" };
let releaseFocus = null;

export async function openPicker(list) {
  pick.list = list;
  pick.src = "suggested";
  pick.query = "";
  $("search").value = "";
  showError($("picker-error"), "");
  $("picker-title").textContent = list === "sealed" ? "Seal an app" : "Add a work app";
  $("picker").className = list === "work" ? "sheet work-mode" : "sheet";
  releaseFocus ??= holdFocus($("picker"));
  $("picker").hidden = false;
  try {
    const apps = await ask({ type: "apps" });
    pick.apps = apps;
    if (Array.isArray(apps?.running)) ui.running = apps.running;
    ui.runningAt = Date.now();
  } catch (e) {
    showError($("picker-error"), e);
  }
  frame.redraw();
  if (pick.list) $("search").focus();
}

function pickerCandidates() {
  const apps = pick.apps;
  const known = [...(apps.sealed ?? []), ...(apps.browsers ?? []), ...(apps.work ?? [])];
  if (pick.src === "suggested") {
    return pick.list === "sealed" ? [...(apps.sealed ?? []), ...(apps.browsers ?? [])] : [...(apps.work ?? [])];
  }
  const seen = new Set();
  const out = [];
  for (const entry of apps.running ?? []) {
    const hit = known.find((k) => k.exes.includes(entry.exe));
    const rule = hit ? { name: hit.name, exes: hit.exes } : { name: entry.name, exes: [entry.exe] };
    if (entry.path != null) rule.path = entry.path;
    if (seen.has(rule.name)) continue;
    seen.add(rule.name);
    out.push(rule);
  }
  return out;
}

export function renderPicker() {
  if (!pick.list || !pick.apps || !ui.last) return;
  for (const tab of document.querySelectorAll("#picker [role=tab]")) {
    tab.setAttribute("aria-selected", tab.dataset.src === pick.src ? "true" : "false");
  }
  const s = ui.last.snapshot;
  const taken = new Set([...s.sealed, ...s.work].flatMap((r) => r.exes));
  const q = pick.query.trim().toLowerCase();
  const shown = pickerCandidates().filter((c) => !c.exes.some((x) => taken.has(x)) &&
    (q === "" || c.name.toLowerCase().includes(q) || c.exes.some((x) => x.includes(q))));
  const sealing = pick.list === "sealed";
  $("picker-list").replaceChildren(...(shown.length === 0
    ? [el("p", { class: "empty" }, q !== ""
      ? "No app by that name here."
      : pick.src === "suggested" ? "All added. Try Running now for anything else." : "Nothing more to add here.")]
    : shown.map((c) => el("div", { class: "pick", title: c.exes.join(", ") },
      icon(c, true),
      el("span", { class: "name" }, c.name),
      el("button", { class: sealing ? "btn small main" : "btn small go", onclick: () => add(c) }, sealing ? "Seal" : "Add")))));
}

async function add(candidate) {
  const app = { name: candidate.name, exes: candidate.exes };
  if (candidate.path) app.path = candidate.path;
  try {
    await ask({ type: "add", list: pick.list, app });
    showError($("picker-error"), "");
  } catch (e) {
    showError($("picker-error"), e);
  }
  await frame.refresh();
  frame.redraw();
}

function closePicker() {
  $("picker").hidden = true;
  releaseFocus?.();
  releaseFocus = null;
  pick.list = null;
}

for (const tab of document.querySelectorAll("#picker [role=tab]")) {
  tab.addEventListener("click", () => {
    pick.src = tab.dataset.src;
    frame.redraw();
  });
}
$("search").addEventListener("input", () => {
  pick.query = $("search").value;
  frame.redraw();
});
$("picker-close").addEventListener("click", closePicker);
$("picker").addEventListener("click", (e) => {
  if (e.target === $("picker")) closePicker();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !$("picker").hidden) closePicker();
});
