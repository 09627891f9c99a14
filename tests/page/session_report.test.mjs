// The report request the page builds after a run: verdict, card lines with their fallbacks and
// destination lines with their aggregated status.
import { test } from "node:test";
import assert from "node:assert/strict";
import { buildSessionReport, localStamp, localTimeText } from "../../ui-prototype/session_report.js";

const out = (path, status, card_dir = null, session_dir = null) => ({ path, status, card_dir, session_dir });
const summary = (o) => ({ safety: "verified", total_files: 3, total_bytes: 3000.4, filtered: 0, dest_verified: 2, dest_count: 2,
  destinations: [], warnings: [], clips_dir: null, contents: "full", left_on_card: 0, media_files: 3, ...o });
const card = (o) => ({ name: "A001", camera: "FX6", label: "", status: "verified", dests: [], ...o });
const now = new Date(2026, 2, 5, 9, 7, 3);

test("one verified card on two drives", () => {
  const a = "/media/u/SSD A";
  const b = "/dev/shm/backup/";
  const r = buildSessionReport({
    cards: [card({
      dests: [{ path: a, label: "SSD A" }, { path: b, label: "" }],
      report: summary({ clips_dir: `${a}/A001/Clips`, warnings: ["1 file changed"],
        destinations: [out(a, "verified", `${a}/A001`, a), out("/dev/shm/backup", "verified", "/dev/shm/backup/A001", "/dev/shm/backup")] }),
    })],
    labels: [{ path: "/dev/shm/BACKUP", label: "wrong case" }, { path: "/dev/shm/backup", label: "Shm" }],
    storage: [{ path: a, key: "dev:8:1" }, { path: "/dev/shm/backup", key: "dev:0:25" }],
    date: "2026-03-05", layout: "{card}", now, zone: "GMT",
  });
  assert.deepEqual(r, {
    client: "", project: "", date: "2026-03-05", verdict: "verified",
    cards: [{ name: "A001", camera: "FX6", files: 3, bytes: 3000, verified_copies: 2, dest_count: 2, folder: `${a}/A001/Clips`,
      card_dirs: [`${a}/A001`, "/dev/shm/backup/A001"], no_media: false, filtered: 0, status: "verified", error: "", on_card_only: false }],
    destinations: [
      { label: "SSD A", path: a, status: "verified", independence: "dev:8:1", session_dirs: [a] },
      { label: "Shm", path: b, status: "verified", independence: "dev:0:25", session_dirs: ["/dev/shm/backup"] },
    ],
    notes: ["A001: 1 file changed"], layout: "{card}", contents: "full", left_on_card: 0,
    local_time: "5 March 2026 · 09:07 GMT", local_stamp: "20260305-090703",
  });
});

test("card-line fallbacks and destination aggregation", () => {
  const [x, y, z] = ["/x", "/y", "/z"];
  const dests = [{ path: x, label: "" }, { path: y, label: "Yonder" }, { path: z, label: "" }];
  const r = buildSessionReport({
    cards: [
      card({ name: "  ", camera: "Source_01", label: "B", dests, status: "single",
        report: summary({ safety: "single", dest_verified: 1, media_files: 0, contents: "media", left_on_card: 4,
          destinations: [out(x, "verified", "/x/c1", "/x/s"), out(y, "skipped"), out(z, "failed")] }) }),
      card({ name: "A002", camera: "", label: "", dests, status: "single",
        report: summary({ safety: "single", filtered: 9, media_files: 0, left_on_card: 1,
          destinations: [out(x, "verified", "/x/c2", "/x/s"), out(y, "skipped"), out(z, "skipped")] }) }),
      card({ name: "", camera: "Cam", label: "", dests: [{ path: x, label: "" }, { path: "/w", label: "" }], status: "failed", error: "Could not read" }),
    ],
    date: "2026-03-05", now, zone: "",
  });
  assert.equal(r.verdict, "failed");
  assert.deepEqual(r.cards.map((c) => [c.name, c.camera, c.no_media, c.filtered]), [
    ["CARD1", "B", true, 0], ["A002", "Source_01", false, 9], ["CARD3", "Cam", false, 0]]);
  // A failed card says so, with the error the page shows for it.
  assert.deepEqual(r.cards[2], { name: "CARD3", camera: "Cam", files: 0, bytes: 0, verified_copies: 0, dest_count: 4, folder: "",
    card_dirs: ["", "", "", ""], no_media: false, filtered: 0, status: "failed", error: "Could not read", on_card_only: false });
  assert.deepEqual(r.cards.map((c) => [c.status, c.error]), [["single", ""], ["single", ""], ["failed", "Could not read"]]);
  assert.deepEqual(r.cards[0].card_dirs, ["/x/c1", "", "", ""]);
  assert.deepEqual(r.destinations.map((d) => [d.label, d.status, d.session_dirs]), [
    ["x", "verified", ["/x/s"]], ["Yonder", "skipped", []], ["z", "failed", []], ["w", "failed", []]]);
  assert.equal(r.contents, "media");
  assert.equal(r.left_on_card, 5);
  assert.equal(r.local_time, "5 March 2026 · 09:07");

  const mixed = buildSessionReport({
    cards: [
      card({ dests: [{ path: x }], report: summary({ destinations: [out(x, "verified")] }) }),
      card({ dests: [{ path: x }], status: "single", report: summary({ destinations: [out(x, "skipped")] }) }),
    ], date: "d", now, zone: "",
  });
  assert.equal(mixed.destinations[0].status, "partial");
  assert.equal(mixed.verdict, "single");
  assert.equal(buildSessionReport({ cards: [card({ dests: [{ path: x }], status: "failed", report: summary({ destinations: [out(x, "failed"), out(x, "skipped")] }) })], date: "d", now }).destinations[0].status, "failed");
});

// A card whose verified copies are all on its own drive says so; one copy elsewhere, or an
// answer from before the count was given, does not.
test("a card copied only to its own drive", () => {
  const line = (o) => buildSessionReport({ cards: [card({ status: "single", report: summary({ safety: "single", ...o }) })], date: "d", now }).cards[0].on_card_only;
  assert.equal(line({ dest_verified: 1, copies_off_card: 0 }), true);
  assert.equal(line({ dest_verified: 2, copies_off_card: 1 }), false);
  assert.equal(line({ dest_verified: 0, copies_off_card: 0 }), false);
  assert.equal(line({ dest_verified: 1 }), false);
});

test("local time and stamp", () => {
  assert.equal(localTimeText(new Date(2026, 11, 31, 23, 59), "BST"), "31 December 2026 · 23:59 BST");
  assert.equal(localStamp(new Date(2026, 0, 2, 3, 4, 5)), "20260102-030405");
  assert.match(localTimeText(now), /^5 March 2026 · 09:07/);
});
