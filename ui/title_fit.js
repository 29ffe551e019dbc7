// The seal screen's title, a sentence about a program: wrapped over the lines the title may
// take, with the whole name wherever it fits them, and else the name alone cut in its middle to
// the most that fits (its start and its end still read, as they tell programs with long names
// apart). The rest of the sentence always stays whole.
//
// The name is fitted again whenever its room may have changed: another sentence, the window's
// size, the fonts, the lines the title may take.

import { setText } from "./dorv.js";

// The user-perceived characters of a text, so a cut never splits one.
const segmenter = typeof Intl.Segmenter === "function" ? new Intl.Segmenter() : null;
export const characters = (text) => (segmenter ? [...segmenter.segment(text)].map((s) => s.segment) : [...text]);

// `kept` of the name's characters around an ellipsis in its middle.
export function middleCut(chars, kept) {
  const head = Math.ceil(kept / 2);
  return `${chars.slice(0, head).join("").trimEnd()}…${chars.slice(chars.length - (kept - head)).join("").trimStart()}`;
}

// Fits the title `title`. `write(before, shown, name, after)` writes the sentence with `shown`
// in the name's place (the whole `name` for its tooltip). In the card, the elements after the
// title but `skip` (a panel that may scroll below the fold) must stay in the window with it.
// Gives `say(before, name, after)` for a sentence about a program, `plain(text)` for a title
// that names none, and `refit()` for the page to call once something beside the title changed
// (a refusal shown): the card's room for the title with it.
export function titleFit(title, { write, skip = null }) {
  const veil = title.parentElement;
  // The title's sentence as last asked for, and the name as fitted for it: fitted again only
  // when the key changes, so a redraw of a screen at rest writes nothing.
  let said = null;
  let fitted = { key: "", name: "" };

  // The lines the title may take. Full screen: a quarter of the window's height, two to four
  // lines. The card's window has a fixed size and everything but the skipped panel must stay
  // in it: the title takes what the rest leaves, one to three lines.
  function lines(lineHeight) {
    if (!document.documentElement.classList.contains("card")) {
      return Math.max(2, Math.min(4, Math.floor(innerHeight / 4 / lineHeight)));
    }
    const style = getComputedStyle(veil);
    const gap = parseFloat(style.rowGap) || 0;
    let below = (parseFloat(style.paddingBottom) || 0) + (parseFloat(style.borderBottomWidth) || 0);
    for (let e = title.nextElementSibling; e !== null; e = e.nextElementSibling) {
      if (e !== skip && e.getClientRects().length > 0) below += gap + e.getBoundingClientRect().height;
    }
    const room = innerHeight - title.getBoundingClientRect().top - below;
    return Math.max(1, Math.min(3, Math.floor((room + 1) / lineHeight)));
  }

  function fitName(before, name, after, most) {
    const fits = (shown) => {
      write(before, shown, name, after);
      return title.getBoundingClientRect().height <= most && title.scrollWidth <= title.clientWidth;
    };
    if (fits(name)) return name;
    const chars = characters(name);
    // The most characters kept that still fit: found by halving, one layout a step.
    let best = middleCut(chars, Math.min(2, chars.length));
    let low = 3;
    let high = chars.length - 1;
    while (low <= high) {
      const kept = Math.floor((low + high) / 2);
      if (fits(middleCut(chars, kept))) {
        best = middleCut(chars, kept);
        low = kept + 1;
      } else {
        high = kept - 1;
      }
    }
    return best;
  }

  // Fits the name to the window as it is now.
  function refit() {
    if (said === null) return;
    const [before, name, after] = said;
    const style = getComputedStyle(title);
    const lineHeight = parseFloat(style.lineHeight) || 1.45 * parseFloat(style.fontSize);
    const most = lines(lineHeight);
    const key = JSON.stringify([before, name, after, most, innerWidth, document.fonts.status]);
    if (key !== fitted.key) fitted = { key, name: fitName(before, name, after, most * lineHeight + 1) };
    write(before, fitted.name, name, after);
  }

  window.addEventListener("resize", refit);
  document.fonts.addEventListener("loadingdone", refit);

  return {
    say(before, name, after) {
      said = [before, name, after];
      refit();
    },
    plain(text) {
      said = null;
      setText(title, text);
    },
    refit,
  };
}

