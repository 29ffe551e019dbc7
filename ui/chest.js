// The chest on the Today page: the bank as a picture that fills, and the drawer that spends it
// on a sealed program.

import { ask, el, minutes, shown, span } from "./dorv.js";
import {
  $, bridge, fill, frame, icon, iconKey, setAttr, setClass, setFlag, setHidden, setStyle, setText, showError, ui,
} from "./common.js";

const CHEST_TOP = 50;
const CHEST_H = 44;
const CHEST_BOTTOM = CHEST_TOP + CHEST_H;
// The level line sits at the bottom and is moved up by a transform: a transform glides with
// the fill, while a line's own end points would jump.
const CHEST_SVG = `<svg class="chest" width="64" height="58" viewBox="0 0 120 108" aria-hidden="true">
<defs>
<radialGradient id="chest-glow-paint" cx="50%" cy="100%" r="70%">
<stop offset="0" stop-color="#ff2b36" stop-opacity=".55"/><stop offset="1" stop-color="#ff2b36" stop-opacity="0"/>
</radialGradient>
<clipPath id="chest-clip"><rect x="16" y="${CHEST_TOP}" width="88" height="${CHEST_H}" rx="6"/></clipPath>
</defs>
<ellipse class="glow" cx="60" cy="52" rx="44" ry="26" fill="url(#chest-glow-paint)"/>
<g class="body">
<rect x="16" y="${CHEST_TOP}" width="88" height="${CHEST_H}" rx="6" fill="#0d0909" stroke="#3d2828" stroke-width="2"/>
<rect id="chest-fill" class="level" x="16" y="${CHEST_BOTTOM}" width="88" height="0" clip-path="url(#chest-clip)" fill="rgba(111,220,151,.10)"/>
<g clip-path="url(#chest-clip)"><line id="chest-line" class="level" x1="18" y1="${CHEST_BOTTOM}" x2="102" y2="${CHEST_BOTTOM}" stroke="transparent" stroke-width="1.5"/></g>
<path d="M30 50V94M90 50V94" stroke="#2a1c1c" stroke-width="2"/>
</g>
<g class="lid">
<path d="M14 50V36Q14 22 30 22H90Q106 22 106 36V50Z" fill="#160f0f" stroke="#3d2828" stroke-width="2" stroke-linejoin="round"/>
<path d="M30 22V50M90 22V50" stroke="#2a1c1c" stroke-width="2"/>
</g>
<path d="M48 50Q60 38 72 50Q60 62 48 50Z" fill="#050404" stroke="#ff2b36" stroke-width="2"/>
<circle class="iris" cx="60" cy="50" r="4.5" fill="#ff2b36"/>
<line class="lidline" x1="49" y1="50" x2="71" y2="50" stroke="#9e9391" stroke-width="2"/>
</svg>`;

const chestState = { open: false, app: null, len: 10 };

export function renderChest(s) {
  if ($("chest-svg").childElementCount === 0) $("chest-svg").innerHTML = CHEST_SVG; // fixed markup only
  // A bank the answer lacks shows as a dash and has nothing to spend.
  const known = Number.isFinite(s.bankMs);
  const empty = !known || minutes(s.bankMs) < 1;
  const playing = s.visits.length > 0;
  const earning = s.front != null && s.front.list === "work";
  if (empty && chestState.open) chestState.open = false;

  const picture = $("chest-svg").firstElementChild;
  setClass(picture, ["chest", empty ? "empty" : "", chestState.open ? "open" : ""].filter(Boolean).join(" "));

  const fh = !known ? 0 : Math.round(CHEST_H * (s.capMs > 0 ? Math.min(1, s.bankMs / s.capMs) : 1));
  const y = CHEST_BOTTOM - fh;
  const level = $("chest-fill");
  setAttr(level, "y", y);
  setAttr(level, "height", fh);
  setAttr(level, "fill", playing ? "rgba(255,43,54,.12)" : "rgba(111,220,151,.10)");
  const line = $("chest-line");
  setStyle(line, "transform", `translateY(${y - CHEST_BOTTOM}px)`);
  setAttr(line, "stroke", fh === 0 ? "transparent" : playing ? "#ff2b36" : "#6fdc97");

  setText($("bank"), shown(s.bankMs, minutes));
  setText($("bank-next"), playing
    ? `in your chest · spending on ${s.visits[0].app}`
    : earning
      ? `in your chest · filling in ${s.front.app}`
      : !known
        ? `in your chest · holds up to ${span(s.capMs)}`
        : empty
          ? `Empty · ${shown(s.workMin)} min of work fills 10`
          : s.bankMs >= s.capMs
            ? `in your chest · full at ${span(s.capMs)}`
            : `in your chest · holds up to ${span(s.capMs)}`);

  const row = $("chest-row");
  setFlag(row, "disabled", empty || s.sealed.length === 0);
  setAttr(row, "aria-expanded", chestState.open ? "true" : "false");
  setText($("chest-chev"), chestState.open ? "Close ›" : "Open ›");

  const drawer = $("spend");
  setHidden(drawer, !chestState.open);
  if (!chestState.open) return;

  if (!s.sealed.some((r) => r.name === chestState.app)) chestState.app = s.sealed[0]?.name ?? null;
  const bankMin = minutes(s.bankMs);
  if (typeof chestState.len === "number" && chestState.len > bankMin) chestState.len = null;

  fill($("spend-apps"), JSON.stringify([s.sealed, s.sealed.map(iconKey), chestState.app]), () => s.sealed.map((r) => el("button", {
    class: "spend-app", type: "button", "aria-pressed": r.name === chestState.app ? "true" : "false",
    title: r.exes.join(", "), onclick: () => { chestState.app = r.name; frame.redraw(); },
  }, icon(r, true), el("span", {}, r.name))));
  fill($("spend-lens"), JSON.stringify([chestState.len, bankMin]), () => [5, 10, 15, null].map((len) => el("button", {
    class: "opt", type: "button", role: "radio", "aria-checked": len === chestState.len ? "true" : "false",
    disabled: len !== null && len > bankMin, onclick: () => { chestState.len = len; frame.redraw(); },
  }, len === null ? "All" : `${len} min`)));
  const app = chestState.app;
  setText($("spend-go"), app === null
    ? "Open"
    : chestState.len === null ? `Open ${app} · up to ${bankMin} min` : `Open ${app} for ${chestState.len} min`);
  setText($("spend-note"), app === null ? "" : `Spends only while ${app} is in front.`);
}

$("chest-row").addEventListener("click", () => {
  chestState.open = !chestState.open;
  showError($("spend-error"), "");
  frame.redraw();
  // The drawer opens below the chest, often below the fold: its button comes into view, or the
  // click would seem to do nothing.
  if (chestState.open) $("spend-go").scrollIntoView({ block: "nearest" });
});

$("spend-go").addEventListener("click", async () => {
  const rule = ui.last?.snapshot?.sealed.find((r) => r.name === chestState.app);
  if (!rule) return;
  try {
    await ask({ type: "open", app: rule.name, minutes: chestState.len, pocket: false });
    await bridge.invoke("launch", { exe: rule.exes[0], path: rule.path ?? null });
    chestState.open = false;
    showError($("spend-error"), "");
  } catch (e) {
    showError($("spend-error"), e);
  }
  await frame.refresh();
});
