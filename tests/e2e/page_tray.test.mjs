// The tray "Attached disks" in Chromium: chips drawn from the drive list, the 2.5 s poll and its
// answers (page.clock), and eject, against the test host's recorded machine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { isolate } from "../../ui-prototype/text.js";
import { Machine, cardRead, launchBrowser, openPage, pauseClock, settle, startHost, stopAll, until } from "./harness.mjs";

const GB = 1073741824;
let machine, host, browser;

before(async () => {
  machine = new Machine();
  machine.card("CARD", { label: "CARD", serial: "1111AAAA" });
  machine.card("CARD2", { label: "CARD2", serial: "2222BBBB" });
  machine.nameCamera("1111AAAA", "Cam 1");
  machine.nameCamera("2222BBBB", "Cam 2");
  host = await startHost(machine);
  browser = await launchBrowser();
});

after(() => stopAll({ browser, host, machine }));

const drive = (o) => ({
  path: "/media/u/X", letter: "/media/u/X", label: "", kind: "usb", total_bytes: 100 * GB, free_bytes: 44 * GB, ejectable: true,
  bus: "USB", internal: false, camera: null, wrapped: false, wrapped_nb: false, removable: true, serial: null, ...o,
});
const SYSTEM = drive({ path: "/", letter: "/", kind: "drive", ejectable: false, internal: true, bus: "NVMe", total_bytes: 500 * GB, free_bytes: 200 * GB, removable: false });
const CRAFTED = [
  SYSTEM,
  drive({ path: "/mnt/nas", kind: "nas", label: "Studio NAS", ejectable: false, bus: "Network", total_bytes: 8 * 1024 * GB, free_bytes: 4.8 * 1024 * GB }),
  drive({ path: "/dev/disk/by-id/usb-Reader-0:0-part1", kind: "sd", total_bytes: 0, free_bytes: 0, wrapped: true, wrapped_nb: true }),
  drive({ path: "/dev/disk/by-id/usb-Slot-0:0-part1", kind: "usb", total_bytes: 0, free_bytes: 0 }),
  drive({ path: "/media/u/EOS_DIGITAL", kind: "sd", label: "EOS_DIGITAL", camera: "Canon R5", serial: "305441741" }),
  drive({ path: "/media/u/BACKUP", label: "BACKUP", total_bytes: 2000 * GB, free_bytes: 1500 * GB }),
];

const json = (body, status = 200) => ({ status, contentType: "application/json", body: JSON.stringify(body) });
const chipTexts = (page) => page.$$eval("#tray-list .chip", (cs) => cs.map((c) => [c.querySelector(".name").textContent, c.querySelector(".sub").textContent]));

test("chips: order, names and sub-lines, wrapped and empty slots, the system disk last", async () => {
  const p = await openPage(browser, host, { before: (page) => page.route("**/invoke/drives", (r) => r.fulfill(json(CRAFTED))) });
  const { page } = p;
  try {
    await page.waitForSelector("#tray-list .chip");
    assert.deepEqual(await chipTexts(page), [
      ["Canon R5", "Card · 44 GB free"],
      ["usb-Reader-0:0-part1", "Wrapped · not backed up"],
      ["usb-Slot-0:0-part1", "USB · empty slot"],
      ["BACKUP", "USB · 1.5 TB free"],
      ["Studio NAS", "Network · 4.8 TB free"],
      ["/", "Internal · 200 GB free"],
    ]);
    assert.equal(await page.textContent("#tray-count"), "6");
    const wrapped = page.locator('.chip[data-path^="/dev/disk/by-id/usb-Reader"]');
    assert.equal(await wrapped.getAttribute("draggable"), "false");
    assert.match(await wrapped.locator(".overlay").textContent(), /Wrapped · not backed up · unwrap in the Black box/);
    assert.equal(await wrapped.locator(".cap").count(), 0);
    assert.equal(await page.locator('.chip[data-path^="/dev/disk/by-id/usb-Slot"] .cap').count(), 0);
    assert.equal(await page.locator('.chip[data-path="/media/u/EOS_DIGITAL"] .tag').textContent(), "Card");
    assert.ok(await page.locator('.chip[data-path="/"]').evaluate((c) => c.classList.contains("system") && getComputedStyle(c).opacity === "0.55"));
    assert.equal(await page.locator('.chip[data-path="/"] .eject').count(), 0);
  } finally {
    await p.close();
  }
});

test("an empty machine shows the empty tray", async () => {
  const p = await openPage(browser, host, { before: (page) => page.route("**/invoke/drives", (r) => r.fulfill(json([]))) });
  try {
    await p.page.waitForSelector(".tray-empty");
    assert.deepEqual(await p.page.$$eval(".tray-empty p", (ps) => ps.map((x) => x.textContent)),
      ["Nothing is plugged in.", "A card or a drive appears here as soon as it is."]);
    assert.equal(await p.page.textContent("#tray-count"), "0");
  } finally {
    await p.close();
  }
});

test("the poll: an identical answer redraws nothing, a failed one keeps the tray, a stale one is dropped", async () => {
  let answer = (route) => route.fulfill(json(CRAFTED));
  const p = await openPage(browser, host, {
    before: async (page) => {
      await page.clock.install();
      await page.route("**/invoke/drives", (r) => answer(r));
      await page.route("**/invoke/eject_drive", (r) => r.fulfill(json(null)));
    },
  });
  const { page } = p;
  const poll = async () => {
    const answered = page.waitForResponse(/\/invoke\/drives$/);
    await page.clock.runFor(2500);
    await answered;
    await settle(page);
  };
  try {
    await page.waitForSelector("#tray-list .chip");
    await pauseClock(page);
    await page.$eval("#tray-list .chip", (c) => (c.__drawn = "first"));
    await poll();
    assert.equal(await page.$eval("#tray-list .chip", (c) => c.__drawn), "first");

    answer = (route) => route.fulfill(json("the drive list could not be read", 500));
    await poll();
    assert.equal(await page.locator("#tray-list .chip").count(), 6);
    assert.equal(await page.$eval("#tray-list .chip", (c) => c.__drawn), "first");

    // A poll on its way when BACKUP is ejected still lists it: its answer must not bring it back.
    let release;
    const held = new Promise((r) => (release = r));
    answer = async (route) => {
      await held;
      route.fulfill(json(CRAFTED));
    };
    const answered = page.waitForResponse(/\/invoke\/drives$/);
    await page.clock.runFor(2500);
    await page.click('.chip[data-path="/media/u/BACKUP"] .eject');
    await until(async () => (await page.locator('.chip[data-path="/media/u/BACKUP"]').count()) === 0, "the ejected chip gone");
    release();
    await answered;
    await settle(page);
    assert.equal(await page.locator('.chip[data-path="/media/u/BACKUP"]').count(), 0);
    assert.equal(await page.locator("#tray-list .chip").count(), 5);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("ejecting CARD removes only the cards on CARD, not those on CARD2; a refusal shows its message", async () => {
  let eject = (route) => route.fulfill(json(null));
  // The machine's drives as one fixed answer, as a real system gives while nothing changes: a
  // poll then draws nothing again.
  let drives = null;
  const p = await openPage(browser, host, { before: async (page) => {
    await page.route("**/invoke/eject_drive", (r) => eject(r));
    await page.route("**/invoke/drives", async (r) => r.fulfill(json((drives ??= (await host.invoke("drives")).body))));
  } });
  const { page } = p;
  const cardOn = join(machine.dir, "media/CARD");
  const card2On = join(machine.dir, "media/CARD2");
  try {
    await page.waitForSelector(`.chip[data-path="${card2On}"]`);
    await page.dragAndDrop(`.chip[data-path="${cardOn}"]`, "#card-list .add-slot");
    await cardRead(page, cardOn);
    await page.dragAndDrop(`.chip[data-path="${card2On}"]`, "#card-list .add-slot");
    await cardRead(page, card2On);
    // A folder on CARD, chosen in the dialog, is on that drive too.
    await host.pick(join(cardOn, "DCIM"));
    await page.click('#cards-pane [title="Choose a folder"]');
    await page.waitForSelector(`.card[data-source="${join(cardOn, "DCIM")}"]`);
    assert.equal(await page.locator("#card-list .card").count(), 3);

    eject = (route) => route.fulfill(json("the drive is busy (os error 16)", 500));
    await page.click(`.chip[data-path="${card2On}"] .eject`);
    await until(() => p.dialogs.length === 1, "the message box");
    assert.equal(p.dialogs[0], `Couldn't eject ${isolate("Cam 2")}: the drive is busy (os error 16)`);
    assert.equal(await page.locator("#card-list .card").count(), 3);

    // A poll after the chips were drawn hands the page new records for the same drives.
    const polls = p.cmds("drives").length;
    await until(() => p.cmds("drives").length > polls, "a poll after the chips were drawn");
    await settle(page);
    eject = (route) => route.fulfill(json(null));
    await page.click(`.chip[data-path="${cardOn}"] .eject`);
    await until(async () => (await page.locator("#card-list .card").count()) === 1, "the cards on CARD gone");
    assert.deepEqual(await page.$$eval("#card-list .card", (cs) => cs.map((c) => c.dataset.source)), [card2On]);
    assert.deepEqual(p.cmds("eject_drive").map((s) => s.args), [{ path: card2On }, { path: cardOn }]);

    eject = (route) => route.fulfill(json("", 500));
    await page.click(`.chip[data-path="${card2On}"] .eject`);
    await until(() => p.dialogs.length === 2, "the second message box");
    assert.equal(p.dialogs[1], `Couldn't eject ${isolate("Cam 2")}: it may be in use`);
  } finally {
    await p.close();
  }
});

test("while a chip is dragged, redraws and polls leave the tray alone", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  const card2On = join(machine.dir, "media/CARD2");
  try {
    await page.waitForSelector(`.chip[data-path="${card2On}"]`);
    await page.$eval(`.chip[data-path="${card2On}"]`, (c) => (c.__drawn = "before"));
    await page.hover(`.chip[data-path="${card2On}"]`);
    await page.mouse.down();
    await page.mouse.move(400, 300, { steps: 4 });
    await page.waitForSelector("#cards-pane.chip-drag");
    const polls = p.cmds("drives").length;
    await page.evaluate(async () => {
      (await import("/cards.js")).renderCards();
      await (await import("/tray.js")).refreshDrives();
    });
    assert.equal(await page.$eval(`.chip[data-path="${card2On}"]`, (c) => c.__drawn), "before");
    assert.equal(p.cmds("drives").length, polls);
    await page.hover("#card-list .add-slot");
    await page.mouse.up();
    await cardRead(page, card2On);
    // The drag is over: the tray is drawn again, marking the chip in use.
    await page.waitForSelector(`.chip.in-use[data-path="${card2On}"]`);
  } finally {
    await p.close();
  }
});

test("the Black box: its consent stays open on a click beside it, and its list follows an eject at once", async () => {
  const list = [SYSTEM, drive({ path: "/media/u/EOS_DIGITAL", kind: "sd", label: "EOS_DIGITAL" }), drive({ path: "/media/u/B_CAM", kind: "sd", label: "B_CAM" })];
  const p = await openPage(browser, host, {
    before: async (page) => {
      await page.clock.install();
      await page.route("**/invoke/drives", (r) => r.fulfill(json(list)));
      await page.route("**/invoke/eject_drive", (r) => r.fulfill(json(null)));
      await page.route("**/invoke/blackbox_scan", (r) => r.fulfill(json({ clips: 3, files: 4, bytes: 2 * GB, on_record: false })));
    },
  });
  const { page } = p;
  const listed = () => page.$$eval("#bb-cards .set-row", (rows) => rows.map((r) => r.dataset.path));
  try {
    await page.waitForSelector("#tray-list .chip");
    await pauseClock(page);
    await page.click('[data-action="settings"]');
    await page.click('.set-nav [data-section="maintenance"]');
    await page.click("#black-box-toggle");
    assert.deepEqual(await listed(), ["/media/u/EOS_DIGITAL", "/media/u/B_CAM"]);
    await page.click('#bb-cards .set-row[data-path="/media/u/EOS_DIGITAL"] button');
    await page.waitForSelector("#consent-modal:not([hidden])");
    await page.mouse.click(5, 5); // beside the dialog
    await settle(page);
    assert.equal(await page.isVisible("#consent-modal"), true);
    await page.click("#consent-cancel");
    await page.waitForSelector("#consent-modal", { state: "hidden" });

    // Ejected from the tray, the card leaves the Black box's list with no poll in between.
    await page.click(".set-back");
    const polls = p.cmds("drives").length;
    await page.click('.chip[data-path="/media/u/B_CAM"] .eject');
    await until(async () => (await page.locator('.chip[data-path="/media/u/B_CAM"]').count()) === 0, "the ejected chip gone");
    await page.click('[data-action="settings"]');
    await page.waitForSelector('.set-section[data-section="maintenance"]:not([hidden])');
    assert.deepEqual(await listed(), ["/media/u/EOS_DIGITAL"]);
    assert.equal(p.cmds("drives").length, polls);
    assert.equal(p.cmds("fake_format_card_no_backup").length, 0);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});
