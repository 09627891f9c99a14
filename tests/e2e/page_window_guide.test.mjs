// The real window under Xvfb on a first start: the setup guide opens, and the window snapshots
// it in the light and the dark theme, kept as test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, windowBinary } from "./harness.mjs";

let machine;
after(() => {
  try {
    machine?.cleanup();
  } catch (e) {
    console.error("left behind:", String(e));
  }
});

const waitFor = (cond) => `for (let i = 0; i < 400 && !(${cond}); i++) await new Promise((r) => setTimeout(r, 50));`;

test("the window snapshots the setup guide in the light and the dark theme", { timeout: 180000 }, async (t) => {
  if (!existsSync(windowBinary)) return t.skip("no window binary at " + windowBinary);
  machine = new Machine();
  mkdirSync(artefacts, { recursive: true });
  const names = ["guide-light", "guide-dark"];
  const shot = (name) => join(artefacts, `kivo-window-${name}.png`);
  for (const n of names) rmSync(shot(n), { force: true });
  const states = [
    {
      name: "guide-light",
      script: `${waitFor('document.querySelector("#guide-modal:not([hidden])")')}
        (await import("./frame.js")).applyTheme("light", false);
        await new Promise((r) => setTimeout(r, 300)); return "ok";`,
    },
    {
      name: "guide-dark",
      script: `(await import("./frame.js")).applyTheme("dark", false);
        document.querySelector("#guide-next").click();
        ${waitFor('document.querySelector("#guide-step").dataset.step === "cardlog"')}
        await new Promise((r) => setTimeout(r, 300)); return "ok";`,
    },
  ];
  const statesFile = join(machine.dir, "states.json");
  writeFileSync(statesFile, JSON.stringify(states));
  const home = join(machine.dir, "home");
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share"), XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"), XDG_RUNTIME_DIR: join(home, "run"), KIVO_SELF_TEST: join(artefacts, "kivo-window-guide.png"),
    KIVO_SELF_TEST_STATES: statesFile, BRENMO_OFFLOAD_REGISTRY: join(machine.dir, "registry.tsv") };
  delete env.LOCALAPPDATA;
  const win = spawn("timeout", ["150", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", windowBinary,
    "--mountinfo", join(machine.dir, "mountinfo"), "--sys-root", machine.sys, "--disk-links", join(machine.dir, "dev/disk")],
  { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  win.stdout.on("data", (b) => (log += b));
  win.stderr.on("data", (b) => (log += b));
  const code = await new Promise((r) => win.once("exit", r));
  writeFileSync(join(artefacts, "kivo-window-guide.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  for (const n of names) assert.equal(readFileSync(shot(n)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", n);
});
