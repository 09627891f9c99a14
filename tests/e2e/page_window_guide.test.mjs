// The real window under Xvfb on a first start: the setup guide opens, and the window snapshots
// it in the light and the dark theme, kept as test artefacts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Machine, artefacts, cleanupAfterWindow, startWindow, waitFor, windowBinary } from "./harness.mjs";

let machine;
after(() => cleanupAfterWindow(machine));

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
  const { code, log } = await startWindow(machine, states, join(artefacts, "kivo-window-guide.png")).exited;
  writeFileSync(join(artefacts, "kivo-window-guide.log"), log);
  assert.equal(code, 0, log);
  assert.match(log, /^self-check: passed$/m);
  for (const n of names) assert.equal(readFileSync(shot(n)).subarray(0, 8).toString("hex"), "89504e470d0a1a0a", n);
});
