// One card's run through the test host, as the page drives it: run_offload with its
// "offload-progress" events, pause and stop by token, and the re-check of the copy it made.
// The two destinations lie on two storage devices: the build tree and /dev/shm.
//   KIVO_TESTHOST: the kivo_testhost program (default: the Debug build's)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { request as httpRequest } from "node:http";
import { randomBytes } from "node:crypto";
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, unlinkSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { createInterface } from "node:readline";

const root = resolve(import.meta.dirname, "../..");
const hostBinary =
  process.env.KIVO_TESTHOST ?? join(root, "build/debug/offload-desktop/src/testhost/kivo_testhost");
const token = randomBytes(24).toString("hex");
const auth = { Authorization: `Bearer ${token}` };
const MiB = 1024 * 1024;

let host, base, scratch, dataDir, shm;
const buildTree = resolve(root, "build");

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "kivo-run-"));
  dataDir = join(scratch, "data");
  mkdirSync(buildTree, { recursive: true });
  shm = mkdtempSync("/dev/shm/kivo-run-");
  host = spawn(hostBinary, ["--port", "0", "--token", token, "--data-dir", dataDir], {
    stdio: ["ignore", "pipe", "inherit"],
    // The build tree and /dev/shm count as two drives whatever storage lies behind them.
    env: { ...process.env, BRENMO_OFFLOAD_REGISTRY: "", KIVO_TEST_MOUNTS_ARE_DRIVES: process.env.KIVO_TEST_MOUNTS_ARE_DRIVES ?? "1" },
  });
  const first = await new Promise((ok, fail) => {
    createInterface({ input: host.stdout }).once("line", ok);
    host.once("exit", (code) => fail(new Error(`kivo_testhost exited with ${code}`)));
  });
  const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  assert.ok(m, `unexpected first line: ${first}`);
  base = m[1];
});

after(() => {
  host?.kill();
  for (const d of [scratch, shm]) if (d) rmSync(d, { recursive: true, force: true });
  for (const d of readdirSync(buildTree)) {
    if (d.startsWith("kivo-run-")) rmSync(join(buildTree, d), { recursive: true, force: true });
  }
});

// Each request on a connection of its own: a kept-alive connection that the host closed while
// the test was writing a card would fail the next request.
function request_(method, path, body, onResponse) {
  return new Promise((ok, fail) => {
    const req = httpRequest(`${base}${path}`, {
      method, agent: false, headers: { "Content-Type": "application/json", ...auth },
    }, (res) => onResponse(res, ok, fail));
    req.on("error", fail);
    req.end(body);
  });
}

const invoke = (name, args = {}) =>
  request_("POST", `/invoke/${name}`, JSON.stringify(args), (res, ok, fail) => {
    let text = "";
    res.setEncoding("utf8");
    res.on("data", (c) => (text += c));
    res.on("end", () => ok({ ok: res.statusCode === 200, body: JSON.parse(text) }));
    res.on("error", fail);
  });

// The event stream, read from the moment it is open.
async function openEvents() {
  const events = [];
  let waiters = [];
  let buffer = "";
  let stream;
  await request_("GET", "/events", undefined, (res, ok) => {
    stream = res;
    res.setEncoding("utf8");
    res.on("data", (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (block.startsWith(": open")) ok();
        const name = /^event: (.*)$/m.exec(block)?.[1];
        const data = /^data: (.*)$/m.exec(block)?.[1];
        if (name) events.push({ name, data: JSON.parse(data) });
      }
      waiters = waiters.filter((w) => !w());
    });
    res.on("error", () => {});
  });
  return {
    events,
    of: (name, tok) => events.filter((e) => e.name === name && (!tok || e.data.token === tok)).map((e) => e.data),
    until(pred, ms = 60000) {
      return new Promise((ok, fail) => {
        const timer = setTimeout(() => fail(new Error("no such event in time")), ms);
        const check = () => {
          const hit = events.find(pred);
          if (hit) {
            clearTimeout(timer);
            ok(hit.data);
          }
          return !!hit;
        };
        if (!check()) waiters.push(check);
      });
    },
    close: () => stream.destroy(),
  };
}

function write(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

function filesBelow(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (e.isFile()) out.push(relative(dir, join(e.parentPath ?? e.path, e.name)));
  }
  return out.sort();
}

function destinations(name) {
  const a = mkdtempSync(join(buildTree, "kivo-run-"));
  const b = mkdtempSync(join(shm, `${name}-`));
  return [a, b];
}

const request = (tok, source, dests, extra = {}) => ({
  req: {
    token: tok, source, client: "Client", project: "Project", date: "2026-12-16", camera: "Cam A",
    card: "A001", destinations: dests, layout: "{client}/{project}/{card}", contents: "full", ...extra,
  },
});

function historyLines() {
  const p = join(dataDir, "brenmo-offload/history.jsonl");
  return existsSync(p) ? readFileSync(p, "utf8").split("\n").filter(Boolean) : [];
}

// checksums.csv: path -> hash; paths here hold no comma or quote.
function checksums(cardDir) {
  const lines = readFileSync(join(cardDir, "_verification/checksums.csv"), "utf8").trim().split("\n");
  assert.equal(lines[0], "file,size_bytes,xxh3_128,modified_utc,verified");
  return new Map(lines.slice(1).map((l) => l.split(",")).map((f) => [f[0], { size: +f[1], hash: f[2], ok: f[4] }]));
}

const xxh128 = (file) => execFileSync("xxhsum", ["-H2", "--", file], { encoding: "utf8" }).split(/\s+/)[0].replace(/^\\/, "");

test("a card goes to two destinations with live progress, a verified verdict and its records", async () => {
  const card = join(scratch, "card one");
  const files = {
    "DCIM/100 CANON/IMG 0001.JPG": randomBytes(200 * 1024),
    "Szene ä/Tag 1/Clip Ç 01.mov": randomBytes(9 * MiB + 123),
    "Szene ä/Tag 1/Clip Ç 02.wav": randomBytes(64 * 1024),
    "notes/Übersicht.txt": Buffer.from("takes 1-4\n"),
  };
  for (const [p, b] of Object.entries(files)) write(join(card, p), b);
  const dests = destinations("one");
  const events = await openEvents();
  const before = historyLines().length;

  const r = await invoke("run_offload", request("run-one", card, dests));
  assert.ok(r.ok, JSON.stringify(r.body));
  const s = r.body;
  assert.equal(s.safety, "verified");
  assert.equal(s.total_files, 4);
  assert.equal(s.total_bytes, Object.values(files).reduce((n, b) => n + b.length, 0));
  assert.equal(s.dest_verified, 2);
  assert.equal(s.dest_count, 2);
  assert.equal(s.media_files, 3);
  assert.deepEqual(s.destinations.map((d) => d.status), ["verified", "verified"]);
  assert.equal(s.card_dir, join(dests[0], "Client/Project/A001"));
  assert.equal(s.manifest_dir, join(s.card_dir, "_verification"));
  assert.deepEqual(s.destinations.map((d) => d.session_dir), dests.map((d) => join(d, "Client/Project")));

  // The answer and the events come on two connections: wait for the run's last event.
  await events.until((e) => e.name === "offload-progress" && e.data.done_files === 4 &&
    e.data.done_bytes === s.total_bytes);
  const progress = events.of("offload-progress");
  assert.ok(progress.length >= 5, `${progress.length} events`);
  assert.ok(progress.every((p) => p.token === "run-one"));
  for (let i = 1; i < progress.length; i++) {
    assert.ok(progress[i].done_files >= progress[i - 1].done_files, `done_files went back at ${i}`);
    assert.ok(progress[i].done_bytes >= progress[i - 1].done_bytes, `done_bytes went back at ${i}`);
  }
  const last = progress.at(-1);
  assert.equal(last.done_files, last.total_files);
  assert.equal(last.done_bytes, last.total_bytes);
  assert.equal(last.total_files, 4);
  assert.equal(last.verified_files, 4);
  events.close();

  for (const d of s.destinations) {
    const sums = checksums(d.card_dir);
    const onDisk = filesBelow(d.card_dir).filter((f) => !f.startsWith("_verification"));
    assert.deepEqual(onDisk, Object.keys(files).sort());
    assert.deepEqual([...sums.keys()].sort(), onDisk);
    for (const f of onDisk) {
      const copy = join(d.card_dir, f);
      assert.equal(sums.get(f).hash, xxh128(copy), f);
      assert.equal(sums.get(f).size, statSync(copy).size, f);
      assert.equal(sums.get(f).ok, "yes", f);
      assert.ok(readFileSync(copy).equals(files[f]), f);
    }
  }
  const lines = historyLines();
  assert.equal(lines.length, before + 1);
  const entry = JSON.parse(lines.at(-1));
  assert.equal(entry.safety, "verified");
  assert.equal(entry.files, 4);
  assert.deepEqual(entry.folders, s.destinations.map((d) => d.card_dir));
});

// The first and last files are large, so a pause and a cancel reach the run while it copies
// and the re-check while it hashes.
function bigCard(name) {
  const card = join(scratch, name);
  write(join(card, "0 first.mov"), randomBytes(160 * MiB));
  for (let i = 1; i <= 6; i++) write(join(card, `clips/C00${i}.MP4`), randomBytes(256 * 1024));
  write(join(card, "z last.mov"), randomBytes(160 * MiB));
  return card;
}

const partials = (dirs) => dirs.flatMap((d) => filesBelow(d).filter((f) => f.endsWith(".kivo-partial")));

test("a run paused and then stopped keeps what verified, and the next run finishes the rest", async () => {
  const card = bigCard("card stop");
  const dests = destinations("stop");
  const events = await openEvents();
  const before = historyLines().length;

  const running = invoke("run_offload", request("run-stop", card, dests));
  await events.until((e) => e.name === "offload-progress" && e.data.current_file === "z last.mov");
  assert.equal((await invoke("pause_card", { token: "run-stop" })).body, true);
  await events.until((e) => e.name === "offload-progress" && e.data.phase === "paused");
  // A second run under the live token is refused and changes nothing.
  const twice = await invoke("run_offload", request("run-stop", card, dests));
  assert.equal(twice.ok, false);
  assert.equal(twice.body, "this card is already being copied");
  assert.equal((await invoke("cancel_card", { token: "run-stop" })).body, null);

  const r = await running;
  assert.equal(r.ok, false);
  assert.match(r.body, /^\[stopped\] offload stopped - .*files already verified stay verified; run the same card again to finish the rest$/);
  assert.deepEqual(partials(dests), []);
  assert.equal(historyLines().length, before);
  const cardDirs = dests.map((d) => join(d, "Client/Project/A001"));
  for (const d of cardDirs) assert.ok(filesBelow(d).includes("clips/C006.MP4"), d);
  events.close();

  // The same card again: the copies that verified are checked and kept, the rest is copied.
  const again = await invoke("run_offload", request("run-stop", card, dests));
  assert.ok(again.ok, JSON.stringify(again.body));
  assert.equal(again.body.safety, "verified");
  assert.equal(again.body.total_files, 8);
  assert.equal(again.body.skipped, 7);
  assert.equal(historyLines().length, before + 1);
});

test("a cancel two seconds before the run makes it stop before it copies anything", async () => {
  const card = join(scratch, "card early");
  write(join(card, "A/clip.mov"), randomBytes(64 * 1024));
  const dests = destinations("early");
  assert.equal((await invoke("cancel_card", { token: "run-early" })).body, null);
  await new Promise((ok) => setTimeout(ok, 2000));
  const r = await invoke("run_offload", request("run-early", card, dests));
  assert.equal(r.ok, false);
  assert.equal(
    r.body,
    "[stopped] offload stopped - files already verified stay verified; run the same card again to finish the rest",
  );
  for (const d of dests) assert.ok(!filesBelow(d).some((f) => f.endsWith("clip.mov") || f.endsWith(".kivo-partial")), d);
});

test("an earlier copy is re-checked against its manifest with archive-progress events", async () => {
  const card = join(scratch, "card archive");
  const names = [];
  for (let i = 0; i < 260; i++) {
    const n = `clips/${String(i).padStart(3, "0")} take.mov`;
    names.push(n);
    write(join(card, n), randomBytes(512));
  }
  const dests = destinations("archive");
  const run = await invoke("run_offload", request("run-archive", card, dests));
  assert.ok(run.ok, JSON.stringify(run.body));
  const cardDir = run.body.card_dir;
  const manifest = join(cardDir, "_verification/manifest.mhl");

  // Intact, with one event per file and one at the end, in order.
  const events = await openEvents();
  let r = await invoke("check_archive", { path: cardDir });
  assert.ok(r.ok, JSON.stringify(r.body));
  assert.deepEqual(r.body, {
    manifest, total: 260, verified: 260, mismatched: [], missing: [], mismatched_count: 0, missing_count: 0,
  });
  await events.until((e) => e.name === "archive-progress" && e.data.done === 260);
  const progress = events.of("archive-progress");
  assert.equal(progress.length, 261);
  progress.forEach((p, i) => assert.deepEqual(p, { done: i, file: names[i] ?? "", total: 260 }));
  events.close();
  execFileSync("xmllint", ["--noout", "--schema", join(root, "tests/schema/ASCMHL.xsd"), manifest], { stdio: "ignore" });

  const flip = (n) => {
    const p = join(cardDir, n);
    const b = readFileSync(p);
    b[7] ^= 0x01;
    writeFileSync(p, b);
  };
  flip(names[0]);
  r = await invoke("check_archive", { path: join(cardDir, "_verification") });
  assert.deepEqual([r.body.verified, r.body.mismatched, r.body.missing], [259, [names[0]], []]);
  unlinkSync(join(cardDir, names[1]));
  r = await invoke("check_archive", { path: manifest });
  assert.deepEqual([r.body.verified, r.body.mismatched, r.body.missing], [258, [names[0]], [names[1]]]);
  for (const n of names.slice(2, 251)) flip(n);
  r = await invoke("check_archive", { path: cardDir });
  assert.equal(r.body.mismatched_count, 250);
  assert.equal(r.body.mismatched.length, 200);
  assert.deepEqual(r.body.mismatched, [names[0], ...names.slice(2, 201)]);
  assert.equal(r.body.missing_count, 1);
  assert.equal(r.body.verified, 9);

  // A manifest that lists nothing: one event, done 0 of 0.
  const empty = join(scratch, "empty copy");
  write(join(empty, "_verification/manifest.mhl"), readFileSync(manifest, "utf8").replace(/<hash>[\s\S]*?<\/hash>/g, ""));
  const quiet = await openEvents();
  r = await invoke("check_archive", { path: empty });
  assert.ok(r.ok, JSON.stringify(r.body));
  assert.equal(r.body.total, 0);
  assert.equal(r.body.verified, 0);
  await quiet.until((e) => e.name === "archive-progress");
  assert.deepEqual(quiet.of("archive-progress"), [{ done: 0, file: "", total: 0 }]);
  quiet.close();

  const damaged = join(scratch, "damaged copy");
  write(join(damaged, "manifest.mhl"), readFileSync(manifest, "utf8").slice(0, 300));
  r = await invoke("check_archive", { path: damaged });
  assert.equal(r.ok, false);
  assert.ok(r.body.length > 0 && !r.body.startsWith("[stopped]"), r.body);

  r = await invoke("check_archive", { path: join(scratch, "card archive") });
  assert.equal(r.ok, false);
  assert.equal(
    r.body,
    "no checksum manifest found - pick the card folder that Kivo offloaded (it contains a _verification folder with manifest.mhl)",
  );
});

test("a re-check is stopped where it is, and a second one is refused while it runs", async () => {
  const card = bigCard("card recheck");
  const dests = destinations("recheck");
  const run = await invoke("run_offload", request("run-recheck", card, dests));
  assert.ok(run.ok, JSON.stringify(run.body));
  const events = await openEvents();
  const checking = invoke("check_archive", { path: run.body.card_dir });
  await events.until((e) => e.name === "archive-progress" && e.data.file === "0 first.mov");
  const second = await invoke("check_archive", { path: run.body.card_dir });
  assert.deepEqual(second, { ok: false, body: "an archive check is already running" });
  assert.equal((await invoke("cancel_archive_check")).body, null);
  const r = await checking;
  assert.deepEqual(r, { ok: false, body: "[stopped] archive check stopped - nothing was changed" });
  assert.deepEqual(events.of("archive-progress"), [{ done: 0, file: "0 first.mov", total: 8 }]);
  events.close();
  // The next re-check is not stopped by the earlier cancel.
  const again = await invoke("check_archive", { path: run.body.card_dir });
  assert.equal(again.body.verified, 8);
});
