// The update notice in Debian's Chromium against the test host: the banner and dots from the
// stub's release file, the check on demand, and "Get the update" with the framework's updater.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, launchBrowser, openPage, settle, startHost, stopAll, until } from "./harness.mjs";
import { launcher, startStub } from "./online.mjs";

let machine, host, browser, stub, launched;
const RELEASE = "/downloads/kivo/latest.json";
const PAGE_090 = "https://www.ziviziruzede.com/kivo/download/0.9.0";

before(async () => {
  machine = new Machine();
  launched = launcher(join(machine.dir, "home"));
  stub = await startStub(join(machine.dir, "stub"));
  stub.route(RELEASE, { body: { version: "0.9.0", url: PAGE_090 } });
  host = await startHost(machine, { setup_done: true }, stub.args());
  browser = await launchBrowser();
});

after(async () => {
  await stub?.stop();
  await stopAll({ browser, host, machine });
});

const paras = (page, sel) => page.$$eval(`${sel} p`, (ps) => ps.map((x) => x.textContent));
const dots = (page) => page.evaluate(() => [
  document.querySelector("#more-button").classList.contains("update-dot"),
  document.querySelector('[data-action="menu-check-updates"]').classList.contains("update-dot"),
]);
const dataDir = () => join(machine.dir, "data/brenmo-offload");
// The daily check is due again at the next start.
const checkDue = () => writeFileSync(join(dataDir(), "settings.json"), JSON.stringify({ setup_done: true }));

test("the banner and dots from the release file; × keeps the dots; the check now table from menu and settings", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector("#update-banner:not([hidden])");
    assert.deepEqual(await paras(page, "#update-banner"), ["Kivo 0.9.0 is available. Get the update",
      "Download it and install straight over the top - your settings and footage are never touched. If anything odd happens after an update, uninstall and install fresh."]);
    assert.equal(await page.textContent("#update-banner b"), "Kivo 0.9.0 is available.");
    assert.deepEqual(await dots(page), [true, true]);
    await page.click("#update-banner .x");
    assert.equal(await page.isVisible("#update-banner"), false);
    assert.deepEqual(await dots(page), [true, true]);

    // From the menu: this version is the newest, in a message box, and the dots go.
    stub.route(RELEASE, { body: { version: "0.7.16" } });
    await page.click("#more-button");
    await page.click('[data-action="menu-check-updates"]');
    await until(() => p.dialogs.length === 1, "the menu check's message box");
    assert.deepEqual(p.dialogs, ["You are on the newest version (0.7.16)."]);
    assert.deepEqual(await dots(page), [false, false]);

    // From the settings row: written in the row.
    await page.click('.bar-right [data-action="settings"]');
    await page.click('[data-section="maintenance"]');
    const row = () => page.textContent("#updates-status");
    for (const [answer, want] of [
      [{ status: 500, body: "" }, "Could not reach the update server - check your connection and try again."],
      [{ body: "not json" }, "Could not reach the update server - check your connection and try again."],
      [{ body: { version: "0.9.1", url: "https://www.ziviziruzede.com/kivo/download/0.9.1" } }, "Kivo 0.9.1 is available. Get the update"],
    ]) {
      stub.route(RELEASE, answer);
      await page.click("#updates-check");
      await until(async () => (await row()) === want, want);
      assert.equal(await page.isDisabled("#updates-check"), false);
    }
    assert.deepEqual(await dots(page), [true, true]);
    assert.equal(await page.textContent("#update-banner b"), "Kivo 0.9.1 is available.");
    // The command failing outright.
    await page.route("**/invoke/check_for_update_now", (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("boom") }));
    await page.click("#updates-check");
    await until(async () => (await row()) === "The check failed - try again in a moment.", "the failed check");
    assert.equal(p.dialogs.length, 1);
    assert.deepEqual(p.outside, []);
  } finally {
    await p.close();
  }
});

test("Get the update: blocked during a run, and the download page offered when there is no installer", async () => {
  checkDue();
  stub.route(RELEASE, { body: { version: "0.9.0", url: PAGE_090 } });
  const plugin = [];
  const p = await openPage(browser, host, {
    before: (page) => page.context().on("request", (r) => /\/plugin\/updater\//.test(r.url()) && plugin.push(r.url().split("/").pop())),
  });
  const { page } = p;
  try {
    await page.waitForSelector("#update-banner:not([hidden]) .get-update");
    await page.evaluate(async () => ((await import("/queue_state.js")).q.runActive = true));
    await page.click("#update-banner .get-update");
    await until(() => p.dialogs.length === 1, "the copying message box");
    assert.deepEqual(p.dialogs, ["Kivo is copying right now.\n\nThe update will still be here when the offload has finished."]);
    await settle(page);
    assert.deepEqual(plugin, []);
    await page.evaluate(async () => ((await import("/queue_state.js")).q.runActive = false));

    // The test host runs from no installer: the updater says so, and the download page is offered.
    await page.click("#update-banner .get-update");
    await page.waitForSelector("#ask-modal:not([hidden])");
    assert.equal(await page.textContent("#ask-title"), "The update could not install automatically.");
    assert.deepEqual(await paras(page, "#ask-body"), ["no installer", "Open the download page instead?"]);
    assert.equal(await page.textContent("#update-banner .get-update"), "Get the update");
    await page.click("#ask-ok");
    await settle(page);
    assert.deepEqual(plugin, ["check"]);
    assert.deepEqual(p.cmds("open_url").map((c) => c.args.url), [PAGE_090]);
    await until(() => launched().includes(PAGE_090), "the download page in the system browser");
  } finally {
    await p.close();
  }
});

test("Get the update installs with its progress on the link, and says so when the program cannot restart itself", async () => {
  checkDue();
  let installAsked;
  const asked = new Promise((r) => (installAsked = r));
  let finishInstall;
  const installDone = new Promise((r) => (finishInstall = r));
  let events = 0;
  const sse = (...payloads) => payloads.map((d) => `event: update-download\ndata: ${JSON.stringify(d)}\n\n`).join("");
  const p = await openPage(browser, host, {
    before: async (page) => {
      await page.route("**/plugin/updater/check", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ version: "0.9.0", body: "Faster <b>offloads</b>." }) }));
      await page.route("**/plugin/updater/install", async (route) => {
        installAsked();
        await installDone;
        route.fulfill({ contentType: "application/json", body: "null" });
      });
      // The progress events arrive on the page's event stream once the install was asked.
      await page.route("**/events", async (route) => {
        await asked;
        const n = ++events;
        if (n === 1) return route.fulfill({ contentType: "text/event-stream", body: sse({ event: "Started", data: { contentLength: 1000 } }, { event: "Progress", data: { chunkLength: 400 } }) });
        if (n === 2) return route.fulfill({ contentType: "text/event-stream", body: sse({ event: "Progress", data: { chunkLength: 595 } }) });
        if (n === 3) return route.fulfill({ contentType: "text/event-stream", body: sse({ event: "Finished" }) });
      });
    },
  });
  const { page } = p;
  const link = () => page.textContent("#update-banner .get-update");
  try {
    await page.waitForSelector("#update-banner:not([hidden]) .get-update");
    await page.click("#update-banner .get-update");
    await page.waitForSelector("#ask-modal:not([hidden])");
    assert.equal(await page.textContent("#ask-title"), "Install Kivo 0.9.0?");
    assert.deepEqual(await paras(page, "#ask-body"), ["Faster <b>offloads</b>.", "Kivo will close briefly and reopen. Your settings and footage are not touched."]);
    assert.equal(await link(), "Checking…");
    await page.click("#ask-ok");
    await until(async () => (await link()) === "Downloading… 40%", "40 %");
    await until(async () => (await link()) === "Downloading… 99%", "held at 99 %");
    await until(async () => (await link()) === "Installing…", "installing");
    assert.equal(await page.isDisabled("#update-banner .get-update"), true);
    finishInstall();
    await until(async () => (await page.textContent("#update-banner")).startsWith("Kivo 0.9.0 is installed."), "the installed text");
    assert.equal(await page.textContent("#update-banner"), "Kivo 0.9.0 is installed. Quit Kivo and open it again to finish - your settings and footage are untouched.");
    assert.equal(await page.textContent("#update-banner b"), "Kivo 0.9.0 is installed.");
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a refusal of the native side (work in progress there) is offered the download page like any failure", async () => {
  checkDue();
  const p = await openPage(browser, host, {
    before: async (page) => {
      await page.route("**/plugin/updater/check", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ version: "0.9.0", body: "" }) }));
      await page.route("**/plugin/updater/install", (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("an offload is running - update when it has finished") }));
    },
  });
  const { page } = p;
  try {
    await page.waitForSelector("#update-banner:not([hidden]) .get-update");
    await page.click("#update-banner .get-update");
    await page.waitForSelector("#ask-modal:not([hidden])");
    assert.deepEqual(await paras(page, "#ask-body"), ["Kivo will close briefly and reopen. Your settings and footage are not touched."]);
    await page.click("#ask-ok");
    await page.waitForFunction(() => document.querySelector("#ask-title").textContent === "The update could not install automatically.");
    assert.deepEqual(await paras(page, "#ask-body"), ["an offload is running - update when it has finished", "Open the download page instead?"]);
    assert.equal(await page.textContent("#update-banner .get-update"), "Get the update");
    await page.click("#ask-cancel");
    await settle(page);
    assert.equal(p.cmds("open_url").length, 0);
  } finally {
    await p.close();
  }
});
