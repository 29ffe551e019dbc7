// The seal screen: shown when the guard has closed a sealed program, when an open visit ran out,
// and to ask whether an away period was spent working. Everything it shows comes from the
// guard's status; it asks the guard nothing but status, open, startAway and endAway.
import { ask, el, minutes, NOT_RUNNING, openLink, setAttr, setFlag, setHidden, setStyle, setText, span } from "./dorv.js";
import { titleFit } from "./title_fit.js";

// No event has a larger number, so the status answer never carries events: the tray app's
// poller is the one that consumes them.
const NO_EVENTS = 9007199254740991;
const CHOICES = [5, 10, 20, 30];
const OTHERS_SHOWN = 8;
const AWAY_MIN_LEFT_MS = 300000;
const AWAY_SHORT = "Less than 5 minutes of away time is left today.";

const bridge = window.dorvBridge;
const $ = (id) => document.getElementById(id);

const eye = $("eye");
const title = $("title");
const line = $("line");
const meter = $("meter");
const meterFill = $("meter-fill");
const amounts = $("amounts");
const workButton = $("work");
const openButton = $("open");
const pocketButton = $("pocket");
const closeButton = $("close");
const more = $("more");
const others = $("others");
const othersHead = $("others-apps-h");
const othersRow = $("others-apps");
const errorLine = $("error");
const awayWhy = $("away-why");
const hint = $("hint");

let app = "";
let ended = false;
let picked = 10; // whole minutes, or null for the whole bank
let workApp = null;
let done = false;
let asking = false;
let othersKey = "";
// The amounts the buttons were built for, so a redraw keeps them (and the focus on them).
let amountsKey = "";
// Bumped by every showSeal: an answer to a click made for an earlier subject must not draw
// over the new one.
let subject = 0;
// An answer to the away question is on its way; a second click must not send another.
let answering = false;
// The last redraw found no guard.
let guardAway = false;

const num = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const list = (value) => (Array.isArray(value) ? value : []);
const isRule = (value) => value !== null && typeof value === "object" && typeof value.name === "string";

// Writes a text with program names in it: each `{ name }` among the parts gets an element of
// its own (with the whole name as its tooltip), a run of its own in any script, which the style
// sheet keeps to one line in the buttons, so a long name can't push "Keep it closed" off the
// card. Writes only on change.
const said = new WeakMap();
function say(node, ...parts) {
  const key = JSON.stringify(parts);
  const text = parts.map((p) => (typeof p === "string" ? p : p.name)).join("");
  if (said.get(node) === key && node.textContent === text && node.childNodes.length === parts.length) return;
  said.set(node, key);
  node.replaceChildren(...parts.map((p) => (typeof p === "string" ? p : el("span", { class: "nm", title: p.full ?? p.name }, p.name))));
}

// The title names the program in full wherever it fits; the open panel may scroll below the
// card's fold, so it leaves the title its room.
const titles = titleFit(title, {
  write: (before, shown, name, after) => say(title, ...[before, { name: shown, full: name }, after].filter((part) => part !== "")),
  skip: others,
});

// A name in the running text of the line, cut short past a few words: spelled out whole, a
// long one would wrap the line over several more (the title above names it in full width).
function inLine(name) {
  const most = document.documentElement.classList.contains("card") ? 28 : 40;
  const chars = [...name];
  if (chars.length <= most) return { name };
  return { name: `${chars.slice(0, most - 1).join("").trimEnd()}…`, full: name };
}

function closeWindow() {
  bridge.window.close().catch(() => {});
}

// A refusal is brought into view: in the card, or on a short display, the error line may lie
// below the fold, and the click would seem to do nothing.
function showError(reason) {
  errorLine.textContent = String(reason);
  titles.refit(); // a refusal of several lines leaves the card's title less room
  errorLine.scrollIntoView({ block: "nearest" });
}

function closePanel() {
  more.setAttribute("aria-expanded", "false");
  others.hidden = true;
  titles.refit();
}

function togglePanel() {
  if (others.hidden) {
    more.setAttribute("aria-expanded", "true");
    others.hidden = false;
    // The page may scroll now, and its scroll bar takes the title's width.
    titles.refit();
    // In the small card, or full screen on a short display, the panel opens below the fold.
    others.scrollIntoView({ block: "nearest" });
  } else {
    closePanel();
  }
}

// Restarts the eye's entrance from its beginning (it only plays without reduced motion).
function wakeEye() {
  eye.style.animation = "none";
  void eye.offsetWidth;
  eye.style.animation = "";
}

// The end views (opened, away started, answered) share this: nothing left to choose.
function clearChoices() {
  clearAmounts();
  meter.hidden = true;
  openButton.hidden = true;
  pocketButton.hidden = true;
  workButton.hidden = true;
  closeButton.textContent = "Close";
}

function showSeal(payload) {
  const p = payload !== null && typeof payload === "object" ? payload : {};
  subject += 1;
  asking = p.away === true;
  hint.hidden = asking;
  if (asking) {
    done = false;
    delete line.dataset.answered;
    errorLine.textContent = "";
    return draw();
  }
  app = typeof p.app === "string" ? p.app : "";
  ended = p.ended === true;
  picked = 10;
  done = false;
  closePanel();
  errorLine.textContent = "";
  closeButton.textContent = "Keep it closed";
  wakeEye();
  return draw();
}

async function draw() {
  if (done) return;
  let status;
  try {
    status = await ask({ type: "status", since: NO_EVENTS });
  } catch (reason) {
    if (String(reason) === NOT_RUNNING) guardAway = true;
    return; // the next redraw tries again
  }
  if (guardAway) {
    // The guard is back: an error that only said it was away no longer holds.
    guardAway = false;
    if (errorLine.textContent === NOT_RUNNING) errorLine.textContent = "";
  }
  if (done) return;
  const s = status !== null && typeof status === "object" && status.snapshot !== null &&
    typeof status.snapshot === "object" ? status.snapshot : null;
  if (!s) return;
  if (asking) {
    drawQuestion(s);
    return;
  }

  const bankMs = num(s.bankMs, 0);
  const bankMin = minutes(bankMs);
  const empty = bankMin < 1;
  workApp = isRule(s.workApp) ? s.workApp : null;

  if (ended) titles.say("Time's up on ", app, "");
  else titles.say("", app, " is sealed");

  if (empty) {
    // What the answer lacks reads as a dash, with an empty bar rather than a full one.
    const workForNextMs = s.workForNextMs;
    const where = workApp ? [" in ", inLine(workApp.name)] : [" in a work app"];
    say(line, `Your bank is empty. ${span(workForNextMs)} of work`, ...where, " to go before ", inLine(app), " can open for 10 minutes.");
    const fill = Number.isFinite(workForNextMs) ? Math.min(100, (1 - workForNextMs / (num(s.workMin, 25) * 60000)) * 100) : 0;
    // A width the style sheet can't take would leave the old one standing.
    setStyle(meterFill, "width", `${Number.isFinite(fill) ? Math.max(0, fill) : 0}%`);
    setHidden(meter, false);
  } else {
    say(line, `You have ${span(bankMs)} in the bank. Pick how much to spend on `, inLine(app), ".");
    setHidden(meter, true);
  }

  if (picked !== null && picked > bankMin) {
    const fitting = CHOICES.filter((c) => c <= bankMin);
    picked = fitting.length > 0 ? fitting[fitting.length - 1] : null;
  }

  drawAmounts(empty ? [] : [...CHOICES.filter((c) => c < bankMin), null], bankMin);

  setHidden(openButton, empty);
  say(openButton, "Open ", { name: app }, ` for ${picked === null ? bankMin : picked} min`);

  setHidden(workButton, !(empty && workApp));
  if (workApp) say(workButton, "Open ", { name: workApp.name });

  const pocketLeftMs = num(s.pocketLeftMs, 0);
  setHidden(pocketButton, pocketLeftMs === 0);
  setText(pocketButton, `Emergency minutes (${span(pocketLeftMs)} left today)`);

  const awayRuns = s.away !== undefined && s.away !== null;
  setHidden(more, !(empty && !awayRuns));
  if (more.hidden && !others.hidden) closePanel();

  drawOthers(s);
  // The rest of the screen drawn, the card's room for the title is known.
  titles.refit();
}

// The amount buttons (null stands for "All"). They are built again only when the amounts on
// offer change; a new pick only moves the pressed mark, so the keyboard focus stays put.
function drawAmounts(offered, bankMin) {
  const key = JSON.stringify([offered, bankMin]);
  if (key !== amountsKey) {
    amountsKey = key;
    amounts.replaceChildren(...offered.map((amount) => {
      const button = el("button", { type: "button" }, amount === null ? `All ${bankMin}` : `${amount} min`);
      button.addEventListener("click", () => {
        picked = amount;
        draw();
      });
      button.amount = amount;
      return button;
    }));
  }
  for (const button of amounts.children) setAttr(button, "aria-pressed", String(picked === button.amount));
}

function clearAmounts() {
  amountsKey = "";
  amounts.replaceChildren();
}

function drawOthers(s) {
  const entries = [
    ...list(s.work).filter((rule) => isRule(rule) && (!workApp || rule.name !== workApp.name))
      .map((rule) => ({ name: rule.name, rule })),
    ...list(s.workSites).filter((site) => typeof site === "string").map((site) => ({ name: site, site })),
  ].slice(0, OTHERS_SHOWN);

  setHidden(othersHead, entries.length === 0);
  setHidden(othersRow, entries.length === 0);

  // Too little away time left today: the buttons say so rather than just not working.
  const awayShort = num(s.awayLeftMs, 0) < AWAY_MIN_LEFT_MS;
  for (const button of $("away-pick").querySelectorAll("button")) {
    setFlag(button, "disabled", awayShort);
    setAttr(button, "title", awayShort ? AWAY_SHORT : null);
  }
  setHidden(awayWhy, !awayShort);

  const key = entries.map((entry) => entry.name).join("|");
  if (key === othersKey) return;
  othersKey = key;
  othersRow.replaceChildren(...entries.map(otherButton));
}

function letterOf(name) {
  const first = [...name.replace(/^www\./, "")][0];
  return first === undefined ? "?" : first.toUpperCase();
}

function otherButton(entry) {
  const mark = el("span", { class: "ltr", "aria-hidden": "true" }, letterOf(entry.name));
  const rule = entry.rule;
  if (rule && typeof rule.path === "string" && rule.path !== "") {
    bridge.invoke("app_icon", { path: rule.path }).then((url) => {
      if (typeof url === "string" && url !== "") mark.replaceWith(el("img", { src: url, alt: "" }));
    }, () => {});
  }
  return el("button", {
    type: "button",
    title: entry.site !== undefined ? `Open ${entry.site} in your browser` : `Open ${entry.name}`,
    onclick: () => (entry.site !== undefined ? visit(entry.site) : launch(rule)),
  }, mark, entry.name);
}

// Runs a way out of the screen (a program or a site); it closes on success and shows why not
// otherwise.
async function leaveBy(start) {
  const at = subject;
  try {
    await start();
  } catch (reason) {
    if (at === subject) showError(reason);
    return;
  }
  closeWindow();
}

function launch(rule) {
  const exes = list(rule.exes);
  return leaveBy(() => bridge.invoke("launch", {
    exe: exes[0],
    path: typeof rule.path === "string" ? rule.path : null,
  }));
}

function visit(site) {
  return leaveBy(() => openLink(`https://${site}`));
}

async function openVisit(pocket) {
  const at = subject;
  const name = app;
  const request = pocket
    ? { type: "open", app: name, minutes: null, pocket: true }
    : { type: "open", app: name, minutes: picked, pocket: false };
  try {
    await ask(request);
  } catch (reason) {
    if (at === subject) showError(reason);
    return;
  }
  if (at !== subject) return;
  done = true;
  errorLine.textContent = ""; // a refusal of an earlier try no longer holds
  say(line, "Start ", inLine(name), " again. Its time runs while it's in front, and the timer in the corner counts down.");
  clearChoices();
  titles.say("", name, " is open");
}

async function startAway(min) {
  const at = subject;
  try {
    await ask({ type: "startAway", minutes: min });
  } catch (reason) {
    if (at === subject) showError(reason);
    return;
  }
  if (at !== subject) return;
  done = true;
  errorLine.textContent = "";
  closePanel();
  more.hidden = true;
  titles.plain("Working away from the PC");
  line.textContent = `${min} minutes. Sealed apps stay shut. When the time is up, Dorv asks whether you worked, and only counts it if you say yes.`;
  clearChoices();
}

function drawQuestion(s) {
  const away = s.away;
  if (away === null || typeof away !== "object") {
    if (line.dataset.answered === undefined) closeWindow();
    return;
  }
  const counted = Math.min(num(away.countedMs, 0), num(away.minutes, 0) * 60000);
  const min = Math.round(counted / 60000);
  titles.plain("Did you work?");
  setText(line, `${min} minute${min === 1 ? "" : "s"} away from the PC. Be honest: Dorv only counts it if you say yes.`);
  drawAmounts([], 0);
  setHidden(meter, true);
  setHidden(openButton, true);
  setHidden(pocketButton, true);
  setHidden(more, true);
  if (!others.hidden) closePanel();
  setHidden(workButton, false);
  setText(workButton, "Yes, I worked");
  setText(closeButton, "No, not really");
}

async function bankNow(fallback) {
  try {
    const status = await ask({ type: "status", since: NO_EVENTS });
    return num(status?.snapshot?.bankMs, fallback);
  } catch {
    return fallback;
  }
}

async function answer(worked) {
  if (answering) return;
  answering = true;
  try {
    const at = subject;
    const before = await bankNow(0);
    try {
      await ask({ type: "endAway", worked });
    } catch (reason) {
      if (at === subject) showError(reason);
      return;
    }
    if (at !== subject) return;
    errorLine.textContent = "";
    line.dataset.answered = "";
    const after = await bankNow(before);
    if (at !== subject) return;
    if (worked) {
      titles.plain("Nice work");
      line.textContent = `Added ${span(Math.max(0, after - before))} to the bank.`;
    } else {
      titles.plain("Thanks for being straight");
      line.textContent = "Nothing added. The bank stays as it was.";
    }
    workButton.hidden = true;
    closeButton.textContent = "Close";
    asking = false;
    done = true;
  } finally {
    answering = false;
  }
}

workButton.addEventListener("click", () => {
  if (asking) {
    answer(true);
  } else if (workApp) {
    launch(workApp);
  }
});
openButton.addEventListener("click", () => openVisit(false));
pocketButton.addEventListener("click", () => openVisit(true));
closeButton.addEventListener("click", () => {
  if (asking) answer(false);
  else closeWindow();
});
more.addEventListener("click", togglePanel);
for (const button of $("away-pick").querySelectorAll("button")) {
  button.addEventListener("click", () => startAway(Number(button.dataset.min)));
}
// Escape closes once it is let go, and only a press this page had: a window closed on the
// press would leave the key's release to whatever comes next, and a key that then stays down
// (a tool's release sent past the X server) would repeat into every later seal and close it.
let escapePressed = false;
window.addEventListener("keydown", (event) => {
  if (event.key === "Escape") escapePressed = !asking;
});
window.addEventListener("keyup", (event) => {
  if (event.key !== "Escape") return;
  if (escapePressed && !asking) closeWindow();
  escapePressed = false;
});

// The amounts are set in the mono face, which the page would only ask for once they are drawn
// from the guard's answer; asked for now, it is ready by then, and the window (shown once its
// fonts are in) comes up that much sooner.
document.fonts.load('700 14px "JetBrains Mono"').catch(() => {});

const query = new URLSearchParams(location.search);
if (query.get("card") === "1") document.documentElement.classList.add("card");
// showSeal answers once the payload is drawn (or the guard could not be asked): the tray app
// shows the window only then, so it never opens on an empty or earlier screen.
window.showSeal = showSeal;
window.sealDrawn = showSeal({ app: query.get("app") ?? "", ended: query.get("ended") === "1", away: query.get("away") === "1" });
// A window kept ready off screen redraws nothing until it is shown (and then at once).
setInterval(() => {
  if (!document.hidden) draw();
}, 2000);
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) draw();
});
