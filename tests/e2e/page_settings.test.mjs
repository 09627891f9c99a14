// The Settings view in Debian's Chromium against the test host: opening, the grouped write with
// its order, debounce and refusal, the wrap boxes, the direct commands, Generate, the test alert
// against loopback push stubs, and the maintenance rows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Machine, cardRead, launchBrowser, openPage, pauseClock, settle, startHost, stopAll, until } from "./harness.mjs";
import { closedPort, makeCert, startStub } from "./stub_server.mjs";

let machine, host, browser, cert, stub, plain, settingsFile;
const json = (body, status = 200) => ({ status, contentType: "application/json", body: JSON.stringify(body) });
const GROUP = ["save_ntfy_topic", "set_queue_mode", "set_cards_at_a_time", "set_date_format", "set_fake_format", "set_wrap_single_copy", "set_card_log"];
const onDisk = () => JSON.parse(readFileSync(settingsFile, "utf8"));
const groupSent = (p) => p.sent.filter((s) => GROUP.includes(s.cmd));

before(async () => {
  machine = new Machine();
  cert = makeCert(machine.dir);
  stub = await startStub(cert);
  plain = await startStub(null);
  host = await startHost(machine, { queue_mode: "", auto_queue: false, clients: ["Acme"], projects: ["Spring", "Summer"], setup_done: true },
    ["--ca-file", cert.cert]);
  settingsFile = join(machine.dir, "data/brenmo-offload/settings.json");
  browser = await launchBrowser();
});

after(async () => {
  await stopAll({ browser, host, machine });
  await stub?.close();
  await plain?.close();
});

async function openSettings(p, section) {
  await p.page.click('[data-action="settings"]');
  await p.page.waitForSelector("#view-settings:not([hidden])");
  if (section) await p.page.click(`.set-nav [data-section="${section}"]`);
}

test("the grouped write sends its seven commands once, 250 ms after the last change, and the file holds them", async () => {
  const p = await openPage(browser, host, { before: (page) => page.clock.install() });
  const { page } = p;
  try {
    await openSettings(p, "alerts");
    await settle(page);
    await pauseClock(page);
    assert.equal(await page.inputValue("#set-topic"), "");
    await page.locator("#set-topic").pressSequentially("  kivo-typed1 ");
    await page.click('.set-nav [data-section="offload"]');
    await page.click('[data-action="date-style"][data-value="ddmmyyyy"]');
    await page.click("#set-advanced summary");
    await page.click('[data-action="cards-at-a-time"][data-value="one"]');
    assert.equal(await page.textContent("#cards-why"), "One card after another. Best for a NAS or hard drives.");
    await page.check("#set-card-log");
    await page.click('.set-nav [data-section="wrap"]');
    await page.check("#set-wrap");
    await page.clock.runFor(249);
    await settle(page);
    assert.deepEqual(groupSent(p), []);
    await page.clock.runFor(1);
    await until(async () => (await settle(page), groupSent(p).length === 7), "the seven commands");
    assert.deepEqual(groupSent(p), [
      { cmd: "save_ntfy_topic", args: { topic: "kivo-typed1" } }, { cmd: "set_queue_mode", args: { mode: "wait" } },
      { cmd: "set_cards_at_a_time", args: { mode: "one" } }, { cmd: "set_date_format", args: { format: "ddmmyyyy" } },
      { cmd: "set_fake_format", args: { enabled: true } }, { cmd: "set_wrap_single_copy", args: { enabled: false } },
      { cmd: "set_card_log", args: { enabled: true } },
    ]);
    await page.clock.runFor(2000);
    await settle(page);
    assert.equal(groupSent(p).length, 7);
    const s = onDisk();
    assert.deepEqual([s.ntfy_topic, s.queue_mode, s.auto_queue, s.cards_at_a_time, s.date_format, s.fake_format, s.wrap_single_copy, s.card_log],
      ["kivo-typed1", "wait", false, "one", "ddmmyyyy", true, false, true]);
    // The page's wrap switch follows the saved box.
    assert.equal(await page.evaluate(async () => (await import("/state.js")).state.fakeFormat), true);

    // A topic of blanks is stored as the empty text.
    await page.click('.set-nav [data-section="alerts"]');
    await page.fill("#set-topic", "   ");
    await page.clock.runFor(250);
    await until(async () => (await settle(page), groupSent(p).length === 14), "the second write");
    assert.equal(onDisk().ntfy_topic, "");

    // Generate: "kivo-" and ten characters, stored by the next write.
    await page.click('[data-action="topic-generate"]');
    const topic = await page.inputValue("#set-topic");
    assert.match(topic, /^kivo-[0-9a-z]{10}$/);
    await page.clock.runFor(250);
    await until(async () => (await settle(page), groupSent(p).length === 21), "the write after Generate");
    assert.equal(onDisk().ntfy_topic, topic);
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("a refusal stops the rest of the write and puts the controls back to the file", async () => {
  const tmp = settingsFile + ".tmp";
  let refuseDate = false;
  const p = await openPage(browser, host, {
    before: async (page) => {
      await page.clock.install();
      await page.route("**/invoke/set_date_format", (route) =>
        refuseDate ? route.fulfill(json("the date format could not be saved", 500)) : route.fallback());
    },
  });
  const { page } = p;
  try {
    await openSettings(p, "wrap");
    await settle(page);
    await pauseClock(page);
    const before = onDisk();
    // A folder where the save writes its temporary file: every save fails.
    mkdirSync(tmp);
    await page.click("#set-wrap");
    const ticked = await page.isChecked("#set-wrap");
    const loads = p.cmds("load_settings").length;
    await page.clock.runFor(250);
    await until(() => p.dialogs.length === 1, "the message box");
    // The repaint reads the file again once the message box is closed.
    await until(() => p.cmds("load_settings").length > loads, "the second read");
    await settle(page);
    assert.match(p.dialogs[0], /^Could not save that setting\.\n\n.+\n\nYour previous settings are still on disk, and the switches have been put back to match them\.$/s);
    assert.deepEqual(groupSent(p).map((s) => s.cmd), ["save_ntfy_topic"]);
    assert.equal(await page.isChecked("#set-wrap"), before.fake_format);
    assert.notEqual(ticked, before.fake_format);
    rmSync(tmp, { recursive: true });

    // Refused in the middle: what came before is saved, nothing after it is sent.
    refuseDate = true;
    await page.click('.set-nav [data-section="offload"]');
    await page.click('[data-action="date-style"][data-value="yymmdd"]');
    await page.uncheck("#set-card-log");
    const reads = p.cmds("load_settings").length;
    await page.clock.runFor(250);
    await until(() => p.dialogs.length === 2, "the second message box");
    await until(() => p.cmds("load_settings").length > reads, "the third read");
    await settle(page);
    assert.deepEqual(groupSent(p).slice(1).map((s) => s.cmd), ["save_ntfy_topic", "set_queue_mode", "set_cards_at_a_time", "set_date_format"]);
    assert.match(p.dialogs[1], /\n\nthe date format could not be saved\n\n/);
    const s = onDisk();
    assert.equal(s.card_log, true);
    assert.equal(await page.isChecked("#set-card-log"), true);
    assert.equal(await page.getAttribute(`[data-action="date-style"][data-value="${s.date_format}"]`, "aria-pressed"), "true");
    assert.equal(await page.getAttribute('[data-action="date-style"][data-value="yymmdd"]', "aria-pressed"), s.date_format === "yymmdd" ? "true" : "false");
  } finally {
    rmSync(tmp, { recursive: true, force: true });
    await p.close();
  }
});

test("the single-copy box is disabled while Wrap is off and keeps its state; report paper sends only a change", async () => {
  const p = await openPage(browser, host, { before: (page) => page.clock.install() });
  const { page } = p;
  try {
    await host.invoke("set_fake_format", { enabled: false });
    await host.invoke("set_wrap_single_copy", { enabled: false });
    await host.invoke("set_report_paper", { paper: "a4" });
    await openSettings(p, "wrap");
    await pauseClock(page);
    assert.equal(await page.isDisabled("#set-wrap-single"), true);
    assert.match(await page.getAttribute("#wrap-single-row", "class"), /\bdim\b/);
    await page.check("#set-wrap");
    assert.equal(await page.isDisabled("#set-wrap-single"), false);
    await page.check("#set-wrap-single");
    await page.uncheck("#set-wrap");
    // Dimmed at once, before any write.
    assert.equal(groupSent(p).length, 0);
    assert.equal(await page.isDisabled("#set-wrap-single"), true);
    assert.equal(await page.isChecked("#set-wrap-single"), true);
    await page.check("#set-wrap");
    assert.equal(await page.isChecked("#set-wrap-single"), true);

    await page.click('.set-nav [data-section="offload"]');
    await page.click('[data-action="report-paper"][data-value="a4"]');
    await page.click('[data-action="report-paper"][data-value="letter"]');
    await page.click('[data-action="report-paper"][data-value="letter"]');
    await settle(page);
    assert.deepEqual(p.cmds("set_report_paper").map((c) => c.args), [{ paper: "letter" }]);
    assert.equal(onDisk().report_paper, "letter");
  } finally {
    await p.close();
  }
});

test("the unlock question of a locked Wrap ticks the Wrap switch of Settings and lights its single-copy row", async () => {
  const src = machine.card("LOCKED", { serial: "5A5A5A5A" });
  machine.nameCamera("5A5A5A5A", "FX6");
  // Two drives hold the card, as its status tells.
  const p = await openPage(browser, host, {
    before: (page) => page.route("**/invoke/card_status", async (route) => {
      try {
        const answer = await (await route.fetch()).json();
        await route.fulfill(json({ ...answer, copies: 2, folders: 2, checked: 2 }));
      } catch {
        // The page closed while the card's status was being read.
      }
    }),
  });
  const { page } = p;
  try {
    await host.invoke("set_fake_format", { enabled: false });
    await host.invoke("set_wrap_single_copy", { enabled: true });
    await openSettings(p, "wrap");
    assert.equal(await page.isChecked("#set-wrap"), false);
    assert.equal(await page.isDisabled("#set-wrap-single"), true);
    await page.click(".set-back");
    await page.waitForSelector(`.chip[data-path="${src}"]`);
    await page.dragAndDrop(`.chip[data-path="${src}"]`, "#card-list .add-slot");
    await cardRead(page, src);
    await page.click(`.card[data-source="${src}"] .wrap-btn.locked`);
    await page.waitForSelector("#ask-modal:not([hidden])");
    assert.equal(await page.textContent("#ask-title"), "Wrapping is switched off.");
    await page.click("#ask-ok");
    await until(async () => (await page.$(`.card[data-source="${src}"] .wrap-btn:not(.locked)`)) != null, "Wrap unlocked on the row");
    assert.deepEqual(p.cmds("set_fake_format").map((c) => c.args), [{ enabled: true }]);
    assert.equal(onDisk().fake_format, true);
    // The Settings view drawn before shows the switch as it now stands.
    assert.equal(await page.isChecked("#set-wrap"), true);
    assert.equal(await page.isDisabled("#set-wrap-single"), false);
    assert.doesNotMatch(await page.getAttribute("#wrap-single-row", "class"), /\bdim\b/);
    assert.equal(p.cmds("fake_format_card").length, 0);
  } finally {
    await p.close();
    machine.plug("LOCKED", false);
  }
});

test("Test reports each channel: sent, the push service's errors, no topic, plain HTTP", async () => {
  stub.route("/t", 200);
  stub.route("/down", 500);
  plain.route("/t", 200);
  const gone = await closedPort();
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await openSettings(p, "alerts");
    const tryTopic = async (topic) => {
      await page.fill("#set-topic", topic);
      await page.$eval("#topic-line", (e) => (e.textContent = ""));
      await page.click('[data-action="topic-test"]');
      await until(async () => (await page.textContent("#topic-line")).startsWith("Desktop:"), "the line");
      return page.textContent("#topic-line");
    };
    const sentTail = ". If nothing appeared on screen, check your desktop's notification settings for Kivo.";
    assert.equal(await tryTopic(stub.url("/t")), "Desktop: sent · Phone: sent" + sentTail);
    const got = stub.requests.filter((r) => r.path === "/t");
    assert.equal(got.length, 1);
    assert.equal(got[0].headers.title, "Kivo: test alert");
    assert.match(got[0].body, /\nIf you can see this, alerts are working\.$/);
    assert.deepEqual(p.cmds("send_push").at(-1).args, { topic: stub.url("/t"), title: "Kivo: test alert", body: got[0].body, check: true });
    // A topic that worked is kept.
    assert.equal(onDisk().ntfy_topic, stub.url("/t"));

    assert.equal(await tryTopic(stub.url("/down")), "Desktop: sent · Phone: failed - the server answered 500 Internal Server Error" + sentTail);
    const closed = await tryTopic(`https://127.0.0.1:${gone}/t`);
    assert.match(closed, new RegExp(`^Desktop: sent · Phone: failed - .*\\b${gone}\\b.*\\. If nothing`));
    assert.equal(await tryTopic(plain.url("/t")), "Desktop: sent · Phone: the alert was sent without encryption: the topic is an " +
      "http:// address, so anyone on the way can read it" + sentTail);

    const pushes = p.cmds("send_push").length;
    assert.equal(await tryTopic("   "), "Desktop: sent · Phone: no topic set" + sentTail);
    assert.equal(p.cmds("send_push").length, pushes);
    assert.deepEqual(p.dialogs, []);
  } finally {
    await p.close();
  }
});

test("opening reads the settings first; the rows, typed names and guides", async () => {
  let fail = true;
  const p = await openPage(browser, host, {
    before: (page) => page.route("**/invoke/load_settings", (route) => (fail ? route.fulfill(json("busy", 500)) : route.fallback())),
  });
  const { page } = p;
  try {
    // Settings that cannot be read open the setup guide at start; Escape closes it.
    await page.waitForSelector("#guide-modal:not([hidden])");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#guide-modal", { state: "hidden" });
    await page.click('[data-action="settings"]');
    await until(() => p.dialogs.length === 1, "the message box");
    assert.equal(p.dialogs[0], "Could not read your settings just now, so Settings was not opened.\n\nNothing was changed. Please try again in a moment.");
    assert.equal(await page.isVisible("#view-offload"), true);
    assert.equal(await page.isVisible("#view-settings"), false);
    fail = false;

    await page.click('[data-action="help"]');
    await page.waitForSelector('#view-settings:not([hidden]) .set-section[data-section="help"]:not([hidden])');
    assert.equal(await page.getAttribute('.set-nav [data-section="help"]', "aria-pressed"), "true");
    await page.click('.set-nav [data-section="appearance"]');
    assert.match(await page.textContent("#theme-why"), /^System follows your desktop: dark when it is dark/);
    await page.click('[data-action="theme"][data-value="light"]');
    assert.equal(await page.textContent("#theme-why"), "Always the light register, which is always flat.");
    await until(() => p.cmds("set_theme").length === 1, "set_theme");
    assert.deepEqual(p.cmds("set_theme")[0].args, { theme: "light" });
    assert.equal(await page.textContent("#set-guides .guide-title"), "How Kivo works ↗");
    await page.route("**/invoke/open_url", (route) => route.fulfill(json(null)));
    await page.click("#set-guides .guide");
    await until(() => p.cmds("open_url").length === 1, "open_url");
    assert.match(p.cmds("open_url")[0].args.url, /^https:\/\/www\.ziviziruzede\.com\/kivo\//);
    // Leaving and coming back shows the same section.
    await page.click('.set-back');
    await page.click('[data-action="settings"]');
    await page.waitForSelector('.set-section[data-section="appearance"]:not([hidden])');

    await page.click('.set-nav [data-section="maintenance"]');
    assert.equal(await page.textContent("#names-count"), "1 client · 2 projects stored");
    await page.click('[data-action="forget-names"]');
    assert.equal(await page.textContent("#ask-title"), "Forget the client and shoot names Kivo suggests as you type, on this computer? This cannot be undone.");
    await page.click("#ask-ok");
    await until(async () => (await page.textContent("#names-count")) === "Nothing stored", "the count");
    assert.deepEqual([onDisk().clients, onDisk().projects], [[], []]);
    assert.equal(p.dialogs.length, 1);
  } finally {
    await p.close();
  }
});
