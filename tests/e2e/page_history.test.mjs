// The History view in Debian's Chromium against the test host: a history written by real runs
// plus hand lines, day headings around local midnight, the search, durations, the clearing of
// the list and a failed read.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { HOSTILE, Machine, launchBrowser, openPage, settle, startHost, stopAll, until } from "./harness.mjs";

let machine, host, browser, shm, historyFile;
const json = (body, status = 200) => ({ status, contentType: "application/json", body: JSON.stringify(body) });

// A folder card with a few files.
function folderCard(name) {
  const dir = machine.folder("cards", name);
  mkdirSync(join(dir, "DCIM/100KIVO"), { recursive: true });
  writeFileSync(join(dir, "DCIM/100KIVO/C0001.MP4"), Buffer.alloc(70000, 1));
  writeFileSync(join(dir, "DCIM/100KIVO/C0002.MP4"), Buffer.alloc(30000, 2));
  return dir;
}

async function run(token, source, card, destinations) {
  const r = await host.invoke("run_offload", {
    req: { token, source, client: "", project: "", date: "2026-07-23", camera: "FX6 A", card, destinations, layout: "{card}", contents: "full" },
  });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

before(async () => {
  machine = new Machine();
  shm = mkdtempSync("/dev/shm/kivo-hist-");
  // A second storage device for the recorded system, so two copies can verify.
  appendFileSync(join(machine.dir, "mountinfo"), "60 28 0:26 / /dev/shm rw,nosuid,nodev shared:3 - tmpfs tmpfs rw\n");
  host = await startHost(machine);
  browser = await launchBrowser();
  historyFile = join(machine.dir, "data/brenmo-offload/history.jsonl");
});

after(async () => {
  await stopAll({ browser, host, machine });
  rmSync(shm, { recursive: true, force: true });
});

// Tokyo is UTC+9 all year; the page's clock stands at 00:40 on 24 Jul there.
const NOW = Date.UTC(2026, 6, 23, 15, 40);
const entry = (at, more) => ({
  at, card: "H", camera: "", source: "/media/h", safety: "verified", files: 3, bytes: 1610612736, verified: 2,
  destinations: 2, folders: [], contents: "full", seconds: 0, ...more,
});

test("runs and hand lines list by local day, with search, durations and folders", async () => {
  const a = folderCard("A001");
  const raid = machine.folder("Raid");
  const two = await run("h-1", a, "A001", [raid, shm]);
  const one = await run("h-2", folderCard("B002"), "B002", [machine.folder("Shuttle")]);
  const written = readFileSync(historyFile, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual(written.map((e) => e.card), ["A001", "B002"]);
  // Hand lines after the runs, so they are the newest; one is not JSON at all.
  const lines = [
    entry("2026-07-21 10:00", { card: "OLD2025", at: "2025-07-21 10:00" }),
    entry("2026-07-21 10:00", { card: "D004", seconds: 5400, folders: ["/mnt/Raid/Day1/D004"] }),
    entry("2026-07-22 23:30", { card: "E005", camera: HOSTILE, seconds: 60, safety: "single", verified: 1, folders: [`/mnt/x/${HOSTILE}`] }),
    "{not json",
    entry("2026-07-23 14:50", { card: HOSTILE, contents: "media", seconds: 59, safety: "failed", verified: 0 }),
    entry("2026-07-23 15:10", { card: "", camera: "Alexa 35", folders: ["/mnt/a/F006", "/mnt/Raid/F006"] }),
  ];
  appendFileSync(historyFile, lines.map((l) => (typeof l === "string" ? l : JSON.stringify(l)) + "\n").join(""));

  const p = await openPage(browser, host, {
    context: { timezoneId: "Asia/Tokyo" },
    before: async (page) => {
      await page.clock.setFixedTime(NOW);
      await page.route("**/invoke/reveal_folder", (route) => route.fulfill(json(null)));
    },
  });
  const { page } = p;
  try {
    await page.click('[data-view-switch="history"]');
    await page.waitForSelector("#hist-list .hist-row");
    await settle(page);
    assert.deepEqual(p.cmds("offload_history").map((c) => c.args), [{ limit: 300 }]);
    const shown = () => page.$$eval("#hist-list > *", (els) => els.map((e) =>
      e.classList.contains("hist-day") ? "# " + e.textContent : e.querySelector(".hist-card").textContent));
    const realDay = await page.evaluate(async (at) => (await import("/history_rules.js")).historyDayLabel(at), written[0].at);
    assert.deepEqual(await shown(), [
      "# Today", "Card", // 00:10 local
      "# Yesterday", HOSTILE, "E005", // 23:50 local, and 23:30 UTC the day before, already 08:30 here
      "# 21 Jul", "D004", "OLD2025", // a year apart with nothing between: one heading
      `# ${realDay}`, "B002", "A001",
    ]);
    const rows = await page.$$eval("#hist-list .hist-row", (els) => els.map((e) => ({
      tags: [...e.querySelectorAll(".hist-tag")].map((t) => t.textContent), where: e.querySelector(".hist-where").textContent,
      size: e.querySelector(".hist-size").textContent, when: e.querySelector(".hist-when").textContent,
      pill: e.querySelector(".pill").textContent, open: !!e.querySelector("button"),
    })));
    assert.deepEqual(rows[0], { tags: ["Alexa 35"], where: "/mnt/a/F006  ·  /mnt/Raid/F006", size: "3 files · 1.5 GB", when: "at 00:10", pill: "2 verified copies", open: true });
    assert.deepEqual(rows[1], { tags: ["footage only"], where: "no folder recorded", size: "3 files · 1.5 GB", when: "at 23:50 · took 59 s", pill: "Failed · card kept", open: false });
    assert.equal(rows[2].tags[0], HOSTILE);
    assert.equal(rows[2].when, "at 08:30 · took 1 min");
    assert.equal(rows[2].pill, "One copy · card kept");
    assert.equal(rows[3].when, "at 19:00 · took 1 h 30 min");
    // The real runs: a verified card on two devices and a single copy.
    assert.equal(two.safety, "verified");
    assert.equal(one.safety, "single");
    assert.equal(rows[6].pill, "2 verified copies");
    assert.equal(rows[5].pill, "One copy · card kept");
    assert.match(rows[6].size, /^2 files · \d+ KB$/);
    assert.equal(rows[6].where, written[0].folders.join("  ·  "));
    assert.match(rows[6].when, /^at \d\d:\d\d( · took \d+ s)?$/);
    assert.equal(await page.$("#hist-list img"), null);

    await page.locator("#hist-list .hist-row").first().locator("button").click();
    await until(() => p.cmds("reveal_folder").length === 1, "reveal_folder");
    assert.deepEqual(p.cmds("reveal_folder")[0].args, { path: "/mnt/a/F006" });

    // The search: a folder name across cards, a camera, blanks, and no match.
    await page.fill("#hist-find", "RAID");
    assert.deepEqual(await shown(), ["# Today", "Card", "# 21 Jul", "D004", `# ${realDay}`, "A001"]);
    await page.fill("#hist-find", "fx6");
    assert.deepEqual(await shown(), [`# ${realDay}`, "B002", "A001"]);
    await page.fill("#hist-find", "   ");
    assert.equal((await shown()).length, 11);
    assert.equal(await page.isVisible("#hist-empty"), false);
    await page.fill("#hist-find", " nowhere ");
    assert.deepEqual(await shown(), []);
    assert.equal(await page.textContent("#hist-empty"), 'Nothing here matches " nowhere ".');
    assert.equal(p.cmds("offload_history").length, 1);
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.close();
  }
});

test("clearing asks first, keeps the list on a refusal, and empties it even while filtered", async () => {
  writeFileSync(historyFile, JSON.stringify(entry("2026-07-23 10:00", { card: "K1" })) + "\n");
  let refuse = true;
  const p = await openPage(browser, host, {
    before: (page) => page.route("**/invoke/clear_offload_history", (route) =>
      refuse ? route.fulfill(json("could not clear the history: Permission denied (os error 13)", 500)) : route.fallback()),
  });
  const { page } = p;
  try {
    await page.click('[data-view-switch="history"]');
    await page.waitForSelector("#hist-list .hist-row");
    await page.click('#view-history [data-action="clear-offload-history"]');
    assert.equal(await page.textContent("#ask-title"), "Clear the list of cards this computer has offloaded?");
    assert.equal(await page.textContent("#ask-body"), "The footage, the proof files and the reports on your drives are not touched.");
    await page.click("#ask-cancel");
    await settle(page);
    assert.equal(p.cmds("clear_offload_history").length, 0);

    await page.click('#view-history [data-action="clear-offload-history"]');
    await page.click("#ask-ok");
    await until(() => p.dialogs.length === 1, "the refusal");
    assert.equal(p.dialogs[0], "Could not clear the History list.\n\ncould not clear the history: Permission denied (os error 13)");
    assert.equal(await page.locator("#hist-list .hist-row").count(), 1);

    refuse = false;
    await page.fill("#hist-find", "K1");
    await page.click('#view-history [data-action="clear-offload-history"]');
    await page.click("#ask-ok");
    await page.waitForSelector("#hist-empty:not([hidden])");
    assert.equal(await page.textContent("#hist-empty"), "No offloads yet. Every card you copy is listed here afterwards.");
    await until(async () => (await page.textContent("#notice")) === "The History list is clear.", "the notice");
    assert.ok(await page.isVisible("#notice"), "the notice is seen from the History view");
    assert.equal(existsSync(historyFile), false);
  } finally {
    await p.close();
  }
});

test("a failed read shows the empty list", async () => {
  writeFileSync(historyFile, JSON.stringify(entry("2026-07-23 10:00", { card: "K2" })) + "\n");
  const p = await openPage(browser, host, {
    before: (page) => page.route("**/invoke/offload_history", (route) => route.fulfill(json("the history could not be read", 500))),
  });
  const { page } = p;
  try {
    await page.click('[data-view-switch="history"]');
    await page.waitForSelector("#hist-empty:not([hidden])");
    assert.equal(await page.textContent("#hist-empty"), "No offloads yet. Every card you copy is listed here afterwards.");
    assert.equal(await page.locator("#hist-list > *").count(), 0);
    assert.deepEqual(p.dialogs, []);
  } finally {
    await p.close();
  }
});
