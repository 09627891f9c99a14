// Verdicts the operator decides on: a single copy, a failed copy, a card run again for its new
// files only, a card without footage; what the alert says of each, which cards offer Wrap, and
// wrapping and unwrapping real FAT card images from the queue and from the Black box.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { quoted } from "../../ui-prototype/text.js";
import { addFolderDest, artefacts, card, launchBrowser, openPage, settle, startHost, stopAll, until } from "./harness.mjs";
import {
  MiB, RunMachine, addFolderCard, answer, clearDests, fill, queueCard, readout, record, rowStatus, tokenOf, under,
} from "./run_helpers.mjs";

let machine, host, browser, shm;
const settingsFile = () => join(machine.dir, "data/brenmo-offload/settings.json");
const setSettings = (s) => writeFileSync(settingsFile(), JSON.stringify({ setup_done: true, ntfy_topic: "kivo-crew", ...s }));

before(async () => {
  machine = new RunMachine();
  shm = mkdtempSync("/dev/shm/kivo-verdicts-");
  host = await startHost(machine, { ntfy_topic: "kivo-crew", fake_format: true });
  browser = await launchBrowser();
});
after(async () => {
  await stopAll({ browser, host, machine });
  rmSync(shm, { recursive: true, force: true });
});

const row = (token) => `.qrow[data-token="${token}"]`;

// Which verdict colour the row's status text is drawn in.
const colourOf = (page, token) => page.evaluate((sel) => {
  const text = document.querySelector(sel);
  const probe = document.createElement("span");
  document.body.append(probe);
  const found = ["verified", "caution", "failure"].find((t) => {
    probe.className = t;
    return getComputedStyle(probe).color === getComputedStyle(text).color;
  });
  probe.remove();
  return found;
}, `${row(token)} .status-text`);

const glyph = (page, token) => page.textContent(`${row(token)} .glyph`);
const bodyOf = (page, token) => page.$$eval(`${row(token)} .qbody, ${row(token)} .qnote`, (x) => x.map((e) => e.textContent));
// The Wrap control's text on the row, or null.
const wrapButton = (page, token) => page.$eval(`${row(token)} .wrap-btn`, (b) => b.textContent).catch(() => null);

// A card on two storage devices, a folder of the system disk and one of /dev/shm.
async function twoDests(page, src, name) {
  await clearDests(page, src);
  await addFolderDest(page, host, src, machine.folder("v", name));
  await addFolderDest(page, host, src, under(shm, name));
}

async function start(page) {
  await until(async () => / · (room on both|one copy only, result will be amber)$/.test(await readout(page)), "the readout", 30000);
  await page.click("#start-area .start");
}

async function finished(page, token, ms = 60000) {
  await until(async () => (await page.$(`${row(token)}.finished`)) != null, "the verdict", ms);
  await page.waitForSelector("#queue-stop", { state: "hidden", timeout: ms });
}

async function alertOf(alerts, n) {
  await until(() => alerts.length >= n, "the alert and the push", 30000);
  const [notify, push] = alerts.slice(n - 2, n);
  assert.deepEqual([notify.cmd, push.cmd], ["notify_done", "send_push"]);
  assert.deepEqual(push.args, { topic: "kivo-crew", title: notify.args.title, body: notify.args.body });
  return notify.args;
}

const image = (name) => machine.disks.get(name).image;
const start2MiB = (name) => readFileSync(image(name)).subarray(0, 2 * MiB);

test("single, no footage and failed: rows, colours, alerts, and no Wrap for any of them", async () => {
  const one = machine.card("ONECOPY", { serial: "6A2B3C4D" });
  const empty = machine.card("NOCLIPS", { serial: "7A2B3C4D" });
  rmSync(join(empty, "DCIM/100KIVO/C0001.MP4"));
  fill(empty, { "MISC/SETUP.DAT": randomBytes(4096) });
  const lost = machine.card("LOSTDEST", { serial: "8A2B3C4D" });
  for (const serial of ["6A2B3C4D", "7A2B3C4D", "8A2B3C4D"]) machine.nameCamera(serial, "FX6");
  fill(lost, { "DCIM/100KIVO/C0002.MP4": randomBytes(300 * MiB), "DCIM/100KIVO/C0003.MP4": randomBytes(300 * MiB) });
  setSettings({ fake_format: true, date_format: "yymmdd" });
  const p = await openPage(browser, host);
  const { page } = p;
  const alerts = await record(page, ["notify_done", "send_push"]);
  try {
    // One destination: the single-copy question, then amber.
    await addFolderCard(page, host, one);
    await clearDests(page, one);
    await addFolderDest(page, host, one, machine.folder("v", "only"));
    await queueCard(page, one);
    const t1 = await tokenOf(page, one);
    await start(page);
    assert.match(await answer(page, true), /^Only ONE copy will be made/);
    await finished(page, t1);
    assert.equal(await rowStatus(page, t1), "Single copy · keep the card");
    assert.equal(await colourOf(page, t1), "caution");
    assert.equal(await glyph(page, t1), "!");
    let a = await alertOf(alerts, 2);
    assert.equal(a.title, "Kivo: verified, single copy - keep the cards");
    assert.match(a.body, /^(.+\n)?1 of 1 card verified · single copy only\nONECOPY - single$/);
    // One copy and the single-copy setting off: no Wrap, not even a locked one.
    await settle(page);
    assert.equal(await wrapButton(page, t1), null);
    assert.equal(await page.$eval(`${card(one)} .wrap-btn`, (b) => b.textContent).catch(() => null), null);
    await page.click('[data-action="queue-clear"]');

    // Nothing but a camera file: asked before it is queued, copied, and never green.
    await addFolderCard(page, host, empty);
    await twoDests(page, empty, "empty");
    await page.click(`${card(empty)} .queue-foot .btn.primary`);
    assert.equal(await answer(page, true), "\u201cNOCLIPS\u201d has no footage on it.\n\nKivo found only empty folders and camera files: no video, photos or audio. A camera connected by USB may be showing its own internal storage rather than its card.\n\nCopy it anyway?");
    await page.waitForSelector(`${card(empty)} .queue-foot .muted`);
    const t2 = await tokenOf(page, empty);
    await start(page);
    await finished(page, t2);
    assert.equal(await rowStatus(page, t2), "No footage copied");
    assert.equal(await colourOf(page, t2), "caution");
    assert.deepEqual((await bodyOf(page, t2)).slice(1), ["No video, photos or audio were on this card: only empty folders and camera files were copied. If you expected footage, check the camera was showing its card and not its own internal storage."]);
    a = await alertOf(alerts, 4);
    assert.equal(a.title, "Kivo: no footage copied - keep the card");
    assert.doesNotMatch(a.title + a.body, /safe to format/);
    assert.match(a.body, /\nNOCLIPS - no footage copied$/);
    await settle(page);
    assert.equal(await wrapButton(page, t2), null);
    await page.waitForSelector(`${row(t2)} [data-q="open-report"]`, { timeout: 20000 });
    const req = p.cmds("write_session_report").at(-1).args.session;
    assert.deepEqual(req.cards.map((c) => [c.name, c.no_media, c.filtered]), [["NOCLIPS", true, 0]]);
    // The settings' layout, its date in the date style.
    assert.equal(req.layout, "{client}/{date:yymmdd}_{project}/{camera} {label}/{card}");
    await page.click(`${row(t2)} .qbody`);
    assert.equal(await page.textContent("#report-panel .verdict"), "No footage copied");
    assert.equal(await page.$eval("#report-panel .wrap-btn", (b) => b.textContent).catch(() => null), null);
    await page.click("#report-panel .back");
    await page.click('[data-action="queue-clear"]');

    // Both destinations taken away while the card is paused: it fails, red, and the alert says so.
    await addFolderCard(page, host, lost);
    const d1 = machine.folder("v", "lost");
    const s1 = under(shm, "lost");
    await clearDests(page, lost);
    await addFolderDest(page, host, lost, d1);
    await addFolderDest(page, host, lost, s1);
    await queueCard(page, lost);
    const t3 = await tokenOf(page, lost);
    await start(page);
    await until(async () => /^(Copying|Verifying) · \d+%$/.test(await rowStatus(page, t3) ?? ""), "copying", 30000);
    await page.click(`${row(t3)} [data-q="pause"]`);
    await until(async () => /^Paused · \d+%$/.test(await rowStatus(page, t3) ?? ""), "paused", 30000);
    rmSync(d1, { recursive: true, force: true });
    rmSync(s1, { recursive: true, force: true });
    await page.click(`${row(t3)} [data-q="resume"]`);
    await finished(page, t3, 120000);
    assert.equal(await rowStatus(page, t3), "Failed · keep the card");
    assert.equal(await colourOf(page, t3), "failure");
    assert.equal(await glyph(page, t3), "▲");
    a = await alertOf(alerts, 6);
    assert.equal(a.title, "Kivo: problem - do NOT format");
    assert.match(a.body, /^(.+\n)?0 of 1 card verified · 1 failed\nLOSTDEST - (failed)$/);
    await settle(page);
    assert.equal(await wrapButton(page, t3), null);
    await page.click(`${row(t3)} .status-text`);
    assert.equal(await page.textContent("#report-panel .verdict"), "Not verified · keep the card");
    assert.ok(await page.$("#report-panel .panel-actions .btn.primary"));
    assert.deepEqual(p.problems, []);
  } finally {
    setSettings({ fake_format: true });
    await p.close();
  }
});

test("a card run again for its new files only; a folder source; wrap and unwrap of the card image", async () => {
  const src = machine.card("AGAIN", { serial: "9A2B3C4D" });
  machine.nameCamera("9A2B3C4D", "FX6");
  fill(src, { "DCIM/100KIVO/C0002.MP4": randomBytes(2 * MiB) });
  const folder = machine.folder("src", "FOLDERCARD");
  fill(folder, { "DCIM/100KIVO/F0001.MP4": randomBytes(MiB) });
  const p = await openPage(browser, host);
  const { page } = p;
  const alerts = await record(page, ["notify_done", "send_push"]);
  try {
    await addFolderCard(page, host, src);
    await twoDests(page, src, "again");
    await addFolderCard(page, host, folder);
    await twoDests(page, folder, "again");
    await queueCard(page, src);
    await queueCard(page, folder);
    let [ta, tf] = [await tokenOf(page, src), await tokenOf(page, folder)];
    await start(page);
    await finished(page, ta);
    await finished(page, tf);
    assert.equal(await rowStatus(page, ta), "Verified");
    assert.equal(await colourOf(page, ta), "verified");
    assert.equal((await alertOf(alerts, 2)).title, "Kivo: verified - safe to format");

    // Two copies of a card in a reader offer Wrap; the folder never does.
    await until(async () => (await wrapButton(page, ta)) != null, "Wrap on the card's row", 20000);
    assert.equal(await wrapButton(page, tf), null);
    const before_ = start2MiB("AGAIN");
    await page.click(`${row(ta)} .wrap-btn`);
    assert.equal(await answer(page, true), "Wrap \u201cAGAIN\u201d?\n\nThat is a wrap: your camera will offer to format this card next time you insert it. Nothing on the card is erased and it is fully reversible - press Unwrap to restore it.");
    await until(async () => (await page.textContent(`${row(ta)} .wrap-btn`).catch(() => "")) === "Unwrap", "Unwrap on the row", 30000);
    assert.ok(!start2MiB("AGAIN").equals(before_), "the card's start is changed");
    const handle = p.cmds("fake_format_card").at(-1);
    assert.deepEqual(handle.args, { path: src });
    await page.click(`${row(ta)} .wrap-btn`);
    await until(async () => (await page.textContent(`${row(ta)} .wrap-btn`).catch(() => "")) === "Wrap", "Wrap again", 30000);
    assert.ok(start2MiB("AGAIN").equals(before_), "the card's start is restored byte for byte");
    assert.equal(p.cmds("reverse_fake_format").length, 1);
    assert.deepEqual(p.dialogs, []);

    // A new clip on the card; run again, the card log of its serial knows the rest.
    fill(src, { "DCIM/100KIVO/C0004.MP4": randomBytes(MiB) });
    await page.click('[data-action="queue-clear"]');
    await addFolderCard(page, host, src);
    await twoDests(page, src, "again");
    await queueCard(page, src);
    ta = await tokenOf(page, src);
    await start(page);
    await page.waitForSelector("#offer-modal:not([hidden])", { timeout: 30000 });
    assert.equal(await page.textContent("#offer-title"), "Most of this card is already offloaded");
    assert.equal(await page.textContent("#offer-text"), "Kivo recognises this card from its offload log. 1 file is new since it was last offloaded; the rest are already copied and verified.");
    assert.equal(await page.textContent("#offer-primary"), "Copy the 1 new file");
    assert.equal(await page.textContent("#offer-all"), "Copy everything · 3 files");
    await page.click("#offer-primary");
    await finished(page, ta);
    assert.equal(p.cmds("run_offload").at(-1).args.req.filter_known, true);
    assert.equal(await rowStatus(page, ta), "New files verified · card not cleared");
    assert.equal(await colourOf(page, ta), "verified");
    assert.match((await bodyOf(page, ta))[0], /^1 of 3 files this run · 1\.0 MB · 2\/2 verified copies · rest verified \d{1,2} [A-Z][a-z]{2}$/);
    const a = await alertOf(alerts, 4);
    assert.equal(a.title, "Kivo: new files verified - not cleared to format");
    assert.doesNotMatch(a.title + a.body, /safe to format/);
    assert.match(a.body, /\nAGAIN - new files verified, card not cleared$/);
    // Two copies and Wrap switched on, yet no Wrap on the row or in the report panel.
    await page.waitForSelector(`${row(ta)} [data-q="open-report"]`, { timeout: 20000 });
    await settle(page);
    assert.equal(await wrapButton(page, ta), null);
    await page.click(`${row(ta)} .qbody`);
    assert.equal(await page.textContent("#report-panel .verdict"), "New files verified · card not cleared");
    assert.equal(await page.textContent("#report-panel .panel-line"), "1 file · 1.0 MB · every byte checked · 2 already there");
    assert.equal(await page.$eval("#report-panel .wrap-btn", (b) => b.textContent).catch(() => null), null);
    const req = p.cmds("write_session_report").at(-1).args.session;
    assert.deepEqual(req.cards.map((c) => [c.name, c.filtered, c.no_media]), [["AGAIN", 2, false]]);
    for (const dir of req.destinations.flatMap((d) => d.session_dirs)) {
      const html = readdirSync(dir).filter((f) => /^offload-report.*\.html$/.test(f)).map((f) => readFileSync(join(dir, f), "utf8"));
      assert.ok(html.some((h) => /New files <em>verified<\/em>/.test(h)), dir);
    }
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

// A card copied once, to one drive, comes back with that drive and two new ones: nothing calls
// its copy verified, and the nothing-new question's hurried answer copies it again.
test("a card copied once to one drive, then given two more: never green, and the easy answer copies again", async () => {
  const once = machine.card("ONCEONLY", { serial: "9E2B3C4D" });
  const spare = machine.card("SPAREDRIVE", { serial: "9B2B3C4D" });
  const first = machine.folder("v", "once");
  for (const serial of ["9E2B3C4D", "9B2B3C4D"]) machine.nameCamera(serial, "FX6");
  setSettings({});
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await addFolderCard(page, host, once);
    await clearDests(page, once);
    await addFolderDest(page, host, once, first);
    await queueCard(page, once);
    let t = await tokenOf(page, once);
    await start(page);
    assert.match(await answer(page, true), /^Only ONE copy will be made/);
    await finished(page, t);
    assert.equal(await rowStatus(page, t), "Single copy · keep the card");
    await page.click('[data-action="queue-clear"]');

    await addFolderCard(page, host, once);
    await clearDests(page, once);
    for (const d of [first, under(shm, "more"), under(spare, "more")]) await addFolderDest(page, host, once, d);
    // Its earlier session ended single: not the verified colour.
    const note = await page.$eval(`${card(once)} .note`, (n) => [n.textContent, n.classList.contains("verified")]);
    assert.match(note[0], /^✓ Already offloaded · /);
    assert.equal(note[1], false);
    await until(async () => (await page.textContent(`${card(once)} .pill`).catch(() => "")) === "Copied · 1 drive", "the pill over three drives");
    await queueCard(page, once);
    t = await tokenOf(page, once);
    await until(async () => / · room on /.test(await readout(page)), "the readout", 30000);
    await page.click("#start-area .start");
    await page.waitForSelector("#offer-modal:not([hidden])", { timeout: 30000 });
    assert.equal(await page.textContent("#offer-title"), "This card is already offloaded");
    assert.match(await page.textContent("#offer-text"), /^Everything on this card was copied and verified on \d{1,2} [A-Z][a-z]{2} to .*once.*\. Nothing new has been added since\. That copy is not on the drives chosen for this card, so Copy everything again makes a copy there too\.$/);
    assert.equal(await page.textContent("#offer-primary"), "Copy everything again");
    assert.equal(await page.textContent("#offer-all"), "Done");
    assert.equal(await page.evaluate(() => document.activeElement.id), "offer-primary");
    await page.locator("#offer-modal .box").screenshot({ path: join(artefacts, "page-verdicts-nothing-new-single.png") });
    const runs = p.cmds("run_offload").length;
    await page.click("#offer-primary");
    await until(() => p.cmds("run_offload").length > runs, "the copy started");
    const req = p.cmds("run_offload").at(-1).args.req;
    assert.notEqual(req.filter_known, true);
    assert.equal(req.destinations.length, 3);
    await finished(page, t);
    assert.equal(await rowStatus(page, t), "Verified");

    // Now on every drive chosen, two of them apart: Done leads again, and no drive is said to lack it.
    await page.click('[data-action="queue-clear"]');
    await addFolderCard(page, host, once);
    await until(async () => (await page.textContent(`${card(once)} .pill`).catch(() => "")) === "Copied · 3 drives", "the pill over three copies");
    await queueCard(page, once);
    await until(async () => / · room on /.test(await readout(page)), "the readout", 30000);
    await page.click("#start-area .start");
    await page.waitForSelector("#offer-modal:not([hidden])", { timeout: 30000 });
    assert.match(await page.textContent("#offer-text"), /Nothing new has been added since\.$/);
    assert.equal(await page.textContent("#offer-primary"), "Done");
    assert.equal(await page.textContent("#offer-all"), "Copy everything again");
    const before = p.cmds("run_offload").length;
    await page.click("#offer-primary");
    await page.waitForSelector(`${card(once)} .queue-foot .btn.primary`);
    assert.equal(p.cmds("run_offload").length, before);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

// A card copied only onto a second partition of its own drive: the report the page asks for
// says formatting it leaves no copy at all.
test("a card copied only onto its own drive: the report never says go ahead", async () => {
  const sd = machine.card("OWNDRIVE", { serial: "9C2B3C4D", sd: true });
  const own = machine.partition("OWNDRIVE", { serial: "9D2B3C4D" });
  machine.nameCamera("9C2B3C4D", "FX6");
  setSettings({});
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    // Its first destination's folder is gone by Start: the card lands on the second only.
    const gone = machine.folder("v", "gone");
    await addFolderCard(page, host, sd);
    await clearDests(page, sd);
    await addFolderDest(page, host, sd, gone);
    await addFolderDest(page, host, sd, under(own, "backup"));
    const filedAs = async () => (await page.textContent(`${card(sd)} .filed-as`)).replace(/[\u2066-\u2069]/g, "");
    assert.equal(await filedAs(), "Filed as gone / OWNDRIVE and the same on 1 more drive");
    rmSync(gone, { recursive: true });
    await queueCard(page, sd);
    const t = await tokenOf(page, sd);
    await until(async () => / · /.test(await readout(page)), "the readout", 30000);
    await page.click("#start-area .start");
    assert.match(await answer(page, true), /^This folder is not on the drive plugged in now:/);
    await finished(page, t);
    // Where the footage went.
    assert.equal(await filedAs(), "Filed as backup / OWNDRIVE");
    await until(() => p.cmds("write_session_report").length > 0, "the report");
    const session = p.cmds("write_session_report").at(-1).args.session;
    assert.deepEqual(session.cards.map((c) => [c.verified_copies, c.on_card_only]), [[1, true]]);
    const dirs = session.destinations.flatMap((d) => d.session_dirs);
    assert.equal(dirs.length, 1);
    await until(() => readdirSync(dirs[0]).some((f) => /^offload-report.*\.html$/.test(f)), "the report file");
    const html = readdirSync(dirs[0]).filter((f) => /^offload-report.*\.html$/.test(f)).map((f) => readFileSync(join(dirs[0], f), "utf8")).join("");
    assert.match(html, /<h1>No copy <em>off the card<\/em><\/h1>/);
    assert.match(html, /leaves <b>no copy at all<\/b>/);
    assert.doesNotMatch(html, /go ahead|good copy|your call/);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("single copies allowed: the wrap question's warning; the Black box consent, its wrap and unwrap", async () => {
  const solo = machine.card("SOLO", { serial: "AA2B3C4D" });
  const clips = machine.card("BBCLIPS", { serial: "BA2B3C4D", sd: true });
  const bare = machine.card("BBEMPTY", { serial: "CA2B3C4D", sd: true });
  rmSync(join(bare, "DCIM/100KIVO/C0001.MP4"));
  for (const serial of ["AA2B3C4D", "BA2B3C4D", "CA2B3C4D"]) machine.nameCamera(serial, "FX6");
  setSettings({ fake_format: true, wrap_single_copy: true });
  const p = await openPage(browser, host);
  const { page } = p;
  await record(page, ["notify_done", "send_push"]);
  try {
    await addFolderCard(page, host, solo);
    await clearDests(page, solo);
    await addFolderDest(page, host, solo, machine.folder("v", "solo"));
    await queueCard(page, solo);
    const t = await tokenOf(page, solo);
    await start(page);
    await answer(page, true);
    await finished(page, t);
    await until(async () => (await wrapButton(page, t)) === "Wrap", "Wrap on a single copy", 20000);
    await page.click(`${row(t)} .wrap-btn`);
    const rule = "────────────";
    assert.equal(await answer(page, false), "Wrap \u201cSOLO\u201d?\n\nThat is a wrap: your camera will offer to format this card next time you insert it. Nothing on the card is erased and it is fully reversible - press Unwrap to restore it." +
      `\n\n${rule}\nONLY ONE VERIFIED COPY EXISTS.\n\nThis card is still amber. It is NOT safe to format: if that one drive fails, the footage is gone, because there is no second copy to fall back on.\n\nWrapping itself is reversible. Formatting the card in your camera and shooting over it is NOT - once you do that, nothing can bring the footage back.\n\nYou have switched this override on yourself, so this is your call.\n${rule}`);
    assert.equal(p.cmds("fake_format_card").length, 0);
    assert.equal(await rowStatus(page, t), "Single copy · keep the card");

    await page.click('[data-action="settings"]');
    await page.click('[data-action="set-section"][data-section="maintenance"]');
    await page.click("#black-box-toggle");
    const bbRow = (src) => `#bb-cards .set-row[data-path="${src}"]`;
    await page.waitForSelector(bbRow(clips), { timeout: 20000 });
    await page.waitForSelector(bbRow(bare));
    assert.equal(await page.textContent("#bb-wrapped"), "No wrapped cards in the reader.");

    // Footage on the card: Cancel leads and has the focus, Wrap waits for the tick.
    await page.click(`${bbRow(clips)} button`);
    await page.waitForSelector("#consent-modal:not([hidden])");
    assert.equal(await page.textContent("#consent-title"), "Wrap BBCLIPS without a backup");
    assert.deepEqual(await page.$$eval("#consent-well > div", (x) => x.map((e) => e.textContent)), ["1 clip · 1 KB", "No verified offload of this card on record"]);
    assert.equal(await page.textContent("#consent-tick-text"), "This footage is not backed up by Kivo. Wrap the card anyway.");
    assert.equal(await page.evaluate(() => document.activeElement.id), "consent-cancel");
    assert.ok(await page.$eval("#consent-cancel", (b) => b.classList.contains("primary")));
    assert.ok(await page.$eval("#consent-wrap", (b) => b.disabled && !b.classList.contains("primary")));
    await page.check("#consent-tick");
    assert.ok(await page.$eval("#consent-wrap", (b) => !b.disabled));
    await page.uncheck("#consent-tick");
    assert.ok(await page.$eval("#consent-wrap", (b) => b.disabled));
    await page.keyboard.press("Escape");
    await page.waitForSelector("#consent-modal", { state: "hidden" });
    assert.equal(p.cmds("fake_format_card_no_backup").length, 0);

    // An empty card: the light confirmation, Wrap leads; Cancel leaves it alone.
    await page.click(`${bbRow(bare)} button`);
    await page.waitForSelector("#consent-modal:not([hidden])");
    assert.equal(await page.textContent("#consent-title"), "Wrap BBEMPTY");
    assert.equal(await page.textContent("#consent-text"), "This card is empty - Kivo found no clips on it. Wrapping makes the camera offer a fresh format on the next insert, and Unwrap brings it straight back.");
    assert.ok(await page.$eval("#consent-tick-row", (e) => e.hidden));
    assert.ok(await page.$eval("#consent-wrap", (b) => !b.disabled && b.classList.contains("primary") && b.textContent === "Wrap"));
    await page.click("#consent-cancel");
    await page.waitForSelector("#consent-modal", { state: "hidden" });
    assert.equal(p.cmds("fake_format_card_no_backup").length, 0);

    // Wrapped without a backup, then unwrapped from the Black box: the image comes back whole.
    const before_ = start2MiB("BBCLIPS");
    await page.click(`${bbRow(clips)} button`);
    await page.check("#consent-tick");
    await page.click("#consent-wrap");
    await until(() => p.dialogs.length === 1, "the wrapped message", 30000);
    assert.equal(p.dialogs[0], `${quoted("BBCLIPS")} is wrapped, and marked ${quoted("not backed up")}.\n\nThe camera will offer to format it on the next insert. It now sits under Wrapped cards here in the Black box, and Unwrap there brings it back unchanged.`);
    assert.deepEqual(p.cmds("fake_format_card_no_backup")[0].args, { path: clips, clips: 1, bytes: 4 });
    assert.ok(!start2MiB("BBCLIPS").equals(before_));
    // The wrap unmounted the card; the system cannot mount it again until it is unwrapped.
    machine.plug("BBCLIPS", false);
    await page.click('[data-action="refresh-drives"]').catch(() => {});
    const wrappedRow = await page.waitForSelector("#bb-wrapped .set-row", { timeout: 20000 });
    assert.match(await wrappedRow.textContent(), /Wrapped · not backed up/);
    await page.click("#bb-wrapped .set-row button");
    assert.match(await answer(page, true), /^Unwrap .+\?\n\nThis card was wrapped without a backup: the footage on it is not in any Kivo offload\.\n\nKivo will first check this really is a card it wrapped/);
    await until(() => p.dialogs.length === 2, "the unwrapped message", 30000);
    assert.match(p.dialogs[1], / is unwrapped\.\n\nIt reads as a normal card again - nothing on it was changed\. The camera will no longer offer to format it\.$/);
    assert.ok(start2MiB("BBCLIPS").equals(before_), "the card's start is restored byte for byte");
    machine.plug("BBCLIPS", true);
    await page.waitForSelector(`#bb-cards .set-row[data-path="${clips}"]`, { timeout: 20000 });

    // Wrapped on its one verified copy: the tray never calls it safe to format.
    await page.click('.set-back[data-action="view"]');
    await page.click(`${row(t)} .wrap-btn`);
    await answer(page, true);
    await until(async () => (await wrapButton(page, t)) === "Unwrap", "Unwrap on the row", 30000);
    machine.plug("SOLO", false);
    await page.click('[data-action="refresh-drives"]');
    const chip = page.locator("#tray-list .chip.wrapped");
    await chip.waitFor({ timeout: 20000 });
    assert.equal(await chip.locator(".overlay span").textContent(), "Wrapped · footage intact");
    await page.screenshot({ path: join(artefacts, "page-tray-wrapped-single.png") });
    await chip.locator(".unwrap").click();
    assert.match(await answer(page, true), /^Unwrap .+\?\n\nKivo will first check this really is a card it wrapped/);
    await until(() => p.dialogs.length === 3, "the unwrapped message", 30000);
    machine.plug("SOLO", true);
    assert.deepEqual(p.problems, []);
  } finally {
    setSettings({ fake_format: true });
    await p.close();
  }
});
