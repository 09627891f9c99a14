// The page's frame in Debian's Chromium against the test host: start-up, theme, questions,
// notices, the first screen's height and files dragged in from outside.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Machine, launchBrowser, openPage, pauseClock, startHost, stopAll, until } from "./harness.mjs";
import { pageFaults } from "./look.mjs";

let machine, host, browser;

before(async () => {
  machine = new Machine();
  host = await startHost(machine);
  browser = await launchBrowser();
});

after(() => stopAll({ browser, host, machine }));

test("the page checks see leaked words and boxes cut off, and leave ellipses, scrolling and hidden things alone", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector("#tray-list .chip");
    assert.deepEqual(await pageFaults(page), []);
    await page.evaluate(() => {
      const fixture = document.createElement("div");
      fixture.id = "look-fixture";
      fixture.innerHTML = `<p>Copied null files</p><p hidden>undefined</p><p>NaN%</p><input value="[object Object]">
        <div class="clip" style="height:10px;overflow:hidden"><span class="big" style="display:block;height:30px">tall</span></div>
        <div style="width:60px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap"><b>a very long card name indeed</b></div>
        <div style="height:20px;overflow:auto"><span style="display:block;height:90px">scrolls</span></div>
        <p>annulled Nullable nanny</p>`;
      document.querySelector("#queue-list").append(fixture);
    });
    const faults = await pageFaults(page);
    // The text in the box cut off is not told again.
    assert.equal(faults.length, 4, faults.join("\n"));
    assert.match(faults[0], /^"null" shown in .*div#look-fixture > p: "Copied null files"$/);
    assert.match(faults[1], /^"NaN" shown in /);
    assert.match(faults[2], /^"\[object Object\]" shown in .*input/);
    assert.match(faults[3], /div#look-fixture > div.clip > span.big is cut off by .*div.clip \(up or down\)$/);
    await page.evaluate(() => document.querySelector("#look-fixture").remove());
  } finally {
    await p.close();
  }
});

test("start-up sends its commands in order, none waits for the settings, and nothing leaves the machine", async () => {
  const p = await openPage(browser, host, {
    // The settings answer late: the steps after them must not wait for it.
    before: (page) => page.route("**/invoke/load_settings", async (route) => {
      await new Promise((r) => setTimeout(r, 700));
      route.fallback();
    }),
  });
  try {
    await until(() => p.cmds("fit_window_height").length, "the window fitting");
    const order = p.sent.map((s) => s.cmd);
    assert.deepEqual(order.slice(0, 5), ["sync_registry_from_known", "load_settings", "drives", "check_for_update", "fit_window_height"]);
    assert.deepEqual(p.cmds("fit_window_height")[0].args, { contentPx: 100000 });
    await until(async () => (await p.page.textContent("#version")) !== "", "the version");
    assert.equal(await p.page.textContent("#version"), "v0.7.16");
    assert.deepEqual(p.outside, []);
    assert.deepEqual(p.problems, []);
    // The fonts come from the program itself.
    const fonts = await p.page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`);
    });
    assert.ok(fonts.some((f) => f.includes("IBM Plex Sans")), fonts.join(", "));
  } finally {
    await p.close();
  }
});

test("the stored theme is on the root element at the first paint; system leaves it off", async () => {
  for (const [theme, surface, want] of [["light", "matte", ["light", "matte"]], ["system", "flat", [null, "flat"]], ["bogus", "x", [null, null]]]) {
    const p = await openPage(browser, host, {
      before: (page) => page.addInitScript(([t, s]) => {
        localStorage.setItem("kivo-theme", t);
        localStorage.setItem("kivo-surface", s);
        requestAnimationFrame(() => {
          const r = document.documentElement;
          window.__firstPaint = [r.getAttribute("data-kivo-theme"), r.getAttribute("data-kivo-surface")];
        });
      }, [theme, surface]),
    });
    try {
      assert.deepEqual(await p.page.waitForFunction(() => window.__firstPaint).then((h) => h.jsonValue()), want, theme);
    } finally {
      await p.close();
    }
  }
});

test("two questions are shown one after the other; Escape and the backdrop answer Cancel", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.evaluate(async () => {
      const f = await import("/frame.js");
      window.__answers = [];
      f.ask("First question,\nits title in two lines\n\nIts detail,\nin two lines.").then((a) => window.__answers.push(["first", a]));
      f.askText("Second question", "  start  ").then((a) => window.__answers.push(["second", a]));
      f.askText("Third question", "x").then((a) => window.__answers.push(["third", a]));
      f.ask("Fourth question").then((a) => window.__answers.push(["fourth", a]));
    });
    await page.waitForSelector("#ask-modal:not([hidden])");
    assert.equal(await page.innerText("#ask-title"), "First question,\nits title in two lines");
    assert.equal(await page.innerText("#ask-body"), "Its detail,\nin two lines.");
    assert.equal(await page.isVisible("#ask-input"), false);
    assert.equal(await page.textContent("#ask-ok"), "OK");
    assert.equal(await page.evaluate(() => document.activeElement.id), "ask-ok");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector("#ask-title").textContent === "Second question");
    assert.deepEqual(await page.evaluate(() => window.__answers), [["first", false]]);
    assert.equal(await page.textContent("#ask-ok"), "Save");
    assert.equal(await page.inputValue("#ask-input"), "  start  ");
    assert.equal(await page.evaluate(() => document.activeElement.id), "ask-input");
    // Tab stays inside the dialog.
    for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => document.querySelector("#ask-modal").contains(document.activeElement)));
    await page.fill("#ask-input", "   ");
    await page.press("#ask-input", "Enter");
    await page.waitForFunction(() => document.querySelector("#ask-title").textContent === "Third question");
    await page.fill("#ask-input", "  kept  ");
    await page.click("#ask-ok");
    await page.waitForFunction(() => document.querySelector("#ask-title").textContent === "Fourth question");
    await page.mouse.click(5, 5); // the backdrop
    await page.waitForFunction(() => window.__answers.length === 4);
    assert.deepEqual(await page.evaluate(() => window.__answers), [["first", false], ["second", null], ["third", "kept"], ["fourth", false]]);
    assert.equal(await page.isVisible("#ask-modal"), false);
    assert.deepEqual(p.dialogs, []);
  } finally {
    await p.close();
  }
});

test("Re-check a backup in the More menu says what it is for", async () => {
  const p = await openPage(browser, host);
  try {
    await p.page.click("#more-button");
    assert.equal(await p.page.getAttribute('[data-action="menu-recheck"]', "title"),
      "Months later, re-read a backup against its proof files to catch silent corruption");
  } finally {
    await p.close();
  }
});

test("a notice hides after 9 s and a newer one restarts the time", async () => {
  const p = await openPage(browser, host, { before: (page) => page.clock.install() });
  const { page } = p;
  try {
    await page.waitForSelector("#tray-count");
    await pauseClock(page);
    await page.evaluate(async () => (await import("/frame.js")).showNotice("one"));
    await page.clock.runFor(8000);
    await page.evaluate(async () => (await import("/frame.js")).showNotice("two"));
    await page.clock.runFor(8999);
    assert.equal(await page.isVisible("#notice"), true);
    assert.equal(await page.textContent("#notice"), "two");
    await page.clock.runFor(2);
    assert.equal(await page.isVisible("#notice"), false);
  } finally {
    await p.close();
  }
});

test("the Offload view fits the window when the page's fonts arrive after it was first measured", async () => {
  let release;
  const fontsMayCome = new Promise((r) => (release = r));
  const p = await openPage(browser, host, {
    viewport: { width: 1280, height: 800 },
    before: async (page) => {
      // The fonts are held until the page's scripts have run and measured the header.
      await page.route("**/*.woff2", async (route) => {
        await fontsMayCome;
        return route.fallback();
      });
      await page.exposeFunction("fontsMayCome", release);
      await page.addInitScript(() => document.addEventListener("DOMContentLoaded", () => {
        window.fallbackHeader = document.querySelector("header.topbar").offsetHeight;
        window.fontsMayCome();
      }));
    },
  });
  const { page } = p;
  try {
    const [fallback, header, scroll, inner] = await page.evaluate(async () => {
      await document.fonts.ready;
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      return [window.fallbackHeader, document.querySelector("header.topbar").offsetHeight, document.scrollingElement.scrollHeight, innerHeight];
    });
    // The fixture shows the fault only when the fonts change the header's height.
    assert.notEqual(header, fallback);
    assert.deepEqual([scroll, inner], [800, 800]);
  } finally {
    await p.close();
  }
});

test("files dragged in from the file manager add nothing and point to the tray", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    await page.waitForSelector("#tray-count");
    const outcome = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["x"], "clip.mp4", { type: "video/mp4" }));
      dt.effectAllowed = "copyMove";
      const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
      document.querySelector("#cards-pane").dispatchEvent(over);
      const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
      document.querySelector("#cards-pane").dispatchEvent(drop);
      return { overCaught: over.defaultPrevented, dropCaught: drop.defaultPrevented };
    });
    assert.deepEqual(outcome, { overCaught: true, dropCaught: true });
    assert.match(await page.textContent("#notice"), /Attached disks/);
    assert.equal(await page.locator("#card-list .card").count(), 0);
    assert.equal(p.cmds("detect_camera").length, 0);
  } finally {
    await p.close();
  }
});

test("the queue divider keeps the cards pane's room and stores the width it is moved to", async () => {
  const p = await openPage(browser, host, {
    before: (page) => page.addInitScript(() => localStorage.setItem("kivo-queue-w", "5000")),
  });
  const { page } = p;
  try {
    await page.waitForSelector("#tray-count");
    const width = () => page.evaluate(() => Math.round(document.querySelector("#queue-pane").getBoundingClientRect().width));
    const panes = await page.evaluate(() => document.querySelector("#panes").clientWidth);
    assert.equal(await width(), panes - 436);
    assert.equal(await page.evaluate(() => localStorage.getItem("kivo-queue-w")), "5000");
    await page.focus("#divider");
    await page.keyboard.press("Home");
    assert.equal(await width(), Math.min(520, Math.max(380, Math.round(1200 * 0.3))));
    assert.equal(await page.evaluate(() => localStorage.getItem("kivo-queue-w")), null);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await width(), 404);
    await page.keyboard.press("Shift+ArrowRight");
    assert.equal(await width(), 324);
    await page.keyboard.press("Shift+ArrowRight");
    assert.equal(await width(), 320); // held at the least width
    assert.equal(await page.evaluate(() => localStorage.getItem("kivo-queue-w")), String(await width()));
  } finally {
    await p.close();
  }
});
