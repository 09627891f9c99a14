// The page looked at as a person looks at it, at every state a browser test reaches: no words
// of the program's own leak into what is shown ("null", "undefined", "NaN", "[object Object]"),
// and nothing in the header, the panes, the tray or an open dialog is cut off by a box that hides
// what overflows it, or spills out of its region.

// Runs in the page; answers one line per fault.
function faultsInPage() {
  const WORDS = /\b(null|undefined|NaN)\b|\[object Object\]/;
  const SLACK = 1; // sub-pixel rounding
  const faults = [];
  const styles = new Map();
  const style = (e) => {
    if (!styles.has(e)) styles.set(e, getComputedStyle(e));
    return styles.get(e);
  };
  const name = (e) => {
    const cls = typeof e.className === "string" ? e.className.trim().split(/\s+/).filter(Boolean) : [];
    return e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + cls.map((c) => "." + c).join("");
  };
  const where = (e) => {
    const parts = [];
    for (let x = e; x && x !== document.body && parts.length < 4; x = x.parentElement) parts.unshift(name(x));
    return parts.join(" > ");
  };
  const shown = (e) => e.getClientRects().length > 0 && !["hidden", "collapse"].includes(style(e).visibility);
  const solid = (r) => r.width > 0 && r.height > 0;
  const textRects = (t) => {
    const range = document.createRange();
    range.selectNodeContents(t);
    return [...range.getClientRects()].filter(solid);
  };
  const sample = (s) => JSON.stringify(s.replace(/\s+/g, " ").trim().slice(0, 70));

  // ---- words that are not the page's own ----
  const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = texts.nextNode(); t; t = texts.nextNode()) {
    const m = WORDS.exec(t.data);
    const e = t.parentElement;
    if (!m || !e || e.closest("script, style, template") || !shown(e) || !textRects(t).length) continue;
    faults.push(`"${m[0]}" shown in ${where(e)}: ${sample(t.data)}`);
  }
  for (const e of document.querySelectorAll("input, textarea")) {
    if (!shown(e) || ["hidden", "checkbox", "radio"].includes(e.type)) continue;
    for (const v of [e.value, e.placeholder]) {
      const m = WORDS.exec(v ?? "");
      if (m) faults.push(`"${m[0]}" shown in ${where(e)}: ${sample(v)}`);
    }
  }

  // ---- nothing cut off ----
  const roots = [
    document.querySelector("body > header"),
    ...document.querySelectorAll(".pane, #tray"),
    ...[...document.querySelectorAll(".modal")].filter(shown).map((m) => m.querySelector(".box") ?? m),
  ].filter((r) => r && shown(r));
  const overflowOf = (cs, axis) => (axis === "x" ? cs.overflowX : cs.overflowY);
  const clips = (cs, axis) => ["hidden", "clip"].includes(overflowOf(cs, axis)) && cs.textOverflow !== "ellipsis";
  const scrolls = (cs, axis) => ["auto", "scroll"].includes(overflowOf(cs, axis));
  const span = (r, axis) => (axis === "x" ? [r.left, r.right] : [r.top, r.bottom]);
  const inner = (e) => {
    const b = e.getBoundingClientRect();
    return { left: b.left + e.clientLeft, top: b.top + e.clientTop, right: b.left + e.clientLeft + e.clientWidth, bottom: b.top + e.clientTop + e.clientHeight };
  };
  const within = (r, box, axis) => {
    const [a, b] = span(r, axis);
    const [lo, hi] = span(box, axis);
    return a >= lo - SLACK && b <= hi + SLACK;
  };
  // A box cut off is told once, not again for everything inside it.
  const cutOff = new Map(); // the box that cuts -> the nodes told
  const report = (node, box, line) => {
    const told = cutOff.get(box) ?? new Set();
    for (let x = node.parentElement; x && x !== box; x = x.parentElement) if (told.has(x)) return;
    if (!told.has(node)) faults.push(line);
    told.add(node);
    cutOff.set(box, told);
  };
  // `node` shows `rects`; every box between it and the region's root that hides its overflow
  // must hold them, and so must the root for what flows inside it.
  const check = (node, rects, root, what) => {
    for (const axis of ["x", "y"]) {
      let loose = node.nodeType === 1 && ["absolute", "fixed"].includes(style(node).position);
      for (let a = node.parentElement; a; a = a.parentElement) {
        const cs = style(a);
        // What a box scrolls to is not cut off; but a region is never meant to scroll sideways.
        const sideways = a === root && axis === "x" && scrolls(cs, axis);
        if (scrolls(cs, axis) && !sideways) break;
        const cut = clips(cs, axis) || sideways;
        const box = cut ? inner(a) : a.getBoundingClientRect();
        if ((cut || (a === root && !loose)) && !rects.every((r) => within(r, box, axis))) {
          report(node, a, `${what} ${cut ? "is cut off by" : "spills out of"} ${where(a)} (${axis === "x" ? "sideways" : "up or down"})`);
          break;
        }
        // A box that hides its overflow shows no more of this than itself; it is looked at on its own.
        if (a === root || cs.position === "fixed" || ["hidden", "clip"].includes(overflowOf(cs, axis))) break;
        if (["absolute", "fixed"].includes(cs.position)) loose = true;
      }
    }
  };
  for (const root of roots) {
    for (const e of root.querySelectorAll("*")) {
      if (!shown(e)) continue;
      const rects = [...e.getClientRects()].filter(solid);
      if (rects.length) check(e, rects, root, where(e));
      for (const t of e.childNodes) {
        if (t.nodeType !== 3 || !t.data.trim()) continue;
        const tr = textRects(t);
        if (tr.length) check(t, tr, root, `the text ${sample(t.data)} in ${where(e)}`);
      }
    }
  }
  return faults;
}

// What is wrong on the page now; empty when nothing is.
export const pageFaults = (page) => page.evaluate(faultsInPage);

// Run in the page (through page.evaluate, or as text in a window's script), each answering one
// line per fault under the elements `sel` finds. The page's own words, every text node outside a
// <bdi>, whose letters are drawn right to left on a line, which a right-to-left override in
// outside text beside them does:
export function reversedWordsIn(sel) {
  const bad = [];
  for (const root of document.querySelectorAll(sel)) {
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      if (t.parentElement.closest("bdi, script, style")) continue;
      let last = null;
      for (let i = 0; i < t.data.length; i++) {
        if (/\s/.test(t.data[i])) continue;
        const range = document.createRange();
        range.setStart(t, i);
        range.setEnd(t, i + 1);
        const r = range.getBoundingClientRect();
        if (!r.width) continue;
        if (last && Math.abs(r.top - last.top) < 2 && r.left < last.left) {
          bad.push(JSON.stringify(t.data));
          break;
        }
        last = r;
      }
    }
  }
  return bad;
}

// and every right-to-left override that is not alone in a name's own <bdi> (outside one, or in
// one that holds a path's separator):
export function looseOverridesIn(sel) {
  const out = [];
  for (const root of document.querySelectorAll(sel)) {
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.data.includes("\u202e") && (n.parentElement.tagName !== "BDI" || /[\\/]/.test(n.data))) out.push(n.data);
    }
  }
  return out;
}

// Fails the test at `step` when the page shows a fault. A page that is gone or between two
// documents is not looked at.
export async function lookAtPage(page, step) {
  let faults;
  try {
    faults = await pageFaults(page);
  } catch (e) {
    if (page.isClosed() || /context was destroyed|navigation|Target .*closed/i.test(String(e))) return;
    throw e;
  }
  if (faults.length) {
    const err = new Error(`the page ${step ? "after " + step : "now"} shows what a person should not see:\n  ${faults.join("\n  ")}`);
    err.faults = faults;
    throw err;
  }
}

// The page a test drives, looked at after every step that can change what it shows: actions,
// waits that end on a new state, the clock moving on, screenshots. Everything else passes through.
const STEPS = {
  page: ["click", "dblclick", "fill", "check", "uncheck", "dragAndDrop", "hover", "press", "focus", "type", "tap",
    "selectOption", "setInputFiles", "dispatchEvent", "goto", "reload", "waitForSelector", "waitForFunction", "screenshot"],
  keyboard: ["press", "type", "insertText"],
  mouse: ["click", "dblclick", "up"],
  clock: ["runFor", "fastForward", "runAll", "runToLast", "setFixedTime", "setSystemTime", "pauseAt", "resume"],
  locator: ["click", "dblclick", "fill", "check", "uncheck", "hover", "press", "pressSequentially", "type", "tap",
    "selectOption", "focus", "dragTo", "waitFor", "screenshot"],
};
const MAKES_LOCATOR = ["locator", "getByRole", "getByText", "getByLabel", "getByTitle", "getByPlaceholder", "first", "last", "nth", "filter"];

const shortArg = (a) => (typeof a === "string" ? JSON.stringify(a.length > 60 ? a.slice(0, 57) + "..." : a) : "");

function watch(target, kind, label, look) {
  const steps = new Set(STEPS[kind]);
  return new Proxy(target, {
    get(t, key) {
      const v = Reflect.get(t, key, t);
      if (kind === "page" && ["keyboard", "mouse", "clock"].includes(key)) return watch(v, key, `${key}.`, look);
      if (typeof v !== "function") return v;
      if (steps.has(key)) {
        return async (...args) => {
          const out = await v.apply(t, args);
          await look(`${label}${String(key)}(${shortArg(args[0])})`);
          return out;
        };
      }
      if (MAKES_LOCATOR.includes(key)) {
        return (...args) => watch(v.apply(t, args), "locator", `${label}${String(key)}(${shortArg(args[0])}).`, look);
      }
      return v.bind(t);
    },
  });
}

export const watchedPage = (page, look) => watch(page, "page", "page.", look);
