// The Today page: the one thing to do next, the chest, today's numbers, the day strip and
// where the time went.

import { el, minutes, MISSING, span } from "./dorv.js";
import { $, act, DAY_MS, fill, icon, iconKey, launchWork, names, setClass, setStyle, setText, short } from "./common.js";
import { renderChest } from "./chest.js";
import { openPicker } from "./picker.js";

function nextStep(s) {
  const work = s.workApp ?? s.work[0];
  const v = s.visits[0];
  const button = (style, label, action, ends = null) => ({ style, label, action, ends });
  const openWork = () => button("go", `Open ${work.name}`, () => launchWork(work, $("today-error")));
  if (s.sealed.length === 0) {
    return {
      cls: "", title: "Seal the apps that distract you",
      line: "Dorv closes them whenever they open, until you've earned time for them.",
      actions: [button("main", "Seal an app", () => openPicker("sealed"))],
    };
  }
  if (s.work.length === 0) {
    return {
      cls: "", title: "Add the apps you work in",
      line: `Time in them earns minutes for ${names(s.sealed)}.`,
      actions: [button("go", "Add a work app", () => openPicker("work"))],
    };
  }
  if (v) {
    return {
      cls: "play", title: `${v.app ?? MISSING}: ${span(v.leftMs)} left`,
      line: v.pocket ? "On emergency minutes." : "Its time only counts while it's in front.",
      actions: [button("", "Done for now", () => act({ type: "end", app: v.app }, $("today-error")), v.app)],
    };
  }
  if (s.front != null && s.front.list === "work") {
    return {
      cls: "work", title: `Earning in ${s.front.app}`,
      line: s.bankMs >= s.capMs
        ? `The chest is full at ${span(s.capMs)}. Time for a break?`
        : `${span(s.workForNextMs)} more buys 10 minutes of play.`,
      actions: [],
    };
  }
  if (minutes(s.bankMs) < 1) {
    return {
      cls: "", title: "Your chest is empty",
      line: `${span(s.workForNextMs)} in ${work.name} earns 10 minutes of ${names(s.sealed)}.`,
      actions: [openWork()],
    };
  }
  return {
    cls: "", title: `You have ${span(s.bankMs)}`,
    line: `Open ${names(s.sealed)} and Dorv asks how much to spend. Or keep earning in ${work.name}.`,
    actions: [openWork()],
  };
}

export function renderToday(s) {
  const n = nextStep(s);
  setClass($("page-today"), n.cls ? `page ${n.cls}` : "page");
  setText($("today-date"), new Date().toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" }));
  setText($("next-title"), n.title);
  setText($("next-line"), n.line);

  // The same labels keep the same buttons; a message about the last press stays only while
  // the headline does.
  const actions = $("next-actions");
  const key = n.actions.map((a) => a.label).join("|") + "\n" + (n.actions.find((a) => a.ends)?.ends ?? "");
  if (actions.dataset.key !== key) {
    if (actions.dataset.key !== undefined) setText($("today-error"), "");
    actions.dataset.key = key;
    actions.replaceChildren(...n.actions.map((a) =>
      el("button", { class: a.style ? `btn ${a.style}` : "btn", onclick: a.action }, a.label)));
  }

  renderChest(s);

  setText($("st-work"), short(s.workMsToday));
  setText($("st-play"), short(s.playMsToday));
  const locked = s.level === "locked";
  setText($("st-pocket-label"), locked ? "Emergency" : "Emergency left");
  setText($("st-pocket"), locked ? "Off" : short(s.pocketLeftMs));

  // The day strip, midnight to midnight; a stretch without its times has no place on it.
  const log = (Array.isArray(s.todayLog) ? s.todayLog : []).filter((x) => Number.isFinite(x?.from) && Number.isFinite(x?.to));
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const start = midnight.getTime();
  const at = (t) => `${Math.min(100, Math.max(0, ((t - start) / DAY_MS) * 100))}%`;
  const nowLine = $("now-line");
  setStyle(nowLine, "left", at(Date.now()));
  fill($("strip"), JSON.stringify([start, log]), () => [...log.map((x) => {
    const seg = el("i", { class: `s ${x.list}`, title: `${x.app}, ${span(x.to - x.from)}` });
    seg.style.left = at(x.from);
    seg.style.width = `${((x.to - x.from) / DAY_MS) * 100}%`;
    return seg;
  }), nowLine]);

  // Where the time went: the five programs with the most time today.
  const byApp = new Map();
  for (const x of log) {
    const entry = byApp.get(x.app) ?? { app: x.app, ms: 0, list: x.list };
    entry.ms += x.to - x.from;
    byApp.set(x.app, entry);
  }
  const top = [...byApp.values()].sort((a, b) => b.ms - a.ms).slice(0, 5); // stable: ties keep order
  const ruleOf = (name) => s.sealed.find((r) => r.name === name) ?? s.work.find((r) => r.name === name) ?? { name, exes: [] };
  fill($("where"), JSON.stringify([top, top.map((e) => iconKey(ruleOf(e.app)))]), () => (top.length === 0
    ? [el("p", { class: "empty" }, "Nothing yet today. Time in your work apps shows up here in green.")]
    : top.map((e) => el("div", { class: "row" },
      icon(ruleOf(e.app), true),
      el("span", { class: "name" }, e.app),
      el("span", { class: "t" }, short(e.ms)),
      el("span", { class: `tag ${e.list}` }, e.list === "work" ? "work" : "sealed")))));
}
