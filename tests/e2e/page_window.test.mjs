// The real window under Xvfb, with the recorded machine: its self-check passes and it snapshots
// the page in three states (an empty tray, a tray with cards, a card set up with two
// destinations on two drives: a folder on the system disk and a USB drive), kept as test
// artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artefacts, cleanupAfterWindow, startWindow, until, waitFor, windowBinary } from "./harness.mjs";
import { RunMachine } from "./run_helpers.mjs";

let machine;
after(() => {
  cleanupAfterWindow(machine);
});

test("the window snapshots the empty tray, a tray with cards and a card with two destinations", { timeout: 180000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new RunMachine();
  // Nothing at all is attached until the first state is saved.
  writeFileSync(join(machine.dir, "mountinfo"), "");
  const d1 = machine.folder("Shuttle A");
  // Plugged in with the cards, after the first state.
  const d2 = join(machine.dir, "media/RAID_B");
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
  // A start after the setup guide was done, so it stands over none of the states.
  mkdirSync(join(machine.dir, "home/.local/share/brenmo-offload"), { recursive: true });
  writeFileSync(join(machine.dir, "home/.local/share/brenmo-offload/settings.json"), JSON.stringify({ setup_done: true }));
  const { win, exited } = startWindow(machine, states, png);
  await until(() => existsSync(shot("empty-tray")) || win.exitCode !== null, "the first state", 120000);
  machine.card("A001", { serial: "0A01AAAA", sd: true });
  machine.card("EOS_DIGITAL", { serial: "0E05D161" });
  machine.card("RAID_B", { serial: "0B0B0B0B" });
  machine.nameCamera("0A01AAAA", "FX6 A");
  const { code, log } = await exited;
  writeFileSync(join(artefacts, "kivo-window-states.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  for (const n of ["empty-tray", "tray-with-cards", "card-two-destinations"]) {
    assert.equal(readFileSync(shot(n)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", n);
  }
});
