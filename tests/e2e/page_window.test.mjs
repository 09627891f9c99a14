// The real window under Xvfb, with the recorded machine: its self-check passes and it snapshots
// the page in three states (an empty tray, a tray with cards, a card set up with two
// destinations), kept as test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, startWindow, windowBinary, until } from "./harness.mjs";

let machine;
after(() => {
  // WebKit's helper processes may still be writing their shader cache as the window exits.
  try {
    machine?.cleanup();
  } catch (e) {
    console.error("left behind:", String(e));
  }
});

// Each state's script runs in the window's page and ends when the page shows that state.
const waitFor = (cond) => `for (let i = 0; i < 400 && !(${cond}); i++) await new Promise((r) => setTimeout(r, 50));`;

test("the window snapshots the empty tray, a tray with cards and a card with two destinations", { timeout: 180000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new Machine();
  // Nothing at all is attached until the first state is saved.
  writeFileSync(join(machine.dir, "mountinfo"), "");
  const d1 = machine.folder("Shuttle A");
  const d2 = machine.folder("Raid B");
  const a = join(machine.dir, "media/A001");
  mkdirSync(artefacts, { recursive: true });
  const png = join(artefacts, "kivo-window-states.png");
  const shot = (name) => join(artefacts, `kivo-window-${name}.png`);
  for (const n of ["empty-tray", "tray-with-cards", "card-two-destinations"]) rmSync(shot(n), { force: true });
  const states = [
    { name: "empty-tray", script: `${waitFor('document.querySelector(".tray-empty")')} return "ok";` },
    {
      name: "tray-with-cards",
      script: `${waitFor('document.querySelectorAll("#tray-list .chip").length >= 3')}
        const cards = await import("./cards.js");
        cards.addCardEntry(${JSON.stringify(a)});
        ${waitFor('document.querySelector(".card") && !document.querySelector(".card .note")?.textContent.startsWith("Reading")')}
        await new Promise((r) => setTimeout(r, 300)); return "ok";`,
    },
    {
      name: "card-two-destinations",
      script: `const { state } = await import("./state.js");
        const dests = await import("./dests.js");
        const card = state.cards[0];
        for (const p of ${JSON.stringify([d1, d2])}) dests.addCardDest(card, p, { path: p, label: p.split("/").pop(), kind: "folder" });
        ${waitFor('document.querySelectorAll(".card .dest").length === 2 && document.querySelector(".dest-status").textContent.startsWith("Two")')}
        document.querySelector('.card .choice[data-folder="sorted"]').click();
        await new Promise((r) => setTimeout(r, 500)); return "ok";`,
    },
  ];
  const win = startWindow(machine, { png, states });
  await until(() => existsSync(shot("empty-tray")) || win.process.exitCode !== null, "the first state", 120000);
  machine.card("A001", { serial: "0A01AAAA", sd: true });
  machine.card("EOS_DIGITAL", { serial: "0E05D161" });
  machine.nameCamera("0A01AAAA", "FX6 A");
  const code = await win.exited;
  writeFileSync(join(artefacts, "kivo-window-states.log"), win.log);
  assert.equal(code, 0, win.log);
  assert.match(win.log, /^self-check: passed$/m);
  for (const n of ["empty-tray", "tray-with-cards", "card-two-destinations"]) {
    assert.equal(readFileSync(shot(n)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", n);
  }
});
