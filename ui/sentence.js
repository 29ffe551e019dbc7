// The levels, and the typed-sentence sheet: on Firm and Locked every change that makes Dorv
// easier asks the user to type a fixed sentence, which the guard checks again.

import { $, act, holdFocus, showError, ui } from "./common.js";

export const LEVELS = [
  { id: "gentle", name: "Gentle", note: "Changes happen at once. Emergency minutes on." },
  { id: "firm", name: "Firm", note: "Unsealing waits, and making Dorv easier asks you to type a sentence." },
  { id: "locked", name: "Locked", note: "Firm, with no emergency minutes. Dorv can't be stopped or uninstalled." },
];
export const LEVEL_NAME = Object.fromEntries(LEVELS.map((l) => [l.id, l.name]));
export const ORDER = LEVELS.map((l) => l.id);
// The guard compares against the very same sentence.
export const SENTENCE = "N rz ayadjbst oi bhsy cfcz vzfybh jpg dvepol.";

// The white space the guard trims before it compares: ASCII blanks and controls, next line,
// no-break spaces, the Ogham mark, the typographic spaces U+2000 to U+200A, the line and
// paragraph separators, the narrow no-break space, the medium mathematical space and the
// ideographic space. Zero-width characters are not white space to the guard, nor here.
const WHITE = "[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
const EDGES = new RegExp(`^${WHITE}+|${WHITE}+$`, "g");

export const trimSentence = (text) => text.replace(EDGES, "");

let sentenceFinish = null;

// Resolves with the text as typed once it matches, or null when the user keeps things.
export function askSentence(title) {
  if (sentenceFinish) sentenceFinish(null);
  const sheet = $("sentence");
  const form = $("sentence-form");
  const input = $("sentence-in");
  const no = $("sentence-no");
  $("sentence-title").textContent = title;
  $("sentence-text").textContent = SENTENCE;
  input.value = "";
  showError($("sentence-error"), "");
  const release = holdFocus(sheet);
  sheet.hidden = false;
  input.focus();
  return new Promise((resolve) => {
    const onSubmit = (e) => {
      e.preventDefault();
      if (trimSentence(input.value) !== SENTENCE) {
        showError($("sentence-error"), "Not quite. It has to match exactly, full stop included.");
        return;
      }
      finish(input.value);
    };
    const onNo = () => finish(null);
    const finish = (value) => {
      sheet.hidden = true;
      release();
      form.removeEventListener("submit", onSubmit);
      no.removeEventListener("click", onNo);
      sentenceFinish = null;
      resolve(value);
    };
    form.addEventListener("submit", onSubmit);
    no.addEventListener("click", onNo);
    sentenceFinish = finish;
  });
}

$("sentence-in").addEventListener("paste", (e) => e.preventDefault());
$("sentence").addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    e.preventDefault();
    $("sentence-no").click();
  }
});

// The sentence when the level asks for it: null on Gentle, undefined when the user declined.
export async function sentenceFor(title) {
  if (ui.last?.snapshot?.level === "gentle") return null;
  const typed = await askSentence(title);
  return typed === null ? undefined : typed;
}

export async function unseal(app) {
  const sentence = await sentenceFor(`Unseal ${app}?`);
  if (sentence === undefined) return;
  await act({ type: "remove", list: "sealed", app, sentence });
}
