// A card's destinations in Chromium: where a new card starts, refused folders, presence after
// its debounce (page.clock), the usual drives, a destination on a mount the tray does not list,
// copies counted by drive, and the room question.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, addFolderCard, addFolderDest, artefacts, available, card, cardRead, dropChip, launchBrowser, openPage, pauseClock, settle, startHost, stopAll, until } from "./harness.mjs";
import { MiB, answer, clearDests, queueCard, readout, tokenOf } from "./run_helpers.mjs";
import { isolate } from "../../ui-prototype/text.js";

// The recorded mount table also holds a 32 MiB RAM disk the test mounts: storage of its own
// that the tray does not list.
class SmallDiskMachine extends Machine {
  mounts() {
    return super.mounts() + (this.small ? `71 28 0:78 / ${this.small} rw,nosuid,nodev - tmpfs tmpfs rw,size=32768k\n` : "");
  }
}

let machine, host, browser, small;

before(async () => {
  machine = new SmallDiskMachine();
  const dir = mkdtempSync("/tmp/kivo-small-");
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=32m", "tmpfs", dir], { stdio: "ignore" });
    small = dir;
    machine.small = dir;
    machine.write();
  } catch {
    rmSync(dir, { recursive: true, force: true });
  }
  machine.card("CARDA", { serial: "1A1A1A1A" });
  machine.card("CARDB", { serial: "2B2B2B2B" });
  machine.nameCamera("1A1A1A1A", "Cam A");
  machine.nameCamera("2B2B2B2B", "Cam B");
  host = await startHost(machine);
  browser = await launchBrowser();
});

after(async () => {
  await stopAll({ browser, host, machine });
  if (small) {
    execFileSync("umount", [small]);
    rmSync(small, { recursive: true, force: true });
  }
});

const destPaths = (page, source) => page.$$eval(`${card(source)} .dest`, (ds) => ds.map((d) => d.dataset.path));


test("a new card starts from the last card's destinations, without one that is its own folder", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const d1 = machine.folder("inherit", "d1");
    const d2 = machine.folder("inherit", "d2");
    const c1 = machine.folder("inherit", "c1");
    await addFolderCard(page, host, c1);
    assert.equal(await page.textContent(`${card(c1)} .dest-status`), "No destination yet");
    await addFolderDest(page, host, c1, d1);
    await addFolderDest(page, host, c1, d2);
    await until(async () => (await destPaths(page, c1)).length === 2, "two destinations");
    await addFolderDest(page, host, c1, d1); // already there
    await until(() => p.cmds("pick_folder").length === 3, "the third dialog");
    await settle(page);
    assert.deepEqual(await destPaths(page, c1), [d1, d2]);
    const cardA = join(machine.dir, "media/CARDA");
    // Dropped by the page's own events: the two destinations just added are still being checked.
    await dropChip(page, cardA, "#card-list .add-slot");
    await page.waitForSelector(card(cardA));
    assert.deepEqual(await destPaths(page, cardA), [d1, d2]);
    // With both cards gone, the second destination becomes a card: it starts without itself
    // and says so.
    await page.click(`${card(c1)} .remove`);
    await page.click(`${card(cardA)} .remove`);
    await addFolderCard(page, host, d2);
    assert.deepEqual(await destPaths(page, d2), [d1]);
    await until(async () => (await page.textContent("#notice")).includes("was a destination last time"), "the notice");
    assert.equal(await page.textContent("#notice"), "\u201cd2\u201d was a destination last time. It is a card now, so nothing is copied to it.");
  } finally {
    await p.close();
  }
});

test("folders with a '..' step and card folders are refused as destinations", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = machine.folder("refuse", "c");
    await addFolderCard(page, host, c);
    await addFolderDest(page, host, c, "/media/u/Footage/../Rushes");
    await until(async () => (await page.textContent("#notice")) !== "", "the notice");
    assert.equal(await page.textContent("#notice"),
      "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.");
    await addFolderDest(page, host, c, join(c, "inside"));
    await until(async () => (await page.textContent("#notice")).includes("is a card in this offload"), "the card notice");
    assert.equal(await page.textContent("#notice"), "\u201cinside\u201d is a card in this offload, so it cannot also be a destination.");
    const cardB = join(machine.dir, "media/CARDB");
    await page.dragAndDrop(`.chip[data-path="${cardB}"]`, "#card-list .add-slot");
    // Both cards read first: a note changing under the drag would move the drop target.
    await cardRead(page, cardB);
    await cardRead(page, c);
    // CARDB's chip dropped on the first card's "Copy to": a card cannot be a destination.
    await page.dragAndDrop(`.chip[data-path="${cardB}"]`, `${card(c)} .copy-to`);
    await until(async () => (await page.textContent("#notice")).includes("CARDB"), "the drive notice: " + (await page.textContent("#notice")));
    assert.equal(await page.textContent("#notice"), "\u201cCARDB\u201d is a card in this offload, so it cannot also be a destination.");
    assert.deepEqual(await destPaths(page, c), []);
  } finally {
    await p.close();
  }
});

test("presence is asked 300 ms after the last change, and a missing folder is said so", async () => {
  const p = await openPage(browser, host, { before: (page) => page.clock.install() });
  const { page } = p;
  try {
    const c = machine.folder("presence", "c");
    const here = machine.folder("presence", "here");
    const gone = machine.folder("presence", "gone");
    await addFolderCard(page, host, c);
    await pauseClock(page);
    await page.clock.runFor(300);
    const before = p.cmds("dest_presence").length;
    await addFolderDest(page, host, c, here);
    await page.waitForSelector(`${card(c)} .dest[data-path="${here}"]`);
    rmSync(gone, { recursive: true });
    await addFolderDest(page, host, c, gone);
    await page.waitForSelector(`${card(c)} .dest[data-path="${gone}"]`);
    await page.clock.runFor(299);
    assert.equal(p.cmds("dest_presence").length, before);
    const answered = page.waitForResponse(/\/invoke\/dest_presence$/);
    await page.clock.runFor(1);
    await answered;
    assert.deepEqual(p.cmds("dest_presence").at(-1).args, { paths: [here, gone] });
    await page.waitForSelector(`${card(c)} .dest.flagged`);
    assert.equal(await page.textContent(`${card(c)} .dest-note`),
      "This folder is not on the drive plugged in now, and Kivo will not make it. Plug in the drive it was on, or press Change to choose a folder on this one.");
    assert.equal(await page.textContent(`${card(c)} .dest-status`), "One copy · the card is kept");
  } finally {
    await p.close();
  }
});

test("a folder on the kernel's own file systems is no drive, in the words the run will refuse it with", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = machine.folder("kernel", "c");
    const here = machine.folder("kernel", "here");
    await addFolderCard(page, host, c);
    await addFolderDest(page, host, c, here);
    await addFolderDest(page, host, c, "/proc/self");
    await page.waitForSelector(`${card(c)} .dest.flagged[data-path="/proc/self"]`);
    assert.equal(await page.textContent(`${card(c)} .dest-note`),
      "destination '/proc/self' is on 'proc', a file system the kernel makes up to show its own workings, not a drive - " +
      "nothing was copied; choose a folder on a backup drive. Nothing is copied there until you do.");
    // The name of the path in an isolate of its own, as every path the native side gives.
    assert.deepEqual(await page.$$eval(`${card(c)} .dest-note bdi`, (bs) => bs.map((b) => b.textContent)), ["proc", "self"]);
    assert.equal(await page.textContent(`${card(c)} .dest-status`), "One copy · the card is kept");
  } finally {
    await p.close();
  }
});

test("a destination drive pulled out loses its count once the tray notices, and comes back with it", async () => {
  const drive = machine.card("DESTU", { serial: "3C3C3C3C" });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = machine.folder("unplug", "c");
    const d1 = machine.folder("unplug", "d1");
    await addFolderCard(page, host, c);
    await cardRead(page, c);
    await addFolderDest(page, host, c, d1);
    await page.dragAndDrop(`.chip[data-path="${drive}"]`, `${card(c)} .copy-to`);
    await page.waitForSelector(`${card(c)} .dest[data-path="${drive}"]`);
    const status = () => page.textContent(`${card(c)} .dest-status`);
    await until(async () => (await status()) === "Two copies · safe to format once verified", "two copies");
    // Pulled out: the mount point goes with it, as the desktop's automounter removes it.
    machine.plug("DESTU", false);
    renameSync(drive, drive + ".out");
    await page.click('[data-action="refresh-drives"]');
    await page.waitForSelector(`${card(c)} .dest.flagged[data-path="${drive}"]`);
    assert.equal(await status(), "One copy · the card is kept");
    renameSync(drive + ".out", drive);
    machine.plug("DESTU", true);
    await page.click('[data-action="refresh-drives"]');
    await until(async () => (await status()) === "Two copies · safe to format once verified", "two copies again");
    assert.equal(await page.$(`${card(c)} .dest.flagged`), null);
    assert.deepEqual(p.problems, []);
  } finally {
    if (existsSync(drive + ".out")) renameSync(drive + ".out", drive);
    machine.plug("DESTU", true);
    await p.close();
  }
});

test("usual drives: the links on a card and where the next card starts", async (t) => {
  if (!(await available(host, "set_usual_destinations", { paths: [] }))) {
    t.skip("needs set_usual_destinations");
    return;
  }
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = machine.folder("usual", "c");
    const u1 = machine.folder("usual", "u1");
    const u2 = machine.folder("usual", "u2");
    const other = machine.folder("usual", "other");
    await addFolderCard(page, host, c);
    await addFolderDest(page, host, c, u1);
    await addFolderDest(page, host, c, u2);
    await page.click(`${card(c)} .usual .link:text("Make these my usual drives")`);
    await until(async () => (await page.textContent(`${card(c)} .usual`)) === "Your usual drives",
      "the usual drives: " + (await page.textContent("#notice")));
    assert.deepEqual(p.cmds("set_usual_destinations").at(-1).args, { paths: [u1, u2] });
    await page.click(`${card(c)} .dest[data-path="${u2}"] .x`);
    await addFolderDest(page, host, c, other);
    await page.waitForSelector(`${card(c)} .usual .link:text("Back to usual drives")`);
    assert.equal(await page.getAttribute(`${card(c)} .usual .link:text("Back to usual drives")`, "title"), `${isolate("u1")}, ${isolate("u2")}`);
    await page.click(`${card(c)} .usual .link:text("Back to usual drives")`);
    await until(async () => JSON.stringify(await destPaths(page, c)) === JSON.stringify([u1, u2]), "the usual drives back");
  } finally {
    await p.close();
    await host.invoke("set_usual_destinations", { paths: [] });
  }
});

test("a destination on a mount the tray does not list: its own free space, the readout short on it, its own name", async (t) => {
  if (!small) return t.skip("needs a tmpfs mount (root)");
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    // 100 MiB of footage, held sparse, for 32 MiB of room.
    const big = machine.folder("ramdisk", "BIGCARD");
    writeFileSync(join(big, "C0001.MP4"), "");
    truncateSync(join(big, "C0001.MP4"), 100 * MiB);
    const d1 = machine.folder("ramdisk", "d1");
    const shuttle = join(small, "Shuttle");
    mkdirSync(shuttle);
    await addFolderCard(page, host, big);
    await cardRead(page, big);
    await clearDests(page, big);
    await addFolderDest(page, host, big, d1);
    await addFolderDest(page, host, big, shuttle);
    const line = () => page.textContent(`${card(big)} .dest[data-path="${shuttle}"] .path`);
    await until(async () => (await line()) === `${shuttle} · 32 MB free`, async () => "the RAM disk's own free space: " + (await line()));
    await queueCard(page, big);
    await until(async () => / · short on /.test(await readout(page)), async () => "short on the RAM disk: " + (await readout(page)), 30000);
    assert.equal(await readout(page), "1 card · 100 MB  →  d1 + Shuttle · short on Shuttle");
    assert.ok(await page.$eval("#start-readout", (e) => e.classList.contains("caution")));
    await page.screenshot({ path: join(artefacts, "page-dests-ramdisk-short.png") });

    // A card that fits: copied to both, and its report panel names the RAM disk by its own name.
    await page.click(`${card(big)} .queue-foot .btn`);
    const fits = machine.folder("ramdisk", "FITS");
    writeFileSync(join(fits, "C0001.MP4"), "clip");
    await addFolderCard(page, host, fits);
    await cardRead(page, fits);
    assert.deepEqual(await destPaths(page, fits), [d1, shuttle]);
    await queueCard(page, fits);
    const token = await tokenOf(page, fits);
    await until(async () => (await readout(page)).endsWith("room on both"), async () => "room on both: " + (await readout(page)), 30000);
    await page.click("#start-area .start");
    await until(async () => (await page.$(`.qrow[data-token="${token}"].finished`)) != null, "the verdict", 60000);
    assert.equal(await page.textContent(`.qrow[data-token="${token}"] .status-text`), "Verified");
    await page.click(`.qrow[data-token="${token}"] .qbody`);
    await page.waitForSelector("#report-panel:not([hidden])");
    assert.deepEqual(await page.$$eval("#report-panel .pdest", (rows) => rows.map((r) => [r.querySelector(".icon").textContent, r.querySelector(".name").textContent])),
      [["▤", "/"], ["▣", "Shuttle"]]);
    await page.screenshot({ path: join(artefacts, "page-dests-ramdisk-panel.png") });
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("copies are counted by drive: two folders of one disk are one copy, and so is one on the card's own drive", async (t) => {
  if (!small) return t.skip("needs a tmpfs mount (root)");
  const own = machine.card("OWNCARD", { serial: "4D4D4D4D" });
  const p = await openPage(browser, host, { viewport: { width: 800, height: 600 } });
  const { page } = p;
  const status = (src) => page.textContent(`${card(src)} .dest-status`);
  const why = (src) => page.getAttribute(`${card(src)} .dest-status`, "title");
  const plain = (s) => String(s).replace(/[\u2066-\u2069]/g, "");
  try {
    // Names of 150 characters: each is cut in the readout, which keeps to a few lines.
    const long = (tag) => `${tag}-` + "x".repeat(148);
    const src = machine.folder("bydrive", "C001");
    writeFileSync(join(src, "C0001.MP4"), "clip");
    const [d1, d2] = [machine.folder("bydrive", long("A")), machine.folder("bydrive", long("B"))];
    await addFolderCard(page, host, src);
    await cardRead(page, src);
    await clearDests(page, src);
    await addFolderDest(page, host, src, d1);
    // Until the second folder's drive is known, the heading promises nothing; an ask that
    // fails leaves it unknown, and it is asked again.
    let failed = 0;
    await page.route("**/invoke/destination_info", async (route) => {
      failed += 1;
      await route.abort();
    });
    await host.pick(d2);
    await page.click(`${card(src)} .add-dest`);
    await until(async () => failed >= 2, "destination_info asked again after a failed ask");
    assert.equal(await status(src), "2 destinations · checking drives…");
    await page.locator(card(src)).screenshot({ path: join(artefacts, "page-dests-checking-drives-800.png") });
    await page.unroute("**/invoke/destination_info");
    await until(async () => (await status(src)) === "One copy · the card is kept", async () => "one copy: " + (await status(src)));
    assert.equal(plain(await why(src)), `${long("A")} and ${long("B")} are on the same drive.`);
    await queueCard(page, src);
    const sameDrive = `1 card · 1 KB  →  ${long("A")} + ${long("B")} · ${long("A")} + ${long("B")} are on the same drive, so one copy only, result will be amber`;
    await until(async () => plain(await readout(page)) === sameDrive, async () => "the same-drive readout: " + (await readout(page)), 30000);
    const shown = await page.$eval("#start-readout", (r) => {
      const range = document.createRange();
      range.selectNodeContents(r);
      return {
        lines: new Set([...range.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.bottom))).size,
        cut: [...r.querySelectorAll("bdi")].map((b) => b.scrollWidth > b.clientWidth && b.title === b.textContent),
      };
    });
    assert.ok(shown.lines <= 4, `the readout is ${shown.lines} lines`);
    assert.deepEqual(shown.cut, [true, true, true, true]);
    await page.locator("#queue-pane").screenshot({ path: join(artefacts, "page-dests-same-drive-800.png") });
    // A third destination on storage of its own: two devices.
    const shuttle = join(small, "ByDrive");
    mkdirSync(shuttle);
    await addFolderDest(page, host, src, shuttle);
    await until(async () => (await status(src)) === "Two copies · safe to format once verified", "two copies");
    await until(async () => (await readout(page)).endsWith("room on all"), async () => "room on all: " + (await readout(page)), 30000);
    await page.click(`${card(src)} .queue-foot .btn`);

    // A folder of a removable card, copied to that card's own drive and one other folder.
    const folderCard = join(own, "DCIM");
    const onCard = join(own, "Backup");
    mkdirSync(onCard);
    const d3 = machine.folder("bydrive", "Raid");
    await addFolderCard(page, host, folderCard);
    await cardRead(page, folderCard);
    await clearDests(page, folderCard);
    await addFolderDest(page, host, folderCard, onCard);
    await addFolderDest(page, host, folderCard, d3);
    await until(async () => (await status(folderCard)) === "One copy · the card is kept", async () => "one copy on the card: " + (await status(folderCard)));
    assert.equal(plain(await why(folderCard)), "Backup is on the card's own drive.");
    await queueCard(page, folderCard);
    await until(async () => / · Backup is on the card's own drive, so one copy only, result will be amber$/.test(plain(await readout(page))),
      async () => "the card's own drive: " + (await readout(page)), 30000);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

// The host judges RAM disks as the operator's does here: a copy there is made and checked but
// counts as no drive, and the page says so before Start.
test("a copy in memory counts as no drive, and the page says so before Start", async (t) => {
  if (!small) return t.skip("needs a tmpfs mount (root)");
  const own = new SmallDiskMachine();
  own.small = small;
  own.write();
  const ram = await startHost(own, {}, [], { KIVO_TEST_MOUNTS_ARE_DRIVES: undefined });
  const p = await openPage(browser, ram);
  const { page } = p;
  const status = (src) => page.textContent(`${card(src)} .dest-status`);
  const plain = (s) => String(s).replace(/[\u2066-\u2069]/g, "");
  try {
    const src = own.folder("inmemory", "C001");
    writeFileSync(join(src, "C0001.MP4"), "clip");
    const disk = own.folder("inmemory", "Raid");
    const memory = join(small, "InMemory");
    mkdirSync(memory, { recursive: true });
    await addFolderCard(page, ram, src);
    await cardRead(page, src);
    await clearDests(page, src);
    await addFolderDest(page, ram, src, disk);
    await addFolderDest(page, ram, src, memory);
    await until(async () => (await status(src)) === "One copy · the card is kept", async () => "one copy: " + (await status(src)));
    assert.equal(plain(await page.getAttribute(`${card(src)} .dest-status`, "title")),
      "InMemory is in memory (a RAM disk), lost when the machine stops.");
    await queueCard(page, src);
    await until(async () => plain(await readout(page)).endsWith(" · InMemory is in memory (a RAM disk), lost when the machine stops, so one copy only, result will be amber"),
      async () => "the in-memory readout: " + (await readout(page)), 30000);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
    ram.stop();
    own.cleanup();
  }
});

test("the room question promises a verified copy only where one is left, and names the cards left with one or none", async (t) => {
  if (!small) return t.skip("needs a tmpfs mount (root)");
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const big = machine.folder("room", "BIG");
    writeFileSync(join(big, "C0001.MP4"), "");
    truncateSync(join(big, "C0001.MP4"), 90 * MiB);
    const tiny = machine.folder("room", "TINY");
    writeFileSync(join(tiny, "C0001.MP4"), "");
    truncateSync(join(tiny, "C0001.MP4"), 4 * MiB);
    const d1 = machine.folder("room", "d1");
    const full = join(small, "Full");
    mkdirSync(full);
    for (const [src, dests] of [[big, [d1, full]], [tiny, [full]]]) {
      await addFolderCard(page, host, src);
      await cardRead(page, src);
      await clearDests(page, src);
      for (const d of dests) await addFolderDest(page, host, src, d);
      await queueCard(page, src);
    }
    await until(async () => / · short on Full$/.test(await readout(page)), async () => "short on Full: " + (await readout(page)), 30000);
    await page.click("#start-area .start");
    const text = (await answer(page, false)).replace(/[\u2066-\u2069]/g, "");
    assert.match(text, /^Not enough room on:\n {2}Full - needs 94 MB, has \d+ MB free\n\n/);
    assert.ok(text.endsWith("\n\nThat drive would be skipped, so these cards would NOT be safe to format:\n  BIG - a single copy\n  TINY - no copy at all\n\nStart anyway?"), text);
    assert.equal(p.cmds("run_offload").length, 0);

    // A run whose one destination lacks room: no copy at all, and no question then about ONE copy.
    await page.click(`${card(tiny)} .queue-foot .btn`);
    await page.click(`${card(big)} .queue-foot .btn`);
    await page.click(`${card(big)} .dest[data-path="${d1}"] .x`);
    await queueCard(page, big);
    await until(async () => / · short on Full$/.test(await readout(page)), async () => "short on Full alone: " + (await readout(page)), 30000);
    await page.click("#start-area .start");
    const alone = (await answer(page, true)).replace(/[\u2066-\u2069]/g, "");
    assert.ok(alone.endsWith("\n\nThat drive would be skipped, so this card would NOT be safe to format:\n  BIG - no copy at all\n\nStart anyway?"), alone);
    await until(() => p.cmds("run_offload").length === 1, "the run, with no question about one copy");
    const token = await tokenOf(page, big);
    await until(async () => (await page.$(`.qrow[data-token="${token}"].finished`)) != null, "the verdict", 60000);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});
