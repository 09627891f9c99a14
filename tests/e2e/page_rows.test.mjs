// What a row says and where its controls sit, off the happy path: names of 180 characters with
// no blank in them at two window sizes, a right-to-left override inside a name, a card stopped
// by Stop all while another waits behind it, and a card paused while its copies are read back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { quoted } from "../../ui-prototype/text.js";
import { addFolderDest, artefacts, card, launchBrowser, openPage, pauseClock, settle, startHost, stopAll, until } from "./harness.mjs";
import { looseOverridesIn, reversedWordsIn } from "./look.mjs";
import {
  BRIDGE, MiB, RunMachine, addFolderCard, answer, clearDests, fill, queueCard, queuedOn, readout, rowStatus, startWithRoom, tokenOf, under,
} from "./run_helpers.mjs";

let machine, host, browser, shm;

before(async () => {
  machine = new RunMachine();
  shm = mkdtempSync("/dev/shm/kivo-rows-");
  host = await startHost(machine);
  browser = await launchBrowser();
});
after(async () => {
  await stopAll({ browser, host, machine });
  rmSync(shm, { recursive: true, force: true });
});

const GiB = 1024 * MiB;
const RLO = "\u202e";
// A name of `n` characters without a blank, as deep project folders come close to.
const long = (head, n = 180) => (head + "_Nordlicht_Second_Unit_Rushes_Day07_Camera_A").repeat(8).slice(0, n);
const row = (token) => `.qrow[data-token="${token}"]`;
// A text without the isolate marks the page sets around outside names.
const plain = (s) => String(s).replace(/[\u2066-\u2069]/g, "");

// Every control under `sel` whose box leaves the box of `sel`, the pane itself leaving the
// window, and a page or pane that scrolls sideways; empty when all is in place.
const outOfPlace = (page, sel) => page.evaluate((sel) => {
  const bad = [];
  const pane = document.querySelector(sel);
  const box = pane.getBoundingClientRect();
  const at = (r) => `${Math.round(r.left)}-${Math.round(r.right)}`;
  if (box.left < -1 || box.right > innerWidth + 1) bad.push(`${sel} at ${at(box)} in a window ${innerWidth} wide`);
  if (pane.scrollWidth > pane.clientWidth + 1) bad.push(`${sel} scrolls sideways to ${pane.scrollWidth}`);
  if (document.documentElement.scrollWidth > innerWidth) bad.push(`the page scrolls sideways to ${document.documentElement.scrollWidth}`);
  for (const e of pane.querySelectorAll("button, input, .pill, .status-text")) {
    if (!e.getClientRects().length) continue;
    const r = e.getBoundingClientRect();
    if (r.left < box.left - 1 || r.right > box.right + 1) bad.push(`${e.className || e.tagName} ${JSON.stringify((e.textContent || e.value).slice(0, 24))} at ${at(r)} in ${at(box)}`);
  }
  return bad;
}, sel);

const reversedWords = (page, sel) => page.evaluate(reversedWordsIn, sel);
const looseOverrides = (page, sel) => page.evaluate(looseOverridesIn, sel);

test("names of 180 characters: every control of a row stays in its pane at 1280×800 and 800×600", async () => {
  const failing = machine.folder("src", long("A001"));
  // The longest name the copy takes, as the folder dialog suggests it.
  const suggested = long("B002", 120);
  const verified = machine.folder("src", long("B002"));
  fill(failing, { "DCIM/100KIVO/C0001.MP4": "clip" });
  fill(verified, { [`DCIM/100KIVO/${long("C0002", 200)}.MP4`]: "clip two" });
  const d1 = machine.folder("long", long("Project"));
  const d2 = under(shm, long("Shuttle"));
  // A History line of another machine's, with a long card and camera name.
  appendFileSync(join(machine.dir, "data/brenmo-offload/history.jsonl"), JSON.stringify({
    at: "2026-07-20 10:00", card: long("D004"), camera: long("Camera"), source: failing, safety: "single", files: 1, bytes: 4,
    verified: 1, destinations: 2, folders: [join(d1, long("D004"))], contents: "full", seconds: 3,
  }) + "\n");
  const p = await openPage(browser, host, { viewport: { width: 1280, height: 800 } });
  const { page } = p;
  const shot = (name) => page.screenshot({ path: join(artefacts, `page-long-names-${name}.png`), fullPage: true });
  try {
    for (const src of [failing, verified]) {
      await addFolderCard(page, host, src);
      await clearDests(page, src);
      await addFolderDest(page, host, src, d1);
      await addFolderDest(page, host, src, d2);
    }
    // Typed longer than the copy takes, the name is refused in its box; the longest it takes is
    // queued, and its copy fails.
    await page.fill(`${card(failing)} .card-name`, long("A001"));
    assert.equal(await page.textContent(`${card(failing)} .name-problem`), "Card name is too long");
    await page.fill(`${card(failing)} .card-name`, long("A001", 120));
    assert.equal(await page.inputValue(`${card(verified)} .card-name`), suggested);
    await queueCard(page, failing);
    const failingToken = await tokenOf(page, failing);
    await page.route("**/invoke/run_offload", (route) => {
      if (JSON.parse(route.request().postData()).req.token !== failingToken) return route.fallback();
      return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the copy could not be confirmed") });
    });
    await queueCard(page, verified);
    // The whole path stays in the tooltip of a destination cut short.
    assert.equal(plain(await page.getAttribute(`${card(failing)} .dest[data-path="${d1}"] .path > bdi`, "title")), d1);
    for (const size of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await settle(page);
      assert.deepEqual(await outOfPlace(page, "#cards-pane"), [], `Cards at ${size}`);
      assert.deepEqual(await outOfPlace(page, "#queue-pane"), [], `queue at ${size}`);
      await shot(`cards-${size[0]}`);
    }

    await page.setViewportSize({ width: 1280, height: 800 });
    await startWithRoom(page);
    const [tf, tv] = [await tokenOf(page, failing), await tokenOf(page, verified)];
    await until(async () => (await rowStatus(page, tv)) === "Verified", "the verdict", 60000);
    await until(async () => (await rowStatus(page, tf)) === "Failed · keep the card", "the failed copy", 60000);
    await page.waitForSelector("#queue-stop", { state: "hidden" });
    await settle(page);
    assert.equal(await page.getAttribute(`${row(tf)} .qname`, "title"), long("A001", 120));
    for (const size of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await settle(page);
      assert.deepEqual(await outOfPlace(page, "#cards-pane"), [], `Cards after the run at ${size}`);
      assert.deepEqual(await outOfPlace(page, "#queue-pane"), [], `queue at ${size}`);
      await shot(`queue-${size[0]}`);
      for (const [t, pills] of [[tv, ["Verified", "Verified"]], [tf, ["Not verified", "Not verified"]]]) {
        await page.click(`${row(t)} .qbody`);
        await page.waitForSelector("#report-panel:not([hidden])");
        assert.deepEqual(await page.$$eval("#report-panel .pdest .pill", (x) => x.map((e) => e.textContent)), pills);
        assert.deepEqual(await outOfPlace(page, "#cards-pane"), [], `report panel at ${size}`);
        await shot(`panel-${t === tv ? "verified" : "failed"}-${size[0]}`);
        await page.click("#report-panel .back");
      }
      await page.click('[data-view-switch="history"]');
      await until(async () => (await page.$$("#hist-list .hist-row")).length >= 2, "the History rows");
      assert.deepEqual(await outOfPlace(page, "#view-history"), [], `History at ${size}`);
      assert.deepEqual(await page.$$eval("#hist-list .hist-card bdi", (x) => x.map((e) => e.title)), [suggested, long("D004")]);
      await shot(`history-${size[0]}`);
      await page.click('[data-view-switch="offload"]');
    }
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a right-to-left override in a destination and a card name leaves the page's words in order", async () => {
  const src = machine.folder("src", `A001${RLO}gpj.mp4`);
  const other = machine.folder("src", "RLOB");
  for (const dir of [src, other]) fill(dir, { "DCIM/100KIVO/C0001.MP4": "clip" });
  const d1 = machine.folder("rlo", `Dest${RLO}A.mp4`);
  const d2 = under(shm, `Shuttle${RLO}B`);
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const name = `A001${RLO}gpj.mp4`;
    await addFolderCard(page, host, src);
    await clearDests(page, src);
    await addFolderDest(page, host, src, d1);
    await addFolderDest(page, host, src, d2);
    await page.fill(`${card(src)} .card-name`, name);
    // The free space on the system disk stays after the path, in the page's order.
    const dest = `${card(src)} .dest[data-path="${d1}"]`;
    await until(async () => / · \d+ GB free$/.test(await page.textContent(`${dest} .path`)), "the free space");
    assert.equal(await page.textContent(`${dest} .path > bdi`), d1);
    const [path, free] = await page.$$eval(`${dest} .path > bdi, ${dest} .path .free`, (x) => x.map((e) => e.getBoundingClientRect()));
    assert.ok(free.left >= path.right - 1, "the free space is drawn after the path");
    // A notice that names the card in quotes.
    await addFolderCard(page, host, other);
    await addFolderDest(page, host, other, src);
    await page.waitForSelector("#notice:not([hidden])");
    assert.match(await page.textContent("#notice"), /is a card in this offload, so it cannot also be a destination\.$/);
    await queueCard(page, src);
    await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
    // A second card of the same name: Start's question names it.
    await clearDests(page, other);
    await addFolderDest(page, host, other, d1);
    await addFolderDest(page, host, other, d2);
    await page.fill(`${card(other)} .card-name`, name);
    await queueCard(page, other);
    await until(async () => /^2 cards · .* · room on both$/.test(await readout(page)), "two cards with room on both", 30000);
    await page.click("#start-area .start");
    await page.waitForSelector("#ask-modal:not([hidden])");
    await page.screenshot({ path: join(artefacts, "page-rlo-names.png") });
    assert.deepEqual(await reversedWords(page, "#cards-pane, #queue-pane, #notice, #ask-modal"), []);
    assert.match(await answer(page, false), /^Two cards are both named .*, so they would be filed into the SAME folder/);
    assert.equal(p.cmds("run_offload").length, 0);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

// Under `sel`, every path drawn as names in <bdi>s with the separators between them: no <bdi>
// holds a separator, and each name is drawn after the one before it (to its right, or on a later
// line), whatever override a name holds. Answers one line per fault and the number of names seen.
const pathOrder = (page, sel) => page.evaluate((sel) => {
  const bad = [];
  let names = 0;
  for (const box of document.querySelectorAll(sel)) {
    const parts = [...box.children].filter((e) => e.tagName === "BDI");
    let last = null;
    for (const b of parts) {
      names++;
      if (/[\\/]/.test(b.textContent) || b.children.length) bad.push(`${JSON.stringify(b.textContent)} holds a separator or markup`);
      const r = b.getClientRects()[0];
      if (!r) continue;
      if (last && !(r.top > last.bottom - 2 || r.left >= last.right - 1)) bad.push(`${JSON.stringify(b.textContent)} is drawn before the name ahead of it`);
      last = r;
    }
  }
  return { bad, names };
}, sel);

test("a right-to-left override inside one folder name reorders that name only: report panel, History and the report", async () => {
  const name = `B${RLO}001-xyz`;
  const camera = `FX${RLO}6-enu`;
  const src = machine.folder("src", "RTLCARD");
  fill(src, { [`DCIM/100${RLO}PILC/C${RLO}0001.MP4`]: "clip" });
  const dests = [machine.folder("rtl", `Shuttle ${RLO}B-evird`), under(shm, `Shuttle ${RLO}B-evird`)];
  const p = await openPage(browser, host);
  const { page } = p;
  await page.route("**/invoke/detect_camera", (route) => route.fulfill({ contentType: "application/json",
    body: JSON.stringify({ label: camera, confidence: "High", model_code: null, needs_registration: false, note: "", identity: null }) }));
  let report = null;
  page.on("response", async (r) => {
    if (r.url().endsWith("/invoke/write_session_report")) report = await r.json();
  });
  try {
    await addFolderCard(page, host, src);
    await clearDests(page, src);
    for (const d of dests) await addFolderDest(page, host, src, d);
    await page.fill(`${card(src)} .card-name`, name);
    await queueCard(page, src);
    const t = await tokenOf(page, src);
    await startWithRoom(page);
    await until(async () => (await rowStatus(page, t)) === "Verified", "the verdict", 60000);
    await until(() => report?.paths?.length, "the session report", 30000);

    await page.click(`${row(t)} .qbody`);
    await page.waitForSelector("#report-panel:not([hidden])");
    const panel = await pathOrder(page, "#report-panel .panel-sub, #report-panel .pdest .path");
    assert.deepEqual(panel.bad, []);
    assert.ok(panel.names >= 10, `the panel's paths: ${panel.names} names`);
    const folders = await page.$$eval("#report-panel .pdest .path", (x) => x.map((e) => e.textContent));
    assert.ok(folders.every((f) => f.endsWith(`/Shuttle ${RLO}B-evird/${name}`)), folders.join(", "));
    assert.deepEqual(await reversedWords(page, "#report-panel, #queue-pane"), []);
    await page.screenshot({ path: join(artefacts, "page-rtl-panel.png") });

    await page.click('[data-view-switch="history"]');
    await until(async () => (await page.$$("#hist-list .hist-row")).length >= 1, "the History row");
    const history = await pathOrder(page, "#hist-list .hist-where");
    assert.deepEqual(history.bad, []);
    assert.ok(history.names >= 8, `History's folders: ${history.names} names`);
    assert.deepEqual(await reversedWords(page, "#view-history"), []);
    await page.screenshot({ path: join(artefacts, "page-rtl-history.png") });
    assert.deepEqual(p.problems, []);

    // The report as a client reads it, in the browser.
    const reader = await browser.newPage();
    try {
      await reader.goto("file://" + report.paths[0]);
      const drawn = await pathOrder(reader, "bdi[dir=ltr]");
      assert.deepEqual(drawn.bad, []);
      assert.ok(drawn.names >= 10, `the report's paths: ${drawn.names} names`);
      assert.deepEqual(await reversedWords(reader, ".sheet"), []);
      // Every override sits in a name's own <bdi>, and the card's name comes before its camera.
      const loose = await looseOverrides(reader, "body");
      assert.deepEqual(loose, []);
      const [cn, cs] = await reader.$$eval(".crow:first-child .cn bdi, .crow:first-child .cs bdi", (x) => x.map((e) => e.getBoundingClientRect().left));
      assert.ok(cn < cs, "the card's name is drawn before its camera");
      await reader.screenshot({ path: join(artefacts, "report-rtl-names.png"), fullPage: true });
    } finally {
      await reader.close();
    }
  } finally {
    await p.close();
  }
});

test("names holding ', \" and a right-to-left override stay in their isolates: warnings, an error line and the report", async () => {
  const bob = machine.folder("quotes", `Bob's ${RLO}drive`);
  const say = machine.folder("quotes", `Say "hi" 'x${RLO}`);
  const far = under(shm, "Quotes elsewhere");
  const srcs = ["QA", "QB", "QC"].map((n) => {
    const src = machine.folder("src", n);
    fill(src, { [`DCIM/100KIVO/${n}01.MP4`]: `clip ${n}` });
    return src;
  });
  const plan = [[srcs[0], [bob, say]], [srcs[1], [bob, far]], [srcs[2], [bob, say, far]]];
  // The copy's own refusal of a camera name, as the native side words and marks it.
  const refused = `camera must not contain '..': '\u2068FX${RLO}..6\u2069'`;
  const p = await openPage(browser, host, { viewport: { width: 1280, height: 800 } });
  const { page } = p;
  let report = null;
  page.on("response", async (r) => {
    if (r.url().endsWith("/invoke/write_session_report")) report = await r.json();
  });
  try {
    const tokens = [];
    for (const [src, dests] of plan) tokens.push(await queuedOn(page, host, src, dests));
    await page.route("**/invoke/run_offload", (route) => {
      if (JSON.parse(route.request().postData()).req.token !== tokens[1]) return route.fallback();
      return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify(refused) });
    });
    await until(async () => (await page.$("#start-area .start:not([disabled])")) != null, "Start");
    await page.click("#start-area .start");
    // The same-storage question, and any other, answered Yes.
    await until(async () => {
      if (await page.isVisible("#ask-modal")) await page.click("#ask-ok").catch(() => {});
      return (await page.$$("#queue-list .qrow.finished")).length === 3;
    }, "three verdicts", 60000);
    assert.deepEqual(await Promise.all(tokens.map((t) => rowStatus(page, t))),
      ["Single copy · keep the card", "Failed · keep the card", "Verified"]);
    await until(() => report?.paths?.length, "the session report", 30000);
    await settle(page);

    // The same-drive warning as the copy wrote it, and, for the verified card, without the amber
    // it no longer has; each destination it names in its own isolates.
    const notes = async (t) => (await page.$$eval(`${row(t)} .qnote`, (x) => x.map((e) => e.textContent))).map(plain);
    const pair = `destinations '${bob}' and '${say}' are on the same drive`;
    assert.ok((await notes(tokens[0])).includes(`${pair} - not true redundancy, so the result stays amber`), (await notes(tokens[0])).join("\n"));
    assert.ok((await notes(tokens[2])).includes(pair), (await notes(tokens[2])).join("\n"));
    assert.ok(!(await notes(tokens[2])).some((n) => n.includes("amber")));
    const noted = await pathOrder(page, `${row(tokens[0])} .qnote, ${row(tokens[2])} .qnote, ${row(tokens[1])} .qbody`);
    assert.deepEqual(noted.bad, []);
    assert.ok(noted.names >= 13, `the rows' names: ${noted.names}`);
    assert.deepEqual(await reversedWords(page, "#queue-pane"), []);
    assert.deepEqual(await looseOverrides(page, "#queue-pane"), []);
    await page.screenshot({ path: join(artefacts, "page-quoted-names-queue.png") });
    for (const [i, name] of [[0, "single"], [2, "verified"]]) {
      await page.locator(row(tokens[i])).screenshot({ path: join(artefacts, `page-quoted-names-row-${name}.png`) });
    }

    // The failed card's panel: its error line isolates the camera name as its row does.
    await page.click(`${row(tokens[1])} .qbody`);
    await page.waitForSelector("#report-panel:not([hidden])");
    assert.match(plain(await page.textContent("#report-panel .panel-error")), /\(camera must not contain '\.\.': 'FX\u202e\.\.6'\)\. Change it, then put the card back in the queue\.$/);
    assert.deepEqual(await reversedWords(page, "#report-panel"), []);
    assert.deepEqual(await looseOverrides(page, "#report-panel"), []);
    await page.screenshot({ path: join(artefacts, "page-quoted-names-panel.png") });
    assert.deepEqual(p.problems, []);

    const reader = await browser.newPage();
    try {
      await reader.goto("file://" + report.paths[0]);
      const checks = await reader.$$eval(".notes li", (x) => x.map((e) => e.textContent));
      assert.ok(checks.includes(`QA: ${pair} - not true redundancy, so the result stays amber`), checks.join("\n"));
      assert.ok(checks.includes(`QC: ${pair}`), checks.join("\n"));
      // The failed card reads failed, in red, with the reason its row gives.
      const failed = await reader.$$eval(".crow", (x) => x.map((e) => [e.querySelector(".cn")?.textContent, e.querySelector(".ck")?.textContent,
        e.querySelector(".ck")?.style.color, e.nextElementSibling?.classList.contains("cwhy") ? e.nextElementSibling.textContent : null]));
      assert.deepEqual(failed[1].slice(0, 3), ["QB", "Failed", "rgb(192, 57, 43)"]);
      assert.match(failed[1][3], /^Nothing was copied: the camera name .* cannot be used as a folder name \(camera must not contain '\.\.': 'FX\u202e\.\.6'\)\. Change it, then put the card back in the queue\.$/);
      assert.deepEqual(await reversedWords(reader, ".sheet"), []);
      assert.deepEqual(await looseOverrides(reader, ".sheet"), []);
      await reader.screenshot({ path: join(artefacts, "report-quoted-names.png"), fullPage: true });
    } finally {
      await reader.close();
    }
  } finally {
    await page.unroute("**/invoke/run_offload");
    await p.close();
  }
});

test("names the copy would refuse are told where they are typed, the card waits until they are mended, and a refusal names the field", async () => {
  const src = machine.folder("src", "NAMECHECK");
  fill(src, { "DCIM/100KIVO/C0001.MP4": "clip" });
  const p = await openPage(browser, host);
  const { page } = p;
  const box = `${card(src)} .card-name`;
  const note = (field) => `${card(src)} .name-problem[data-field="${field}"]`;
  const said = async (field) => (await page.isVisible(note(field))) ? plain(await page.textContent(note(field))) : null;
  const queueable = async () => (await page.$(`${card(src)} .queue-foot .btn.primary`)) != null;
  try {
    await addFolderCard(page, host, src);
    await clearDests(page, src);
    for (const d of [machine.folder("namecheck", "d1"), under(shm, "namecheck")]) await addFolderDest(page, host, src, d);
    assert.deepEqual([await page.getAttribute(box, "aria-invalid"), await said("card")], ["false", null]);
    for (const [typed, problem] of [
      ["A/B", "Card name must not contain a path separator or drive: 'A/B'"],
      ["A".repeat(121), "Card name is too long"],
      ["A001.", "Card name must not start/end with a space or end with '.': 'A001.'"],
      ["  A001  ", null],
    ]) {
      await page.fill(box, typed);
      assert.deepEqual([await page.getAttribute(box, "aria-invalid"), await said("card")], [String(!!problem), problem], typed);
      assert.equal(await queueable(), !problem, typed);
    }
    // Typing goes on in the box while the row is drawn again.
    assert.equal(await page.evaluate(() => document.activeElement?.className), "card-name");
    await page.screenshot({ path: join(artefacts, "page-card-name-ok.png") });

    // A client and a shoot name: said under their own boxes as they are typed, blanks around them dropped.
    await page.click(`${card(src)} .choice[data-folder="sorted"]`);
    await page.click(`${card(src)} .chip-add[data-kind="client"]`);
    await page.click(`${card(src)} .chip-add[data-kind="project"]`);
    const client = `${card(src)} input[aria-label="Client folder name"]`;
    const shoot = `${card(src)} input[aria-label="Shoot folder name"]`;
    for (const [input, typed, field, problem] of [
      [client, "N".repeat(150), "client", "Client name is too long"],
      [client, " Northlight ", "client", null],
      [shoot, "Day|7", "project", "Shoot name contains an invalid character: 'Day|7'"],
      [shoot, "CON", "project", "Shoot name is a reserved name: 'CON'"],
      [shoot, "Day 7", "project", null],
    ]) {
      await page.fill(input, typed);
      assert.equal(await said(field), problem, typed);
      assert.equal(await queueable(), !problem, typed);
    }
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Shoot folder name");
    // "Filed as" shows what the run will use, or why it would refuse: never a cleaned name.
    const filed = async () => plain(await page.textContent(`${card(src)} .filed-as`));
    await page.fill(client, "ACME/Films/");
    assert.equal(await filed(), plain(`Not filed yet: the client name ${quoted("ACME/Films/")} cannot be used as a folder name (it must not contain a path separator or drive).`));
    await page.fill(client, "ACME Films");
    await until(async () => (await filed()).startsWith("Filed as d1 / ACME Films / Day 7 / "), async () => "filed: " + (await filed()));
    await page.fill(client, "N".repeat(150));
    await page.screenshot({ path: join(artefacts, "page-client-too-long.png") });
    // Its row taken out of the layout, the client is still sent: the card says so above its foot.
    await page.click(`${card(src)} .row[data-kind="client"] .x`);
    assert.equal(await said("other"), plain(`the client name ${quoted("N".repeat(39) + "…")} cannot be used as a folder name (it is too long)`));
    assert.equal(await queueable(), false);
    await page.click(`${card(src)} .chip-add[data-kind="client"]`);
    await page.fill(client, "Northlight");
    assert.equal(await said("other"), null);
    await queueCard(page, src);

    // Changed in the queue into one the copy refuses: Start says so, in sight in a small window,
    // and copies nothing.
    await page.setViewportSize({ width: 800, height: 600 });
    await page.fill(box, "con");
    assert.equal(await said("card"), "Card name is a reserved name: 'con'");
    await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
    await page.click("#start-area .start");
    await page.waitForSelector("#notice:not([hidden])");
    assert.equal(plain(await page.textContent("#notice")),
      `Nothing was started: the card name ${plain(quoted("con"))} cannot be used as a folder name (it is a reserved name). Change it, then press Start again.`);
    const seen = await page.$eval("#notice", (n) => {
      const r = n.getBoundingClientRect();
      return [window.scrollY > 0, r.top >= 0 && r.bottom <= innerHeight];
    });
    assert.deepEqual(seen, [true, true], "the page scrolled to Start, and the notice is in the window");
    await page.screenshot({ path: join(artefacts, "page-card-name-refused-800.png") });
    assert.equal(p.cmds("run_offload").length, 0);
    assert.equal(await page.textContent(`${card(src)} .queue-foot .muted`), "In the queue");

    // Refused by the copy itself: the row says which field and which name were sent.
    await page.setViewportSize({ width: 1200, height: 880 });
    await page.fill(box, "A001");
    await page.route("**/invoke/run_offload", (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("camera is too long") }));
    await startWithRoom(page);
    const token = await tokenOf(page, src);
    await until(async () => (await rowStatus(page, token)) === "Failed · keep the card", "the refusal", 30000);
    assert.equal(plain(await page.textContent(`${row(token)} .qbody`)),
      `Nothing was copied: the camera name ${plain(quoted("Source_01"))} cannot be used as a folder name (it is too long). Change it, then put the card back in the queue.`);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("after Stop all the stopped card says it is out of the next Start, and Start copies the card that waited", async () => {
  const a = machine.folder("src", "STOPONE");
  const b = machine.folder("src", "STOPTWO");
  fill(a, { "DCIM/100KIVO/A.MP4": "one" });
  fill(b, { "DCIM/100KIVO/B.MP4": "two" });
  const p = await openPage(browser, host);
  const { page } = p;
  // The first card's copy runs until Stop all, then answers as a stopped copy does.
  let stop;
  const stopped = new Promise((r) => (stop = r));
  await page.route("**/invoke/cancel_offload", (route) => {
    stop();
    return route.fallback();
  });
  try {
    const dests = [machine.folder("stopped", "d1"), under(shm, "stopped")];
    const ta = await queuedOn(page, host, a, dests);
    await page.route("**/invoke/run_offload", async (route) => {
      if (JSON.parse(route.request().postData()).req.token !== ta) return route.fallback();
      await stopped;
      return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("[stopped] the copy was stopped") });
    });
    await addFolderCard(page, host, b);
    await queueCard(page, b);
    const tb = await tokenOf(page, b);
    await startWithRoom(page);
    await until(async () => (await rowStatus(page, tb)) === "Queued · after STOPONE", "the second card waits its turn", 30000);
    await page.click("#queue-stop");
    await answer(page, true);
    await until(async () => (await rowStatus(page, ta)) === "Failed · keep the card", "stopped", 30000);
    await page.waitForSelector("#queue-stop", { state: "hidden" });
    await settle(page);
    // The stopped card is out of the next Start and says so; the waiting card is in it.
    const foot = (src) => page.textContent(`${card(src)} .queue-foot`);
    assert.equal(await foot(a), "Failed · keep the cardPut it back in the queue");
    assert.equal(await foot(b), "In the queueTake out of queue");
    assert.match(await readout(page), /^1 card · /);
    assert.equal(await page.textContent("#start-area .start"), "Start copying");
    await page.screenshot({ path: join(artefacts, "page-stopped-card-row.png") });

    await startWithRoom(page);
    await until(async () => (await rowStatus(page, tb)) === "Verified", "the waiting card's verdict", 60000);
    assert.deepEqual(p.cmds("run_offload").map((c) => c.args.req.token), [ta, tb]);
    assert.equal(await rowStatus(page, ta), "Failed · keep the card");
    assert.equal(await foot(a), "Failed · keep the cardPut it back in the queue");

    // Put back from its own row, it waits for the next Start.
    await page.click(`${card(a)} .queue-foot .btn`);
    await until(async () => (await foot(a)) === "In the queueTake out of queue", "back in the queue");
    assert.match(await page.textContent(`${row(ta)} .qbody`), /waits for Start$/);
    assert.equal(await page.textContent("#start-area .start"), "Start copying");
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a card paused while its copies are read back shows no speed and no time left", async () => {
  const src = machine.folder("src", "PAUSEVER");
  fill(src, { "A.MP4": "clip" });
  const p = await openPage(browser, host, { before: async (page) => {
    await page.addInitScript(BRIDGE);
    await page.clock.install();
  } });
  const { page } = p;
  // The copy never answers: the test drives its progress, and the pause is taken.
  await page.route("**/invoke/run_offload", () => new Promise(() => {}));
  for (const [cmd, body] of [["pause_card", "true"], ["resume_card", "null"]]) {
    await page.route(`**/invoke/${cmd}`, (route) => route.fulfill({ contentType: "application/json", body }));
  }
  try {
    const t = await queuedOn(page, host, src, [machine.folder("pausever", "d1"), under(shm, "pausever")]);
    await startWithRoom(page);
    await until(() => p.cmds("run_offload").length === 1, "the copy started", 30000);
    await page.waitForSelector(`${row(t)} [data-q="pause"]`);
    await settle(page);
    await pauseClock(page);
    const emit = (ev) => page.evaluate((e) => window.__kivo_event("offload-progress", e), {
      token: t, done_files: 1, total_files: 3, total_bytes: 2.4 * GiB, sizes_known: true, current_file: "/x/A.MP4", phase: "verifying", ...ev,
    });
    const shown = async () => [await rowStatus(page, t), await page.textContent(`${row(t)} .progress-line`)];
    await emit({ done_bytes: 0.9 * GiB });
    await page.clock.runFor(250);
    await emit({ done_bytes: 1.0 * GiB });
    await page.clock.runFor(250);
    assert.deepEqual(await shown(), ["Verifying · 42%", "1.0 / 2.4 GB · 410 MB/s · less than a minute left · A.MP4"]);

    await page.click(`${row(t)} [data-q="pause"]`);
    await emit({ phase: "paused", done_bytes: 1.0 * GiB });
    await settle(page);
    assert.deepEqual(await shown(), ["Paused · 42%", "1.0 / 2.4 GB · A.MP4"]);
    assert.equal(await page.textContent(`${card(src)} .note`), "Paused at 42% · not safe to format");
    await page.clock.runFor(5000);
    assert.deepEqual(await shown(), ["Paused · 42%", "1.0 / 2.4 GB · A.MP4"]);
    await page.screenshot({ path: join(artefacts, "page-paused-verifying.png") });
    // Resumed, it tells a speed again only once new samples come.
    await page.click(`${row(t)} [data-q="resume"]`);
    await settle(page);
    assert.deepEqual(await shown(), ["Verifying · 42%", "1.0 / 2.4 GB · A.MP4"]);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});
