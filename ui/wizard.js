// The first-run wizard: five questions (what to seal, what is work, the level, the rate, the
// seal style), then one setup request. Shown instead of the pages until the user is set up.

import { ask, el } from "./dorv.js";
import { $, fill, frame, icon, setFlag, setHidden, setText, showError, ui } from "./common.js";
import { LEVELS } from "./sentence.js";

const STEPS = ["sealed", "work", "level", "workMin", "sealStyle"];

const GROUPS = {
  sealed: [
    ["Games", ["Steam", "Epic Games", "Battle.net", "Riot Client", "League of Legends", "Minecraft", "Roblox"]],
    ["Chat", ["Discord", "WhatsApp", "Telegram"]],
    ["Music", ["Spotify"]],
    ["Other browsers", ["Firefox", "Opera", "Brave", "Vivaldi", "Arc", "Tor Browser"]],
  ],
  work: [
    ["Code", ["VS Code", "Cursor", "Visual Studio", "IntelliJ IDEA", "PyCharm", "Android Studio", "Terminal"]],
    ["Writing and office", ["Word", "Excel", "PowerPoint", "OneNote", "Notion", "Obsidian"]],
    ["Design and video", ["Figma", "Photoshop", "Illustrator", "Premiere Pro", "Blender", "Unity"]],
  ],
};

const OPEN_SHOWN = 6;

const SITE_GROUPS = {
  sealed: ["youtube.com", "reddit.com", "x.com", "instagram.com", "tiktok.com", "facebook.com", "netflix.com", "twitch.tv"],
  work: ["mail.google.com", "docs.google.com", "notion.so", "github.com", "figma.com", "chatgpt.com", "claude.ai", "linear.app"],
};

const setup = {
  step: 0,
  sealed: new Map(),
  work: new Map(),
  level: "firm",
  workMin: 25,
  sealStyle: "card",
  apps: null,
  loading: false,
  more: {},
  q: {},
};
const otherList = (list) => (list === "sealed" ? "work" : "sealed");
// The status answer under which the catalogue failed to load: it is tried again with the next
// answer, not on every redraw.
let failedUnder = null;

async function loadSetupApps() {
  if (setup.apps || setup.loading || failedUnder === ui.last) return;
  setup.loading = true;
  try {
    const apps = await ask({ type: "apps" });
    setup.apps = apps && typeof apps === "object" ? apps : { running: [], sealed: [], browsers: [], work: [] };
    if (Array.isArray(setup.apps.running)) ui.running = setup.apps.running;
    ui.runningAt = Date.now();
  } catch (e) {
    failedUnder = ui.last;
    showError($("setup-error"), e);
  }
  setup.loading = false;
  frame.redraw();
}

function setupChoices(list) {
  const apps = setup.apps;
  if (!apps) return [];
  const suggestions = list === "sealed" ? [...(apps.sealed ?? []), ...(apps.browsers ?? [])] : [...(apps.work ?? [])];
  const others = list === "sealed" ? [...(apps.work ?? [])] : [...(apps.sealed ?? []), ...(apps.browsers ?? [])];
  const otherExes = new Set(others.flatMap((r) => r.exes));
  const open = [];
  for (const entry of apps.running ?? []) {
    if (otherExes.has(entry.exe)) continue;
    const known = suggestions.find((r) => r.exes.includes(entry.exe));
    if (known) open.push(known);
    else open.push(entry.path ? { name: entry.name, exes: [entry.exe], path: entry.path } : { name: entry.name, exes: [entry.exe] });
  }
  const taken = new Set([
    ...ui.last.snapshot.sealed.flatMap((r) => r.exes),
    ...[...setup[otherList(list)].values()].flatMap((r) => r.exes),
  ]);
  const seen = new Set();
  const rows = [];
  for (const row of [...suggestions, ...open]) {
    if (seen.has(row.name)) continue;
    seen.add(row.name);
    if (row.exes.some((x) => taken.has(x))) continue;
    rows.push(row);
  }
  return rows;
}

function tickList(list) {
  if (!setup.apps) return [el("p", { class: "faint" }, "Finding your apps…")];
  const s = ui.last.snapshot;
  const picks = setup[list];
  const rows = setupChoices(list);
  const byName = new Map(rows.map((r) => [r.name, r]));

  const groups = GROUPS[list].map(([head, members]) => ({
    head, rows: members.filter((n) => byName.has(n)).map((n) => byName.get(n)),
  }));
  const grouped = new Set(groups.flatMap((g) => g.rows.map((r) => r.name)));
  groups.push({ head: "Open on this PC now", rows: rows.filter((r) => !grouped.has(r.name)), open: true });
  const listed = new Set([...(s.sealedSites ?? []), ...(s.workSites ?? []),
    ...[...setup[otherList(list)].values()].filter((r) => r.site).map((r) => r.name)]);
  const sites = {
    head: "Sites in Chrome and Edge",
    rows: SITE_GROUPS[list].filter((h) => !listed.has(h)).map((h) => ({ name: h, exes: [], site: true })),
  };
  groups.splice(list === "sealed" ? 0 : 1, 0, sites);

  const runningExes = new Set(ui.running.map((r) => String(r.exe).toLowerCase()));
  const search = el("input", {
    class: "search", type: "search", placeholder: "Search apps and sites", "aria-label": "Search apps and sites",
    autocomplete: "off", spellcheck: "false",
  });
  search.value = setup.q[list] ?? "";
  const count = el("span", { class: "pick-count" });
  const noMatch = el("p", { class: "faint", hidden: true },
    "Nothing by that name here. You can add any app or site later on the Apps & sites page.");

  const blocks = [];
  for (const g of groups) {
    if (g.rows.length === 0) continue;
    let built = g.rows;
    let moreChip = null;
    if (g.open && !setup.more[list] && g.rows.length > OPEN_SHOWN) {
      built = g.rows.slice(0, OPEN_SHOWN);
      moreChip = el("button", {
        class: "chip more",
        onclick: () => { setup.more[list] = true; frame.redraw(); },
      }, `Show ${g.rows.length - OPEN_SHOWN} more`);
    }
    const chips = built.map((r) => {
      const c = el("button", {
        class: "chip", role: "checkbox", "data-name": r.name, title: r.site ? null : r.exes.join(", "),
        onclick: () => {
          if (picks.has(r.name)) picks.delete(r.name);
          else picks.set(r.name, r);
          marks();
        },
      }, icon(r, true), el("span", { class: "name" }, r.name),
      r.exes.some((x) => runningExes.has(x.toLowerCase())) ? el("span", { class: "open-dot", title: "Open now" }) : null);
      c.row = r;
      return c;
    });
    const all = el("button", { class: "all" });
    const block = el("div", { class: "pick-group" },
      el("div", { class: "pick-head" }, el("span", { class: "sub" }, g.head), all),
      el("div", { class: "chips" }, chips, moreChip));
    all.addEventListener("click", () => {
      const reachable = chips.filter((c) => !c.hidden);
      if (reachable.every((c) => picks.has(c.row.name))) reachable.forEach((c) => picks.delete(c.row.name));
      else reachable.forEach((c) => { if (!picks.has(c.row.name)) picks.set(c.row.name, c.row); });
      marks();
    });
    blocks.push({ block, chips, all, moreChip });
  }

  function marks() {
    count.textContent = picks.size === 0 ? "None picked" : `${picks.size} picked`;
    for (const { chips, all } of blocks) {
      for (const c of chips) c.setAttribute("aria-checked", picks.has(c.row.name) ? "true" : "false");
      all.textContent = chips.every((c) => picks.has(c.row.name)) ? "Clear" : "Pick all";
    }
    nextButtonState();
  }

  function searchNow() {
    setup.q[list] = search.value;
    const q = search.value.trim().toLowerCase();
    let anyShown = false;
    for (const { block, chips, moreChip } of blocks) {
      let shown = false;
      for (const c of chips) {
        c.hidden = q !== "" && !c.row.name.toLowerCase().includes(q);
        shown ||= !c.hidden;
      }
      if (moreChip) moreChip.hidden = q !== "";
      block.hidden = !shown;
      anyShown ||= shown;
    }
    noMatch.hidden = anyShown;
  }
  search.addEventListener("input", searchNow);

  const body = el("div", { class: "picker" },
    el("div", { class: "pick-top" }, search, count),
    el("div", { class: list === "work" ? "picks work-mode" : "picks" }, blocks.map((b) => b.block)),
    noMatch);
  marks();
  searchNow();
  return [body];
}

function cardList(key, options) {
  return el("div", { class: "cards" }, options.map((o) => el("button", {
    class: "opt", role: "radio", "aria-checked": o.v === setup[key] ? "true" : "false",
    onclick: () => { setup[key] = o.v; frame.redraw(); },
  }, el("b", {}, o.label), el("small", {}, o.note))));
}

function nextButtonState() {
  const next = $("setup-next");
  const stuck = STEPS[setup.step] === "work" && setup.work.size === 0;
  setFlag(next, "disabled", stuck);
  if (stuck) next.title = "Pick at least one app or site you work in";
  else if (next.hasAttribute("title")) next.removeAttribute("title");
}

function sealedLine(s) {
  const n = s.sealed.map((r) => r.name);
  if (n.length === 0) return "Dorv closes these until you've earned time for them.";
  const who = n.length === 1 ? `${n[0]} is` : `${n.slice(0, -1).join(", ")} and ${n[n.length - 1]} are`;
  return `Dorv closes these until you've earned time. ${who} sealed already.`;
}

export function renderSetup() {
  if (!ui.last) return;
  const s = ui.last.snapshot;
  loadSetupApps();
  const step = STEPS[setup.step];
  fill($("setup-steps"), String(setup.step), () => STEPS.map((_, i) => el("span", { class: i <= setup.step ? "done" : null })));
  setText($("setup-count"), `Question ${setup.step + 1} of ${STEPS.length}`);
  setHidden($("setup-back"), setup.step === 0);
  setText($("setup-next"), setup.step === STEPS.length - 1 ? "Start Dorv" : "Next");

  const QUESTIONS = {
    sealed: ["Which apps and sites pull you away?", sealedLine(s), () => tickList("sealed")],
    work: ["Which apps and sites do you work in?", "Time in these earns your minutes.", () => tickList("work")],
    level: ["How strict should Dorv be?", "You can make it stricter any time. Locked is on the Your rules page.",
      () => [cardList("level", LEVELS.slice(0, 2).map((l) => ({ v: l.id, label: l.name, note: l.note })))]],
    workMin: ["How much work buys 10 minutes of play?", "The chest holds up to 2 hours. You can change both later.",
      () => [cardList("workMin", [
        { v: 15, label: "15 min", note: "Easy. Good for a first week." },
        { v: 25, label: "25 min", note: "Balanced. Same as the extension." },
        { v: 45, label: "45 min", note: "Strict. For deadlines." },
      ])]],
    sealStyle: ["When time runs out, what should Dorv show?", "This is what you see when Dorv closes an app.",
      () => [cardList("sealStyle", [
        { v: "card", label: "Small card", note: "Above the clock, out of the way." },
        { v: "full", label: "Full screen", note: "Covers everything until you choose." },
      ])]],
  };
  const [title, line, build] = QUESTIONS[step];
  setText($("setup-title"), title);
  setText($("setup-line"), line);

  const body = $("setup-body");
  const key = JSON.stringify([step, setup.apps !== null, setup.level, setup.workMin, setup.sealStyle, setup.more]);
  if (body.dataset.key !== key) {
    body.dataset.key = key;
    const scroll = body.querySelector(".picks")?.scrollTop ?? 0;
    body.replaceChildren(...build());
    const picks = body.querySelector(".picks");
    if (picks) picks.scrollTop = scroll;
  }
  nextButtonState();
}

async function finishSetup(skip) {
  if (!ui.last) return;
  const s = ui.last.snapshot;
  let request;
  if (skip) {
    request = { type: "setup", level: s.level, prefs: s.prefs, sealed: [], work: [] };
  } else {
    const rules = (picks) => [...picks.values()].filter((r) => !r.site)
      .map((r) => (r.path ? { name: r.name, exes: r.exes, path: r.path } : { name: r.name, exes: r.exes }));
    const sites = (picks) => [...picks.values()].filter((r) => r.site).map((r) => r.name);
    request = {
      type: "setup",
      level: setup.level,
      prefs: { ...s.prefs, workMin: setup.workMin, sealStyle: setup.sealStyle },
      sealed: rules(setup.sealed),
      work: rules(setup.work),
      sealedSites: sites(setup.sealed),
      workSites: sites(setup.work),
    };
  }
  try {
    await ask(request);
    ui.setupLeft = true;
    ui.page = "today";
    showError($("setup-error"), "");
  } catch (e) {
    showError($("setup-error"), e);
  }
  await frame.refresh();
}

$("setup-next").addEventListener("click", () => {
  if (setup.step === STEPS.length - 1) {
    finishSetup(false);
    return;
  }
  setup.step++;
  frame.redraw();
});
$("setup-back").addEventListener("click", () => {
  if (setup.step > 0) setup.step--;
  frame.redraw();
});
$("setup-skip").addEventListener("click", () => finishSetup(true));
