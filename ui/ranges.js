// The weekly time ranges on the Lock page: Dorv locks itself at the same times every week.

import { el, MISSING, shown } from "./dorv.js";
import { $, act, fill, frame, two } from "./common.js";
import { sentenceFor } from "./sentence.js";

const DAY_NAMES = ["M", "T", "W", "T", "F", "S", "S"];
const DAY_LONG = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
const WEEKDAYS = 0b0011111;
let winDays = WEEKDAYS;

// A minute of the day as 09:00; a dash for one the answer lacks.
const hhmm = (m) => shown(m, (v) => `${two(Math.floor(v / 60))}:${two(v % 60)}`);

function toMin(value) {
  const [h, m] = value.split(":").map(Number);
  return h * 60 + m;
}

function daysText(mask) {
  if (!Number.isInteger(mask)) return MISSING;
  if (mask === 0x7f) return "Every day";
  if (mask === WEEKDAYS) return "Weekdays";
  if (mask === 0b1100000) return "Weekends";
  return DAY_LONG.filter((_, i) => mask & (1 << i)).join(", ");
}

export function renderWindows(s) {
  const schedule = s.schedule ?? [];
  fill($("windows"), JSON.stringify([schedule, s.lockedNow]), () => schedule.length === 0
    ? [el("p", { class: "empty" }, "None yet. Add one to lock Dorv at the same times every week, like 09:00 to 17:00 on weekdays.")]
    : schedule.map((w, i) => el("div", { class: "row win-row" },
      el("span", { class: "name" }, `${daysText(w.days)}, ${hhmm(w.fromMin)} to ${hhmm(w.toMin)}`),
      el("button", {
        class: "btn quiet small", disabled: s.lockedNow, title: s.lockedNow ? "Not while Dorv is locked" : null,
        onclick: () => removeWindow(i),
      }, "Remove"))));

  fill($("win-days"), String(winDays), () => DAY_NAMES.map((letterName, i) => el("button", {
    title: DAY_LONG[i], "aria-pressed": winDays & (1 << i) ? "true" : "false",
    onclick: () => { winDays ^= 1 << i; frame.redraw(); },
  }, letterName)));
}

async function removeWindow(index) {
  const sentence = await sentenceFor("Remove this time range?");
  if (sentence === undefined) return;
  await act({ type: "removeWindow", index, sentence }, $("win-error"));
}

$("win-add").addEventListener("click", () => {
  const from = $("win-from").value;
  const to = $("win-to").value;
  if (!from || !to) return;
  act({ type: "addWindow", window: { days: winDays, fromMin: toMin(from), toMin: toMin(to) } }, $("win-error"));
});
