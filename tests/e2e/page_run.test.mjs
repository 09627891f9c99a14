// The queue and the run as the operator drives them: Start's readout and questions, real copies
// of FAT-identified cards onto two storage devices (a folder on the system disk and /dev/shm),
// progress, pause, resume and stop, verdicts, the alert and the session report.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addFolderDest, artefacts, card, cardRead, launchBrowser, openPage, pauseClock, settle, startHost, stopAll, until } from "./harness.mjs";
import {
  BRIDGE, MiB, RunMachine, addFolderCard, answer, clearDests, fill, queueCard, queuedOn, readout, record, rowStatus, startWithRoom, tokenOf,
  under,
} from "./run_helpers.mjs";

let machine, host, browser, shm;

before(async () => {
  machine = new RunMachine();
  shm = mkdtempSync("/dev/shm/kivo-page-");
  host = await startHost(machine, { ntfy_topic: "kivo-crew" });
  browser = await launchBrowser();
});
after(async () => {
  await stopAll({ browser, host, machine });
  rmSync(shm, { recursive: true, force: true });
});

const shmDir = (name) => under(shm, name);

test("Start: the readout, the pre-flight questions in order, and No leaves the queue as it was", async () => {
  const a = machine.card("PREA", { serial: "1A2B3C4D" });
  machine.nameCamera("1A2B3C4D", "FX6");
  machine.nameCamera("2A2B3C4D", "FX6");
  const b = machine.card("PREB", { serial: "2A2B3C4D" });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const d1 = machine.folder("pre", "d1");
    const d2 = machine.folder("pre", "d2");
    const gone = join(machine.dir, "folders/pre/not-made");
    const s1 = shmDir("pre");
    await addFolderCard(page, host, a);
    await addFolderDest(page, host, a, d1);
    await addFolderDest(page, host, a, s1);
    await queueCard(page, a);
    await until(async () => /room on both$/.test(await readout(page)), "room on both", 30000);
    assert.match(await readout(page), /^1 card · 1 KB {2}→ {2}d1 \+ pre · room on both$/);
    assert.equal(await page.textContent("#start-area .start"), "Start copying");
    // "Change" of a destination counts the readout again.
    const d3 = machine.folder("pre", "d3");
    await host.pick(d3);
    await page.click(`${card(a)} .dest[data-path="${d1}"] .change`);
    await until(async () => /→ {2}d3 \+ pre · room on both$/.test(await readout(page)), "the readout of the changed destination", 30000);
    await host.pick(d1);
    await page.click(`${card(a)} .dest[data-path="${d3}"] .change`);
    await until(async () => /→ {2}d1 \+ pre · room on both$/.test(await readout(page)), "the readout changed back", 30000);

    // A second card with only one destination: the readout warns, amber.
    await addFolderCard(page, host, b);
    await page.click(`${card(b)} .dest[data-path="${s1}"] .x`);
    await queueCard(page, b);
    await until(async () => (await readout(page)).endsWith("one copy only, result will be amber"), "one copy only", 30000);
    assert.equal(await page.textContent("#start-area .start"), "Start copying 2 cards");

    // Too little room on the system disk, as its tray drive tells it.
    let shortAnswers = 0;
    await page.route("**/invoke/drives", async (route) => {
      shortAnswers++;
      const list = (await host.invoke("drives")).body;
      for (const d of list) if (d.path === "/") d.free_bytes = 1;
      return route.fulfill({ contentType: "application/json", body: JSON.stringify(list) });
    });
    await page.click('[data-action="refresh-drives"]');
    await until(() => shortAnswers > 0, "the drives asked again", 30000);
    await settle(page);
    // The readout is counted again when the list is drawn again.
    await page.click(`${card(b)} .queue-foot .btn`);
    await queueCard(page, b);
    // /dev/shm is no tray drive: its own free space counts, not the system disk's.
    await until(async () => (await readout(page)).endsWith("short on d1"), async () => "short on d1: " + (await readout(page)), 30000);
    assert.ok(await page.$eval("#start-readout", (e) => e.classList.contains("caution")));
    await page.unroute("**/invoke/drives");
    await page.click('[data-action="refresh-drives"]');

    // A missing folder and two folders on one disk: the questions come in that order; No on the
    // second stops Start, and nothing is copied.
    await page.click(`${card(a)} .queue-foot .btn`);
    await addFolderDest(page, host, a, gone);
    await addFolderDest(page, host, a, d2);
    await page.click(`${card(a)} .dest[data-path="${s1}"] .x`);
    await queueCard(page, a);
    const before_ = await page.$$eval("#queue-list .qrow", (rows) => rows.map((r) => r.dataset.token));
    await page.click("#start-area .start");
    assert.equal(await answer(page, true), `This folder is not on the drive plugged in now:\n${gone}\n\nKivo does not make it, so nothing is copied there. Continue without it?`);
    assert.equal(await answer(page, false), `These destinations are on the SAME physical storage:\n${d1}\n${d2}\n\nTwo copies there are not real redundancy (one failure loses both), so the result will be amber, not safe to format. Continue?`);
    await until(async () => (await page.$("#start-area .start:not([disabled])")) != null, "Start again");
    assert.deepEqual(await page.$$eval("#queue-list .qrow", (rows) => rows.map((r) => r.dataset.token)), before_);
    assert.equal(p.cmds("run_offload").length, 0);
    assert.match(await page.textContent("#queue-list"), /waits for Start/);

    // With the other card out of the run and a second drive for this one, the two folders of one
    // disk leave its result safe to format, and the question says so.
    await page.click(`${card(b)} .queue-foot .btn`);
    await page.click(`${card(a)} .queue-foot .btn`);
    await page.click(`${card(a)} .dest[data-path="${gone}"] .x`);
    await addFolderDest(page, host, a, s1);
    await queueCard(page, a);
    await page.click("#start-area .start");
    assert.equal(await answer(page, false), `These destinations are on the SAME physical storage:\n${d1}\n${d2}\n\nd1 and d2 share one drive, so two copies there are not real redundancy (one failure loses both), but the card still gets copies on two separate drives. Continue?`);
    await until(async () => (await page.$("#start-area .start:not([disabled])")) != null, "Start again");

    // One destination in the whole run: the single-copy question.
    await page.click(`${card(a)} .queue-foot .btn`);
    for (const d of [s1, d2]) await page.click(`${card(a)} .dest[data-path="${d}"] .x`);
    await queueCard(page, a);
    await page.click("#start-area .start");
    assert.equal(await answer(page, false), "Only ONE copy will be made, so the card will NOT be safe to format. Add a second, separate drive for a verified safe-to-format result.\n\nContinue with a single copy?");
    await settle(page);
    assert.equal(p.cmds("run_offload").length, 0);
    assert.equal(await page.textContent("#start-area .start"), "Start copying");
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a run of two cards one at a time: progress, verdicts, the alert and the session report", async () => {
  const a = machine.card("RUNA", { serial: "3A2B3C4D" });
  machine.nameCamera("3A2B3C4D", "FX6");
  machine.nameCamera("4A2B3C4D", "A7S");
  const b = machine.card("RUNB", { serial: "4A2B3C4D" });
  // Large enough that progress events come before the verdict on a fast disk.
  fill(a, { "DCIM/100KIVO/C0002.MP4": randomBytes(160 * MiB), "DCIM/100KIVO/C0003.MP4": randomBytes(MiB) });
  fill(b, { "PRIVATE/M4ROOT/CLIP/B0001.MP4": randomBytes(2 * MiB) });
  const p = await openPage(browser, host);
  const { page } = p;
  const alerts = await record(page, ["notify_done", "send_push"]);
  const order = [];
  page.on("request", (r) => /\/invoke\/run_offload$/.test(r.url()) && order.push(["sent", JSON.parse(r.postData()).req.token]));
  page.on("requestfinished", (r) => /\/invoke\/run_offload$/.test(r.url()) && order.push(["answered", JSON.parse(r.postData()).req.token]));
  try {
    const d1 = machine.folder("run", "Backup A");
    const s1 = shmDir("Backup B");
    await addFolderCard(page, host, a);
    await clearDests(page, a);
    await addFolderDest(page, host, a, d1);
    await addFolderDest(page, host, a, s1);
    await addFolderCard(page, host, b);
    await queueCard(page, a);
    await queueCard(page, b);
    const [ta, tb] = [await tokenOf(page, a), await tokenOf(page, b)];
    await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
    // Every text the rows show: a fast disk may copy a card between two polls.
    await page.evaluate((tokens) => {
      window.seen = Object.fromEntries(tokens.map((t) => [t, []]));
      const note = () => {
        for (const t of tokens) {
          const text = document.querySelector(`.qrow[data-token="${t}"] .status-text`)?.textContent;
          if (text && window.seen[t].at(-1) !== text) window.seen[t].push(text);
        }
      };
      new MutationObserver(note).observe(document.querySelector("#queue-list"), { subtree: true, childList: true, characterData: true });
    }, [ta, tb]);
    const shown = async (t, re) => (await page.evaluate((tok) => window.seen[tok], t)).some((x) => re.test(x));
    await page.click("#start-area .start");
    // The first card copies while the second waits its turn.
    await until(() => shown(tb, /^Queued · after RUNA$/), "the second card waits", 20000);
    await until(() => shown(ta, /^(Copying|Verifying) · \d+%$/),
      async () => "percent on the row: " + JSON.stringify(await page.evaluate((t) => window.seen[t], ta)), 20000);
    await until(async () => (await rowStatus(page, ta)) === "Verified", "the first verdict", 60000);
    await until(async () => (await rowStatus(page, tb)) === "Verified", "the second verdict", 60000);
    await page.screenshot({ path: join(artefacts, "page-run-finished.png") });
    assert.deepEqual(order.map((o) => o.join(" ")), [`sent ${ta}`, `answered ${ta}`, `sent ${tb}`, `answered ${tb}`]);
    // A card that copied keeps its own "How to organise it", never the Settings sample's builder.
    for (const src of [a, b]) {
      assert.equal(await page.textContent(`${card(src)} .organise h4`), "How to organise it");
      assert.equal(await page.$(`${card(src)} .organise .add-folder, ${card(src)} .organise .save-layout`), null);
      assert.doesNotMatch(await page.textContent(`${card(src)} .filed-as`), /^Filed as Your drive/);
    }
    assert.match(await page.textContent(`.qrow[data-token="${ta}"] .qbody`), /^3 files · 0\.2 GB · 2\/2 verified copies$/);
    assert.match(await page.textContent(`.qrow[data-token="${ta}"] .glyph`), /✓/);

    await until(() => alerts.length === 2, "the alert and the push", 30000);
    assert.deepEqual(alerts[0].args.title, "Kivo: verified - safe to format");
    assert.match(alerts[0].args.body, /^(.+\n)?2 of 2 cards verified\nRUNA - verified\nRUNB - verified$/);
    assert.deepEqual(alerts[1].args, { topic: "kivo-crew", title: alerts[0].args.title, body: alerts[0].args.body });

    // The report lands in the session folder on both drives, and the row can open it.
    await page.waitForSelector(`.qrow[data-token="${ta}"] [data-q="open-report"]`, { timeout: 20000 });
    const req = p.cmds("write_session_report")[0].args.session;
    assert.equal(req.verdict, "verified");
    assert.deepEqual(req.cards.map((c) => [c.name, c.files, c.verified_copies, c.filtered, c.no_media]), [["RUNA", 3, 2, 0, false], ["RUNB", 2, 2, 0, false]]);
    assert.deepEqual(req.destinations.map((d) => [d.label, d.status]), [["Backup A", "verified"], ["Backup B", "verified"]]);
    assert.equal(req.destinations[0].independence, "disk:nvme0n1");
    assert.ok(req.destinations[1].independence && req.destinations[1].independence !== req.destinations[0].independence);
    const dirs = req.destinations.flatMap((d) => d.session_dirs);
    assert.equal(dirs.length, 2);
    for (const dir of dirs) {
      const html = readdirSync(dir).filter((f) => /^offload-report.*\.html$/.test(f));
      assert.equal(html.length, 1, dir);
      assert.match(readFileSync(join(dir, html[0]), "utf8"), /Safe to <em>format<\/em>/);
    }

    // The report panel: verdict pill, destinations and its way back.
    await page.click(`.qrow[data-token="${ta}"] .qbody`);
    await page.waitForSelector("#report-panel:not([hidden])");
    assert.equal(await page.textContent("#report-panel .verdict"), "Safe to format · 2 verified copies");
    assert.deepEqual(await page.$$eval("#report-panel .pdest .pill", (x) => x.map((e) => e.textContent)), ["Verified", "Verified"]);
    assert.ok(await page.$eval("#card-list", (e) => e.hidden));
    await page.screenshot({ path: join(artefacts, "page-run-report-panel.png") });
    await page.click("#report-panel .back");
    assert.ok(!(await page.$eval("#card-list", (e) => e.hidden)));
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

// A card offloaded through the host, for the re-check to read back.
async function offloaded(name, files) {
  const src = machine.folder("src", name);
  fill(src, files);
  // A kept-alive connection the host closed while the files were written fails at once: ask again.
  const ask_ = (req) => host.invoke("run_offload", req).catch(() => host.invoke("run_offload", req));
  const r = await ask_({ req: { token: `rc-${name}`, source: src, client: "", project: "", date: "2026-03-05",
    camera: "Cam", card: name, destinations: [machine.folder("rc", name), shmDir(`rc-${name}`)], layout: "{card}", contents: "full" } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.card_dir;
}

async function recheck(page, path) {
  await host.pick(path);
  await page.click("#recheck-modal:not([hidden]) [data-action=recheck-choose]:visible");
}

const shown = (page, sel) => page.$eval(sel, (e) => !e.hidden && !e.closest("[hidden]"));

test("re-check a backup: progress, a calm stop, the native error, 250 corrupted files and an empty manifest", async () => {
  const names = Array.from({ length: 260 }, (_, i) => `clips/${String(i).padStart(3, "0")} take.mov`);
  const small = await offloaded("RC1", Object.fromEntries(names.map((n) => [n, randomBytes(256)])));
  const big = await offloaded("RC2", { "A big.mov": randomBytes(MiB), "B.mov": randomBytes(1024) });
  // Grown in place to 64 GiB of holes: its re-check reads far longer than the stop takes to come,
  // however fast the disk, and costs no space.
  truncateSync(join(big, "A big.mov"), 64 * 1024 * MiB);
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.click("#more-button");
    await page.click('[data-action="menu-recheck"]');
    assert.ok(await shown(page, "#recheck-idle"));

    // The answer is held back until the counter has followed every event.
    await page.route("**/invoke/check_archive", async (route) => {
      const res = await route.fetch({ timeout: 60000 });
      await page.waitForFunction(() => document.querySelector("#recheck-counter").textContent === "260 of 260 files re-checked", null, { timeout: 30000 }).catch(() => {});
      await route.fulfill({ response: res });
    });
    await recheck(page, small);
    await page.waitForSelector("#recheck-done:not([hidden])", { timeout: 30000 });
    assert.equal(await page.textContent("#recheck-headline"), "Archive intact");
    assert.equal(await page.textContent("#recheck-summary"), "260 of 260 files verified · 0 corrupted · 0 missing");
    assert.equal(await page.$eval("#recheck-bar", (e) => e.style.width), "100%");
    await page.unroute("**/invoke/check_archive");

    // 250 corrupted: 200 listed, then the count of the rest; the paths are set as text.
    for (const n of names.slice(0, 250)) {
      const f = join(small, n);
      const b = readFileSync(f);
      b[0] ^= 1;
      writeFileSync(f, b);
    }
    await recheck(page, small);
    await until(async () => (await page.textContent("#recheck-headline")) === "Problems found", "problems found", 30000);
    assert.equal(await page.textContent("#recheck-summary"), "10 of 260 files verified · 250 corrupted · 0 missing");
    const list = await page.$$eval("#recheck-lists .list", (ls) => ls.map((l) => [l.querySelector("h4").textContent, l.querySelectorAll(".path").length, l.lastChild.textContent]));
    assert.deepEqual(list, [["Corrupted (bytes no longer match)", 200, "…and 50 more"]]);

    // A folder without proof files: the native text as it is.
    await recheck(page, machine.folder("src", "RC1"));
    await page.waitForSelector("#recheck-banner:not([hidden])");
    assert.equal(await page.textContent("#recheck-banner"), "no checksum manifest found - pick the card folder that Kivo offloaded (it contains a _verification folder with manifest.mhl)");
    assert.ok(await shown(page, "#recheck-idle"));

    // An empty manifest.
    const empty = machine.folder("rc", "empty");
    mkdirSync(join(empty, "_verification"));
    writeFileSync(join(empty, "_verification/manifest.mhl"),
      readFileSync(join(small, "_verification/manifest.mhl"), "utf8").replace(/<hash>[\s\S]*?<\/hash>/g, ""));
    await recheck(page, empty);
    await until(async () => (await page.textContent("#recheck-headline").catch(() => "")) === "Empty manifest" && await shown(page, "#recheck-done"), "empty manifest", 30000);
    assert.ok(await page.$eval("#recheck-ring", (e) => e.classList.contains("problem")));

    // Stop while the big file is read: the calm banner.
    await recheck(page, big);
    await until(async () => (await page.textContent("#recheck-file")) === "A big.mov", "the first file", 30000);
    await page.click("#recheck-stop");
    assert.equal(await page.textContent("#recheck-stop"), "Stopping…");
    await page.waitForSelector("#recheck-banner:not([hidden])", { timeout: 30000 });
    assert.equal(await page.textContent("#recheck-banner"), "Stopped. Nothing was changed - checking only reads. Run it again any time.");
    assert.ok(p.cmds("cancel_archive_check").length >= 1);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("pause holds the run, resume carries on, a pause that is not taken stops instead, and Stop all ends every card", async () => {
  const a = machine.card("PAUSEA", { serial: "5A2B3C4D" });
  machine.nameCamera("5A2B3C4D", "FX6");
  // Large enough that the card is still copying after two pauses, on a loaded machine.
  fill(a, { "DCIM/100KIVO/C0002.MP4": randomBytes(500 * MiB), "DCIM/100KIVO/C0003.MP4": randomBytes(500 * MiB) });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await addFolderCard(page, host, a);
    await clearDests(page, a);
    await addFolderDest(page, host, a, machine.folder("pause", "d1"));
    await addFolderDest(page, host, a, shmDir("pause"));
    await queueCard(page, a);
    const t = await tokenOf(page, a);
    await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
    await page.click("#start-area .start");
    await until(async () => /^(Copying|Verifying) · \d+%$/.test(await rowStatus(page, t) ?? ""), "percent on the row", 30000);
    // The speed and time left come once two samples lie 0.25 s apart.
    const lineRe = /^\d+\.\d \/ 1\.0 GB · \d+ MB\/s · (less than a minute left|about \d+ min left)( · C000[23]\.MP4)?$/;
    await until(async () => lineRe.test(await page.textContent(`.qrow[data-token="${t}"] .progress-line`)), "speed and time left", 30000);
    await page.screenshot({ path: join(artefacts, "page-run-copying.png") });

    // Pause: the native side holds the copy; the row says so and stays paused.
    await page.click(`.qrow[data-token="${t}"] [data-q="pause"]`);
    await until(async () => /^Paused · \d+%$/.test(await rowStatus(page, t) ?? ""), "paused", 30000);
    const held = await rowStatus(page, t);
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await rowStatus(page, t), held);
    assert.match(await page.textContent(`${card(a)} .note`), /^Paused at \d+% · not safe to format/);
    await page.click(`.qrow[data-token="${t}"] [data-q="resume"]`);
    await until(async () => /^(Copying|Verifying) · \d+%$/.test(await rowStatus(page, t) ?? ""), "copying again", 30000);
    assert.equal(p.cmds("resume_card").length, 1);

    // A pause the run does not take becomes a stop of the card; Resume runs it again.
    await page.route("**/invoke/pause_card", (route) => route.fulfill({ contentType: "application/json", body: "false" }));
    await page.click(`.qrow[data-token="${t}"] [data-q="pause"]`);
    await until(async () => /^Paused/.test(await rowStatus(page, t) ?? ""), "paused by a stop", 30000);
    assert.ok(p.cmds("cancel_card").some((c) => c.args.token === t));
    assert.equal(p.cmds("run_offload").length, 1);
    await page.unroute("**/invoke/pause_card");
    await page.click(`.qrow[data-token="${t}"] [data-q="resume"]`);
    await until(() => p.cmds("run_offload").length === 2, "a second run of the card", 30000);
    assert.equal(p.cmds("run_offload")[1].args.req.token, t);

    // Stop all.
    await until(async () => /^(Copying|Verifying|Checking what is already copied) · /.test(await rowStatus(page, t) ?? ""), "copying once more", 30000);
    await page.click("#queue-stop");
    assert.equal(await answer(page, true), "Stop every card?\n\nFiles already copied and verified stay where they are. Cards still waiting stay in the queue, and a stopped card copies only what is missing when you put it back.");
    await until(async () => (await rowStatus(page, t)) === "Failed · keep the card", "stopped", 30000);
    assert.equal(await page.textContent(`.qrow[data-token="${t}"] .qbody`),
      "Stopped before this card finished. Files already verified stay verified; put the card back in the queue to finish it.");
    await page.waitForSelector("#queue-stop", { state: "hidden" });
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a card set up during a run stays out of it until Add to queue, then reads Copying now", async () => {
  const a = machine.card("MIDA", { serial: "DA2B3C4D" });
  machine.nameCamera("DA2B3C4D", "FX6");
  fill(a, { "DCIM/100KIVO/C0002.MP4": randomBytes(400 * MiB) });
  const b = machine.folder("src", "MIDB");
  fill(b, { "DCIM/100KIVO/B0001.MP4": randomBytes(300 * MiB) });
  const p = await openPage(browser, host);
  const { page } = p;
  await record(page, ["notify_done", "send_push"]);
  try {
    const dests = [machine.folder("mid", "d1"), shmDir("mid")];
    await addFolderCard(page, host, a);
    await clearDests(page, a);
    for (const d of dests) await addFolderDest(page, host, a, d);
    await queueCard(page, a);
    const ta = await tokenOf(page, a);
    await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
    await page.click("#start-area .start");
    await until(async () => /^(Copying|Verifying) · \d+%$/.test(await rowStatus(page, ta) ?? ""), "copying", 30000);
    // The paused card keeps the run going while the second card is set up.
    await page.click(`.qrow[data-token="${ta}"] [data-q="pause"]`);
    await until(async () => /^Paused · \d+%$/.test(await rowStatus(page, ta) ?? ""), "paused", 30000);

    await addFolderCard(page, host, b);
    const tb = await tokenOf(page, b);
    await clearDests(page, b);
    for (const d of dests) await addFolderDest(page, host, b, d);
    assert.equal(await page.$(`.qrow[data-token="${tb}"]`), null);
    assert.equal(p.cmds("run_offload").length, 1);
    // Every text the card's note shows, however briefly.
    await page.evaluate((sel) => {
      window.noteTexts = [];
      new MutationObserver(() => {
        const t = document.querySelector(sel)?.textContent ?? "";
        if (t !== window.noteTexts.at(-1)) window.noteTexts.push(t);
      }).observe(document.querySelector("#card-list"), { subtree: true, childList: true, characterData: true });
    }, `${card(b)} .note`);
    await queueCard(page, b);
    assert.equal(await page.textContent(`${card(b)} .note`), "Waits · the queue is paused");
    await page.click(`.qrow[data-token="${ta}"] [data-q="resume"]`);
    await until(async () => (await page.evaluate(() => window.noteTexts)).some((t) => t.startsWith("Copying now")), "Copying now", 60000);
    await until(() => p.cmds("run_offload").length === 2, "the second card's copy", 30000);
    assert.equal(p.cmds("run_offload")[1].args.req.token, tb);
    await until(async () => (await rowStatus(page, tb)) === "Verified", "the joined card's verdict", 120000);
    await until(async () => (await rowStatus(page, ta)) === "Verified", "the first card's verdict", 120000);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a run held by a paused card: a waiting card pulled out says so and comes back, and eject asks before it takes a card out", async () => {
  const a = machine.card("HOLDA", { serial: "6A2B3C4D" });
  const b = machine.card("HOLDB", { serial: "7A2B3C4D" });
  machine.nameCamera("6A2B3C4D", "FX6");
  machine.nameCamera("7A2B3C4D", "FX3");
  fill(a, { "DCIM/100KIVO/C0002.MP4": randomBytes(600 * MiB) });
  // The test's drives are mounts of its own: eject is answered here.
  const p = await openPage(browser, host, { before: (page) => page.route("**/invoke/eject_drive", (r) => r.fulfill({ contentType: "application/json", body: "null" })) });
  const { page } = p;
  try {
    const ta = await queuedOn(page, host, a, [machine.folder("hold", "d1"), shmDir("hold")]);
    // The second card starts on the first card's destinations.
    await addFolderCard(page, host, b);
    await queueCard(page, b);
    const tb = await tokenOf(page, b);
    await startWithRoom(page);
    await until(async () => /^(Copying|Verifying) · \d+%$/.test(await rowStatus(page, ta) ?? ""), "copying", 30000);
    await page.click(`.qrow[data-token="${ta}"] [data-q="pause"]`);
    await until(async () => /^Paused · \d+%$/.test(await rowStatus(page, ta) ?? ""), "paused", 30000);
    assert.equal(await page.textContent(`${card(b)} .note`), "Waits · the queue is paused");

    // The waiting card pulled out leaves the queue and the run, and says why.
    machine.plug("HOLDB", false);
    await page.click('[data-action="refresh-drives"]');
    await until(async () => (await page.textContent(`${card(b)} .card-head .pill`).catch(() => null)) === "Source offline", "Source offline");
    assert.equal(await page.textContent(`${card(b)} .note`),
      "Card pulled out. Nothing can be copied until it is back. It goes back in the queue when you put it back in.");
    machine.plug("HOLDB", true);
    await page.click('[data-action="refresh-drives"]');
    await until(async () => (await rowStatus(page, tb)) === "Waits · the queue is paused", "back in the queue");

    // Eject takes a card out of the run only when asked: No keeps the waiting card, Yes stops the
    // paused one.
    await page.click(`.chip[data-path="${b}"] .eject`);
    assert.equal(await answer(page, false),
      "Take \u201cHOLDB\u201d out of this run?\n\nIt is still waiting its turn, so nothing has been copied from it yet. The rest of the run carries on.");
    await settle(page);
    assert.ok(await page.$(card(b)));
    await page.click(`.chip[data-path="${a}"] .eject`);
    assert.equal(await answer(page, true),
      "Stop copying \u201cHOLDA\u201d and take it out of this run?\n\nFiles already copied and verified stay where they are. The rest of the run carries on.");
    await until(async () => (await page.$(card(a))) === null, "the ejected card gone");
    assert.ok(p.cmds("cancel_card").some((c) => c.args.token === ta));
    // The queue is no longer held: the other card copies.
    await until(async () => (await rowStatus(page, tb)) === "Verified", "the other card's verdict", 60000);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
    // A copy still held paused would hold the next tests' runs.
    await host.invoke("cancel_offload");
  }
});

test("Stop all: the report panel says how many files verified before the stop, as the destinations' journals do", async () => {
  const a = machine.card("STOPA", { serial: "8A2B3C4D" });
  machine.nameCamera("8A2B3C4D", "FX6");
  fill(a, { "DCIM/100KIVO/B0001.MP4": randomBytes(400 * MiB), "DCIM/100KIVO/B0002.MP4": randomBytes(400 * MiB) });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const dests = [machine.folder("stop", "d1"), shmDir("stop")];
    const t = await queuedOn(page, host, a, dests);
    // The large files the row has named as the one being copied.
    await page.evaluate((tok) => {
      window.files = new Set();
      new MutationObserver(() => {
        const line = document.querySelector(`.qrow[data-token="${tok}"] .progress-line`)?.textContent ?? "";
        for (const f of ["B0001.MP4", "B0002.MP4"]) if (line.endsWith(f)) window.files.add(f);
      }).observe(document.querySelector("#queue-list"), { subtree: true, childList: true, characterData: true });
    }, t);
    await startWithRoom(page);
    // Stopped in the second large file, so at least the first has verified.
    await until(() => page.evaluate(() => window.files.size === 2), "the second large file", 60000);
    await page.click("#queue-stop");
    await answer(page, true);
    await until(async () => (await rowStatus(page, t)) === "Failed · keep the card", "stopped", 30000);
    await page.waitForSelector("#queue-stop", { state: "hidden" });
    await page.click(`.qrow[data-token="${t}"] .qbody`);
    await page.waitForSelector("#report-panel:not([hidden])");
    const line = await page.textContent("#report-panel .panel-line");
    const m = /^(\d+) of 3 files verified before it stopped$/.exec(line);
    assert.ok(m && Number(m[1]) >= 1, line);
    for (const d of dests) {
      const journal = readdirSync(d, { recursive: true }).find((f) => f.endsWith(".offload-journal.tsv"));
      assert.ok(journal, `a journal on ${d}`);
      const lines = readFileSync(join(d, journal), "utf8").split("\n").filter((l) => l.trim());
      assert.equal(lines.length, Number(m[1]), d);
    }
    await page.screenshot({ path: join(artefacts, "page-run-stopped-panel.png") });
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("after Stop all nothing more starts: a card released while it is still read stays in the queue", async () => {
  const a = machine.card("ARMA", { serial: "9A2B3C4D" });
  machine.nameCamera("9A2B3C4D", "FX6");
  fill(a, { "DCIM/100KIVO/C0002.MP4": randomBytes(600 * MiB) });
  const b = machine.folder("src", "ARMB");
  fill(b, { "DCIM/100KIVO/B0001.MP4": randomBytes(MiB) });
  // All at once, so the run releases the second card as soon as it joins.
  const p = await openPage(browser, host, { before: (page) => page.route("**/invoke/load_settings", async (route) => {
    try {
      const res = await route.fetch();
      await route.fulfill({ response: res, json: { ...(await res.json()), cards_at_a_time: "all" } });
    } catch {
      // The page closed while its settings were being read: nothing is left to answer.
    }
  }) });
  const { page } = p;
  try {
    const ta = await queuedOn(page, host, a, [machine.folder("arm", "d1"), shmDir("arm")]);
    await startWithRoom(page);
    await until(async () => /^(Copying|Verifying) · \d+%$/.test(await rowStatus(page, ta) ?? ""), "copying", 30000);
    // The second card's read waits at its last step until the test lets it go.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/invoke/card_status", async (route) => {
      if (JSON.parse(route.request().postData()).path === b) await held;
      return route.fallback();
    });
    // Set up and added to the queue at once, as the window's own scripts can: the run releases
    // it while it is read, and its launch waits for the read.
    const tb = await page.evaluate(async (src) => {
      const { state } = await import("/state.js");
      (await import("/cards.js")).addCardEntry(src);
      const c = state.cards.at(-1);
      (await import("/run.js")).addToQueue(c);
      return c.token;
    }, b);
    await until(async () => (await page.textContent(`.qrow[data-token="${tb}"] .qbody`).catch(() => "")).endsWith("starts as soon as it is read"), "released while read");
    await page.click("#queue-stop");
    await answer(page, true);
    release();
    await until(async () => (await rowStatus(page, ta)) === "Failed · keep the card", "stopped", 30000);
    await page.waitForSelector("#queue-stop", { state: "hidden" });
    await settle(page);
    assert.deepEqual(p.cmds("run_offload").map((c) => c.args.req.token), [ta]);
    assert.match(await page.textContent(`.qrow[data-token="${tb}"] .qbody`), /waits for Start$/);
    assert.equal(await page.textContent("#start-area .start"), "Start copying");
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a card's name typed while the run redraws the Cards pane keeps the focus and every key", async () => {
  const a = machine.card("TYPEA", { serial: "AA2B3C4D" });
  const c = machine.card("TYPEC", { serial: "AB2B3C4D" });
  machine.nameCamera("AA2B3C4D", "FX6");
  machine.nameCamera("AB2B3C4D", "FX3");
  fill(a, { "DCIM/100KIVO/C0002.MP4": randomBytes(300 * MiB) });
  const b = machine.folder("src", "TYPEB");
  fill(b, { "DCIM/100KIVO/B0001.MP4": randomBytes(MiB) });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.dragAndDrop(`.chip[data-path="${c}"]`, "#card-list .add-slot");
    await cardRead(page, c);
    const ta = await queuedOn(page, host, a, [machine.folder("type", "d1"), shmDir("type")]);
    await startWithRoom(page);
    await until(async () => (await rowStatus(page, ta)) !== null, "the copy started", 30000);
    await addFolderCard(page, host, b);
    await page.click(`${card(b)} .card-name`);
    await page.keyboard.press("Control+A");
    await page.keyboard.type("NEW");
    // Another card pulled out: the next poll draws the Cards pane again while the name is typed.
    machine.plug("TYPEC", false);
    await until(async () => (await page.textContent(`${card(c)} .card-head .pill`).catch(() => null)) === "Source offline", "the pane drawn again");
    await page.keyboard.type("NAME");
    assert.equal(await page.inputValue(`${card(b)} .card-name`), "NEWNAME");
    assert.ok(await page.$eval(`${card(b)} .card-name`, (e) => e === document.activeElement));
    await until(async () => (await rowStatus(page, ta)) === "Verified", "the verdict", 60000);
    assert.deepEqual(p.problems, []);
  } finally {
    machine.plug("TYPEC", true);
    await p.close();
  }
});

test("progress repaints at most every 250 ms, in place, and samples the speed at most every 0.25 s", async () => {
  const src = machine.folder("src", "CLOCK");
  fill(src, { "A.MP4": randomBytes(1024) });
  const p = await openPage(browser, host, { before: async (page) => {
    await page.addInitScript(BRIDGE);
    await page.clock.install();
  } });
  const { page } = p;
  // The copy never answers: the test drives its progress.
  await page.route("**/invoke/run_offload", () => new Promise(() => {}));
  try {
    await addFolderCard(page, host, src);
    await clearDests(page, src);
    await addFolderDest(page, host, src, machine.folder("clock", "d1"));
    await addFolderDest(page, host, src, shmDir("clock"));
    await queueCard(page, src);
    const t = await tokenOf(page, src);
    await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
    await page.click("#start-area .start");
    await until(() => p.cmds("run_offload").length === 1, "the copy started", 30000);
    await page.waitForSelector(`.qrow[data-token="${t}"] [data-q="pause"]`);
    await settle(page);
    await pauseClock(page);
    const emit = (mib, file) => page.evaluate((ev) => window.__kivo_event("offload-progress", ev), {
      token: t, done_files: 0, total_files: 2, done_bytes: mib * MiB, total_bytes: 100 * MiB, sizes_known: true, current_file: file, phase: "copying",
    });
    const shown = async () => [await rowStatus(page, t), await page.textContent(`.qrow[data-token="${t}"] .progress-line`)];
    const cardNote = () => page.textContent(`#card-list .card[data-token="${t}"] .note`);
    const pause = await page.$(`.qrow[data-token="${t}"] [data-q="pause"]`);
    const first = await shown();

    // Two events 0.1 s apart: one repaint 250 ms after the first, with the newer figures and no
    // speed yet.
    await emit(10, "/x/A.MP4");
    await page.clock.runFor(100);
    await emit(20, "/x/A.MP4");
    await page.clock.runFor(149);
    assert.deepEqual(await shown(), first);
    await page.clock.runFor(1);
    assert.deepEqual(await shown(), ["Copying · 20%", "20 / 100 MB · A.MP4"]);
    assert.equal(await cardNote(), "Copying · 20%", "the Cards pane tells the row's figure");
    assert.ok(await pause.evaluate((b) => b.isConnected), "the Pause button is the same element");

    // 0.25 s after the first sample, 20 MiB more: 80 MiB/s. An event 0.1 s later moves the
    // figures and leaves the speed (it would read 179 MB/s if sampled).
    await emit(30, "/x/A.MP4");
    await page.clock.runFor(100);
    await emit(60, "/x/A.MP4");
    await page.clock.runFor(150);
    assert.deepEqual(await shown(), ["Copying · 60%", "60 / 100 MB · 80 MB/s · less than a minute left · A.MP4"]);
    // 0.25 s after that sample, 70 MiB more (280 MiB/s): 0.55 × 80 + 0.45 × 280 = 170.
    await emit(100, "/x/A.MP4");
    await page.clock.runFor(250);
    assert.deepEqual(await shown(), ["Copying · 100%", "100 / 100 MB · 170 MB/s · A.MP4"]);
    assert.equal(await cardNote(), "Copying · 100%");
    assert.ok(await pause.evaluate((b) => b.isConnected));
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});
