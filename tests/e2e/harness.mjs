// The page's tests share this: a recorded machine (the system disk and USB or SD readers whose
// cards are FAT images mounted at folders of the test), the test host serving it, Debian's
// Chromium, and a record of every command the page sends.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { appendFileSync, mkdirSync, mkdtempSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { lookAtPage, watchedPage } from "./look.mjs";

export const root = resolve(import.meta.dirname, "../..");
export const hostBinary =
  process.env.KIVO_TESTHOST ?? join(root, "build/debug/offload-desktop/src/testhost/kivo_testhost");
export const windowBinary = process.env.KIVO_BINARY ?? join(root, "build/debug/offload-desktop/src/shell/kivo");
export const artefacts = process.env.KIVO_ARTEFACTS ?? join(root, "build/debug/test-artefacts");
export const HOSTILE = "<img src=x onerror=alert(1)>";

const USB = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
const MMC = "devices/pci0000:00/0000:00:1e.0/mmc_host/mmc0/mmc0:aaaa/block/";
const NVME = "devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";

export class Machine {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "kivo-page-"));
    this.sys = join(this.dir, "sys");
    this.disks = new Map();
    this.next = 0;
    this.node(NVME, "259:0", { removable: "0" });
    this.node(`${NVME}/nvme0n1p2`, "259:2", { partition: true });
    mkdirSync(join(this.dir, "dev/disk/by-id"), { recursive: true });
    mkdirSync(join(this.dir, "home/.config"), { recursive: true });
    mkdirSync(join(this.dir, "data"), { recursive: true });
    this.write();
  }

  node(devpath, number, { removable, partition }) {
    const dir = join(this.sys, devpath);
    mkdirSync(dir, { recursive: true });
    for (const d of ["dev/block", "class/block"]) mkdirSync(join(this.sys, d), { recursive: true });
    symlinkSync(dir, join(this.sys, "dev/block", number));
    symlinkSync(dir, join(this.sys, "class/block", devpath.split("/").pop()));
    writeFileSync(join(dir, "dev"), `${number}\n`);
    writeFileSync(join(dir, "size"), "16384\n");
    writeFileSync(join(dir, partition ? "partition" : "removable"), partition ? "1\n" : `${removable}\n`);
  }

  // A card reader holding a FAT card; `sd` puts it on the SD host, else on USB.
  card(name, { label = name, serial = "1234ABCD", sd = false, dirs = ["DCIM"] } = {}) {
    const i = this.next++;
    const kernel = sd ? `mmcblk${i}` : `sd${String.fromCharCode(98 + i)}`;
    const part = sd ? `${kernel}p1` : `${kernel}1`;
    const major = sd ? 179 : 8;
    const minor = sd ? i * 8 : 16 * (i + 1);
    this.node((sd ? MMC : USB) + kernel, `${major}:${minor}`, { removable: "1" });
    this.node(`${(sd ? MMC : USB) + kernel}/${part}`, `${major}:${minor + 1}`, { partition: true });
    symlinkSync(`../../${part}`, join(this.dir, `dev/disk/by-id/${sd ? "mmc" : "usb"}-Reader_${i}-part1`));
    const disk = {
      name, part, dev: `${major}:${minor + 1}`, image: join(this.dir, "dev", part), mount: join(this.dir, "media", name), plugged: true,
      device: { path: (sd ? MMC : USB) + kernel, kernel, sd, major, minor },
    };
    this.disks.set(name, disk);
    this.format(name, label, serial);
    for (const d of dirs) mkdirSync(join(disk.mount, d), { recursive: true });
    // Footage, so the card is not one with nothing on it.
    mkdirSync(join(disk.mount, "DCIM/100KIVO"), { recursive: true });
    writeFileSync(join(disk.mount, "DCIM/100KIVO/C0001.MP4"), "clip");
    this.write();
    return disk.mount;
  }

  // A second partition of card `name`'s disk, with a file system of its own, mounted beside it:
  // the same device as the card. Answers its mount point.
  partition(name, { label = name + "-2", serial = "5A5A5A5A" } = {}) {
    const { path, kernel, sd, major, minor } = this.disks.get(name).device;
    const part = sd ? `${kernel}p2` : `${kernel}2`;
    this.node(`${path}/${part}`, `${major}:${minor + 2}`, { partition: true });
    const disk = { name: label, part, dev: `${major}:${minor + 2}`, image: join(this.dir, "dev", part), mount: join(this.dir, "media", label), plugged: true };
    this.disks.set(label, disk);
    this.format(label, label, serial);
    mkdirSync(disk.mount, { recursive: true });
    this.write();
    return disk.mount;
  }

  format(name, label, serial) {
    const d = this.disks.get(name);
    rmSync(d.image, { force: true });
    execFileSync("mkfs.vfat", ["-C", "-i", serial, "-n", label, d.image, "8192"], { stdio: "ignore" });
  }

  plug(name, on) {
    this.disks.get(name).plugged = on;
    this.write();
  }

  // The recorded mount table; machines with more storage add their lines.
  mounts() {
    let table = "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
    let id = 40;
    for (const d of this.disks.values()) {
      const at = d.mount.replace(/ /g, "\\040");
      if (d.plugged) table += `${id++} 28 ${d.dev} / ${at} rw,nosuid,nodev - vfat ${d.image} rw\n`;
    }
    return table;
  }

  // Whole at once: the host reads the table at every command, and a half-written one would
  // pull every card it does not list yet.
  write() {
    const file = join(this.dir, "mountinfo");
    writeFileSync(file + ".new", this.mounts());
    renameSync(file + ".new", file);
  }

  // A camera name in the registry, keyed on a card's volume serial as other machines left it.
  nameCamera(serialHex, name) {
    appendFileSync(join(this.dir, "registry.tsv"), `vsn:${serialHex.toLowerCase().padStart(16, "0")}\t${name}\n`);
  }

  // A plain folder on the system disk (a destination, or a card chosen in the dialog).
  folder(...parts) {
    const p = join(this.dir, "folders", ...parts);
    mkdirSync(p, { recursive: true });
    return p;
  }

  cleanup() {
    rmSync(this.dir, { recursive: true, force: true, maxRetries: 5 });
  }
}

// `args` are more flags for the host (an HTTP stub, say).
// `extra`: more variables for the host; { KIVO_TEST_MOUNTS_ARE_DRIVES: undefined } judges RAM
// disks as the operator's host does, where by default the tests' RAM disks count as drives.
export async function startHost(machine, settings, args = [], extra = {}) {
  const token = randomBytes(24).toString("hex");
  // A start after the setup guide was done, unless the test's settings say otherwise.
  const data = join(machine.dir, "data/brenmo-offload");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ setup_done: true, ...settings }));
  const env = { ...process.env, HOME: join(machine.dir, "home"), XDG_CONFIG_HOME: join(machine.dir, "home/.config"),
    XDG_DATA_HOME: join(machine.dir, "home/.local/share"), BRENMO_OFFLOAD_REGISTRY: join(machine.dir, "registry.tsv"),
    KIVO_TEST_MOUNTS_ARE_DRIVES: process.env.KIVO_TEST_MOUNTS_ARE_DRIVES ?? "1" };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  const host = spawn(hostBinary, ["--port", "0", "--token", token, "--data-dir", join(machine.dir, "data"),
    "--mountinfo", join(machine.dir, "mountinfo"), "--sys-root", machine.sys, "--disk-links", join(machine.dir, "dev/disk"), ...args],
  { stdio: ["ignore", "pipe", "inherit"], env });
  const first = await new Promise((ok, fail) => {
    createInterface({ input: host.stdout }).once("line", ok);
    host.once("exit", (code) => fail(new Error(`kivo_testhost exited with ${code}`)));
  });
  const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  assert.ok(m, `unexpected first line: ${first}`);
  const auth = { Authorization: `Bearer ${token}` };
  const base = m[1];
  return {
    base, auth, process: host,
    invoke: async (name, args = {}) => {
      const res = await fetch(`${base}/invoke/${name}`, { method: "POST", headers: { "Content-Type": "application/json", ...auth }, body: JSON.stringify(args) });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    pick: (answer) => fetch(`${base}/test/pick`, { method: "POST", headers: auth, body: JSON.stringify(answer) }),
    stop: () => host.kill(),
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// A page on the host, with every command it sends recorded and every request that is not the
// host's refused and noted. The page handed to the test is looked at after each step (look.mjs).
// Commands each page has sent and not yet had answered.
const inflight = new WeakMap();
// The pages tests drive now, looked at again whenever a wait of the harness ends.
const watched = new Set();
export async function lookAtPages(step) {
  for (const page of watched) await lookAtPage(page, step);
}

// `context` adds browser-context options (such as timezoneId).
export async function openPage(browser, host, { before, viewport = { width: 1200, height: 880 }, context: options } = {}) {
  const context = await browser.newContext({ extraHTTPHeaders: host.auth, viewport, ...options });
  const page = await context.newPage();
  const sent = [];
  const outside = [];
  const problems = [];
  const dialogs = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  // Every command the page sends, also those a test answers itself with page.route.
  const open = new Set();
  inflight.set(page, open);
  context.on("request", (req) => {
    const m = /^[^?]*\/invoke\/([^/?]+)$/.exec(req.url());
    if (m && req.url().startsWith(host.base + "/")) {
      sent.push({ cmd: decodeURIComponent(m[1]), args: JSON.parse(req.postData() || "{}") });
      open.add(req);
    }
  });
  context.on("requestfinished", (req) => open.delete(req));
  context.on("requestfailed", (req) => open.delete(req));
  await context.route((url) => !url.href.startsWith(host.base + "/"), (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  if (before) await before(page);
  await page.goto(`${host.base}/`);
  const cmds = (name) => sent.filter((s) => s.cmd === name);
  const shown = watchedPage(page, (step) => lookAtPage(page, step));
  inflight.set(shown, open);
  watched.add(page);
  const close = () => {
    watched.delete(page);
    return context.close();
  };
  return { context, page: shown, sent, outside, problems, dialogs, cmds, close };
}

// Waits until fn() holds, polling the page's own state through the DOM. `what` names what is
// awaited, or is a function that tells it at the time-out.
export async function until(fn, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) {
      await lookAtPages(`waiting for ${typeof what === "function" ? "a state" : what}`);
      return v;
    }
    if (Date.now() > end) assert.fail(`timed out: ${typeof what === "function" ? await what() : what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether the host has a body for a command yet (others build some of them at the same time).
export async function available(host, name, args) {
  const r = await host.invoke(name, args);
  return !(typeof r.body === "string" && r.body.endsWith("is not available yet"));
}

// Stops the page's installed clock where it is, so runFor() alone moves time on.
export async function pauseClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
}

// Waits until the card read from `source` is on the list and read.
// A drive's chip dropped on `target` through the page's own drag events: the browser's drag,
// started while the page is busy with the checks a new destination sets off, can miss its start
// and never drop.
export async function dropChip(page, drivePath, target) {
  const carried = await page.evaluateHandle(() => new DataTransfer());
  await page.dispatchEvent(`.chip[data-path="${drivePath}"]`, "dragstart", { dataTransfer: carried });
  for (const type of ["dragenter", "dragover", "drop"]) {
    await page.dispatchEvent(target, type, { dataTransfer: carried });
  }
}

export function cardRead(page, source) {
  return page.waitForFunction((src) => {
    const c = [...document.querySelectorAll("#card-list .card")].find((x) => x.dataset.source === src);
    const note = c?.querySelector(".note")?.textContent ?? "";
    return c && !note.startsWith("Reading card") && !note.startsWith("Checking drives");
  }, source);
}

// Lets the page finish what an answer set off: message-channel turns (the installed clock does
// not hold them back) until no command the page sent waits for its answer, for at most 5 s.
export async function settle(page) {
  const open = inflight.get(page);
  const end = Date.now() + 5000;
  for (;;) {
    await turns(page);
    if (!open?.size || Date.now() > end) return lookAtPages("the page settled");
    await new Promise((r) => setTimeout(r, 20));
  }
}

function turns(page) {
  return page.evaluate(async () => {
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = () => r();
        c.port2.postMessage(0);
      });
    }
  });
}

export const card = (source) => `.card[data-source="${source}"]`;

// A folder chosen in the dialog as a new card; and one chosen as a destination of a card.
export async function addFolderCard(page, host, path) {
  await host.pick(path);
  await page.click('#cards-pane [title="Choose a folder"]');
  await page.waitForSelector(card(path));
}

// Returns once the page has the dialog's answer and has acted on it.
export async function addFolderDest(page, host, source, path) {
  await host.pick(path);
  const answered = page.waitForResponse((r) => /\/invoke\/pick_folder$/.test(r.url()));
  await page.click(`${card(source)} .add-dest`);
  await answered;
  await settle(page);
}

// Removes the machine's folder; WebKit's helper processes may still be writing their shader
// cache as the window exits.
export function cleanupAfterWindow(machine) {
  try {
    machine?.cleanup();
  } catch (e) {
    console.error("left behind:", String(e));
  }
}

export async function stopAll({ browser, host, machine }) {
  await browser?.close();
  host?.stop();
  machine?.cleanup();
}

// The real window under Xvfb on the recorded machine: its self-check saves `png`, and a snapshot
// of each page state ({name, script}) beside it, within `secs`. `exited` gives the exit status
// and the output.
export function startWindow(machine, states, png, secs = 150) {
  const statesFile = join(machine.dir, "states.json");
  writeFileSync(statesFile, JSON.stringify(states));
  const home = join(machine.dir, "home");
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share"), XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"), XDG_RUNTIME_DIR: join(home, "run"), KIVO_SELF_TEST: png, KIVO_SELF_TEST_STATES: statesFile,
    BRENMO_OFFLOAD_REGISTRY: join(machine.dir, "registry.tsv") };
  delete env.LOCALAPPDATA;
  const win = spawn("timeout", [String(secs), "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", windowBinary,
    "--mountinfo", join(machine.dir, "mountinfo"), "--sys-root", machine.sys, "--disk-links", join(machine.dir, "dev/disk")],
  { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  win.stdout.on("data", (b) => (log += b));
  win.stderr.on("data", (b) => (log += b));
  const exited = new Promise((r) => win.once("exit", (code) => r({ code, log })));
  return { win, exited };
}

// A state's script line that waits until `cond` holds in the window's page.
export const waitFor = (cond) => `for (let i = 0; i < 400 && !(${cond}); i++) await new Promise((r) => setTimeout(r, 50));`;

// A state's script line that waits until the page has the size of the state's window and has
// laid itself out for it: the window may reach its size in more than one step.
export const sizedTo = (w, h) =>
  waitFor(`innerWidth === ${w} && innerHeight === ${h} && document.documentElement.classList.contains("roomy") === ${w >= 1001 && h >= 560}`);

// Runs in the window's page (a state's script writes it in as `${windowFaults}`): what lies
// outside the window or outside its dialog box, and a notice out of sight.
export function windowFaults() {
  const out = [];
  const root = document.documentElement;
  const view = { left: 0, top: 0, right: root.clientWidth, bottom: root.clientHeight };
  const inside = (r, b) => r.left >= b.left - 1 && r.top >= b.top - 1 && r.right <= b.right + 1 && r.bottom <= b.bottom + 1;
  const at = (r) => `${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`;
  if (root.scrollWidth > root.clientWidth) out.push(`the page is ${root.scrollWidth} px wide in a ${root.clientWidth} px window`);
  for (const m of document.querySelectorAll(".modal:not([hidden])")) {
    const box = m.querySelector(".box");
    const b = box.getBoundingClientRect();
    if (!inside(b, view)) out.push(`the box of #${m.id} is at ${at(b)}, outside the window`);
    if (box.scrollWidth > box.clientWidth) out.push(`#${m.id} is ${box.scrollWidth} px wide inside a ${box.clientWidth} px box`);
    const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(t);
      for (const r of range.getClientRects()) {
        if (r.width > 0 && (r.left < b.left || r.right > b.right)) out.push(`text of #${m.id} runs out of its box: ${at(r)}`);
      }
    }
    for (const btn of box.querySelectorAll("button")) {
      const r = btn.getBoundingClientRect();
      if (r.width > 0 && !(inside(r, b) && inside(r, view))) out.push(`the button "${btn.textContent}" of #${m.id} is at ${at(r)}`);
    }
  }
  const n = document.querySelector("#notice:not([hidden])");
  if (n && !inside(n.getBoundingClientRect(), view)) out.push(`the notice is at ${at(n.getBoundingClientRect())}`);
  return out;
}
