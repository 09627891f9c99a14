// The setup guide, the new-feature dots and the news corner in Debian's Chromium against the
// test host, with the news file served by the loopback stub.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { HOSTILE, Machine, addFolderCard, launchBrowser, openPage, settle, startHost, stopAll, until } from "./harness.mjs";
import { launcher, startStub } from "./online.mjs";

let machine, host, browser, stub, launched;

const settingsFile = () => join(machine.dir, "data/brenmo-offload/settings.json");
const settings = () => JSON.parse(readFileSync(settingsFile(), "utf8"));
const writeSettings = (s) => {
  mkdirSync(dirname(settingsFile()), { recursive: true });
  writeFileSync(settingsFile(), JSON.stringify(s));
};

const day = (offset) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
};
const MARKUP = "<b>Bold</b> news <img src=x onerror=alert(1)>";
const NEWS = {
  messages: [
    { id: "expired", eyebrow: "", body: "Gone yesterday", cta_label: "Read", cta_url: "https://www.ziviziruzede.com/old", from: day(-9), to: day(-1), brand: "" },
    { id: "plain", eyebrow: HOSTILE, body: MARKUP, cta_label: HOSTILE, cta_url: "https://www.ziviziruzede.com/kivo/news/1", from: day(-1), to: day(0), brand: "" },
    { id: "future", eyebrow: "", body: "Not yet", cta_label: "Read", cta_url: "https://www.ziviziruzede.com/new", from: day(1), to: day(9), brand: "" },
    { id: "maker", eyebrow: "From the makers", body: "Quenlar plans your shoot.", cta_label: "See Quenlar", cta_url: "https://www.quenlar.com/", from: day(0), to: day(3), brand: "quenlar" },
  ],
};

before(async () => {
  machine = new Machine();
  launched = launcher(join(machine.dir, "home"));
  stub = await startStub(join(machine.dir, "stub"));
  stub.route("/downloads/kivo/news.json", { body: NEWS });
  host = await startHost(machine, { setup_done: false }, stub.args());
  browser = await launchBrowser();
});

after(async () => {
  await stub?.stop();
  await stopAll({ browser, host, machine });
});

const guideStep = (page) => page.getAttribute("#guide-step", "data-step");
async function nextStep(p, want) {
  await p.page.click("#guide-next");
  await until(async () => (await guideStep(p.page)) === want, `the ${want} step`);
  await settle(p.page);
}

test("the guide: Next saves the card-log and wrap boxes, Finish marks the features seen and, unticked, the guide comes back", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector("#guide-modal:not([hidden])");
    assert.equal(await page.textContent("#guide-title"), "Kivo Setup Wizard");
    assert.equal(await page.textContent("#guide-count"), "1 / 5");
    assert.equal(await page.isVisible("#guide-back"), false);
    // The dots of every new feature are lit before the guide is finished.
    assert.ok(await page.locator("#more-button.new-dot").count());
    await nextStep(p, "cardlog");
    assert.equal(p.cmds("set_card_log").length, 0, "the Updates step saves nothing");
    assert.equal(await page.isChecked("#guide-choice"), false);
    await page.check("#guide-choice");
    await nextStep(p, "wrap");
    assert.deepEqual(p.cmds("set_card_log").map((c) => c.args), [{ enabled: true }]);
    await page.check("#guide-choice");
    // Back saves nothing, and the box keeps its tick.
    await page.click("#guide-back");
    await until(async () => (await guideStep(page)) === "cardlog", "back on the card-log step");
    assert.equal(p.cmds("set_card_log").length, 1);
    await nextStep(p, "wrap");
    assert.equal(await page.isChecked("#guide-choice"), true);
    await nextStep(p, "alerts");
    assert.deepEqual(p.cmds("set_fake_format").map((c) => c.args), [{ enabled: true }]);
    await page.click("#guide-step .link");
    await settle(page);
    assert.deepEqual(p.cmds("open_url").map((c) => c.args.url), ["https://www.ziviziruzede.com/kivo/guides/phone-alerts/"]);
    await nextStep(p, "done");
    assert.equal(await page.textContent("#guide-next"), "Finish");
    await page.click("#guide-next");
    await page.waitForSelector("#guide-modal", { state: "hidden" });
    await settle(page);
    assert.deepEqual(p.cmds("mark_features_seen").map((c) => c.args.ids), [["contact-btn", "set-cardlog", "set-theme"]]);
    assert.equal(p.cmds("set_setup_done").length, 0);
    assert.equal(await page.locator(".new-dot").count(), 0);
    const s = settings();
    assert.equal(s.card_log, true);
    assert.equal(s.fake_format, true);
    assert.equal(s.setup_done, false);
    assert.deepEqual([...s.seen_features].sort(), ["contact-btn", "set-cardlog", "set-theme"]);
    // Not ticked: it opens at the next start, its boxes now pre-ticked from the settings.
    await page.reload();
    await page.waitForSelector("#guide-modal:not([hidden])");
    await nextStep(p, "cardlog");
    assert.equal(await page.isChecked("#guide-choice"), true);
    assert.deepEqual(p.problems, []);
    assert.deepEqual(p.outside, []);
  } finally {
    await p.close();
  }
});

test("Set up later saves nothing of its step; with the box ticked the guide stays away; Escape saves nothing at all", async () => {
  writeSettings({ card_log: false, fake_format: false });
  let p = await openPage(browser, host);
  try {
    await p.page.waitForSelector("#guide-modal:not([hidden])");
    await p.page.keyboard.press("Escape");
    await p.page.waitForSelector("#guide-modal", { state: "hidden" });
    await settle(p.page);
    await p.page.reload();
    await p.page.waitForSelector("#guide-modal:not([hidden])");
    await nextStep(p, "cardlog");
    await nextStep(p, "wrap");
    await p.page.check("#guide-choice");
    await p.page.check("#guide-dont");
    await p.page.click("#guide-later");
    await p.page.waitForSelector("#guide-modal", { state: "hidden" });
    await settle(p.page);
    assert.deepEqual(p.cmds("set_setup_done").map((c) => c.args), [{ done: true }]);
    assert.equal(p.cmds("set_fake_format").length, 0);
    assert.equal(p.cmds("mark_features_seen").length, 0);
    assert.equal(settings().fake_format, false);
    assert.equal(settings().setup_done, true);
  } finally {
    await p.close();
  }
  p = await openPage(browser, host);
  try {
    await until(() => p.cmds("has_full_disk_access").length, "the disk-access probe in place of the guide");
    await settle(p.page);
    assert.equal(await p.page.isVisible("#guide-modal"), false);
    // Run again, from Settings › Maintenance, opens it with the switches as they stand.
    await p.page.click('.bar-right [data-action="settings"]');
    await p.page.click('[data-section="maintenance"]');
    await p.page.click("#guide-again");
    await p.page.waitForSelector("#guide-modal:not([hidden])");
    assert.equal(await p.page.isVisible("#view-offload"), true);
  } finally {
    await p.close();
  }
});

test("a guide save that fails says so and the guide moves on", async () => {
  writeSettings({});
  const p = await openPage(browser, host, {
    before: (page) => page.route("**/invoke/set_card_log", (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("disk full") })),
  });
  try {
    await p.page.waitForSelector("#guide-modal:not([hidden])");
    await nextStep(p, "cardlog");
    await nextStep(p, "wrap");
    assert.deepEqual(p.dialogs, ["Could not save that just now.\n\ndisk full\n\nYou can set it later in Settings."]);
  } finally {
    await p.close();
  }
});

test("Run again ticks the guide's boxes as the Settings switches stand now, not as they stood at start", async () => {
  writeSettings({ setup_done: true, card_log: false, fake_format: false });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await until(() => p.cmds("has_full_disk_access").length, "the start without the guide");
    await page.click('.bar-right [data-action="settings"]');
    await page.click('[data-section="offload"]');
    await page.check("#set-card-log");
    await until(() => p.cmds("set_card_log").some((c) => c.args.enabled), "the switch saved");
    await settle(page);
    await page.click('[data-section="maintenance"]');
    await page.click("#guide-again");
    await page.waitForSelector("#guide-modal:not([hidden])");
    await nextStep(p, "cardlog");
    assert.equal(await page.isChecked("#guide-choice"), true);
    await nextStep(p, "wrap");
    assert.deepEqual(p.cmds("set_card_log").at(-1).args, { enabled: true });
    assert.equal(await page.isChecked("#guide-choice"), false);
    assert.equal(settings().card_log, true);
  } finally {
    await p.close();
  }
});

test("Next pressed twice while its step saves saves once and moves one step", async () => {
  writeSettings({ card_log: false });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector("#guide-modal:not([hidden])");
    await nextStep(p, "cardlog");
    await page.check("#guide-choice");
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/invoke/set_card_log", async (route) => {
      await held;
      await route.continue();
    });
    await page.dblclick("#guide-next");
    await until(() => p.cmds("set_card_log").length > 0, "the save sent");
    assert.equal(await page.isDisabled("#guide-next"), true);
    release();
    await until(async () => (await guideStep(page)) === "wrap", "the wrap step");
    await settle(page);
    assert.equal(await guideStep(page), "wrap");
    assert.deepEqual(p.cmds("set_card_log").map((c) => c.args), [{ enabled: true }]);
    assert.equal(await page.isDisabled("#guide-next"), false);
  } finally {
    await p.close();
  }
});

test("new-feature dots go when their feature is used, one id at a time", async () => {
  writeSettings({ setup_done: true, seen_features: ["set-cardlog"] });
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector("#more-button.new-dot");
    assert.ok(await page.locator('.bar-right [data-action="settings"].new-dot').count());
    await page.click("#more-button");
    await page.click('[data-action="menu-contact"]');
    await page.waitForSelector('#view-settings [data-section="contact"]:not([hidden])');
    await settle(page);
    assert.deepEqual(p.cmds("mark_features_seen").map((c) => c.args.ids), [["contact-btn"]]);
    assert.equal(await page.locator("#more-button.new-dot").count(), 0);
    assert.equal(await page.isVisible('#view-settings [data-section="contact"]'), true);
    await page.click('[data-section="appearance"]');
    await page.click('.theme-row [data-action="theme"][data-value="dark"]');
    await settle(page);
    assert.deepEqual(p.cmds("mark_features_seen").map((c) => c.args.ids), [["contact-btn"], ["set-theme"]]);
    assert.equal(await page.locator(".new-dot").count(), 0);
    assert.deepEqual([...settings().seen_features].sort(), ["contact-btn", "set-cardlog", "set-theme"]);
  } finally {
    await p.close();
  }
});

test("news: live messages take turns by launch, markup shows as text, and the corner keeps out of a run's way", async () => {
  writeSettings({ setup_done: true });
  const p = await openPage(browser, host);
  const { page } = p;
  const shown = () => page.evaluate(() => (document.querySelector("#news-corner:not([hidden]) .news")?.dataset.id ?? null));
  // The run's state as the queue sets it, then the queue's redraw.
  const redraw = (what) => page.evaluate(async (what) => {
    const st = await import("/state.js");
    if (what === "run" || what === "idle") (await import("/queue_state.js")).q.runActive = what === "run";
    if (what === "single") st.state.cards[0].status = "single";
    if (what === "removed") st.state.cards[0].removed = true;
    (await import("/queue.js")).renderQueue();
  }, what);
  try {
    await until(async () => (await shown()) === "plain", "the first live message");
    assert.equal(await page.textContent(".news-body"), MARKUP);
    assert.equal(await page.textContent(".news-eyebrow"), HOSTILE);
    assert.equal(await page.textContent(".news-cta"), HOSTILE);
    assert.equal(await page.locator("#news-corner img:not(.news-icon), #news-corner b").count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("kivo-news-turn")), "1");
    await page.click(".news-cta");
    await settle(page);
    assert.deepEqual(p.cmds("open_url").map((c) => c.args.url), ["https://www.ziviziruzede.com/kivo/news/1"]);
    await until(() => launched().includes("https://www.ziviziruzede.com/kivo/news/1"), "the link handed to the system browser");
    // The next launch shows the other live message; the one after, the first again.
    await page.reload();
    await until(async () => (await shown()) === "maker", "the second live message");
    assert.equal(await page.textContent(".news-brand"), "Quenlar");
    // Hidden during a run and beside a failed card; a branded message also beside a single copy.
    await redraw("run");
    await until(async () => (await shown()) === null, "hidden during a run");
    await redraw("idle");
    await until(async () => (await shown()) === "maker", "back after the run");
    const src = machine.folder("NEWS_CARD");
    await addFolderCard(page, host, src);
    await redraw("single");
    await until(async () => (await shown()) === null, "a branded message hidden beside a single copy");
    await redraw("removed");
    await until(async () => (await shown()) === "maker", "back when that card left");
    // × hides it until the next launch.
    await page.click(".news-close");
    await until(async () => (await shown()) === null, "closed");
    await page.reload();
    await until(async () => (await shown()) === "plain", "the first message again, on the third launch");
    // The News switch of Settings › Maintenance.
    await page.click('.bar-right [data-action="settings"]');
    await page.click('[data-section="maintenance"]');
    await page.uncheck("#news-switch");
    assert.equal(await page.evaluate(() => localStorage.getItem("kivo.promo.on")), "0");
    await until(async () => (await shown()) === null, "switched off");
    await page.reload();
    await until(() => p.cmds("news_messages").length === 4, "the news asked on the fourth launch");
    await settle(page);
    assert.equal(await shown(), null);
    await page.click('.bar-right [data-action="settings"]');
    await page.click('[data-section="maintenance"]');
    await page.check("#news-switch");
    assert.equal(await page.evaluate(() => localStorage.getItem("kivo.promo.on")), "1");
    await until(async () => (await shown()) === "maker", "switched on again");
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});
