// What every page shares: the road to the guard, the unreachable-guard text, numbers and
// durations in words (a dash for a value the guard's answer lacks), the link opener, the
// element builder, and setters that write to the document only when what it shows would change
// (the pages redraw on a timer, mostly to no change). Keeps no state of its own.

// The shell puts the bridge in before any page script runs.
const bridge = window.dorvBridge;

// The one rejection a page tells apart from the guard's own refusals.
export const NOT_RUNNING = "guard-not-running";

// Sends one request to the guard. Resolves with the reply's data (null when it carries none);
// rejects with a text: the guard's sentence, or NOT_RUNNING when the guard can't be reached.
export function ask(request) {
  return bridge.invoke("guard", { request });
}

// What a value shows as when the guard's answer lacks it: never "NaN", "undefined" or "null".
export const MISSING = "—";

// A number of the guard's answer in the form `format` gives it, or the dash when the answer
// lacks it or holds something else (null, a text such as "12x", NaN). Every page shows the
// numbers it is given through this, so none prints what it can't read.
export function shown(value, format = String) {
  return Number.isFinite(value) ? format(value) : MISSING;
}

// Whole minutes, rounded down.
export function minutes(ms) {
  return Math.floor(ms / 60000);
}

// A duration in words: "under a minute", "12 min", "1 h", "1 h 5 min"; never rounded up.
export function span(ms) {
  return shown(ms, inWords);
}

function inWords(ms) {
  const m = minutes(ms);
  if (m < 1) return ms > 0 ? "under a minute" : "0 min";
  if (m >= 60) {
    const h = Math.floor(m / 60);
    const r = m % 60;
    return r === 0 ? `${h} h` : `${h} h ${r} min`;
  }
  return `${m} min`;
}

// Opens an address in the user's browser.
export function openLink(url) {
  return bridge.openUrl(url);
}

// Builds an element. Outside text enters only as text nodes or attribute values: nothing here
// ever goes through an HTML parser.
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (key === "class") {
      node.className = value;
    } else if (key.startsWith("on")) {
      node.addEventListener(key.slice(2), value);
    } else if (value === true) {
      node.setAttribute(key, "");
    } else if (value !== false && value !== null && value !== undefined) {
      node.setAttribute(key, String(value));
    }
  }
  for (const child of children.flat(1)) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function setText(node, text) {
  const value = String(text);
  if (node.textContent !== value) node.textContent = value;
}

// The whole class list; works for SVG elements too.
export function setClass(node, cls) {
  if ((node.getAttribute("class") ?? "") !== cls) node.setAttribute("class", cls);
}

// An attribute's value, or none for null.
export function setAttr(node, name, value) {
  if (value === null || value === undefined) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  } else if (node.getAttribute(name) !== String(value)) {
    node.setAttribute(name, String(value));
  }
}

// A present-or-absent attribute such as hidden or disabled.
export function setFlag(node, name, on) {
  if (node.hasAttribute(name) !== Boolean(on)) node.toggleAttribute(name, Boolean(on));
}

export function setHidden(node, hidden) {
  setFlag(node, "hidden", hidden);
}

export function setStyle(node, prop, value) {
  if (node.style.getPropertyValue(prop) !== value) node.style.setProperty(prop, value);
}
