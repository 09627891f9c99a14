// The rules of the news corner, the update link, the invitations, the forms and the installer
// question, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  downloadPercent, installerQuestion, listAddressOk, liveMessages, messageForTurn, newsBlocked, newsTurn, previousValue,
  ratingLine, replyAddressOk, shouldAskRating,
} from "../../ui-prototype/offers.js";

test("news: live dates include both ends, turns rotate, and a bad counter reads 0", () => {
  const list = [
    { id: "old", from: "2026-01-01", to: "2026-03-09" },
    { id: "a", from: "2026-03-10", to: "2026-03-10" },
    { id: "b", from: "2026-02-01", to: "2026-12-31" },
    { id: "later", from: "2026-03-11", to: "2026-04-01" },
  ];
  const live = liveMessages(list, "2026-03-10");
  assert.deepEqual(live.map((m) => m.id), ["a", "b"]);
  assert.deepEqual([0, 1, 2, 7].map((t) => messageForTurn(live, t).id), ["a", "b", "a", "b"]);
  assert.equal(messageForTurn([], 3), null);
  assert.deepEqual(liveMessages(null, "2026-03-10"), []);
  for (const [text, n] of [[null, 0], ["", 0], ["4", 4], [" 12 ", 12], ["-1", 0], ["2.5", 0], ["x", 0], ["1e3", 0], ["99999999999999999999", 0]]) {
    assert.equal(newsTurn(text), n, String(text));
  }
});

test("news: hidden when closed, off, during a run or beside a copying, paused or failed card; a brand also beside a single copy", () => {
  const plain = { brand: "" };
  const quenlar = { brand: "quenlar" };
  const base = { closed: false, on: true, inFlight: false, cards: [{ status: "verified" }] };
  assert.equal(newsBlocked(base, quenlar), null);
  assert.equal(newsBlocked({ ...base, closed: true }, plain), "closed");
  assert.equal(newsBlocked({ ...base, on: false }, plain), "off");
  assert.equal(newsBlocked({ ...base, inFlight: true }, plain), "run");
  for (const status of ["copying", "paused", "failed"]) {
    assert.equal(newsBlocked({ ...base, cards: [{ status }] }, plain), "card", status);
  }
  const single = { ...base, cards: [{ status: "single" }] };
  assert.equal(newsBlocked(single, plain), null);
  assert.equal(newsBlocked(single, quenlar), "single");
  // A card taken off the list no longer counts.
  assert.equal(newsBlocked({ ...base, cards: [{ status: "single", removed: true }] }, quenlar), null);
});

test("the download percentage is rounded, held at 99 and unknown without a length", () => {
  assert.equal(downloadPercent(0, 1000), 0);
  assert.equal(downloadPercent(125, 1000), 13);
  assert.equal(downloadPercent(995, 1000), 99);
  assert.equal(downloadPercent(1000, 1000), 99);
  assert.equal(downloadPercent(500, null), null);
  assert.equal(downloadPercent(500, 0), null);
});

test("the rating is asked from 5 verified runs, and again 10 runs after the last answer", () => {
  for (const [settings, count, ask] of [
    [{ verified_offloads: 4 }, undefined, false],
    [{ verified_offloads: 4 }, 5, true],
    [{ verified_offloads: 5, rated: true, rate_asked_at: 5 }, 14, false],
    [{ rated: true, rate_asked_at: 5 }, 15, true],
    [{}, undefined, false],
    [{ verified_offloads: 7, rated: false }, undefined, true],
  ]) assert.equal(shouldAskRating(settings, count), ask, JSON.stringify([settings, count]));
  assert.match(ratingLine(5, 0), /^You have run 5 verified offloads\. If you have a minute/);
  assert.match(ratingLine(15, 5), /^You have run 15 verified offloads now, and Kivo has moved on/);
});

test("addresses: the update list wants 5 characters around an inner at sign; a reply wants a dotted host", () => {
  for (const [email, ok] of [["a@b", false], ["@abcd", false], ["ab@cd", true], ["a@b.c", true]]) assert.equal(listAddressOk(email), ok, email);
  for (const [email, ok] of [["ab@cd", false], ["a@b.c", true], ["a b@c.d", false], ["a@@b.c", false], ["a@b.", false], ["ana@example.com", true]]) {
    assert.equal(replyAddressOk(email), ok, email);
  }
});

test("the private note's previous answer names the app only for the two app answers", () => {
  assert.equal(previousValue("Another free app", "  CopyThing "), "Another free app (CopyThing)");
  assert.equal(previousValue("A paid offload app", ""), "A paid offload app");
  assert.equal(previousValue("Nothing, this is my first", "ignored"), "Nothing, this is my first");
  assert.equal(previousValue("", "x"), "");
});

test("the installer question for one file and for several", () => {
  assert.equal(installerQuestion([{ name: "Kivo_0.7.15_x64-setup.exe" }]),
    "Kivo is installed and running, so the installer file in your Downloads folder is no longer needed:\n\nKivo_0.7.15_x64-setup.exe\n\nDelete it permanently?");
  assert.equal(installerQuestion([{ name: "a" }, { name: "b" }]),
    "Kivo is installed and running, so the installer files in your Downloads folder are no longer needed:\n\na\nb\n\nDelete them permanently?");
});
