// The countdown pill: the time left of an open visit of a sealed program, or of an away period.
// It draws itself from its own status polls; the tray app opens, places and closes its window.
import { ask } from "./dorv.js";

// No event has a larger number, so the status answer never carries events.
const NO_EVENTS = 9007199254740991;
const LAST_MINUTE_MS = 60000;
const DONE_TITLE = "Done for now: close it and keep the rest in the bank";

const pill = document.getElementById("float");
const time = document.getElementById("t");
const label = document.getElementById("l");
const closeButton = document.getElementById("x");

let app = null; // the program whose visit the pill shows, kept while its visit lasts
let away = false;

const num = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

// Minutes and seconds, seconds rounded up; hours are not split out (two hours read 120:00).
function clock(ms) {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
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
    time.textContent = clock(Math.max(0, num(s.away.minutes, 0) * 60000 - num(s.away.countedMs, 0)));
    label.textContent = "Away";
    pill.className = "float away";
    pill.title = "Working away from the PC";
    closeButton.title = "End it now and say whether you worked";
    return;
  }
  away = false;
  closeButton.title = DONE_TITLE;

  const visits = (Array.isArray(s.visits) ? s.visits : []).filter(
    (v) => v !== null && typeof v === "object" && typeof v.app === "string");
  const visit = visits.find((v) => v.app === app) ?? visits[0];
  if (!visit) return; // the tray app closes the window
  app = visit.app;

  const front = s.front !== null && typeof s.front === "object" && s.front.app === app;
  const inFront = front || (Array.isArray(s.playing) && s.playing.includes(app));
  const leftMs = num(visit.leftMs, 0);

  time.textContent = clock(leftMs);
  label.textContent = visits.length > 1 ? `${app} +${visits.length - 1}` : app;
  pill.className = "float";
  pill.classList.toggle("paused", !inFront);
  pill.classList.toggle("last", leftMs <= LAST_MINUTE_MS);
  pill.title = inFront ? `${app}: time is running` : `${app}: paused while it's minimized or hidden`;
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
