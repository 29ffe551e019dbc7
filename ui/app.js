// The main window. For now it draws the frame and whether the guard answers.
import { ask, el, NOT_RUNNING, span } from "./dorv.js";

const $ = (id) => document.getElementById(id);

$("min").addEventListener("click", () => window.dorvBridge.window.minimize());
$("close").addEventListener("click", () => window.dorvBridge.window.close());

async function refresh() {
  const line = $("guard");
  try {
    const status = await ask({ type: "status", since: 9007199254740991 });
    const bank = status?.snapshot?.bankMs;
    line.replaceChildren("Guard is watching.",
      typeof bank === "number" ? el("span", { class: "num" }, ` Bank: ${span(bank)}`) : null);
    $("state").textContent = "";
  } catch (e) {
    line.textContent = String(e) === NOT_RUNNING ? "Dorv Guard isn't running" : String(e);
    $("state").textContent = "Guard not running";
  }
}

refresh();
setInterval(refresh, 1000);
