// The countdown pill: the time left of an open visit of a sealed program, or of an away period.
// It draws itself from its own status polls; the tray app opens, places and closes its window.
import { ask, el, setAttr, setClass, setText, shown } from "./dorv.js";

// No event has a larger number, so the status answer never carries events.
const NO_EVENTS = 9007199254740991;
const LAST_MINUTE_MS = 60000;
const DONE_TITLE = "Done for now: close it and keep the rest in the bank";

const pill = document.getElementById("float");
const time = document.getElementById("t");
const label = document.getElementById("l");
// The label is the program's name, which may be cut, and the count of other visits, which never
// is: "{app} +{n}" as text.
const labelName = el("span", { class: "n" });
const labelMore = el("span", { class: "more" });
label.replaceChildren(labelName, labelMore);
const closeButton = document.getElementById("x");

let app = null; // the program whose visit the pill shows, kept while its visit lasts
let away = false;

// Draws the pill, writing only what differs from what it shows.
function show(timeText, name, more, classes, pillTitle, closeTitle) {
  setText(time, timeText);
  setText(labelName, name);
  setText(labelMore, more);
  setClass(pill, classes);
  setAttr(pill, "title", pillTitle);
  setAttr(closeButton, "title", closeTitle);
}

// Minutes and seconds, seconds rounded up; hours are not split out (two hours read 120:00). A
// time the guard's answer lacks shows as a dash.
function clock(ms) {
  return shown(ms, (v) => {
    const s = Math.max(0, Math.ceil(v / 1000));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  });
}

async function tick() {
  let status;
  try {
    status = await ask({ type: "status", since: NO_EVENTS });
  } catch {
    return; // the pill keeps what it showed
  }
  const s = status !== null && typeof status === "object" ? status.snapshot : null;
  if (s === null || typeof s !== "object") return;

  if (s.away !== null && typeof s.away === "object") {
    away = true;
    const { minutes, countedMs } = s.away;
    const leftMs = Number.isFinite(minutes) && Number.isFinite(countedMs) ? minutes * 60000 - countedMs : NaN;
    show(clock(leftMs), "Away", "", "float away",
      "Working away from the PC", "End it now and say whether you worked");
    return;
  }
  away = false;
  setAttr(closeButton, "title", DONE_TITLE);

  const visits = (Array.isArray(s.visits) ? s.visits : []).filter(
    (v) => v !== null && typeof v === "object" && typeof v.app === "string");
  const visit = visits.find((v) => v.app === app) ?? visits[0];
  if (!visit) return; // the tray app closes the window
  app = visit.app;

  const front = s.front !== null && typeof s.front === "object" && s.front.app === app;
  const inFront = front || (Array.isArray(s.playing) && s.playing.includes(app));
  const leftMs = visit.leftMs;

  // A time the answer lacks is no last minute.
  const last = Number.isFinite(leftMs) && leftMs <= LAST_MINUTE_MS;
  const classes = ["float", ...(inFront ? [] : ["paused"]), ...(last ? ["last"] : [])].join(" ");
  show(clock(leftMs), app, visits.length > 1 ? ` +${visits.length - 1}` : "", classes,
    inFront ? `${app}: time is running` : `${app}: paused while it's minimized or hidden`, DONE_TITLE);
}

closeButton.addEventListener("click", async () => {
  if (away) {
    // The seal screen opens with the question; a failure shows up at the next refresh.
    window.dorvBridge.invoke("away_question", {}).catch(() => {});
    return;
  }
  if (app !== null) {
    try {
      await ask({ type: "end", app });
    } catch {
      // The next refresh shows the real state.
    }
  }
  tick();
});

tick();
setInterval(tick, 1000);
