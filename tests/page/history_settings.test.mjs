// History and Settings rules that need no browser: local days from UTC stamps, durations, the
// search, the stored choices, the grouped write's order and the push topic generator.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  historyDayLabel, historyDuration, historyItems, historyLocal, historyTime, historyVerdict, historyWhen,
} from "../../ui-prototype/history_rules.js";
import { choicesOf, generateTopic, groupedWrite, namesCount, phoneResult, testLine } from "../../ui-prototype/settings_rules.js";

// Node picks up a changed TZ at once.
function inZone(tz, fn) {
  const was = process.env.TZ;
  process.env.TZ = tz;
  try {
    fn();
  } finally {
    if (was === undefined) delete process.env.TZ;
    else process.env.TZ = was;
  }
}

test("day headings and times come from the UTC stamp in local time", () => {
  inZone("Europe/Berlin", () => {
    // 00:40 on 24 Jul in Berlin (UTC+2).
    const now = new Date(Date.UTC(2026, 6, 23, 22, 40));
    assert.equal(historyDayLabel("2026-07-23 22:30", now), "Today");
    assert.equal(historyTime("2026-07-23 22:30"), "00:30");
    assert.equal(historyDayLabel("2026-07-23 21:59", now), "Yesterday");
    assert.equal(historyTime("2026-07-23 21:59"), "23:59");
    assert.equal(historyDayLabel("2026-07-22 21:00", now), "22 Jul");
    assert.equal(historyDayLabel("2025-07-22 21:00", now), "22 Jul");
    // Without a local time: the stamp's own date and time characters.
    assert.equal(historyLocal("2026-13-01 10:00"), null);
    assert.equal(historyDayLabel("2026-07-01T10:00", now), "1 Jul");
    assert.equal(historyTime("2026-07-01T10:00"), "10:00");
    assert.equal(historyDayLabel("garbled", now), "garbled");
  });
  inZone("America/New_York", () => {
    const now = new Date(Date.UTC(2026, 0, 10, 3, 0)); // 22:00 on 9 Jan
    assert.equal(historyDayLabel("2026-01-10 02:30", now), "Today");
    assert.equal(historyTime("2026-01-10 02:30"), "21:30");
  });
});

test("durations round to whole minutes, halves up", () => {
  for (const [s, want] of [[0, "0 s"], [59, "59 s"], [60, "1 min"], [89, "1 min"], [90, "2 min"], [3570, "1 h 00 min"],
    [5400, "1 h 30 min"], [36000, "10 h 00 min"]]) assert.equal(historyDuration(s), want, String(s));
  assert.equal(historyWhen({ at: "2026-07-23 10:00" }).includes("took"), false);
  assert.match(historyWhen({ at: "2026-07-23 10:00", seconds: 59 }), / · took 59 s$/);
});

test("the search covers card, camera, source and every folder; a day heading only where the day changes", () => {
  inZone("UTC", () => {
    const now = new Date(Date.UTC(2026, 6, 23, 12, 0));
    const rows = [
      { at: "2026-07-23 11:00", card: "A002", camera: "FX6", source: "/media/a/A002", folders: ["/mnt/x/Day2/A002", "/mnt/Raid/Day2/A002"] },
      { at: "2026-07-23 09:00", card: "B001", camera: "", source: "/media/b", folders: [] },
      { at: "2025-07-20 09:00", card: "A001", camera: "FX6", source: "/media/a/A001", folders: ["/mnt/Raid/Day1/A001"] },
      { at: "2026-07-20 09:00", card: "C001", camera: "Alexa", source: "/media/c", folders: ["/mnt/y/C001"] },
    ];
    const days = (items) => items.map((i) => i.day ?? i.entry.card);
    assert.deepEqual(days(historyItems(rows, "   ", now)), ["Today", "A002", "B001", "20 Jul", "A001", "C001"]);
    assert.deepEqual(days(historyItems(rows, "raid", now)), ["Today", "A002", "20 Jul", "A001"]);
    assert.deepEqual(days(historyItems(rows, " fx6 ", now)), ["Today", "A002", "20 Jul", "A001"]);
    assert.deepEqual(days(historyItems(rows, "/media/b", now)), ["Today", "B001"]);
  });
});

test("verdict pills", () => {
  assert.deepEqual(historyVerdict({ safety: "verified", verified: 3 }), { kind: "verified", text: "3 verified copies" });
  assert.deepEqual(historyVerdict({ safety: "verified", verified: 1 }), { kind: "verified", text: "1 verified copy" });
  assert.equal(historyVerdict({ safety: "single" }).text, "One copy · card kept");
  assert.equal(historyVerdict({ safety: "odd" }).text, "Failed · card kept");
});

test("stored choices: queue mode from auto_queue when empty, defaults for unknown values", () => {
  assert.equal(choicesOf({ queue_mode: "", auto_queue: false }).queueMode, "wait");
  assert.equal(choicesOf({ queue_mode: "", auto_queue: true }).queueMode, "join");
  assert.equal(choicesOf({ queue_mode: "after" }).queueMode, "after");
  assert.equal(choicesOf({ queue_mode: "later" }).queueMode, "join");
  const d = choicesOf({ date_format: "mmddyyyy", report_paper: "legal", cards_at_a_time: "two", theme: "blue", surface: "x" });
  assert.deepEqual([d.dateFormat, d.reportPaper, d.cardsAtATime, d.theme, d.surface], ["", "a4", "all", "system", "flat"]);
  const w = groupedWrite({ topic: "  kivo-abc  ", queueMode: "wait", cardsAtATime: "one", dateFormat: "yymmdd", wrapAllowed: 1, wrapSingleAllowed: 0, cardLog: true });
  assert.deepEqual(w, [["save_ntfy_topic", { topic: "kivo-abc" }], ["set_queue_mode", { mode: "wait" }], ["set_cards_at_a_time", { mode: "one" }],
    ["set_date_format", { format: "yymmdd" }], ["set_fake_format", { enabled: true }], ["set_wrap_single_copy", { enabled: false }],
    ["set_card_log", { enabled: true }]]);
  assert.equal(namesCount([], []), "Nothing stored");
  assert.equal(namesCount(["a"], ["p", "q"]), "1 client · 2 projects stored");
  assert.equal(namesCount(["a", "b"], ["p"]), "2 clients · 1 project stored");
});

test("the test line names each channel's outcome", () => {
  assert.equal(testLine("failed", phoneResult(null, "the server answered 500 Internal Server Error")),
    "Desktop: failed · Phone: failed - the server answered 500 Internal Server Error");
  assert.match(testLine("sent", phoneResult(null)), /^Desktop: sent · Phone: sent\. If nothing appeared on screen, check your desktop's notification settings for Kivo\.$/);
  assert.equal(phoneResult("the alert was sent without encryption"), "the alert was sent without encryption");
});

test("a generated topic draws every character from the system generator, evenly", () => {
  assert.match(generateTopic(), /^kivo-[0-9a-z]{10}$/);
  // Bytes from 252 up would favour 0-3: they are drawn again.
  const feeds = [[255, 252, 0, 35, 36, 251], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]];
  const fill = (a) => {
    a.fill(253);
    a.set((feeds.shift() ?? []).slice(0, a.length));
    return a;
  };
  assert.equal(generateTopic(fill), "kivo-0z0z123456");
  // Over many draws each of the 36 characters turns up close to evenly.
  const counts = new Map();
  for (let i = 0; i < 3600; i++) for (const c of generateTopic().slice(5)) counts.set(c, (counts.get(c) ?? 0) + 1);
  assert.equal(counts.size, 36);
  for (const n of counts.values()) assert.ok(n > 700 && n < 1300, String(n));
});
