// The invitations, the forms sent to the maker's site (recorded by the loopback stub), the help
// questions and the installer clean-up, in Debian's Chromium against the test host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, addFolderCard, launchBrowser, openPage, settle, startHost, stopAll, until } from "./harness.mjs";
import { launcher, startStub } from "./online.mjs";

let machine, host, browser, stub, launched;
const FEEDBACK = "/wp-json/kivo/v1/feedback";
const CONTACT = "/wp-json/kivo/v1/contact";
const SUBSCRIBE = "/wp-json/kivo/v1/subscribe";
const REVIEW = "https://www.trustpilot.com/review/ziviziruzede.com";

const settingsFile = () => join(machine.dir, "data/brenmo-offload/settings.json");
const settings = () => JSON.parse(readFileSync(settingsFile(), "utf8"));
const writeSettings = (s) => writeFileSync(settingsFile(), JSON.stringify({ setup_done: true, ...s }));
const posted = (path) => stub.requests(path).map((r) => JSON.parse(r.body));

before(async () => {
  machine = new Machine();
  launched = launcher(join(machine.dir, "home"));
  stub = await startStub(join(machine.dir, "stub"));
  for (const path of [FEEDBACK, CONTACT, SUBSCRIBE]) stub.route(path, { body: { ok: true } });
  host = await startHost(machine, { setup_done: true }, stub.args());
  browser = await launchBrowser();
});

after(async () => {
  await stub?.stop();
  await stopAll({ browser, host, machine });
});

// A card of the queue that verified, as the queue's run leaves it; then the queue's redraw.
async function verifiedRun(page, { commit = true } = {}) {
  await page.evaluate(async (commit) => {
    const st = await import("/state.js");
    if (commit) (await import("/invites.js")).runCommitted();
    Object.assign(st.state.cards[0], { inQueue: true, status: "verified" });
    (await import("/queue.js")).renderQueue();
  }, commit);
  await settle(page);
}

test("invitations: the rating at 5 verified runs, snoozed to 15 by Not now; the updates card between, with its email check", async () => {
  writeSettings({ verified_offloads: 4 });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await addFolderCard(page, host, machine.folder("INVITE"));
    await verifiedRun(page);
    await page.waitForSelector("#rating-card");
    assert.equal(await page.textContent("#rating-card .invite-line"),
      "You have run 5 verified offloads. If you have a minute, I would value your opinion, whatever it is.");
    // One invitation per run.
    await verifiedRun(page, { commit: false });
    assert.equal(p.cmds("note_verified_offload").length, 1);
    await page.click("#rating-card >> text=Not now");
    await settle(page);
    assert.equal(await page.locator("#rating-card").count(), 0);
    assert.equal(settings().rated, true);
    assert.equal(settings().rate_asked_at, 5);

    // The sixth: no rating yet, so the updates card.
    await verifiedRun(page);
    await page.waitForSelector("#updates-card");
    for (const bad of ["", "a@b", "@abcd"]) {
      await page.fill(".invite-email", bad);
      await page.click("#updates-card >> text=Keep me updated");
      assert.equal(await page.textContent("#updates-card .status"), "Please enter an email address so we know where to send it.");
      assert.ok(await page.evaluate(() => document.activeElement.classList.contains("invite-email")));
    }
    await page.fill(".invite-email", " ana@crew.example ");
    await page.click("#updates-card >> text=Keep me updated");
    await until(async () => (await page.textContent("#updates-card h3")) === "Check your inbox", "joined");
    await settle(page);
    assert.deepEqual(posted(SUBSCRIBE), [{ email: "ana@crew.example", source: "app-offload", website: "" }]);
    assert.equal(settings().updates_email, "ana@crew.example");

    // Asked again ten runs after the answer, with the line for a returning rater.
    writeSettings({ verified_offloads: 14, rated: true, rate_asked_at: 5, updates_email: "ana@crew.example" });
    await verifiedRun(page);
    await page.waitForSelector("#rating-card");
    assert.match(await page.textContent("#rating-card .invite-line"), /^You have run 15 verified offloads now, and Kivo has moved on/);
    await page.click("#rating-card >> text=Review on Trustpilot");
    await settle(page);
    assert.deepEqual(p.cmds("open_url").map((c) => c.args.url), [REVIEW]);
    assert.equal(settings().rate_asked_at, 15);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("the rating is asked 3.5 s after start without counting a run; Not now on the updates card is final", async () => {
  writeSettings({ verified_offloads: 7 });
  let p = await openPage(browser, host);
  try {
    await p.page.waitForSelector("#rating-card", { timeout: 10000 });
    assert.equal(p.cmds("note_verified_offload").length, 0);
    await p.page.click("#rating-card >> text=Or tell Corin privately");
    await p.page.waitForSelector('#view-settings [data-section="rate"]:not([hidden])');
    assert.equal(await p.page.locator("#rating-card").count(), 0);
  } finally {
    await p.close();
  }
  writeSettings({ verified_offloads: 1 });
  p = await openPage(browser, host);
  try {
    await addFolderCard(p.page, host, machine.folder("INVITE2"));
    await verifiedRun(p.page);
    await p.page.waitForSelector("#updates-card");
    await p.page.click("#updates-card >> text=Not now");
    await settle(p.page);
    assert.equal(settings().updates_asked, true);
    await verifiedRun(p.page);
    assert.equal(await p.page.locator(".invite").count(), 0);
  } finally {
    await p.close();
  }
});

test("the private note is sent unpublished with its previous answer; the review offer copies the words", async () => {
  writeSettings({});
  const p = await openPage(browser, host);
  const { page } = p;
  await p.context.grantPermissions(["clipboard-read", "clipboard-write"]);
  try {
    await page.click('.bar-right [data-action="settings"]');
    await page.click('[data-section="rate"]');
    await page.click("#note-send");
    assert.equal(await page.textContent("#note-status"), "Please write a line, so there is something to send.");
    assert.ok(await page.locator("#note-status.error").count());
    assert.equal(await page.evaluate(() => document.activeElement.id), "note-text");
    assert.equal(await page.isVisible("#note-which"), false);
    await page.click(".before-kivo >> text=Another free app");
    assert.equal(await page.evaluate(() => document.activeElement.id), "note-which");
    await page.fill("#note-which", "OtherCopy");
    // A second tap on the same answer clears it and empties the box.
    await page.click(".before-kivo >> text=Another free app");
    assert.equal(await page.isVisible("#note-which"), false);
    await page.click(".before-kivo >> text=Another free app");
    assert.equal(await page.inputValue("#note-which"), "");
    await page.fill("#note-which", "OtherCopy");
    await page.fill("#note-text", "The verify step saved me.");
    await page.fill("#note-name", " Ana ");
    await page.fill("#note-company", " DIT ");
    // A failed send keeps everything in place.
    stub.route(FEEDBACK, { status: 500, body: "" });
    await page.click("#note-send");
    await until(async () => (await page.textContent("#note-status")) === "Could not reach the server just now. Please try again in a moment.", "the failure");
    assert.equal(await page.inputValue("#note-text"), "The verify step saved me.");
    assert.equal(await page.isVisible("#review-offer"), false);
    stub.route(FEEDBACK, { body: { ok: true } });
    await page.click("#note-send");
    await until(async () => (await page.textContent("#note-status")) === "Thank you. That has gone straight to Corin, and he reads every one.", "sent");
    const sent = posted(FEEDBACK);
    assert.equal(sent.length, 2);
    assert.equal(sent[1].publish, false);
    assert.equal(sent[1].previous, "Another free app (OtherCopy)");
    assert.equal(sent[1].message, "The verify step saved me.");
    assert.equal(sent[1].name, "Ana");
    assert.equal(sent[1].company, "DIT");
    assert.equal(sent[1].rating, 0);
    assert.equal(sent[1].email, "");
    assert.equal(sent[1].source, "app-settings");
    assert.equal(await page.inputValue("#note-text"), "");
    assert.equal(await page.inputValue("#note-name"), " Ana ");
    assert.equal(await page.locator('.before-kivo [aria-pressed="true"]').count(), 0);
    await settle(page);
    assert.equal(settings().rated, true);
    // The review offer: the words on the clipboard, the review page in the browser.
    await page.click("#review-offer .btn");
    await until(async () => (await page.textContent("#review-offer p")).startsWith("Your words are copied."), "copied");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "The verify step saved me.");
    await settle(page);
    assert.deepEqual(p.cmds("open_url").map((c) => c.args.url), [REVIEW]);
    await until(() => launched().includes(REVIEW), "the review page in the system browser");
  } finally {
    await p.close();
  }
});

test("the contact form checks its address and message, sends, and gives an address when it cannot", async () => {
  writeSettings({ updates_email: "ana@crew.example" });
  const p = await openPage(browser, host);
  const { page } = p;
  const status = () => page.textContent("#contact-status");
  try {
    await page.click("#more-button");
    await page.click('[data-action="menu-contact"]');
    assert.equal(await status(), "");
    for (const [email, message, want] of [
      ["", "Hello", "An email address is needed so a reply can reach you."],
      ["ana@crew", "Hello", "An email address is needed so a reply can reach you."],
      ["ana@crew.example", "   ", "The message box is empty."],
    ]) {
      await page.fill("#contact-email", email);
      await page.fill("#contact-message", message);
      await page.click("#contact-send");
      assert.equal(await status(), want, email);
    }
    assert.equal(posted(CONTACT).length, 0);
    await page.fill("#contact-name", " Ana ");
    await page.fill("#contact-email", " ana@crew.example ");
    await page.fill("#contact-message", "A question about <b>resume</b>.");
    await page.click(".kinds >> text=Feature request");
    await page.click("#contact-send");
    await until(async () => (await status()) === "Sent. Thank you - the reply will go to ana@crew.example.", "sent");
    assert.deepEqual(posted(CONTACT), [{ name: "Ana", email: "ana@crew.example", kind: "Feature request", message: "A question about <b>resume</b>.", website: "" }]);
    assert.equal(await page.inputValue("#contact-message"), "");
    stub.route(CONTACT, { status: 503, body: "" });
    await page.fill("#contact-message", "Again");
    await page.click("#contact-send");
    await until(async () => (await status()) === "Could not send just now. Email us instead: hello@ziviziruzede.com", "the failure");
    assert.equal(await page.inputValue("#contact-message"), "Again");
    // Contact us in the foot of another section opens the form with an empty status.
    await page.click('.set-nav [data-section="offload"]');
    await page.click('.set-foot .link:text-is("Contact us")');
    await page.waitForSelector('#view-settings [data-section="contact"]:not([hidden])');
    assert.equal(await status(), "");
    assert.equal(await page.inputValue("#contact-message"), "Again");
    // The updates row shows the joined view, never the address.
    await page.click('[data-section="alerts"]');
    await until(() => page.isVisible("#updates-email .list-joined"), "the joined view");
    assert.doesNotMatch(await page.innerText("#updates-email"), /ana@crew/);
    // Help: twenty questions, and one answer opened from elsewhere.
    assert.equal(await page.locator(".help-q").count(), 20);
    await page.evaluate(async () => (await import("/settings.js")).openHelpAnswer("wrap"));
    assert.equal(await page.isVisible('#view-settings [data-section="help"]'), true);
    assert.equal(await page.evaluate(() => document.querySelector('.help-q[data-help="wrap"]').open), true);
    assert.deepEqual(p.dialogs, []);
  } finally {
    await p.close();
  }
});

test("the installer clean-up: Yes deletes the files found; No records their names and they are not offered again", async () => {
  writeSettings({});
  const downloads = join(machine.dir, "home/Downloads");
  mkdirSync(downloads, { recursive: true });
  const files = ["Kivo_0.7.14_x64-setup.exe", "Kivo_0.7.15_x64-setup.exe"];
  for (const f of [...files, "holiday.jpg"]) writeFileSync(join(downloads, f), "x");
  let p = await openPage(browser, host);
  try {
    await p.page.waitForSelector("#ask-modal:not([hidden])", { timeout: 10000 });
    assert.equal(await p.page.textContent("#ask-title"),
      "Kivo is installed and running, so the installer files in your Downloads folder are no longer needed:");
    assert.deepEqual(await p.page.$$eval("#ask-body p", (ps) => ps.map((x) => x.textContent)), [files.join("\n"), "Delete them permanently?"]);
    await p.page.click("#ask-ok");
    await settle(p.page);
    assert.deepEqual(readdirSync(downloads), ["holiday.jpg"]);
  } finally {
    await p.close();
  }
  writeFileSync(join(downloads, "Kivo_0.7.16_x64-setup.exe"), "x");
  p = await openPage(browser, host);
  try {
    await p.page.waitForSelector("#ask-modal:not([hidden])", { timeout: 10000 });
    assert.match(await p.page.textContent("#ask-title"), /the installer file in your Downloads folder is no longer needed:$/);
    await p.page.click("#ask-cancel");
    await settle(p.page);
    assert.ok(existsSync(join(downloads, "Kivo_0.7.16_x64-setup.exe")));
    assert.ok(settings().installers_offered.includes("Kivo_0.7.16_x64-setup.exe"));
  } finally {
    await p.close();
  }
  p = await openPage(browser, host);
  try {
    await until(() => p.cmds("find_leftover_installers").length, "the search at start", 10000);
    await settle(p.page);
    assert.equal(await p.page.isVisible("#ask-modal"), false);
    assert.equal(p.cmds("remove_installers").length, 0);
  } finally {
    await p.close();
  }
});
