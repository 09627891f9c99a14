// The page in a real browser: Debian's Chromium loads it from the test host and calls the native
// side through the same page-side interface the window gives it.
//   KIVO_TESTHOST: the kivo_testhost program (default: the Debug build's)
//   KIVO_ARTEFACTS: where the screenshot goes (default: build/debug/test-artefacts)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const root = resolve(import.meta.dirname, "../..");
const hostBinary =
  process.env.KIVO_TESTHOST ?? join(root, "build/debug/offload-desktop/src/testhost/kivo_testhost");
const artefacts = process.env.KIVO_ARTEFACTS ?? join(root, "build/debug/test-artefacts");
const token = randomBytes(24).toString("hex");
const auth = { Authorization: `Bearer ${token}` };

let host, base, browser, dataDir, rec;

// A recorded machine (testing.md): the system disk and a USB card reader whose card is a FAT
// image, mounted at a folder of the test. The mount table is rewritten to plug and pull it.
const recorded = () => {
  const sys = join(rec, "sys");
  const node = (devpath, number, { removable, partition }) => {
    const dir = join(sys, devpath);
    mkdirSync(dir, { recursive: true });
    for (const d of ["dev/block", "class/block"]) mkdirSync(join(sys, d), { recursive: true });
    symlinkSync(dir, join(sys, "dev/block", number));
    symlinkSync(dir, join(sys, "class/block", devpath.split("/").pop()));
    writeFileSync(join(dir, "dev"), `${number}\n`);
    writeFileSync(join(dir, "size"), "16384\n");
    writeFileSync(join(dir, partition ? "partition" : "removable"), partition ? "1\n" : `${removable}\n`);
  };
  const usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
  const nvme = "devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";
  node(nvme, "259:0", { removable: "0" });
  node(`${nvme}/nvme0n1p2`, "259:2", { partition: true });
  node(`${usb}sdb`, "8:16", { removable: "1" });
  node(`${usb}sdb/sdb1`, "8:17", { partition: true });
  mkdirSync(join(rec, "dev/disk/by-id"), { recursive: true });
  symlinkSync("../../sdb1", join(rec, "dev/disk/by-id/usb-Kivo_Reader-0:0-part1"));
  execFileSync("mkfs.vfat", ["-C", "-i", "1234ABCD", "-n", "KIVOCARD", join(rec, "dev/sdb1"), "8192"], {
    stdio: "ignore",
  });
  mkdirSync(join(rec, "media/KIVOCARD/DCIM"), { recursive: true });
  // A launcher in place of the file manager: it notes what it was asked to open.
  const apps = join(rec, "home/.local/share/applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(rec, "home/.config"), { recursive: true });
  writeFileSync(join(rec, "launcher.sh"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${join(rec, "launched")}'\n`);
  chmodSync(join(rec, "launcher.sh"), 0o755);
  writeFileSync(join(apps, "kivo-test-launcher.desktop"),
    `[Desktop Entry]\nType=Application\nName=Launcher\nExec=${join(rec, "launcher.sh")} %U\n`);
  writeFileSync(join(rec, "home/.config/mimeapps.list"),
    "[Default Applications]\ninode/directory=kivo-test-launcher.desktop\n" +
    "x-scheme-handler/http=kivo-test-launcher.desktop\nx-scheme-handler/https=kivo-test-launcher.desktop\n" +
    "text/html=kivo-test-launcher.desktop\n");
};
const cardMount = () => join(rec, "media/KIVOCARD");
const plugCard = (mounted) => {
  let table = "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
  if (mounted) table += `40 28 8:17 / ${cardMount()} rw,nosuid,nodev - vfat ${join(rec, "dev/sdb1")} rw\n`;
  writeFileSync(join(rec, "mountinfo"), table);
};

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), "kivo-page-"));
  // A start after the setup guide was done.
  mkdirSync(join(dataDir, "brenmo-offload"));
  writeFileSync(join(dataDir, "brenmo-offload/settings.json"), JSON.stringify({ setup_done: true }));
  rec = mkdtempSync(join(tmpdir(), "kivo-rec-"));
  recorded();
  plugCard(true);
  const env = { ...process.env, HOME: join(rec, "home"), XDG_CONFIG_HOME: join(rec, "home/.config"),
    XDG_DATA_HOME: join(rec, "home/.local/share") };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  host = spawn(hostBinary, ["--port", "0", "--token", token, "--data-dir", dataDir,
    "--mountinfo", join(rec, "mountinfo"), "--sys-root", join(rec, "sys"),
    "--disk-links", join(rec, "dev/disk")], { stdio: ["ignore", "pipe", "inherit"], env });
  const first = await new Promise((ok, fail) => {
    createInterface({ input: host.stdout }).once("line", ok);
    host.once("exit", (code) => fail(new Error(`kivo_testhost exited with ${code}`)));
  });
  const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  assert.ok(m, `unexpected first line: ${first}`);
  base = m[1];
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  host?.kill();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(rec, { recursive: true, force: true });
});

const invoke = async (name, args = {}, headers = auth) => {
  const res = await fetch(`${base}/invoke/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify(args),
  });
  return { status: res.status, body: await res.json().catch(() => null) };
};

test("the page loads from the test host and calls commands through the page-side interface", async () => {
  const context = await browser.newContext({ extraHTTPHeaders: auth, viewport: { width: 1200, height: 880 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(`${base}/`);

  await page.waitForFunction(() => document.querySelector("#version").textContent !== "");
  assert.equal(await page.textContent("#version"), "v0.7.16");

  const r = await page.evaluate(async () => {
    const out = { full: await window.kivo.invoke("has_full_disk_access", {}) };
    for (const [key, name, args] of [
      ["notFound", "Drives", {}],
      ["argError", "eject_drive", {}],
    ]) {
      try {
        await window.kivo.invoke(name, args);
        out[key] = "answered";
      } catch (e) {
        out[key] = e;
      }
    }
    // The policy admits only the page's own inline script.
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);
    out.inlineBlocked = !window.__inlineRan;
    return out;
  });
  assert.deepEqual(r, {
    full: true,
    notFound: "Command \u2068Drives\u2069 not found",
    argError: "invalid args `path` for command `eject_drive`: command eject_drive missing required key path",
    inlineBlocked: true,
  });
  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: join(artefacts, "page-chromium.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

test("the test host refuses requests without the token and from pages of another origin", async () => {
  assert.equal((await invoke("has_full_disk_access", {}, {})).status, 401);
  assert.equal((await invoke("has_full_disk_access", {}, { Authorization: "Bearer nope" })).status, 401);

  // A page served from another origin on this machine, whose requests carry the token too.
  const other = createServer((_, res) => res.end("<!doctype html><p>another origin</p>"));
  await new Promise((ok) => other.listen(0, "127.0.0.1", ok));
  const context = await browser.newContext({ extraHTTPHeaders: auth });
  const page = await context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await page.evaluate(async (url) => {
      try {
        const res = await fetch(url, { method: "POST", body: "{}" });
        return `status ${res.status}`;
      } catch (e) {
        return "blocked";
      }
    }, `${base}/invoke/machine_name`);
    // Either the browser stops it at the preflight the host refuses, or the host refuses it.
    assert.ok(outcome === "blocked" || outcome === "status 403", outcome);
  } finally {
    await context.close();
    other.close();
  }
});

test("drives come from the recorded system, and a pulled card leaves the list", async () => {
  const find = (list) => list.find((d) => d.path === cardMount());
  let r = await invoke("drives");
  assert.equal(r.status, 200);
  const card = find(r.body);
  assert.ok(card, JSON.stringify(r.body));
  assert.equal(card.label, "KIVOCARD");
  assert.equal(card.bus, "USB");
  assert.equal(card.serial, "305441741");
  assert.equal(card.wrapped, false);
  plugCard(false);
  try {
    r = await invoke("drives");
    assert.equal(find(r.body), undefined);
  } finally {
    plugCard(true);
  }
});

test("folder dialogs answer from the queue the test fills", async () => {
  const queue = (answer) =>
    fetch(`${base}/test/pick`, { method: "POST", headers: auth, body: JSON.stringify(answer) });
  assert.equal((await queue(cardMount())).status, 200);
  let r = await invoke("pick_folder", { start: join(cardMount(), "DCIM/deleted/later") });
  assert.equal(r.body, cardMount());
  const last = await fetch(`${base}/test/pick/last`, { headers: auth });
  assert.equal(await last.json(), join(cardMount(), "DCIM"));
  r = await invoke("pick_folder", {});
  assert.equal(r.body, null);  // an empty queue cancels
  await queue(null);
  r = await invoke("pick_source", {});
  assert.equal(r.body, null);
});

test("reveal_folder reaches the launcher that stands in for the file manager", async () => {
  const r = await invoke("reveal_folder", { path: cardMount() });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  const launched = join(rec, "launched");
  for (let i = 0; i < 100 && !existsSync(launched); i++) await new Promise((ok) => setTimeout(ok, 50));
  assert.match(readFileSync(launched, "utf8"), /KIVOCARD/);
});
