// The Lock page: the running lock and how it may end early, and a new or longer lock with its
// two-step Lock button. The weekly time ranges below it are ranges.js.

import { el } from "./dorv.js";
import {
  $, act, DAY_MS, fill, frame, HOUR_MS, setAttr, setClass, setHidden, setText, showError, two, ui, when,
} from "./common.js";
import { renderWindows } from "./ranges.js";

const KINDS = [
  { v: "time", label: "Time only", note: "Nothing ends it early." },
  { v: "text", label: "Random text", note: "Type a long random text, no pasting." },
  { v: "password", label: "Friend's password", note: "Only someone else can end it." },
  { v: "restart", label: "Until restart", note: "Ends when you restart the PC." },
];

const LOCK_QUICK = [
  { label: "1 hour", end: () => Date.now() + HOUR_MS },
  { label: "4 hours", end: () => Date.now() + 4 * HOUR_MS },
  {
    label: "Tomorrow 9:00",
    end: () => {
      const d = new Date();
      return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 9, 0, 0, 0).getTime();
    },
  },
  { label: "1 week", end: () => Date.now() + 7 * DAY_MS },
];

const UNLOCK_LINES = {
  time: "This lock ends only at its time. That was the deal.",
  text: "Type this exactly to end the lock now. Pasting doesn't work.",
  password: "Only the person who set the password can end it early.",
  restart: "Restart your PC to end this lock. It also ends at its time.",
};

// Why the Lock button does nothing yet, said when it is pressed all the same.
const NO_PICK = "Pick when the lock ends first: one of the times above, or a date and time.";

const lockForm = { kind: "time", length: 200 };
let lockArmed = 0;

// The value form of a local date-time field: 2026-11-04T18:42.
function localInput(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// When the weekly range holding now ends, at the latest; null when none holds.
function scheduleEnd(s) {
  const now = new Date();
  const m = ((now.getDay() + 6) % 7) * 1440 + now.getHours() * 60 + now.getMinutes();
  const day = Math.floor(m / 1440);
  const t = m % 1440;
  const on = (w, d) => (w.days & (1 << ((d + 7) % 7))) !== 0;
  const minuteStart = new Date(now);
  minuteStart.setSeconds(0, 0);
  let end = null;
  for (const w of s.schedule ?? []) {
    let left = null;
    if (w.fromMin < w.toMin) {
      if (on(w, day) && w.fromMin <= t && t < w.toMin) left = w.toMin - t;
    } else if (on(w, day) && t >= w.fromMin) {
      left = 1440 - t + w.toMin;
    } else if (on(w, day - 1) && t < w.toMin) {
      left = w.toMin - t;
    }
    if (left !== null) {
      const at = minuteStart.getTime() + left * 60000;
      if (end === null || at > end) end = at;
    }
  }
  return end;
}

// When the lock in force ends at the latest, or null.
export function lockEnd(s) {
  const dated = typeof s.lockUntil === "number" ? s.lockUntil : null;
  const ranged = s.scheduledNow ? scheduleEnd(s) : null;
  if (dated !== null && ranged !== null) return Math.max(dated, ranged);
  return dated ?? ranged;
}

// The time until `end` as one count of minutes, split into days, hours and minutes, that the
// sidebar badge and the vault both read, so the two never disagree. From an hour up it is the
// whole minutes left (1 h 0 min 30 s reads 1h 0m); below an hour a minute begun counts as one,
// so a lock that is still on never reads as over (40 s reads 1m, not 0m).
export function lockLeft(end) {
  const left = Math.max(0, end - Date.now());
  const total = left < HOUR_MS ? Math.ceil(left / 60000) : Math.floor(left / 60000);
  return { left, total, days: Math.floor(total / 1440), hours: Math.floor(total / 60) % 24, mins: total % 60 };
}

// Whether part of the text to type lies below its box, which the box then fades out at the bottom.
function markMore(box) {
  setClass(box, box.scrollTop + box.clientHeight < box.scrollHeight - 1 ? "typetext more" : "typetext");
}

// Whether the field holds nothing, not even part of a date. An empty field shows its hint in
// place of what the web view would draw there: some draw the time it was opened, which soon lies
// in the past and reads as a time picked.
function unset(field) {
  return field.value === "" && !field.validity.badInput;
}

function pickedInstant() {
  const value = $("lock-at").value;
  if (!value) return null;
  const at = new Date(value).getTime();
  return Number.isFinite(at) ? at : null;
}

function renderVault(s) {
  if (!s.lockedNow) return;
  const end = lockEnd(s);
  if (end === null) {
    setText($("vault-until"), "Locked");
    fill($("vault-left"), "", () => []);
    return;
  }
  const { days, hours, mins } = lockLeft(end);
  fill($("vault-left"), JSON.stringify([days, hours, mins]), () => [
    ...(days !== 0 ? [two(days), el("em", {}, "d")] : []),
    two(hours), el("em", {}, "h"), two(mins), el("em", {}, "m")]);
  setText($("vault-until"), s.lockUntil == null
    ? `Time range: locked until ${when(end)}`
    : s.lockKind === "restart"
      ? `Locked until you restart, or ${when(s.lockUntil)}`
      : `Locked until ${when(end)}`);
}

export function renderLock(s) {
  setHidden($("vault"), !s.lockedNow);
  setHidden($("lock-head"), s.lockedNow);
  renderVault(s);

  // End early.
  const dated = s.lockUntil != null;
  const kind = s.lockKind;
  setHidden($("unlock"), !(dated && kind != null));
  setHidden($("unlock-text"), kind !== "text");
  setHidden($("unlock-row"), kind !== "text" && kind !== "password");
  const field = $("unlock-in");
  setAttr(field, "type", kind === "password" ? "password" : "text");
  setAttr(field, "placeholder", kind === "password" ? "Your friend types the password" : "Type the text above");
  setText($("unlock-line"), UNLOCK_LINES[kind] ?? "");
  if (kind === "text") {
    setText($("unlock-text"), s.lockText ?? "");
    markMore($("unlock-text"));
  }

  // New or longer lock.
  setText($("lock-kind-title"), dated ? "Make it longer" : "How can it end early?");
  setText($("lock-pick-title"), dated ? "Until" : "Ends at the latest");
  setHidden($("lock-kinds"), dated);
  setHidden($("extra-text"), dated || lockForm.kind !== "text");
  setHidden($("extra-password"), dated || lockForm.kind !== "password");
  fill($("lock-kinds"), `${lockForm.kind}/${lockForm.length}`, () => {
    $("text-lengths").replaceChildren(...[50, 100, 200, 400].map((n) => el("button", {
      class: "opt", role: "radio", "aria-checked": n === lockForm.length ? "true" : "false",
      onclick: () => { lockForm.length = n; frame.redraw(); },
    }, n)));
    return KINDS.map((k) => el("button", {
      class: "opt", role: "radio", "aria-checked": k.v === lockForm.kind ? "true" : "false",
      onclick: () => {
        if (lockForm.kind !== k.v) showError($("lock-error"), "");
        lockForm.kind = k.v;
        lockArmed = 0;
        frame.redraw();
      },
    }, el("b", {}, k.label), el("small", {}, k.note)));
  });

  // Quick ends; their ends lie after a lock already set.
  fill($("lock-quick"), String(s.lockUntil ?? ""), () => LOCK_QUICK.map((q) => el("button", {
    class: "btn small",
    onclick: () => {
      const current = ui.last?.snapshot?.lockUntil;
      const end = typeof current === "number" ? Math.max(q.end(), current) : q.end();
      $("lock-at").value = localInput(end);
      lockArmed = 0;
      frame.redraw();
    },
  }, q.label)));

  // The Lock button. Without a time it is marked off but still takes a press, which says why.
  const at = pickedInstant();
  const atField = $("lock-at");
  setClass(atField, unset(atField) ? "search unset" : "search");
  const goButton = $("lock-go");
  setAttr(goButton, "aria-disabled", at === null ? "true" : null);
  setAttr(goButton, "title", at === null ? NO_PICK : null);
  if (at !== null && $("lock-error").textContent === NO_PICK) setText($("lock-error"), "");
  setText(goButton, at === null
    ? "Lock"
    : lockArmed > Date.now() ? `Yes, lock until ${when(at)}` : dated ? "Make it longer" : "Lock");

  renderWindows(s);
}

// A date typed in part changes no value, so leaving the field redraws too.
for (const type of ["input", "blur"]) {
  $("lock-at").addEventListener(type, () => {
    if (type === "input") lockArmed = 0;
    frame.redraw();
  });
}

$("lock-go").addEventListener("click", async () => {
  const at = pickedInstant();
  if (at === null) {
    showError($("lock-error"), NO_PICK);
    return;
  }
  if (!ui.last) return;
  const s = ui.last.snapshot;
  let key;
  if (s.lockUntil != null) {
    key = { kind: "keep" };
  } else {
    key = { kind: lockForm.kind };
    if (lockForm.kind === "text") key.length = lockForm.length;
    if (lockForm.kind === "password") {
      if ($("pw1").value !== $("pw2").value) {
        showError($("lock-error"), "The two passwords don't match.");
        return;
      }
      key.password = $("pw1").value;
    }
  }
  if (!(lockArmed > Date.now())) {
    // Armed: what the line said about an earlier press no longer holds.
    showError($("lock-error"), "");
    lockArmed = Date.now() + 5000;
    frame.redraw();
    setTimeout(frame.redraw, 5100);
    return;
  }
  lockArmed = 0;
  await act({ type: "lock", until: at, key }, $("lock-error"));
  if ($("lock-error").textContent === "") {
    $("lock-at").value = "";
    $("pw1").value = "";
    $("pw2").value = "";
  }
  frame.redraw();
});

$("unlock-go").addEventListener("click", async () => {
  const kind = ui.last?.snapshot?.lockKind;
  const value = $("unlock-in").value;
  const request = kind === "password" ? { type: "unlock", password: value } : { type: "unlock", text: value };
  await act(request, $("unlock-error"));
  if ($("unlock-error").textContent === "") $("unlock-in").value = "";
});
$("unlock-text").addEventListener("scroll", (e) => markMore(e.currentTarget));
// The text must be typed by hand.
$("unlock-in").addEventListener("paste", (e) => e.preventDefault());
$("unlock-in").addEventListener("drop", (e) => e.preventDefault());
