// Cards on the page, in Chromium against the test host's recorded machine: added from the tray
// and from the folder dialog, named, their earlier copies on real destination folders, pulled
// out and put back, and outside text shown as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { HOSTILE, Machine, addFolderDest, artefacts, available, card, cardRead, dropChip, launchBrowser, openPage, pauseClock, settle, startHost, stopAll, until } from "./harness.mjs";

let machine, host, browser;
const serials = { A001: "0A01AAAA", NONAME: "0B0BBBBB", UNTITLED: "0C0CCCCC", NAMEME: "0D0DDDDD", HOSTCAM: "0E0EEEEE" };
const vsn = (hex) => "vsn:" + hex.toLowerCase().padStart(16, "0");
const mount = (name) => join(machine.dir, "media", name);
const chip = (name) => `.chip[data-path="${mount(name)}"]`;

before(async () => {
  machine = new Machine();
  machine.card("A001", { serial: serials.A001, sd: true });
  machine.card("NONAME", { label: "NO NAME", serial: serials.NONAME });
  machine.card("UNTITLED", { label: "UNTITLED 1", serial: serials.UNTITLED });
  machine.card("NAMEME", { label: "NAMEME", serial: serials.NAMEME });
  machine.card("HOSTCAM", { label: "HOSTCAM", serial: serials.HOSTCAM });
  // Cameras other machines named: every card but NAMEME, one of them with a hostile name.
  for (const [k, s] of Object.entries(serials)) if (k !== "NAMEME") machine.nameCamera(s, k === "HOSTCAM" ? HOSTILE : "Cam " + k);
  host = await startHost(machine);
  browser = await launchBrowser();
});

after(() => stopAll({ browser, host, machine }));

async function dragIn(page, name) {
  await page.waitForSelector(chip(name));
  await page.dragAndDrop(chip(name), "#card-list .add-slot");
  await cardRead(page, mount(name));
}

// The same drop through the page's own drag events (dropChip).
async function dropIn(page, name) {
  await dropChip(page, mount(name), "#card-list .add-slot");
  await cardRead(page, mount(name));
}

const names = (page) => page.$$eval("#card-list .card .card-name", (is) => is.map((i) => i.value));
const noteOf = (page, source) => page.locator(`${card(source)} .note`).textContent();
const pillOf = (page, source) => page.locator(`${card(source)} .pill`).textContent();

async function addDest(page, source, path) {
  await addFolderDest(page, host, source, path);
  await page.waitForSelector(`${card(source)} .dest[data-path="${path}"]`);
}

test("cards from chips and from the dialog: names, duplicates and destinations refused as cards", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await dragIn(page, "NONAME");
    await dragIn(page, "UNTITLED");
    await dragIn(page, "A001");
    await page.waitForSelector(card(mount("A001")));
    assert.deepEqual(await names(page), ["CARD01", "CARD02", "A001"]);
    await dragIn(page, "NONAME"); // already on the list
    await cardRead(page, mount("NONAME"));
    assert.equal(await page.locator("#card-list .card").count(), 3);
    assert.deepEqual(p.cmds("detect_camera").map((s) => s.args.path), [mount("NONAME"), mount("UNTITLED"), mount("A001")]);
    // A usable label names the card without a suggestion; the camera comes from the registry.
    assert.deepEqual(p.cmds("suggest_card").map((s) => s.args.path), [mount("NONAME"), mount("UNTITLED")]);
    assert.equal(await page.locator(`${card(mount("A001"))} .cam-chip`).textContent(), "Cam A001");
    assert.equal(await page.locator(`${chip("A001")} .tag`).textContent(), "In use");

    const dest = machine.folder("Backup");
    await addDest(page, mount("A001"), dest);
    await host.pick(dest);
    await page.click('#cards-pane [title="Choose a folder"]');
    await until(async () => (await page.textContent("#notice")) !== "", "the notice");
    assert.equal(await page.textContent("#notice"),
      "\u201cBackup\u201d is a destination in this offload, so it cannot also be a card. Remove it from Destinations first.");
    assert.equal(await page.locator("#card-list .card").count(), 3);

    // A folder from the dialog takes the suggested name; a new card starts from the last one's
    // destinations.
    const rushes = machine.folder("Day 2", "A002");
    await host.pick(rushes);
    await page.click('#cards-pane [title="Choose a folder"]');
    await page.waitForSelector(card(rushes));
    await cardRead(page, rushes);
    const picked = p.cmds("pick_source");
    assert.equal(picked.length, 2);
    assert.deepEqual(await page.$$eval(`${card(rushes)} .dest`, (ds) => ds.map((d) => d.dataset.path)), [dest]);
    assert.equal((await names(page))[3], "A002");
    assert.equal(await page.locator(`${card(rushes)} .cam-chip`).textContent(), "Unknown source");
    assert.doesNotMatch(await page.textContent("#card-list"), /null|undefined|NaN/);
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("the naming dialog: Save registers the camera, Cancel declines it for the session, Escape does not", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await dragIn(page, "NAMEME");
    await page.waitForSelector("#cam-modal:not([hidden])");
    assert.equal(await page.textContent("#cam-title"), "Name this camera");
    assert.equal(await page.textContent("#cam-key"), "Remembered by this card's serial number");
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#cam-modal"), false);
    await page.click(`${card(mount("NAMEME"))} .remove`);
    await dragIn(page, "NAMEME");
    await page.waitForSelector("#cam-modal:not([hidden])"); // Escape declined nothing
    await page.click("#cam-modal [data-action=cam-cancel]");
    await page.click(`${card(mount("NAMEME"))} .remove`);
    await dragIn(page, "NAMEME");
    await cardRead(page, mount("NAMEME"));
    assert.equal(await page.isVisible("#cam-modal"), false); // Cancel declined it
    assert.equal(await page.locator(`${card(mount("NAMEME"))} .cam-chip`).textContent(), "Name this camera");

    await page.click(`${card(mount("NAMEME"))} .cam-chip`);
    await page.waitForSelector("#cam-modal:not([hidden])");
    await page.fill("#cam-name", " FX6/A:<b> ");
    const polls = p.cmds("drives").length;
    await page.click("#cam-save");
    await until(() => p.cmds("register_camera").length === 1, "register_camera");
    assert.deepEqual(p.cmds("register_camera")[0].args, { code: vsn(serials.NAMEME), name: "FX6Ab" });
    if (await available(host, "register_camera", { code: "", name: "" })) {
      await page.waitForSelector(`${card(mount("NAMEME"))} .cam-chip:text("FX6Ab")`);
      await until(() => p.cmds("drives").length > polls, "the drives polled again");
      await page.waitForSelector(`${chip("NAMEME")} .name:text("FX6Ab")`);
    } else {
      await until(() => p.dialogs.length === 1, "the refusal");
      assert.match(p.dialogs[0], /^Could not save the camera name\.\n\n/);
      assert.equal(await page.isVisible("#cam-modal"), true);
    }
  } finally {
    await p.close();
  }
});

test("a camera name the copy would refuse: the card says so and waits, and no such name is saved", async () => {
  // Named so on another machine.
  machine.card("BADCAM", { label: "BADCAM", serial: "0F1E2D3C" });
  machine.nameCamera("0F1E2D3C", "FX6 <B>");
  const p = await openPage(browser, host);
  const { page } = p;
  const bad = card(mount("BADCAM"));
  const plain = (s) => s.replace(/[\u2066-\u2069]/g, "");
  try {
    // A card of it would fail even filed in just its own folder.
    await dragIn(page, "BADCAM");
    // Said as the row names the camera, with the way out beside it; "Filed as" names no folder.
    assert.equal(plain(await page.textContent(`${bad} .name-problem[data-field="camera"]`)),
      "Camera name contains an invalid character: 'FX6 <B>'. Give the camera a name that can be a folder: Rename this camera");
    assert.equal(plain(await page.textContent(`${bad} .filed-as`)),
      "Not filed yet: the camera name \u201cFX6 <B>\u201d cannot be used as a folder name (it contains an invalid character).");
    assert.equal(await page.$(`${bad} .queue-foot .btn.primary`), null);
    await page.locator(bad).screenshot({ path: join(artefacts, "page-cards-camera-refused.png") });
    await page.click(`${bad} .name-problem[data-field="camera"] .rename-camera`);
    await page.waitForSelector("#cam-modal:not([hidden])");
    assert.equal(await page.textContent("#cam-title"), "Rename this camera everywhere");
    // Why the name it holds was refused, until it is changed.
    assert.equal(await page.inputValue("#cam-name"), "FX6 <B>");
    assert.equal(plain(await page.textContent("#cam-problem")), "Camera name contains an invalid character: 'FX6 <B>'");
    await page.locator("#cam-modal .box").screenshot({ path: join(artefacts, "page-cards-rename-refused-camera.png") });
    // Typed too long: said under the field, and Save refuses it without sending it.
    await page.fill("#cam-name", "C".repeat(150));
    assert.equal(await page.textContent("#cam-problem"), "Camera name is too long");
    await page.click("#cam-save");
    await until(() => p.dialogs.length === 1, "the refusal");
    assert.equal(p.dialogs[0], "Could not save the camera name.\n\nCamera name is too long");
    assert.equal(await page.isVisible("#cam-modal"), true);
    assert.equal(p.cmds("register_camera").length, 0);
    // Nor does the native side save one, whoever asks.
    assert.equal((await host.invoke("register_camera", { code: vsn("0F1E2D3C"), name: "C".repeat(150) })).body, "camera is too long");
    // The refused name is marked in the text as every name a message gives is.
    assert.equal((await host.invoke("register_camera", { code: vsn("0F1E2D3C"), name: "CON" })).body, "camera is a reserved name: '\u2068CON\u2069'");
    await page.fill("#cam-name", "FX6 B");
    assert.equal(await page.isVisible("#cam-problem"), false);
    await page.click("#cam-save");
    await page.waitForSelector(`${bad} .cam-chip:text("FX6 B")`);
    assert.equal(await page.isVisible(`${bad} .name-problem[data-field="camera"]`), false);
    assert.match(plain(await page.textContent(`${bad} .filed-as`)), /^Filed as .* \/ BADCAM$/);
    assert.ok(await page.$(`${bad} .queue-foot .btn.primary`));
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

// Earlier copies of A001 on destination folders, as a finished or an unfinished run leaves them.
function earlierCopy(dest, complete, overall = null) {
  const folder = join(dest, "ACME", "2026-09-19_Promo", "Cam A001", "A001");
  const v = join(folder, "_verification");
  mkdirSync(v, { recursive: true });
  writeFileSync(join(v, ".card-id"), String(parseInt(serials.A001, 16)));
  writeFileSync(join(v, ".session"), "client=ACME\nproject=Promo\ndate=2026-09-19\ncamera=Cam A001\ncard=A001\nlabel=\n" +
    "layout={client}/{date}_{project}/{camera} {label}/{card}\ncontents=full\n");
  writeFileSync(join(v, ".offload-journal.tsv"), "");
  if (complete) writeFileSync(join(v, ".complete"), "");
  // The overall line of its transfer log: how that run ended.
  if (overall) writeFileSync(join(v, "offload-log.txt"), `Kivo - transfer log\nCard:     A001\n\nFiles: 0 (0 verified on this destination)\nOverall: ${overall}\n\n`);
}

test("pills and notes from real earlier copies: complete, unfinished and none", async () => {
  const none = machine.folder("pills", "none");
  const half = machine.folder("pills", "half");
  const done = machine.folder("pills", "done");
  const safe = machine.folder("pills", "safe");
  earlierCopy(half, false);
  earlierCopy(done, true, "AMBER: single copy verified - not safe to format yet");
  earlierCopy(safe, true, "GREEN: verified - safe to format");
  const noteTone = (source) => page.$eval(`${card(source)} .note`, (n) => ["verified", "caution", "failure"].filter((t) => n.classList.contains(t)).join(" "));
  const p = await openPage(browser, host);
  const { page } = p;
  const first = machine.folder("pills", "first");
  try {
    await host.pick(first);
    await page.click('#cards-pane [title="Choose a folder"]');
    await page.waitForSelector(card(first));
    let current = none;
    await addDest(page, first, none);
    const a001 = mount("A001");
    const already = "✓ Already offloaded · Promo · full structure. Adding it again tops up that copy in its own folders; choose differently below for a fresh copy instead.";
    // Only a copy that ended verified is drawn in the verified colour.
    for (const [dest, pill, note, tone] of [
      [none, "Not copied here", null, ""],
      [half, "Part copied · resume", "↻ Resume · Promo · full structure · 0 files done. Adding it finishes that copy in its own folders; choose differently below for a fresh copy instead.", ""],
      [done, "Copied · 1 drive", already, ""],
      [safe, "Copied · 1 drive", already, "verified"],
    ]) {
      if (dest !== current) {
        await page.click(`${card(first)} .dest[data-path="${current}"] .x`);
        await addDest(page, first, dest);
        current = dest;
      }
      await dropIn(page, "A001");
      await page.waitForSelector(`${card(a001)} .pill`);
      assert.equal(await pillOf(page, a001), pill);
      if (note) {
        assert.equal(await noteOf(page, a001), note);
        assert.equal(await noteTone(a001), tone, dest);
        assert.equal(await page.locator(`${card(a001)} .card-name`).isDisabled(), true);
        // Filed where the copy it tops up is, not where the card's own choices would put it.
        assert.equal((await page.textContent(`${card(a001)} .filed-as`)).replace(/[\u2066-\u2069]/g, ""),
          `Filed as ${dest.split("/").at(-1)} / ACME / 2026-09-19_Promo / Cam A001 / A001`);
      }
      if (dest === safe) await page.locator(card(a001)).screenshot({ path: join(artefacts, "page-cards-already-offloaded.png") });
      await page.click(`${card(a001)} .remove`);
    }
    const status = p.cmds("card_status").filter((s) => s.args.path === a001).map((s) => s.args.destinations);
    assert.deepEqual(status, [[none], [half], [done], [safe]]);

    // Given a destination more, the pill is asked again and counts it.
    await page.click(`${card(first)} .dest[data-path="${current}"] .x`);
    await addDest(page, first, none);
    await dropIn(page, "A001");
    await page.waitForSelector(`${card(a001)} .pill`);
    assert.equal(await pillOf(page, a001), "Not copied here");
    await addDest(page, a001, safe);
    await until(async () => (await pillOf(page, a001)) === "Copied · 1 drive", "the pill asked again");
    assert.deepEqual(p.cmds("card_status").filter((s) => s.args.path === a001).at(-1).args.destinations, [none, safe]);
  } finally {
    await p.close();
    rmSync(join(machine.dir, "folders", "pills"), { recursive: true, force: true });
  }
});

test("a card's pill counts drives as its run would: its own drive not at all, the verified colour only for two", async () => {
  const own = machine.partition("A001");
  const spare = machine.card("SPARE", { serial: "0F0F0F0F" });
  const raid = machine.folder("bydrive", "raid");
  for (const d of [own, spare, raid]) earlierCopy(d, true);
  const p = await openPage(browser, host);
  const { page } = p;
  const first = machine.folder("bydrive", "first");
  const a001 = mount("A001");
  const pill = `${card(a001)} .pill`;
  try {
    await host.pick(first);
    await page.click('#cards-pane [title="Choose a folder"]');
    await page.waitForSelector(card(first));
    const said = "Offloaded on 19 Sep and verified on";
    for (const [dests, text, tone, title] of [
      [[own], "Copied · card's own drive", "caution", `${said} 1 of the 1 destination attached, on the card's own drive: formatting the card erases that copy too.`],
      [[own, raid], "Copied · 1 drive", "caution", `${said} 2 of the 2 destinations attached, which count as 1 drive.`],
      [[raid, spare], "Copied · 2 drives", "verified", `${said} 2 of the 2 destinations attached.`],
    ]) {
      while (await page.$(`${card(first)} .dest .x`)) await page.click(`${card(first)} .dest .x`);
      for (const d of dests) await addDest(page, first, d);
      await dropIn(page, "A001");
      await until(async () => (await page.getAttribute(pill, "title")) === title, async () => `${text}: ${await page.getAttribute(pill, "title")}`);
      assert.equal(await page.textContent(pill), text);
      assert.equal(await page.getAttribute(pill, "class"), `pill ${tone}`);
      if (dests.length === 2 && tone === "caution") await page.screenshot({ path: join(artefacts, "page-cards-pill-one-drive.png") });
      await page.click(`${card(a001)} .remove`);
    }
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
    rmSync(join(machine.dir, "folders", "bydrive"), { recursive: true, force: true });
  }
});

test("a card pulled out turns Source offline, comes back, and a different card in its reader is not taken for it", async () => {
  const p = await openPage(browser, host, { before: (page) => page.clock.install() });
  const { page } = p;
  const a = mount("UNTITLED");
  const poll = async () => {
    const answered = page.waitForResponse(/\/invoke\/drives$/);
    await page.clock.runFor(2500);
    await answered;
    await settle(page);
  };
  try {
    await dragIn(page, "UNTITLED");
    await pauseClock(page);
    machine.plug("UNTITLED", false);
    await poll();
    assert.equal(await pillOf(page, a), "Source offline");
    assert.equal(await noteOf(page, a), "Card pulled out. Nothing can be copied until it is back. Put it back in to carry on, or remove it.");
    assert.equal(await page.locator(`${card(a)} .card-name`).isDisabled(), true);
    const asked = p.cmds("card_status").length;
    machine.plug("UNTITLED", true);
    await poll();
    await until(async () => (await page.locator(`${card(a)} .pill:text("Source offline")`).count()) === 0, "the card back");
    await until(() => p.cmds("card_status").length === asked + 1, "its status asked again");

    // Another card in the same reader.
    machine.plug("UNTITLED", false);
    await poll();
    machine.format("UNTITLED", "UNTITLED 1", "0F0FFFFF");
    mkdirSync(join(a, "DCIM"), { recursive: true });
    machine.plug("UNTITLED", true);
    await poll();
    assert.equal(await pillOf(page, a), "Source offline");
    assert.equal(await noteOf(page, a),
      "A different card is in this reader. Nothing is copied from it under this card's setup: add it from the tray as a new card. Put it back in to carry on, or remove it.");
    await dragIn(page, "UNTITLED");
    await until(async () => (await page.locator(card(a)).count()) === 2, "the new card added");
  } finally {
    await p.close();
    machine.format("UNTITLED", "UNTITLED 1", serials.UNTITLED);
    mkdirSync(join(a, "DCIM"), { recursive: true });
  }
});

test("hostile names are shown literally, open nothing and send nothing", async () => {
  const folderCard = machine.folder("hostile", HOSTILE);
  const dest = machine.folder("hostile-dests", HOSTILE);
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector(`${chip("HOSTCAM")} .name`);
    assert.equal(await page.textContent(`${chip("HOSTCAM")} .name`), HOSTILE);
    await dragIn(page, "HOSTCAM");
    await cardRead(page, mount("HOSTCAM"));
    assert.equal(await page.locator(`${card(mount("HOSTCAM"))} .cam-chip`).textContent(), HOSTILE);
    await addDest(page, mount("HOSTCAM"), dest);
    assert.equal(await page.locator(`${card(mount("HOSTCAM"))} .dest .name`).textContent(), HOSTILE);
    await host.pick(folderCard);
    await page.click('#cards-pane [title="Choose a folder"]');
    await cardRead(page, folderCard);
    assert.match(await page.locator(`${card(folderCard)} .path-line`).textContent(), /<img src=x onerror=alert\(1\)>$/);
    assert.equal(await page.locator("#card-list img, #tray-list img").count(), 0);
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.outside, []);
    assert.ok(!p.sent.some((s) => s.cmd === "x" || s.cmd.includes("<")));
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});
