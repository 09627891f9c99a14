// The run's rules without a browser: the texts of a failed copy, amounts, speed samples and
// progress, verdict texts, the alert, the Start readout and the wrap rule.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  alertText, cardsShortOfCopies, copyDate, copyingStatus, finishedBody, operatorText, panelLine, panelPill, progressLine, progressOf,
  readoutLine, rowVerdict, sampleSpeed, speedText, STOPPED_BY_YOU, timeLeftText, totalBox, wrapState, wrappedChipText,
} from "../../ui-prototype/run_rules.js";
import { isolate, quoted, sizeText } from "../../ui-prototype/text.js";

const GB = 1073741824;
const MiB = 1048576;

test("a failed copy's error becomes the operator's text by the first matching rule", () => {
  const names = "Nothing was copied: one of the names cannot be used as a folder name. Check the Client, Project and each card\u2019s name - plain names only, no / \\ or : characters - rename, and put the card back in the queue. ";
  const none = "No copy was made: none of your destinations were reachable (offline, unplugged, or full). Your card is untouched - reconnect a drive and put the card back in the queue.";
  const read = "Could not read the card: it may have been removed, or a file is unreadable. Re-seat the card and try again. Nothing was written to it.";
  const other = (e) => `Could not complete the offload. Your card was only read, never changed. Check the card and destinations, then try again. (${e})`;
  for (const [error, shown] of [
    ["[stopped] offload stopped - files already verified stay verified", STOPPED_BY_YOU],
    ["[STOPPED] read error", STOPPED_BY_YOU],
    ["card name must not contain '/'", names + "(card name must not contain '/')"],
    ["Client Must Not Be Empty", names + "(Client Must Not Be Empty)"],
    ["date must be YYYY-MM-DD", names + "(date must be YYYY-MM-DD)"],
    ["'CON' is a reserved name", names + "('CON' is a reserved name)"],
    ["no usable destination: all offline", none],
    ["no usable destination - nothing was copied: '/m/B/A001/_verification/.offload-lock' is a link, and Kivo follows no link",
      "No copy was made: no destination could be used - '/m/B/A001/_verification/.offload-lock' is a link, and Kivo follows no link. Your card is untouched - clear what stands in the way or choose another destination, then put the card back in the queue."],
    ["every destination failed while reading", none],
    // Full drives are told as full, with a drive in the way among them as in the way.
    ["no usable destination - nothing was copied: '/m/B' has no room for this card (needs 9 bytes, 1 free)",
      "No copy was made: no destination has room for this card - '/m/B' has no room for this card (needs 9 bytes, 1 free). Your card is untouched - free some space on a drive or choose a larger one, then put the card back in the queue."],
    ["no usable destination - nothing was copied: '/m/B' has no room left (No space left on device); '/m/C' is a link",
      "No copy was made: no destination could be used - '/m/B' has no room left (No space left on device); '/m/C' is a link. Your card is untouched - clear what stands in the way or choose another destination, then put the card back in the queue."],
    ["offload refused: this is not the card that was set up - put back the card A001..\nsecond line", "This is not the card that was set up - put back the card A001."],
    ["the card is not plugged in", "The card is not plugged in."],
    ["could not open the source folder", read],
    ["Read failed at 4096", read],
    ["disk full", other("disk full")],
    ["<img src=x onerror=alert(1)>", other("<img src=x onerror=alert(1)>")],
  ]) assert.equal(operatorText(error), shown, error);
  // A name the offload refused, with the names the run sent: which field and which name.
  const sent = { client: "", project: "Spring", label: "", camera: "C".repeat(150), card: "A'001", date: "2026-05-01", layout: "{project}/{card}" };
  const mend = "Change it, then put the card back in the queue.";
  for (const [error, shown] of [
    ["camera is too long", `Nothing was copied: the camera name ${quoted("C".repeat(39) + "…")} cannot be used as a folder name (it is too long). ${mend}`],
    ["card contains an invalid character: 'A'001'", `Nothing was copied: the card name ${quoted("A'001")} cannot be used as a folder name (it contains an invalid character). ${mend}`],
    ["project is a reserved name: 'Spring'", `Nothing was copied: the shoot name ${quoted("Spring")} cannot be used as a folder name (it is a reserved name). ${mend}`],
    ["folder is too long", `Nothing was copied: a folder the layout makes cannot be used (it is too long). ${mend}`],
    ["folder must not start/end with a space or end with '.': 'Spring.'",
      `Nothing was copied: the folder ${quoted("Spring.")} the layout makes cannot be used (it must not start/end with a space or end with '.'). ${mend}`],
  ]) assert.equal(operatorText(error, sent), shown, error);
  assert.equal(operatorText("disk full", sent), other("disk full"));
});

test("amounts, speeds, time left and copy dates", () => {
  for (const [bps, text] of [[0, "1 MB/s"], [0.4 * MiB, "1 MB/s"], [87.5 * MiB, "88 MB/s"], [999 * MiB, "999 MB/s"], [1000 * MiB, "1.0 GB/s"], [2.5 * GB, "2.5 GB/s"]]) {
    assert.equal(speedText(bps), text, String(bps));
  }
  for (const [s, text] of [[NaN, ""], [0, ""], [-3, ""], [Infinity, ""], [89, "less than a minute left"], [90, "about 2 min left"],
    [59 * 60 + 29, "about 59 min left"], [59 * 60 + 31, "about 1h left"], [3 * 3600 + 7 * 60, "about 3h 7m left"]]) {
    assert.equal(timeLeftText(s), text, String(s));
  }
  assert.equal(copyDate("2026-07-03", 2026), "3 Jul");
  assert.equal(copyDate("2025-12-24", 2026), "24 Dec 2025");
  assert.equal(copyDate("yesterday", 2026), "yesterday");
  assert.equal(copyDate("2026-13-01", 2026), "2026-13-01");
  // Under 0.1 GB a size reads in MB, and under 0.1 MB in KB: never 0.0 GB.
  for (const [b, text] of [[0, "0 KB"], [4, "1 KB"], [50 * 1024, "50 KB"], [0.1 * MiB, "0.1 MB"], [3.5 * MiB, "3.5 MB"], [52.4 * MiB, "52 MB"], [0.1 * GB - 1, "102 MB"], [0.1 * GB, "0.1 GB"], [12.34 * GB, "12.3 GB"]]) {
    assert.equal(sizeText(b), text, String(b));
  }
});

test("speed samples at most every 0.25 s, smoothed 0.55 / 0.45", () => {
  let s = sampleSpeed(null, 1000, 0);
  assert.deepEqual(s, { t: 1000, bytes: 0, speed: 0 });
  // 0.1 s later: the bytes move on, the speed does not.
  assert.equal(sampleSpeed(s, 1100, 50 * MiB), s);
  s = sampleSpeed(s, 1500, 50 * MiB);
  assert.equal(s.speed, 100 * MiB);
  s = sampleSpeed(s, 2000, 50 * MiB);
  assert.equal(s.speed, 0.55 * 100 * MiB);
  const p = progressOf({ token: "card-1", done_files: 2, total_files: 9, done_bytes: GB, total_bytes: 4 * GB, sizes_known: true,
    current_file: "DCIM/100/A_very_long_clip_name_0001.MP4", phase: "verifying" }, 64 * MiB);
  assert.equal(p.pct, 25);
  assert.equal(p.file, "A_very_long_clip_name_000…");
  assert.equal(copyingStatus(p), "Verifying · 25%");
  assert.equal(progressLine(p), `1.0 / 4.0 GB · 64 MB/s · less than a minute left · ${isolate("A_very_long_clip_name_000…")}`);
  // Paused, it moves no bytes: no speed, no time left.
  assert.equal(progressLine(p, true), `1.0 / 4.0 GB · ${isolate("A_very_long_clip_name_000…")}`);
  assert.equal(progressOf({ current_file: "x/abcdefghijklmnopqrstuvwxyz" }, 0).file, "abcdefghijklmnopqrstuvwxyz");
  // Verified files as the run counts them, apart from the files it handled; unknown when not sent.
  assert.deepEqual([p.done, p.verified], [2, null]);
  assert.deepEqual([progressOf({ done_files: 9, verified_files: 0 }, 0).verified, progressOf({ done_files: 9, verified_files: 4 }, 0).verified], [0, 4]);
  const unsized = progressOf({ done_files: 3, total_files: 3, done_bytes: 0, total_bytes: 0, sizes_known: false, phase: "checking" }, 5);
  assert.equal(copyingStatus(unsized), "Checking what is already copied · file 3 of 3");
  assert.equal(progressLine(unsized), "0 KB copied · 1 MB/s");
  const card = (o) => ({ status: "copying", hold: false, ...o });
  assert.equal(totalBox([card({ progress: unsized })], true), null);
  const box = totalBox([card({ progress: p }), { status: "queued", hold: false, bytes: 4 * GB }], true);
  assert.equal(box.amount, "1.0 / 8.0 GB");
  assert.equal(box.label, "Total progress · 2 cards");
  assert.equal(box.speed, "64 MB/s combined");
  assert.equal(totalBox([card({ progress: p })], false), null);
  // A paused card counts with its bytes and with its speed, standing where it stopped.
  const paused = totalBox([card({ progress: p }), card({ status: "paused", progress: { ...p, speed: 32 * MiB } })], true);
  assert.equal(paused.amount, "2.0 / 8.0 GB");
  assert.equal(paused.speed, "96 MB/s combined");
  assert.equal(paused.label, "Total progress · 2 cards");
});

const report = (o) => ({ safety: "verified", total_files: 12, total_bytes: 3 * GB, filtered: 0, dest_verified: 2, dest_count: 2,
  destinations: [], warnings: [], contents: "full", left_on_card: 0, renamed_bundles: 0, media_files: 12, ...o });

test("verdict rows, bodies and the report panel never say more than the copies prove", () => {
  const cases = [
    [{ status: "verified", report: report() }, "Verified", "verified", "Safe to format · 2 verified copies"],
    [{ status: "verified", report: report({ filtered: 30, total_files: 2 }), filterProbe: { last_date: "2026-03-01" } },
      "New files verified · card not cleared", "verified", "New files verified · card not cleared"],
    [{ status: "verified", report: report({ media_files: 0 }) }, "No footage copied", "caution", "No footage copied"],
    [{ status: "single", report: report({ media_files: 0, dest_verified: 1, dest_count: 1 }) }, "No footage copied", "caution", "No footage copied"],
    [{ status: "single", report: report({ dest_verified: 1, dest_count: 1 }) }, "Single copy · keep the card", "caution", "One verified copy · keep the card"],
    [{ status: "failed", error: "Could not read the card" }, "Failed · keep the card", "failure", "Not verified · keep the card"],
    [{ status: "single", report: report({ dest_verified: 1, dest_count: 2, copies_off_card: 0 }) }, "Single copy · keep the card", "caution",
      "Only copy on the card's own drive · keep the card"],
  ];
  for (const [c, text, tone, pill] of cases) {
    assert.deepEqual([rowVerdict(c).text, rowVerdict(c).tone], [text, tone], text);
    assert.equal(panelPill(c).text, pill);
  }
  assert.equal(panelPill({ status: "paused" }).text, "Paused · keep the card");
  assert.equal(panelPill({ status: "verified", report: report({ dest_verified: 1 }) }).text, "Safe to format · 1 verified copy");
  assert.deepEqual(finishedBody(cases[1][0], 2026), ["2 of 32 files this run · 3.0 GB · 2/2 verified copies · rest verified 1 Mar"]);
  assert.deepEqual(finishedBody({ status: "verified", report: report({ filtered: 3 }) }, 2026)[0].endsWith(" · rest not re-checked"), true);
  assert.deepEqual(finishedBody({ status: "verified", report: report({ contents: "media", left_on_card: 1, renamed_bundles: 2, warnings: ["w1"] }) }, 2026),
    ["12 files · 3.0 GB · 2/2 verified copies · media only · 1 file left on the card · 2 renamed to avoid a clash", "w1"]);
  assert.equal(finishedBody(cases[2][0], 2026)[1].startsWith("No video, photos or audio were on this card"), true);
  assert.deepEqual(finishedBody(cases[5][0], 2026), ["Could not read the card"]);
  // A single copy whose folders all verified is not two copies: its line agrees with its verdict.
  // One small file reads as one file, in MB.
  const small = { total_files: 1, total_bytes: 6 * MiB, media_files: 1 };
  assert.deepEqual(finishedBody({ status: "single", report: report({ ...small, safety: "single" }) }, 2026),
    ["1 file · 6.0 MB · 2/2 verified copies, not on two separate drives"]);
  assert.deepEqual(finishedBody({ status: "verified", report: report(small) }, 2026), ["1 file · 6.0 MB · 2/2 verified copies"]);
  assert.equal(panelLine({ status: "verified", report: report(small) }), "1 file · 6.0 MB · every byte checked");
  assert.equal(panelLine(cases[1][0]), "2 files · 3.0 GB · every byte checked · 30 already there");
  // Without a report: what was verified, else copied, before the copy stopped. Only the files the
  // run counted verified count: a handled file may have failed everywhere.
  for (const [c, line] of [
    [{ status: "failed", progress: { pct: 41.6, done: 0, verified: 0, total: 9 } }, "42% copied before it stopped"],
    [{ status: "paused", progress: { pct: 41.6, done: 3, verified: 3, total: 9 } }, "3 of 9 files verified before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 70, done: 5, verified: 5, total: 6 } }, "5 of 6 files verified before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 45, done: 9, verified: 0, total: 20 } }, "0 of 20 files verified before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 45, done: 9, verified: 4, total: 20 } }, "4 of 20 files verified before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 45.4, done: 9, verified: null, total: 20 } }, "45% copied before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 12, done: 1, verified: 1, total: 1 } }, "1 of 1 file verified before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 12.2, done: 0, verified: 0, total: 6 } }, "12% copied before it stopped"],
    [{ status: "failed", error: "Stopped before…", stoppedAt: { pct: 0.2, done: 0, verified: 0, total: 6 } }, "Nothing was verified on this run"],
    [{ status: "failed", report: report({ total_files: 0 }), stoppedAt: { pct: 50, done: 2, verified: 2, total: 4 } }, "2 of 4 files verified before it stopped"],
    [{ status: "failed" }, "Nothing was verified on this run"],
  ]) assert.equal(panelLine(c), line, JSON.stringify(c));
});

test("the alert: counts, names, eight lines and its own words for cards not cleared", () => {
  const v = (name, o) => ({ name, status: "verified", report: report(), ...o });
  assert.equal(alertText([], "box"), null);
  assert.deepEqual(alertText([v("A001"), v("A002", { status_info: { copies: 1 } })], "studio-mac"), {
    title: "Kivo: verified - safe to format", body: "studio-mac\n2 of 2 cards verified\nA001 - verified\nA002 - verified, single copy",
  });
  assert.deepEqual(alertText([v("A"), { name: "", status: "single", report: report() }], ""), {
    title: "Kivo: verified, single copy - keep the cards", body: "2 of 2 cards verified · 1 on a single copy\nA - verified\nCard - single",
  });
  assert.equal(alertText([{ name: "S", status: "single", report: report() }], "").body, "1 of 1 card verified · single copy only\nS - single");
  const failed = alertText([v("A"), { name: "B", status: "failed", error: "x" }, { name: "C", status: "queued" }], "");
  assert.deepEqual(failed, { title: "Kivo: problem - do NOT format", body: "1 of 3 cards verified · 1 failed\nA - verified\nB - failed\nC - queued" });
  // A filtered card is verified by its verdict, but not cleared: the alert must not say "safe to format".
  const filtered = alertText([v("A"), v("B", { report: report({ filtered: 40 }) })], "");
  assert.equal(filtered.title, "Kivo: new files verified - not cleared to format");
  assert.equal(filtered.body, "2 of 2 cards verified\nOnly the new files were copied and verified: the card is not cleared to format.\nA - verified\nB - new files verified, card not cleared");
  const empty = alertText([v("E", { report: report({ media_files: 0 }) })], "");
  assert.equal(empty.title, "Kivo: no footage copied - keep the card");
  assert.match(empty.body, /\nE - no footage copied$/);
  const nine = alertText(Array.from({ length: 9 }, (_, i) => v(`C${i + 1}`)), "");
  const lines = nine.body.split("\n");
  assert.equal(lines.length, 10);
  assert.equal(lines[8], "C8 - verified");
  assert.equal(lines[9], "and 1 more");
});

test("the Start readout sums per destination and names what is short", () => {
  const names = { "/a": "SSD A", "/b": "Shuttle", "/c": "NAS" };
  const nameOf = (p) => names[p];
  const two = [{ bytes: 2 * GB, dests: ["/a", "/b"] }, { bytes: GB, dests: ["/a", "/b"] }];
  assert.deepEqual(readoutLine(two, nameOf, () => 10 * GB), { text: "2 cards · 3.0 GB  →  SSD A + Shuttle · room on both", caution: false });
  assert.deepEqual(readoutLine(two, nameOf, (p) => (p === "/b" ? 2.5 * GB : null)), { text: "2 cards · 3.0 GB  →  SSD A + Shuttle · short on Shuttle", caution: true });
  assert.equal(readoutLine([{ bytes: GB, dests: ["/a"] }, { bytes: GB, dests: ["/a", "/b"] }], nameOf, () => null).text,
    "2 cards · 2.0 GB  →  SSD A + Shuttle · one copy only, result will be amber");
  assert.equal(readoutLine([{ bytes: GB, dests: ["/a", "/b", "/c"] }], nameOf, () => 5 * GB).text, "1 card · 1.0 GB  →  SSD A + Shuttle + NAS · room on all");
  assert.equal(readoutLine([{ bytes: 6 * MiB, dests: ["/a", "/b"] }], nameOf, () => 5 * GB).text, "1 card · 6.0 MB  →  SSD A + Shuttle · room on both");
  // Counted by device: two folders on one drive, or a copy on the card's own drive, are no second copy.
  const on = (groups, onCard = []) => ({ groups, onCard });
  for (const [copies, tail] of [
    [on([["/a", "/b"]]), "SSD A + Shuttle are on the same drive, so one copy only, result will be amber"],
    [on([["/a"]], ["/b"]), "Shuttle is on the card's own drive, so one copy only, result will be amber"],
    [{ groups: [["/a"]], onCard: [], inMemory: ["/b"] }, "Shuttle is in memory (a RAM disk), lost when the machine stops, so one copy only, result will be amber"],
    [on([], ["/a", "/b"]), "SSD A + Shuttle are on the card's own drive, so one copy only, result will be amber"],
    [on([["/a"], ["/b"]]), "room on both"],
    // A destination not plugged in is left to the questions at Start.
    [on([["/a"]]), "room on both"],
  ]) assert.equal(readoutLine([{ bytes: GB, dests: ["/a", "/b"], copies }], nameOf, () => 5 * GB).text, `1 card · 1.0 GB  →  SSD A + Shuttle · ${tail}`);
  assert.equal(readoutLine([{ bytes: GB, dests: ["/a", "/b", "/c"], copies: on([["/a", "/b"], ["/c"]]) }], nameOf, () => 5 * GB).text,
    "1 card · 1.0 GB  →  SSD A + Shuttle + NAS · room on all");
});

test("the room question names the cards that would not keep two copies on two devices", () => {
  const at = (path, key, more) => ({ path, key, reachable: true, folder_missing: false, unknown: false, free_bytes: GB, ...more });
  const info = [at("/ssd/a", "disk:sda"), at("/ssd/b", "disk:sda"), at("/raid", "disk:sdb"), at("/full", "disk:sdc"),
    at("/nas", "", { unknown: true, reachable: false }), at("/gone", "disk:sdd", { reachable: false }), at("/card/x", "disk:sde")];
  const card = (name, ...paths) => ({ name, source: "/card", dests: paths.map((path) => ({ path })) });
  const fixed = () => ({ removable: false, key: null });
  const short = (cards, storage = fixed) => cardsShortOfCopies(cards, info, ["/full/"], storage).map(({ c, copies }) => [c.name, copies]);
  // Two drives left: none named.
  assert.deepEqual(short([card("A", "/ssd/a", "/raid", "/full"), card("B", "/raid", "/ssd/b")]), []);
  // Two folders of one disk are one copy; only the full drive is none; a drive not there gives none.
  assert.deepEqual(short([card("A", "/ssd/a", "/ssd/b", "/full"), card("B", "/full"), card("C", "/raid", "/gone")]), [["A", 1], ["B", 0], ["C", 1]]);
  // A drive whose storage did not answer counts as one of its own.
  assert.deepEqual(short([card("A", "/raid", "/nas")]), []);
  // On the card's own removable drive: still a copy, but not a second device.
  assert.deepEqual(short([card("A", "/card/x", "/raid")], () => ({ removable: true, key: "disk:sde" })), [["A", 1]]);
  assert.deepEqual(short([card("A", "/card/x", "/raid")]), []);
});

test("the wrap rule: one answer for every surface", () => {
  const drives = [
    { path: "/media/u/CARD", ejectable: true }, { path: "/", ejectable: false, internal: true },
  ];
  const base = { source: "/media/u/CARD", status_info: { copies: 2 }, report: report() };
  const rule = (o, opts = {}) => wrapState({ ...base, ...o }, { drives, wrapAllowed: true, wrapSingleAllowed: false, ...opts });
  for (const [what, o, opts, want] of [
    ["two copies", {}, {}, "wrap"],
    ["wrapping switched off", {}, { wrapAllowed: false }, "locked"],
    ["wrapped here", { wrappedHere: true, status_info: null }, {}, "unwrap"],
    ["wrapped elsewhere", { status_info: { state: "wrapped-nb", copies: 0 } }, {}, "unwrap"],
    ["filtered run, two copies", { report: report({ filtered: 3 }) }, {}, "none"],
    ["no footage copied, two copies", { report: report({ media_files: 0 }) }, {}, "none"],
    ["no footage on the card", { report: null, status_info: { copies: 2, no_media: true } }, {}, "none"],
    ["no copy", { status_info: { copies: 0 } }, {}, "none"],
    ["no status", { status_info: null }, {}, "none"],
    ["single without the setting", { status_info: { copies: 1 } }, {}, "none"],
    ["single with the setting", { status_info: { copies: 1 } }, { wrapSingleAllowed: true }, "wrap"],
    ["single, setting on, wrapping off", { status_info: { copies: 1 } }, { wrapSingleAllowed: true, wrapAllowed: false }, "locked"],
    ["a folder source", { source: "/home/u/footage" }, {}, "none"],
    ["a folder inside the card", { source: "/media/u/CARD/DCIM" }, {}, "wrap"],
    ["a card mounted beside it", { source: "/media/u/CARD2" }, {}, "none"],
    ["another case", { source: "/media/u/card" }, {}, "none"],
  ]) assert.equal(rule(o, opts), want, what);
});

test("a wrapped chip says safe to format only for a wrap this page made on two copies", () => {
  const chip = { path: "/dev/disk/by-id/usb-R-part1", wrapped: true, wrapped_nb: false };
  const card = (o) => ({ source: "/media/u/CARD", wrappedHere: true, wrapHandle: chip.path, wrapCopies: 2, ...o });
  for (const [what, d, cards, unwrapping, want] of [
    ["after two copies, by its handle", chip, [card()], false, "Wrapped · safe to format"],
    ["after two copies, still at its mount", { ...chip, path: "/media/u/CARD" }, [card({ wrapHandle: "/dev/sdb1" })], false, "Wrapped · safe to format"],
    ["after one copy", chip, [card({ wrapCopies: 1 })], false, "Wrapped · footage intact"],
    ["wrapped before this page", chip, [], false, "Wrapped · footage intact"],
    ["unwrapped since", chip, [card({ wrappedHere: false })], false, "Wrapped · footage intact"],
    ["another card's wrap", chip, [card({ source: "/media/u/OTHER", wrapHandle: "/dev/sdc1" })], false, "Wrapped · footage intact"],
    ["without a backup", { ...chip, wrapped_nb: true }, [card()], false, "Wrapped · not backed up · unwrap in the Black box"],
    ["being unwrapped", chip, [card()], true, "Unwrapping…"],
  ]) assert.equal(wrappedChipText(d, cards, unwrapping), want, what);
});
