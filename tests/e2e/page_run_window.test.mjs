// The real window under Xvfb running a queue of real copies: snapshots of a run in progress, of
// the finished queue with its verdicts and of a card's report panel, kept as test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artefacts, cleanupAfterWindow, startWindow, windowBinary } from "./harness.mjs";
import { MiB, RunMachine, fill, under } from "./run_helpers.mjs";

let machine, shm;
after(() => {
  rmSync(shm ?? "/nonexistent", { recursive: true, force: true });
  cleanupAfterWindow(machine);
});

// Waits in the page for a condition, up to `secs` seconds.
const waitFor = (cond, secs = 20) => `for (let i = 0; i < ${secs * 20} && !(${cond}); i++) await new Promise((r) => setTimeout(r, 50));`;
const NAMES = ["run-in-progress", "queue-verdicts", "report-panel"];

test("the window snapshots a run in progress, the finished queue's verdicts and a report panel", { timeout: 200000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new RunMachine();
  shm = mkdtempSync("/dev/shm/kivo-window-");
  const src = (name, files) => {
    const p = machine.folder("src", name);
    fill(p, files);
    return p;
  };
  const big = src("A001", { "DCIM/100KIVO/C0001.MP4": randomBytes(400 * MiB) });
  const one = src("B002", { "DCIM/100KIVO/C0002.MP4": randomBytes(MiB) });
  const bare = src("C003", { "MISC/SETUP.DAT": randomBytes(4096) });
  const lost = src("D004", { "DCIM/100KIVO/C0004.MP4": randomBytes(MiB) });
  const d1 = machine.folder("Shuttle A");
  const s1 = under(shm, "Raid B");
  const gone = [join(machine.dir, "folders/gone 1"), join(machine.dir, "folders/gone 2")];
  const plan = [[big, [d1, s1]], [one, [d1]], [bare, [d1, s1]], [lost, gone]];
  mkdirSync(artefacts, { recursive: true });
  const shot = (name) => join(artefacts, `kivo-window-${name}.png`);
  for (const n of NAMES) rmSync(shot(n), { force: true });
  const rows = 'document.querySelectorAll("#queue-list .qrow")';
  const states = [
    {
      name: "run-in-progress",
      script: `const { state } = await import("./state.js");
        const cards = await import("./cards.js");
        const dests = await import("./dests.js");
        const queue = await import("./queue.js");
        const run = await import("./run.js");
        // Every question of this run is answered Yes.
        setInterval(() => { if (!document.querySelector("#ask-modal").hidden) document.querySelector("#ask-ok").click(); }, 100);
        for (const [src, paths] of ${JSON.stringify(plan)}) {
          cards.addCardEntry(src);
          const card = state.cards.at(-1);
          await card.ready;
          card.dests.splice(0);
          for (const p of paths) dests.addCardDest(card, p, { path: p, label: p.split("/").pop(), kind: "folder" });
          await run.addToQueue(card);
        }
        queue.startQueue();
        ${waitFor(`/MB\\/s/.test(document.querySelector("#queue-list .qrow .progress-line")?.textContent ?? "")`, 40)}
        return "ok";`,
    },
    {
      name: "queue-verdicts",
      script: `${waitFor(`${rows}.length === 4 && [...${rows}].every((r) => r.classList.contains("finished")) && document.querySelector("#queue-stop").hidden && document.querySelector('[data-q="open-report"]')`, 60)}
        await new Promise((r) => setTimeout(r, 300)); return [...${rows}].map((r) => r.querySelector(".status-text").textContent).join("|");`,
    },
    {
      name: "report-panel",
      script: `document.querySelector("#queue-list .qrow .qbody").click();
        ${waitFor('!document.querySelector("#report-panel").hidden')}
        await new Promise((r) => setTimeout(r, 300)); return document.querySelector("#report-panel .verdict").textContent;`,
    },
  ];
  // A start after the setup guide was done, so it stands over none of the states.
  const data = join(machine.dir, "home/.local/share/brenmo-offload");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ setup_done: true }));
  const { code, log } = await startWindow(machine, states, join(artefacts, "kivo-window-run.png"), 170).exited;
  writeFileSync(join(artefacts, "kivo-window-run.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  for (const n of NAMES) assert.equal(readFileSync(shot(n)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", n);
});
