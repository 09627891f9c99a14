// How the page's modules hang together: no two import each other in a circle, and a call from a
// lower screen up into a higher one is wired once, through `wire`, or it fails loudly.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { hookSet, unwiredCalls, wire } from "../../ui-prototype/hooks.js";

const page = resolve(import.meta.dirname, "../../ui-prototype");

test("no module of the page imports itself back through others", () => {
  const imports = {};
  for (const f of readdirSync(page).filter((f) => f.endsWith(".js"))) {
    const text = readFileSync(join(page, f), "utf8");
    imports[f] = [...text.matchAll(/^import\s[^;]*?"\.\/([^"]+)";/gms)].map((m) => m[1]);
  }
  const circles = [];
  const state = {};
  const path = [];
  const visit = (f) => {
    state[f] = "open";
    path.push(f);
    for (const g of imports[f] ?? []) {
      if (state[g] === "open") circles.push([...path.slice(path.indexOf(g)), g].join(" → "));
      else if (!state[g]) visit(g);
    }
    path.pop();
    state[f] = "done";
  };
  for (const f of Object.keys(imports)) if (!state[f]) visit(f);
  assert.ok(Object.keys(imports).includes("queue.js") && imports["queue.js"].includes("run.js"), "the imports were read");
  assert.deepEqual(circles, []);
});

test("a hook set: unwired calls throw and are listed, wiring is checked, and only wire sets a call", () => {
  const before = unwiredCalls();
  const set = hookSet("probe", ["draw", "count"]);
  assert.deepEqual(unwiredCalls().filter((c) => !before.includes(c)), ["probe.draw", "probe.count"]);
  assert.throws(() => set.draw(), /probe\.draw was called before it was wired/);
  // Module code is strict: a stray assignment or a new call throws instead of wiring silently.
  assert.throws(() => {
    "use strict";
    set.draw = () => 1;
  }, TypeError);
  assert.throws(() => {
    "use strict";
    set.other = () => 1;
  }, TypeError);
  assert.throws(() => wire(set, { other: () => 1 }), /probe has no call other/);
  assert.throws(() => wire(set, { draw: 5 }), /must be wired to a function/);
  assert.throws(() => wire({ draw: null }, { draw: () => 1 }), /not a hook set/);
  wire(set, { draw: () => "drawn" });
  assert.equal(set.draw(), "drawn");
  assert.throws(() => wire(set, { draw: () => "again" }), /probe\.draw is wired twice/);
  assert.deepEqual(unwiredCalls().filter((c) => !before.includes(c)), ["probe.count"]);
  wire(set, { count: () => 2 });
  assert.deepEqual(unwiredCalls(), before);
});

// The style sheet keeps each screen's rules under a heading that names the screen's root
// ("(scope: #view-settings)"), and every selector there starts at that root, as itself or in a
// :where() that adds nothing to what the rule weighs: a class one screen styles cannot restyle
// another's (Settings' .problem once stretched the re-check's ring).
test("each screen's styles select only inside that screen", () => {
  const css = readFileSync(join(page, "app.css"), "utf8");
  const sections = css.split(/^\/\* -+ .*?\(scope: ([^)]+)\) -+ \*\/$/m);
  const scopes = sections.filter((_, i) => i % 2 === 1);
  assert.ok(["#view-offload", "#view-settings", "#view-history", "#recheck-modal", "#guide-modal"].every((s) => scopes.includes(s)), scopes.join(" "));
  const strays = [];
  for (let i = 1; i < sections.length; i += 2) {
    const scope = sections[i];
    const rules = sections[i + 1].replace(/\/\*[\s\S]*?\*\//g, "");
    assert.ok(!rules.includes("@"), `an at-rule under ${scope}`);
    for (const [, selectors] of rules.matchAll(/([^{}]+)\{[^{}]*\}/g)) {
      for (const sel of selectors.split(",").map((s) => s.trim())) {
        // A root-level condition (the window's size class) may stand before the screen.
        const rest = sel.replace(/^(?:html|:root)\S*\s+|^\.roomy\s+/, "");
        const at = rest.startsWith(`:where(${scope})`) ? `:where(${scope})`.length : rest.startsWith(scope) ? scope.length : -1;
        if (at < 0 || /^[\w-]/.test(rest.slice(at))) strays.push(`${scope}: ${sel}`);
      }
    }
  }
  assert.deepEqual(strays, []);
});
