// The seal screen's title, a sentence about a program: wrapped over the lines the title may
// take, with the whole name wherever it fits them, and else the name alone cut in its middle to
// the most that fits (its start and its end still read, as they tell programs with long names
// apart). The rest of the sentence always stays whole.
//
// The name is fitted again whenever its room may have changed: another sentence, the window's
// size, the fonts, the lines the title may take. Where scroll bars take room of their own, the
// title and the rest of the page are measured as they lie beside one: fitted to the page's whole
// width, a name that fills its lines takes one more once a scroll bar comes (an open panel, a
// long refusal), and a title and a text beside it that only just fit keep a scroll bar that
// came while the title was longer, since with it they no longer fit.

import { setText } from "./dorv.js";

// Layout lengths come in 64ths of a pixel.
const LAYOUT_SLACK = 0.1;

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
// (a refusal shown, a panel opened): the card's room for the title, or a scroll bar, with it.
export function titleFit(title, { write, skip = null }) {
  const veil = title.parentElement;
  // The title's sentence as last asked for, and the name as fitted for it: fitted again only
  // when the key changes, so a redraw of a screen at rest writes nothing.
  let said = null;
  let fitted = { key: "", name: "" };
  // Counts the font loads that finished: the fonts' status reads "loaded" before and after a
  // face came in, which changed how wide the name is.
  let fontLoads = 0;
  const scrollBar = scrollBarWidth();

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
    // Where the title lies in the page, which may have been scrolled to bring a refusal or the
    // panel into view.
    const room = innerHeight - (title.getBoundingClientRect().top + scrollY) - below;
    // Lines whose height the layout rounds a hair above the room still fit; any more, and the
    // card would scroll by a pixel, its scroll bar narrowing everything in it.
    return Math.max(1, Math.min(3, Math.floor((room + LAYOUT_SLACK) / lineHeight)));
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

  // Runs `measure` with the page laid out beside a scroll bar, which it may have once the
  // title is written, so that what fits there fits without one too. Pinned even where the page
  // shows one now: a shorter title tried on the way would take it away, and the next be tried
  // on the wider page. Nothing is drawn in between.
  function besideScrollBar(measure) {
    if (scrollBar === 0) return measure();
    const root = document.documentElement;
    root.style.overflowY = "scroll";
    try {
      return measure();
    } finally {
      root.style.overflowY = "";
    }
  }

  // Fits the name to the page as it is now.
  function refit() {
    if (said === null) return;
    const [before, name, after] = said;
    besideScrollBar(() => {
      const style = getComputedStyle(title);
      const lineHeight = parseFloat(style.lineHeight) || 1.45 * parseFloat(style.fontSize);
      const most = lines(lineHeight);
      const key = JSON.stringify([before, name, after, most, veil.clientWidth, fontLoads]);
      if (key !== fitted.key) fitted = { key, name: fitName(before, name, after, most * lineHeight + 1) };
    });
    write(before, fitted.name, name, after);
  }

  window.addEventListener("resize", refit);
  document.fonts.addEventListener("loadingdone", () => {
    fontLoads += 1;
    refit();
  });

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

// The room a scroll bar takes beside a box that scrolls: none where scroll bars lie over the
// page.
function scrollBarWidth() {
  const probe = document.createElement("div");
  probe.style.cssText = "position: absolute; visibility: hidden; width: 100px; height: 100px; overflow: scroll";
  document.body.append(probe);
  const width = probe.offsetWidth - probe.clientWidth;
  probe.remove();
  return width;
}
