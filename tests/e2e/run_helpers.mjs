// What the queue and run tests share: a recorded system that knows /dev/shm as a storage of its
// own (so copies land on two devices), card contents, the question dialog and the queue's rows.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { Machine, addFolderCard as addCard, addFolderDest, card, cardRead, settle, until } from "./harness.mjs";

export const MiB = 1048576;

export class RunMachine extends Machine {
  mounts() {
    return super.mounts() + "70 28 0:77 / /dev/shm rw,nosuid,nodev - tmpfs tmpfs rw\n";
  }
}

export function fill(dir, files) {
  for (const [p, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, p)), { recursive: true });
    writeFileSync(join(dir, p), bytes);
  }
}

// A folder under `root` (a folder of the test in /dev/shm).
export function under(root, name) {
  const p = join(root, name);
  mkdirSync(p, { recursive: true });
  return p;
}

// The open question's text, answered Yes or No.
export async function answer(page, yes) {
  await page.waitForSelector("#ask-modal:not([hidden])");
  const text = await page.evaluate(() => [document.querySelector("#ask-title").textContent,
    ...[...document.querySelectorAll("#ask-body p")].map((p) => p.textContent)].join("\n\n"));
  await page.click(yes ? "#ask-ok" : "#ask-cancel");
  // The next question may take its place at once.
  await page.waitForFunction((t) => document.querySelector("#ask-modal").hidden || document.querySelector("#ask-title").textContent !== t,
    text.split("\n\n")[0]);
  return text;
}

export async function addFolderCard(page, host, src) {
  await addCard(page, host, src);
  await cardRead(page, src);
  await settle(page);
}

export const rowStatus = (page, token) => page.textContent(`.qrow[data-token="${token}"] .status-text`).catch(() => null);
export const tokenOf = (page, src) => page.getAttribute(card(src), "data-token");
export const readout = (page) => page.textContent("#start-readout");

// A new card starts with the destinations an earlier Start remembered: drop them.
export async function clearDests(page, src) {
  while (await page.$(`${card(src)} .dest .x`)) {
    await page.click(`${card(src)} .dest .x`);
    await settle(page);
  }
}

// A card read from `src` with exactly `dests`, in the queue; answers its token.
export async function queuedOn(page, host, src, dests) {
  await addFolderCard(page, host, src);
  await clearDests(page, src);
  for (const d of dests) await addFolderDest(page, host, src, d);
  await queueCard(page, src);
  return tokenOf(page, src);
}

// Start, once the readout has found room on both destinations.
export async function startWithRoom(page) {
  await until(async () => (await readout(page)).endsWith("room on both"), "room on both", 30000);
  await page.click("#start-area .start");
}

export async function queueCard(page, src) {
  await until(async () => (await page.$(`${card(src)} .queue-foot .btn.primary`)) != null, "the Add to queue button");
  await page.click(`${card(src)} .queue-foot .btn.primary`);
  await page.waitForSelector(`${card(src)} .queue-foot .muted`);
}

// Commands answered by the test, with what the page sent.
export async function record(page, names, answerOf = () => null) {
  const got = [];
  for (const name of names) {
    await page.route(`**/invoke/${name}`, (route) => {
      got.push({ cmd: name, args: JSON.parse(route.request().postData() || "{}") });
      return route.fulfill({ contentType: "application/json", body: JSON.stringify(answerOf(name)) });
    });
  }
  return got;
}

// The window's bridge in place of the host's event stream, so the test emits each progress event
// at a moment of the page's clock; commands still reach the host.
export const BRIDGE = () => {
  window.webkit = { messageHandlers: { kivo: { postMessage: async (msg) => {
    const url = msg.plugin ? `/plugin/${encodeURIComponent(msg.plugin)}/${encodeURIComponent(msg.op)}` : `/invoke/${encodeURIComponent(msg.cmd)}`;
    const res = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(msg.args ?? {}) });
    const body = await res.json();
    return res.ok ? { ok: body } : { err: body };
  } } } };
};
