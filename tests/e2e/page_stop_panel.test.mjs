// A card whose every copy fails before its run stops: the report panel counts only the files the
// run verified, never the files it merely handled. Its destinations are two RAM disks the test
// mounts (skipped where mounting is not allowed) and fills up while the card is held paused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statfsSync, truncateSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, launchBrowser, openPage, startHost, stopAll } from "./harness.mjs";
import { MiB, fill, queuedOn, startWithRoom } from "./run_helpers.mjs";

// The recorded mount table also knows the two RAM disks, as storage of their own each.
class RamDiskMachine extends Machine {
  mounts() {
    return super.mounts() + (this.disks2 ?? []).map((d, i) => `${80 + i} 28 0:${90 + i} / ${d} rw,nosuid,nodev - tmpfs tmpfs rw,size=262144k\n`).join("");
  }
}

let machine, host, browser, root;
const rams = [];

before(async () => {
  machine = new RamDiskMachine();
  root = mkdtempSync("/tmp/kivo-stop-");
  try {
    for (const name of ["a", "b"]) {
      const d = join(root, name);
      mkdirSync(d);
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=256m", "tmpfs", d], { stdio: "ignore" });
      rams.push(d);
    }
  } catch {
    // Not allowed here: the test skips.
  }
  machine.disks2 = rams;
  machine.write();
  host = await startHost(machine);
  browser = await launchBrowser();
});

after(async () => {
  await stopAll({ browser, host, machine });
  for (const d of rams) execFileSync("umount", [d]);
  rmSync(root, { recursive: true, force: true });
});

// Every file below `dir`, relative to it.
const filesUnder = (dir) => readdirSync(dir, { recursive: true, withFileTypes: true })
  .filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name));

// No byte more fits: the disk's size is cut to what it holds now.
function fillUp(dir) {
  const s = statfsSync(dir);
  execFileSync("mount", ["-o", `remount,size=${(s.blocks - s.bfree) * s.bsize}`, dir], { stdio: "ignore" });
}

test("every copy failed before the run stopped: the panel says no file verified, not how many were handled", async (t) => {
  if (rams.length < 2) return t.skip("needs two tmpfs mounts (root)");
  const a = machine.card("ALLFAIL", { serial: "5A2B3C4D" });
  machine.nameCamera("5A2B3C4D", "FX6");
  // A large first file to hold the card in; the card's own C0001.MP4 comes last.
  fill(a, { "DCIM/100KIVO/A0001.MP4": randomBytes(192 * MiB) });
  for (let i = 2; i <= 5; i++) fill(a, { [`DCIM/100KIVO/A000${i}.MP4`]: randomBytes(64 * 1024) });
  const p = await openPage(browser, host);
  const { page } = p;
  const row = (tok) => `.qrow[data-token="${tok}"]`;
  try {
    const dests = rams.map((d) => join(d, "dest"));
    for (const d of dests) mkdirSync(d);
    const tok = await queuedOn(page, host, a, dests);
    await startWithRoom(page);
    await page.click(`${row(tok)} [data-q="pause"]`, { timeout: 30000 });
    await page.waitForSelector(`${row(tok)} [data-q="resume"]`, { timeout: 30000 });

    // Held before or in its first file, which no destination holds yet: from here on nothing can
    // be written to either disk, and a partial copy loses what it held. The card's last file is
    // taken away, so the run stops there, once every other file has failed.
    for (const d of dests) {
      const files = filesUnder(d);
      assert.ok(!files.some((f) => f.endsWith("A0001.MP4")), `the first file not copied yet on ${d}: ${files.join(", ")}`);
      for (const f of files.filter((x) => x.endsWith(".kivo-partial"))) truncateSync(f, 0);
    }
    for (const d of rams) fillUp(d);
    rmSync(join(a, "DCIM/100KIVO/C0001.MP4"));
    await page.click(`${row(tok)} [data-q="resume"]`);
    await page.waitForSelector(`${row(tok)}.finished`, { timeout: 60000 });
    await page.waitForSelector("#queue-stop", { state: "hidden" });

    await page.click(`${row(tok)} .qbody`);
    await page.waitForSelector("#report-panel:not([hidden])");
    assert.equal(await page.textContent("#report-panel .panel-line"), "0 of 6 files verified before it stopped");
    // As the destinations' journals say: no copy was verified anywhere.
    for (const d of dests) {
      const journal = filesUnder(d).find((f) => f.endsWith(".offload-journal.tsv"));
      const lines = journal ? readFileSync(journal, "utf8").split("\n").filter((l) => l.trim()) : [];
      assert.deepEqual(lines, [], d);
    }
    await page.screenshot({ path: join(artefacts, "page-stop-panel-all-failed.png") });
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
    await host.invoke("cancel_offload");
  }
});
