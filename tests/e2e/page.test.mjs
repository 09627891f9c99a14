// The page in a real browser: Debian's Chromium loads it from the test host and calls the native
// side through the same page-side interface the window gives it.
//   KIVO_TESTHOST: the kivo_testhost program (default: the Debug build's)
//   KIVO_ARTEFACTS: where the screenshot goes (default: build/debug/test-artefacts)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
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

let host, base, browser, dataDir;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), "kivo-page-"));
  host = spawn(hostBinary, ["--port", "0", "--token", token, "--data-dir", dataDir], {
    stdio: ["ignore", "pipe", "inherit"],
  });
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

  // The page's own call: machine_name, shown as text.
  const expected = (await invoke("machine_name")).body;
  await page.waitForSelector('#machine[data-state="ok"]', { timeout: 10000 });
  assert.equal(await page.textContent("#machine"), expected || "(no name)");
  assert.equal(await page.textContent("#version"), "v0.7.16");

  const r = await page.evaluate(async () => {
    const out = { full: await window.kivo.invoke("has_full_disk_access", {}) };
    for (const [key, name, args] of [
      ["notFound", "Drives", {}],
      ["argError", "eject_drive", {}],
      ["later", "drives", {}],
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
    notFound: "Command Drives not found",
    argError: "invalid args `path` for command `eject_drive`: command eject_drive missing required key path",
    later: "`drives` is not available yet",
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
