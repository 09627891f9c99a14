// The real window under Xvfb snapshots the History view (one of its lines with right-to-left
// overrides in its names and folders) and every Settings section, in the light and the dark
// theme, kept as test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, cleanupAfterWindow, startWindow, waitFor, windowBinary } from "./harness.mjs";

let machine;
after(() => cleanupAfterWindow(machine));

const SECTIONS = ["appearance", "offload", "layouts", "wrap", "alerts", "maintenance", "rate", "help", "contact"];
const theme = (t) => `(await import("./frame.js")).applyTheme(${JSON.stringify(t)}, false);`;
// In WebKitGTK: each name of a History folder in a <bdi> of its own, drawn after the one before
// it whatever override it holds; a fault fails the window's self-check.
const pathsInOrder = `for (const box of document.querySelectorAll("#hist-list .hist-where")) {
  let last = null;
  for (const b of [...box.children].filter((e) => e.tagName === "BDI")) {
    const r = b.getClientRects()[0];
    if (b.textContent.includes("/") || (r && last && !(r.left >= last.right - 1))) throw new Error("History folder drawn out of order: " + box.textContent);
    last = r ?? last;
  }
}`;

test("the window snapshots History and each Settings section in both themes", { timeout: 180000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new Machine();
  const home = join(machine.dir, "home");
  const data = join(home, ".local/share/brenmo-offload");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ setup_done: true, clients: ["Northlight"], projects: ["Harbour"], ntfy_topic: "kivo-x7qp2v0m3a" }));
  const now = new Date();
  const stamp = (ms) => new Date(now.getTime() - ms).toISOString().slice(0, 16).replace("T", " ");
  const line = (ago, more) => JSON.stringify({ at: stamp(ago), card: "A001", camera: "FX6 A", source: "/media/ana/A001", safety: "verified",
    files: 412, bytes: 96636764160, verified: 2, destinations: 2, folders: ["/mnt/Raid/Harbour/A001", "/media/ana/Shuttle/Harbour/A001"], contents: "full", seconds: 1830, ...more });
  writeFileSync(join(data, "history.jsonl"), [
    line(86400000 * 3, { card: "C001", camera: "Alexa 35", safety: "failed", verified: 0, folders: [], seconds: 12 }),
    line(86400000, { card: "B002", safety: "single", verified: 1, folders: ["/mnt/Raid/Harbour/B002"], contents: "media", seconds: 640 }),
    line(3600000, { card: "A002" }),
    line(600000, {}),
    // Right-to-left overrides in a card, a camera and a folder of each path: each reorders its own name.
    line(300000, { card: "B\u202e001-xyz", camera: "FX\u202e6-enu", folders: ["/mnt/Raid/Shuttle \u202eB-evird/B\u202e001-xyz", "/media/ana/\u202ePILC/B\u202e001-xyz"] }),
  ].join("\n") + "\n");

  mkdirSync(artefacts, { recursive: true });
  const names = [];
  const states = [];
  for (const th of ["light", "dark"]) {
    names.push(`history-${th}`);
    states.push({ name: `history-${th}`, script: `${theme(th)} document.querySelector('[data-view-switch="history"]').click();
      ${waitFor('document.querySelectorAll("#hist-list .hist-row").length === 5')} await new Promise((r) => setTimeout(r, 200));
      ${pathsInOrder} return "ok";` });
    for (const s of SECTIONS) {
      names.push(`settings-${s}-${th}`);
      states.push({ name: `settings-${s}-${th}`, script: `const m = await import("./settings.js"); await m.openSettingsPage(${JSON.stringify(s)}); ${theme(th)}
        ${waitFor(`!document.querySelector('.set-section[data-section="${s}"]').hidden`)} await new Promise((r) => setTimeout(r, 200)); return "ok";` });
    }
  }
  const shot = (n) => join(artefacts, `kivo-window-${n}.png`);
  for (const n of names) rmSync(shot(n), { force: true });
  const { code, log } = await startWindow(machine, states, join(artefacts, "kivo-window-screens.png")).exited;
  writeFileSync(join(artefacts, "kivo-window-screens.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  for (const n of names) assert.equal(readFileSync(shot(n)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", n);
});
