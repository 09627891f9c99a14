// The real window under Xvfb: the same-storage question and a notice that name 150-character
// destinations stay inside a 1280 x 800 and an 800 x 600 window (every box, text and button in
// view, the page no wider than the window), and so does a question taller than the window. Each
// state is snapshotted into the test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, cleanupAfterWindow, sizedTo, startWindow, waitFor, windowBinary, windowFaults as faults } from "./harness.mjs";

let machine;
after(() => cleanupAfterWindow(machine));

// The state's answer: the faults, and `what` when `cond` does not hold in the page.
const answer = (cond, what) => `return JSON.stringify({ faults: [...(${faults})(), ...((${cond}) ? [] : [${JSON.stringify(what)}])] });`;
const asked = ['!document.querySelector("#ask-modal").hidden && document.querySelector("#ask-title").textContent.startsWith("These destinations are on the SAME physical storage:")',
  "the same-storage question is not shown"];
const noticed = ['document.querySelector("#notice:not([hidden])")?.textContent.startsWith("The report could not be written everywhere: ")', "the notice is not shown"];
const pause = "await new Promise((r) => setTimeout(r, 300));";

test("questions and notices with long paths, and a tall question, stay inside the window", { timeout: 180000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new Machine();
  const card = machine.card("A001", { serial: "0A01AAAA", sd: true });
  machine.nameCamera("0A01AAAA", "FX6 A");
  // Two destinations of 150 characters each on the system disk, so Start asks the same-storage question.
  const long = (tag) => {
    const base = join(machine.dir, "folders", `Shuttle-${tag}-`);
    return machine.folder(`Shuttle-${tag}-` + "x".repeat(150 - base.length));
  };
  const dests = [long("A"), long("B")];
  for (const d of dests) assert.equal(d.length, 150);
  const problems = `${dests[0]}/offload-report-20260501-101500.html: Permission denied; Raid B: ${dests[1]} is not there`;
  const tall = `Not enough room on:\n${Array(40).fill("  Shuttle - needs 120.0 GB, has 3.2 GB free").join("\n")}\n\nThat drive would be skipped.\n\nStart anyway?`;
  const states = [
    {
      name: "same-storage-1280",
      width: 1280,
      height: 800,
      script: `${sizedTo(1280, 800)}
        const { state } = await import("./state.js");
        (await import("./cards.js")).addCardEntry(${JSON.stringify(card)});
        ${waitFor('document.querySelector(".card .queue-foot .btn.primary") && !document.querySelector(".card .note")?.textContent.startsWith("Reading")')}
        const dests = await import("./dests.js");
        for (const p of ${JSON.stringify(dests)}) dests.addCardDest(state.cards[0], p, { path: p, label: p.split("/").pop(), kind: "folder" });
        ${waitFor('document.querySelectorAll(".card .dest").length === 2')}
        document.querySelector(".card .queue-foot .btn.primary").click();
        ${waitFor('document.querySelector("#start-area .start:not([disabled])")')}
        document.querySelector("#start-area .start").click();
        ${waitFor('document.querySelector("#ask-modal") && ' + asked[0])}
        ${pause} ${answer(...asked)}`,
    },
    { name: "same-storage-800", width: 800, height: 600, script: `${sizedTo(800, 600)} ${pause} ${answer(...asked)}` },
    // A question taller than the window scrolls its text and keeps its buttons in view.
    {
      name: "tall-question-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector("#ask-cancel").click();
        ${waitFor('document.querySelector("#ask-modal").hidden')}
        (await import("./frame.js")).ask(${JSON.stringify(tall)});
        ${waitFor('!document.querySelector("#ask-modal").hidden')}
        ${pause} ${answer('document.querySelector("#ask-title").textContent.startsWith("Not enough room on:")', "the tall question is not shown")}`,
    },
    {
      name: "notice-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector("#ask-cancel").click();
        ${waitFor('document.querySelector("#ask-modal").hidden')}
        (await import("./frame.js")).showNotice(${JSON.stringify("The report could not be written everywhere: " + problems)});
        ${pause} ${answer(...noticed)}`,
    },
    { name: "notice-1280", width: 1280, height: 800, script: `${sizedTo(1280, 800)} ${pause} ${answer(...noticed)}` },
  ];
  mkdirSync(join(machine.dir, "home/.local/share/brenmo-offload"), { recursive: true });
  writeFileSync(join(machine.dir, "home/.local/share/brenmo-offload/settings.json"), JSON.stringify({ setup_done: true }));
  mkdirSync(artefacts, { recursive: true });
  const shot = (n) => join(artefacts, `kivo-window-${n}.png`);
  for (const s of states) rmSync(shot(s.name), { force: true });
  const { code, log } = await startWindow(machine, states, join(artefacts, "kivo-window-dialogs.png")).exited;
  writeFileSync(join(artefacts, "kivo-window-dialogs.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  // Every state answered, with nothing wrong.
  for (const s of states) assert.match(log, new RegExp(`^self-check: state ${s.name} answered \\{"faults":\\[\\]\\}$`, "m"), s.name);
  for (const s of states) assert.equal(readFileSync(shot(s.name)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", s.name);
});
