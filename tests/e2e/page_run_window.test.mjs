// The real window under Xvfb running a queue of real copies: snapshots of a run in progress, of
// the finished queue with its verdicts and of a card's report panel, kept as test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artefacts, cleanupAfterWindow, startWindow, windowBinary } from "./harness.mjs";
import { looseOverridesIn, reversedWordsIn } from "./look.mjs";
import { MiB, RunMachine, fill, under } from "./run_helpers.mjs";

let machine, shm;
after(() => {
  rmSync(shm ?? "/nonexistent", { recursive: true, force: true });
  cleanupAfterWindow(machine);
});

// Waits in the page for a condition, up to `secs` seconds.
const waitFor = (cond, secs = 20) => `for (let i = 0; i < ${secs * 20} && !(${cond}); i++) await new Promise((r) => setTimeout(r, 50));`;
const NAMES = ["run-in-progress", "queue-verdicts", "report-panel", "quoted-names"];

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
  const twice = src("E005", { "DCIM/100KIVO/C0005.MP4": randomBytes(MiB) });
  const d1 = machine.folder("Shuttle A");
  const s1 = under(shm, "Raid B");
  const gone = [join(machine.dir, "folders/gone 1"), join(machine.dir, "folders/gone 2")];
  // A folder name holding an apostrophe, double quotes and a right-to-left override, on the disk
  // of Shuttle A: the same-drive warning names both.
  const bob = machine.folder(`Bob's \u202e"drive"`);
  const plan = [[big, [d1, s1]], [one, [d1]], [bare, [d1, s1]], [lost, gone], [twice, [d1, bob]]];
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
      script: `${waitFor(`${rows}.length === 5 && [...${rows}].every((r) => r.classList.contains("finished")) && document.querySelector("#queue-stop").hidden && document.querySelector('[data-q="open-report"]')`, 60)}
        await new Promise((r) => setTimeout(r, 300)); return [...${rows}].map((r) => r.querySelector(".status-text").textContent).join("|");`,
    },
    {
      name: "report-panel",
      script: `document.querySelector("#queue-list .qrow .qbody").click();
        ${waitFor('!document.querySelector("#report-panel").hidden')}
        await new Promise((r) => setTimeout(r, 300)); return document.querySelector("#report-panel .verdict").textContent;`,
    },
    {
      // E005's same-drive warning in its row, and D004's panel with the error line a refused
      // camera name gives (as the copy words and marks it).
      name: "quoted-names",
      script: `const { state } = await import("./state.js");
        const verdicts = await import("./verdicts.js");
        const drawnWrong = (sel) => [...(${reversedWordsIn})(sel), ...(${looseOverridesIn})(sel)];
        const lost = state.cards.find((c) => c.source.endsWith("/D004"));
        lost.error = "Nothing was copied (camera must not contain '..': '\\u2068FX\\u202e..6\\u2069')";
        verdicts.openReportPanel(lost);
        const row = [...${rows}].find((r) => r.textContent.includes("E005"));
        row.scrollIntoView({ block: "center" });
        await new Promise((r) => setTimeout(r, 300));
        return JSON.stringify({ faults: drawnWrong("#queue-pane, #report-panel"),
          notes: [...row.querySelectorAll(".qnote")].map((e) => e.textContent.replace(/[\\u2066-\\u2069]/g, "")),
          error: document.querySelector("#report-panel .panel-error").textContent });`,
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
  // WebKitGTK draws the names' isolates as Chromium does.
  const quoted = JSON.parse(/^self-check: state quoted-names answered (.*)$/m.exec(log)[1]);
  assert.deepEqual(quoted.faults, []);
  assert.ok(quoted.notes.includes(`destinations '${d1}' and '${bob}' are on the same drive - not true redundancy, so the result stays amber`), quoted.notes.join("\n"));
  assert.match(quoted.error, /\(camera must not contain '\.\.': 'FX\u202e\.\.6'\)$/);
});
