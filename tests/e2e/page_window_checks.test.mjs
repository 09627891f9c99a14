// The real window under Xvfb, at 1280 x 800 and 800 x 600: two folders of one disk read as one
// copy and the Start readout says so with its long names cut, the room question names the card
// left with one copy, names the copy would refuse are said where they are typed, Start's refusal
// is in sight, and the re-check's ring and the setup guide's backdrop keep their own looks. Each
// state is snapshotted into the test artefacts and its faults fail the test.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, cleanupAfterWindow, sizedTo, startWindow, waitFor, windowBinary, windowFaults } from "./harness.mjs";

// The recorded machine also holds a RAM disk of 1 MiB the test mounts: too small for the card.
class TinyDiskMachine extends Machine {
  mounts() {
    return super.mounts() + (this.tiny ? `72 28 0:79 / ${this.tiny} rw,nosuid,nodev - tmpfs tmpfs rw,size=1024k\n` : "");
  }
}

let machine, tiny;
after(() => {
  if (tiny) {
    execFileSync("umount", [tiny]);
    rmSync(tiny, { recursive: true, force: true });
  }
  cleanupAfterWindow(machine);
});

// The state's answer: the faults, and `what` when `cond` does not hold in the page.
const answer = (cond, what) => `return JSON.stringify({ faults: [...(${windowFaults})(), ...((${cond}) ? [] : [${JSON.stringify(what)}])] });`;
const pause = "await new Promise((r) => setTimeout(r, 300));";
const type = (sel, text) => `{ const i = document.querySelector(${JSON.stringify(sel)}); i.value = ${JSON.stringify(text)}; i.dispatchEvent(new Event("input", { bubbles: true })); }`;
const askTitle = 'document.querySelector("#ask-title").textContent';

test("safety words, name checks, Start's refusal and two dialogs' own looks in the real window", { timeout: 180000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new TinyDiskMachine();
  const dir = mkdtempSync("/tmp/kivo-tiny-");
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", dir], { stdio: "ignore" });
    tiny = dir;
    machine.tiny = dir;
    machine.write();
  } catch {
    rmSync(dir, { recursive: true, force: true });
    return t.skip("needs a tmpfs mount (root)");
  }
  const a = machine.card("A001", { serial: "0A01AAAA", sd: true });
  writeFileSync(join(a, "DCIM/100KIVO/C0002.MP4"), Buffer.alloc(3 * 1048576));
  machine.nameCamera("0A01AAAA", "FX6 A");
  const b = machine.card("B002", { serial: "0B02BBBB", sd: true });
  machine.nameCamera("0B02BBBB", "FX6 <B>");
  // Two destinations of 150 characters on the system disk, and a third on the RAM disk.
  const long = (tag) => {
    const base = join(machine.dir, "folders", `Shuttle-${tag}-`);
    return machine.folder(`Shuttle-${tag}-` + "x".repeat(150 - base.length));
  };
  const dests = [long("A"), long("B")];
  // A card copied before onto a second partition of its own disk and onto a folder of the system
  // disk: one drive counts, so its pill is the caution colour.
  const c = machine.card("C003", { serial: "0C03CCCC", sd: true });
  machine.nameCamera("0C03CCCC", "FX6 C");
  const copiedTo = [machine.partition("C003"), machine.folder("Raid")];
  for (const d of copiedTo) {
    const v = join(d, "C003", "_verification");
    mkdirSync(v, { recursive: true });
    writeFileSync(join(v, ".card-id"), String(0x0c03cccc));
    writeFileSync(join(v, ".session"), "client=\nproject=\ndate=2026-09-19\ncamera=FX6 C\ncard=C003\nlabel=\nlayout={card}\ncontents=full\n");
    writeFileSync(join(v, ".offload-journal.tsv"), "");
    writeFileSync(join(v, ".complete"), "");
  }
  const small = join(tiny, "Tiny");
  mkdirSync(small);
  // The card's 3 MiB read in MB, not as 0.0 GB.
  const readoutSays = 'document.querySelector("#start-readout")?.textContent.startsWith("1 card · 3.0 MB  →  ") && document.querySelector("#start-readout")?.textContent.includes("are on the same drive, so one copy only, result will be amber")';
  const states = [
    {
      name: "same-drive-1280",
      width: 1280,
      height: 800,
      script: `${sizedTo(1280, 800)}
        const { state } = await import("./state.js");
        (await import("./cards.js")).addCardEntry(${JSON.stringify(a)});
        ${waitFor('document.querySelector(".card .queue-foot .btn.primary") && !document.querySelector(".card .note")?.textContent.startsWith("Reading")')}
        const dests = await import("./dests.js");
        for (const p of ${JSON.stringify(dests)}) dests.addCardDest(state.cards[0], p, { path: p, label: p.split("/").pop(), kind: "folder" });
        ${waitFor('document.querySelector(".dest-status")?.textContent === "One copy · the card is kept"')}
        document.querySelector(".card .queue-foot .btn.primary").click();
        ${waitFor(readoutSays)} ${pause}
        ${answer(`document.querySelector(".dest-status").textContent === "One copy · the card is kept" && ${readoutSays}`, "the copies are not counted by drive")}`,
    },
    {
      name: "same-drive-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector("#start-readout").scrollIntoView({ block: "center" }); ${pause}
        ${answer(`${readoutSays} && document.querySelector("#start-readout").getBoundingClientRect().height < 60`, "the readout is not cut to a few lines")}`,
    },
    // The RAM disk is too small: Start asks, and names the card left with one copy.
    {
      name: "room-question-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        const { state } = await import("./state.js");
        (await import("./dests.js")).addCardDest(state.cards[0], ${JSON.stringify(small)}, { path: ${JSON.stringify(small)}, label: "Tiny", kind: "folder" });
        ${waitFor('document.querySelector(".dest-status")?.textContent.startsWith("Two copies") && document.querySelector("#start-readout")?.textContent.includes("short on")')}
        document.querySelector("#start-area .start").click();
        ${waitFor(`document.querySelector("#ask-modal:not([hidden])") && ${askTitle}.startsWith("Not enough room on:")`)} ${pause}
        ${answer(`[...document.querySelectorAll("#ask-body p")].some((p) => p.textContent.replace(/[\\u2066-\\u2069]/g, "") === "That drive would be skipped, so this card would NOT be safe to format:\\n  A001 - a single copy")`,
          "the room question does not name the card left with one copy")}`,
    },
    { name: "room-question-1280", width: 1280, height: 800, script: `${sizedTo(1280, 800)} ${pause} ${answer(`${askTitle}.startsWith("Not enough room on:")`, "the room question is gone")}` },
    // A queued card renamed into a name the copy refuses: Start's notice is in the small window.
    {
      name: "start-refused-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector("#ask-cancel").click();
        ${waitFor('document.querySelector("#ask-modal").hidden && !document.querySelector("#start-area .start").disabled')}
        ${type(".card .card-name", "con")}
        const start = document.querySelector("#start-area .start");
        start.scrollIntoView({ block: "center" });
        start.click();
        ${waitFor('document.querySelector("#notice:not([hidden])")?.textContent.startsWith("Nothing was started:")')} ${pause}
        ${answer("window.scrollY > 0", "the page did not scroll to Start")}`,
    },
    // A camera name given on another machine, a client typed too long and one the layout leaves out.
    {
      name: "names-1280",
      width: 1280,
      height: 800,
      script: `${sizedTo(1280, 800)}
        (await import("./cards.js")).addCardEntry(${JSON.stringify(b)});
        const card = () => document.querySelector('.card[data-source=${JSON.stringify(b)}]');
        ${waitFor('document.querySelector(\'.card[data-source=' + JSON.stringify(b) + '] .name-problem[data-field="camera"]:not([hidden])\')')}
        card().querySelector('.choice[data-folder="sorted"]').click();
        ${waitFor('document.querySelector(\'.card[data-source=' + JSON.stringify(b) + '] .chip-add[data-kind="client"]\')')}
        card().querySelector('.chip-add[data-kind="client"]').click();
        ${waitFor('document.querySelector(\'.card[data-source=' + JSON.stringify(b) + '] input[aria-label="Client folder name"]\')')}
        ${type(`.card[data-source=${JSON.stringify(b)}] input[aria-label="Client folder name"]`, "N".repeat(150))}
        card().scrollIntoView({ block: "start" }); ${pause}
        ${answer(`["camera", "client"].every((f) => !card().querySelector('.name-problem[data-field="' + f + '"]').hidden) && !card().querySelector(".queue-foot")
          && card().querySelector('.name-problem[data-field="camera"] .rename-camera') && card().querySelector(".filed-as").textContent.startsWith("Not filed yet: the client name")`,
          "the names are not checked where they are typed, or the camera offers no rename")}`,
    },
    {
      name: "rename-camera-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector('.card[data-source=${JSON.stringify(b)}] .name-problem[data-field="camera"] .rename-camera').click();
        ${waitFor('!document.querySelector("#cam-modal").hidden')}
        ${type("#cam-name", "C".repeat(150))} ${pause}
        ${answer('document.querySelector("#cam-title").textContent === "Rename this camera everywhere" && document.querySelector("#cam-problem:not([hidden])")?.textContent === "Camera name is too long"',
          "the camera name is not checked as it is typed")}`,
    },
    // A card whose earlier copies lie on its own disk and one other: one drive, in the caution colour.
    {
      name: "pill-one-drive-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector('[data-action="cam-cancel"]').click();
        const { state } = await import("./state.js");
        state.carried = { dests: ${JSON.stringify(copiedTo)}.map((p) => ({ path: p, label: p.split("/").pop(), kind: "folder" })) };
        (await import("./cards.js")).addCardEntry(${JSON.stringify(c)});
        const pill = () => document.querySelector('.card[data-source=${JSON.stringify(c)}] .pill');
        ${waitFor(`document.querySelector('.card[data-source=${JSON.stringify(c)}] .pill')?.title.endsWith("which count as 1 drive.")`)}
        pill().scrollIntoView({ block: "center" }); ${pause}
        ${answer('pill().textContent === "Copied · 1 drive" && pill().classList.contains("caution")',
          "the pill does not count the card's own drive out, or takes the verified colour")}`,
    },
    { name: "pill-one-drive-1280", width: 1280, height: 800, script: `${sizedTo(1280, 800)} ${pause} ${answer('document.querySelector(".pill.caution")?.textContent === "Copied · 1 drive"', "the pill is gone")}` },
    // The re-check's result as its dialog draws it: a ring, not a stretched ellipse.
    {
      name: "recheck-problems-1280",
      width: 1280,
      height: 800,
      script: `${sizedTo(1280, 800)}
        (await import("./recheck.js")).openRecheck();
        for (const s of ["idle", "running", "done"]) document.querySelector("#recheck-" + s).hidden = s !== "done";
        const ring = document.querySelector("#recheck-ring");
        ring.className = "ring problem";
        ring.textContent = "⚠";
        document.querySelector("#recheck-headline").textContent = "Problems found";
        document.querySelector("#recheck-summary").textContent = "1 of 3 files verified · 1 corrupted · 1 missing";
        ${pause}
        ${answer('(({ width, height }) => Math.abs(width - 30) < 1 && Math.abs(height - 30) < 1)(document.querySelector("#recheck-ring").getBoundingClientRect())',
          "the ring is not 30 by 30")}`,
    },
    // The setup guide over a dimmed page, not over a bordered panel of Settings' guide tiles.
    {
      name: "guide-800",
      width: 800,
      height: 600,
      script: `${sizedTo(800, 600)}
        document.querySelector('[data-action="recheck-close"]').click();
        (await import("./guide.js")).openGuide();
        ${waitFor('!document.querySelector("#guide-modal").hidden')} ${pause}
        ${answer('(({ borderTopWidth, backgroundColor }) => borderTopWidth === "0px" && backgroundColor === "rgba(0, 0, 0, 0.6)")(getComputedStyle(document.querySelector("#guide-modal")))',
          "the guide's backdrop takes another screen's style")}`,
    },
  ];
  mkdirSync(join(machine.dir, "home/.local/share/brenmo-offload"), { recursive: true });
  writeFileSync(join(machine.dir, "home/.local/share/brenmo-offload/settings.json"), JSON.stringify({ setup_done: true }));
  mkdirSync(artefacts, { recursive: true });
  const shot = (n) => join(artefacts, `kivo-window-${n}.png`);
  for (const s of states) rmSync(shot(s.name), { force: true });
  const { code, log } = await startWindow(machine, states, join(artefacts, "kivo-window-checks.png")).exited;
  writeFileSync(join(artefacts, "kivo-window-checks.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  for (const s of states) assert.match(log, new RegExp(`^self-check: state ${s.name} answered \\{"faults":\\[\\]\\}$`, "m"), s.name);
  for (const s of states) assert.equal(readFileSync(shot(s.name)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", s.name);
});
