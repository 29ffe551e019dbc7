// The Your rules page: the rules as one sentence with words to click, their choices, and the
// settings of this PC.

import { el, MISSING, shown } from "./dorv.js";
import { $, act, bridge, fill, frame, mins, setHidden, setText, showError, ui, when } from "./common.js";
import { lockEnd } from "./lock.js";
import { askSentence, LEVEL_NAME, LEVELS, ORDER } from "./sentence.js";

const workNote = (m) => (m === 15 ? "easy" : m === 25 ? "balanced" : m >= 45 ? "strict" : undefined);

const RULES = {
  workMin: {
    title: "Work that buys 10 minutes of play",
    opts: [15, 20, 25, 30, 40, 45, 60].map((v) => ({ v, label: `${v} min`, note: workNote(v) })),
    word: (p) => shown(p.workMin, (m) => `${m} minutes`),
    green: true,
  },
  capMin: {
    title: "The most the chest holds",
    opts: [60, 120, 180, 240, 480].map((v) => ({ v, label: mins(v) })),
    word: (p) => shown(p.capMin, mins),
  },
  level: {
    title: "How strict Dorv is",
    opts: LEVELS.map((l) => ({ v: l.id, label: l.name, note: l.note })),
    word: (p, s) => LEVEL_NAME[s.level] ?? MISSING,
  },
  unsealWaitMin: {
    title: "Unsealing an app waits",
    opts: [[0, "No wait"], [10, "10 minutes"], [30, "30 minutes"], [60, "1 hour"], [120, "2 hours"], [1440, "24 hours"]]
      .map(([v, label]) => ({ v, label })),
    word: (p) => shown(p.unsealWaitMin, (m) => (m === 0 ? "no time at all" : m === 1440 ? "24 hours" : mins(m))),
  },
  emergencyMin: {
    title: "Emergency minutes a day",
    opts: [[0, "None"], [3, "3 min"], [5, "5 min"], [10, "10 min"], [15, "15 min"]].map(([v, label]) => ({ v, label })),
    word: (p) => shown(p.emergencyMin, (m) => (m === 0 ? "no minutes" : `${m} minutes`)),
  },
  sealStyle: {
    title: "When Dorv closes an app",
    opts: [
      { v: "card", label: "Small card", note: "Above the clock, out of the way" },
      { v: "full", label: "Full screen", note: "Covers everything until you choose" },
    ],
    word: (p) => (p.sealStyle === "card" ? "a small card" : "the full screen"),
  },
};

const PREFS = [
  { id: "p-timer", key: "timer", read: (c) => c.checked },
  { id: "p-corner", key: "timerCorner", read: (c) => String(c.value) },
  { id: "p-warn", key: "warnMin", read: (c) => Number(c.value) },
  { id: "p-notify", key: "notify", read: (c) => c.checked },
];

// The rule word whose choices are open, or null.
let openBlank = null;
// The lock notice this page put into its error line, so it can go when the lock does.
let lockNote = null;

// The page opens with no choices showing.
export function closeChoices() {
  openBlank = null;
}

function loosens(from, to) {
  return to.unsealWaitMin < from.unsealWaitMin || to.emergencyMin > from.emergencyMin ||
    to.workMin < from.workMin || to.capMin > from.capMin;
}

function blank(key, s) {
  const rule = RULES[key];
  return el("button", {
    class: rule.green ? "blank g" : "blank",
    "aria-expanded": openBlank === key ? "true" : "false",
    onclick: () => {
      openBlank = openBlank === key ? null : key;
      frame.redraw();
    },
  }, rule.word(s.prefs, s));
}

export function renderRules(s) {
  renderPrefs(s);
  const p = s.prefs;
  const parts = [
    "Every ", "@workMin", " of work buys 10 minutes of play. My chest holds up to ", "@capMin", ". Dorv is ", "@level",
    ...(s.level === "gentle" ? [", so unsealing happens at once"] : [", so unsealing waits ", "@unsealWaitMin"]),
    ...(s.level === "locked" ? [", with no emergency minutes"] : [", and I get ", "@emergencyMin", " of emergency time a day"]),
    ". When time runs out, show ", "@sealStyle", ".",
  ];
  const pieces = parts.map((x) => (x.startsWith("@") ? { blank: x.slice(1), word: RULES[x.slice(1)].word(p, s) } : x));
  fill($("rules-text"), JSON.stringify([pieces, openBlank]),
    () => pieces.map((x) => (typeof x === "string" ? x : blank(x.blank, s))));

  const errorLine = $("rules-error");
  if (s.lockedNow) {
    const end = lockEnd(s);
    lockNote = `Locked${end !== null ? ` until ${when(end)}` : ""}: anything that makes Dorv easier waits until then.`;
    setText(errorLine, lockNote);
  } else if (lockNote !== null) {
    if (errorLine.textContent === lockNote) errorLine.textContent = "";
    lockNote = null;
  }

  const choice = $("choice");
  setHidden(choice, openBlank === null);
  if (openBlank === null) return;
  const rule = RULES[openBlank];
  setText($("choice-title"), rule.title);
  const current = openBlank === "level" ? s.level : p[openBlank];
  const key = openBlank;
  const lockedLevel = key === "level" && s.lockedNow;
  fill($("choice-list"), JSON.stringify([key, current, lockedLevel, s.level]), () => rule.opts.map((o) => el("button", {
    class: "opt", role: "radio", "aria-checked": o.v === current ? "true" : "false",
    disabled: lockedLevel && ORDER.indexOf(o.v) < ORDER.indexOf(s.level),
    onclick: () => choose(key, o.v),
  }, o.label, o.note ? el("small", {}, o.note) : null)));
}

function closeBlank() {
  openBlank = null;
  frame.redraw();
}

async function choose(key, v) {
  const s = ui.last.snapshot;
  let sentence = null;
  if (key === "level") {
    if (v === s.level) return;
    if (ORDER.indexOf(v) < ORDER.indexOf(s.level) && s.level !== "gentle" && !s.lockedNow) {
      sentence = await askSentence(`Switch to ${LEVEL_NAME[v]}?`);
      if (sentence === null) return;
    }
    closeBlank();
    await act({ type: "setLevel", level: v, sentence }, $("rules-error"));
    return;
  }
  if (s.prefs[key] === v) return;
  const prefs = { ...s.prefs, [key]: v };
  if (loosens(s.prefs, prefs) && s.level !== "gentle" && !s.lockedNow) {
    sentence = await askSentence("Make Dorv easier?");
    if (sentence === null) return;
  }
  closeBlank();
  await act({ type: "setPrefs", prefs, sentence }, $("rules-error"));
}

function renderPrefs(s) {
  for (const { id, key } of PREFS) {
    const control = $(id);
    if (document.activeElement === control) continue;
    if (control.type === "checkbox") {
      if (control.checked !== Boolean(s.prefs[key])) control.checked = Boolean(s.prefs[key]);
    } else if (control.value !== String(s.prefs[key])) {
      control.value = String(s.prefs[key]);
    }
  }
  const corner = $("p-corner").closest(".pref");
  if (corner.classList.contains("off") !== !s.prefs.timer) corner.classList.toggle("off", !s.prefs.timer);
}

for (const { id, key, read } of PREFS) {
  const control = $(id);
  control.addEventListener("change", async () => {
    if (!ui.last) return;
    const prefs = { ...ui.last.snapshot.prefs, [key]: read(control) };
    control.blur();
    await act({ type: "setPrefs", prefs, sentence: null }, $("prefs-error"));
    frame.redraw();
  });
}

export async function loadAutostart() {
  try {
    const on = await bridge.invoke("autostart_get", {});
    if (typeof on === "boolean") $("p-autostart").checked = on;
  } catch {
    // The switch keeps what it shows.
  }
}

$("p-autostart").addEventListener("change", async () => {
  try {
    await bridge.invoke("autostart_set", { on: $("p-autostart").checked });
    showError($("prefs-error"), "");
  } catch (e) {
    showError($("prefs-error"), e);
  }
  await loadAutostart();
});
