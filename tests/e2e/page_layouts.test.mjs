// Folder layouts on a card in Chromium: the builder's pattern reaches render_layout, the
// "Filed as" line, and saving, renaming and deleting layouts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Machine, addFolderCard, available, card, launchBrowser, openPage, startHost, stopAll, until } from "./harness.mjs";

let machine, host, browser, saving, settings;

before(async () => {
  machine = new Machine();
  host = await startHost(machine, { date_format: "ddmmyyyy", setup_done: true });
  browser = await launchBrowser();
  saving = await available(host, "save_custom_layout", { name: "", pattern: "", replace: null });
  settings = await available(host, "load_settings", {});
});

after(() => stopAll({ browser, host, machine }));

async function folderCard(page, ...parts) {
  const c = machine.folder(...parts);
  await addFolderCard(page, host, c);
  return card(c);
}

const filedAs = (page, sel) => page.textContent(`${sel} .filed-as`);
const addRow = (page, sel, kind) => page.click(`${sel} .chip-add[data-kind="${kind}"]`);

test("the builder's rows become the pattern sent to render_layout and the Filed as line", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = await folderCard(page, "layouts", "CARD02");
    assert.equal(await filedAs(page, c), "Filed as No destination yet / CARD02");
    await page.click(`${c} .choice[data-folder="sorted"]`);
    await addRow(page, c, "date");
    await page.fill(`${c} .row[data-kind="date"] input`, "2026-09-19");
    // With the settings' date style when the host reads settings (the test below).
    const day = settings ? "19092026" : "2026-09-19";
    const dated = settings ? "{date:ddmmyyyy}" : "{date}";
    await until(async () => (await filedAs(page, c)) === `Filed as No destination yet / ${day} / CARD02`, "the date");
    await addRow(page, c, "custom");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Folder name");
    await page.keyboard.type("A/B:1");
    await until(async () => (await filedAs(page, c)).endsWith(`${day} / A-B-1 / CARD02`), "the cleaned name");
    await until(() => p.cmds("render_layout").some((s) => s.args.pattern === `${dated}/A-B-1/{card}`), "render_layout");
    const sent = p.cmds("render_layout").find((s) => s.args.pattern === `${dated}/A-B-1/{card}`);
    assert.deepEqual(sent.args.fields, { client: "", project: "", date: "2026-09-19", camera: "Source_01", card: "CARD02", label: "" });
    // Typing kept the focus in the input: only the line was redrawn.
    assert.equal(await page.evaluate(() => document.activeElement.value), "A/B:1");
    assert.equal(await page.locator(`${c} .chip-add[data-kind="date"]`).isDisabled(), true);
    assert.equal(await page.getAttribute(`${c} .chip-add[data-kind="date"]`, "title"), "This card already has a date folder");
    // A row made a date from its menu takes the cursor into its date field.
    await page.click(`${c} .row[data-kind="date"] .x`);
    await page.click(`${c} .row[data-kind="custom"] .row-tag`);
    await page.click(`${c} .row-menu button:text-is("Date")`);
    await page.waitForSelector(`${c} .row[data-kind="date"]`);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Shoot date");
  } finally {
    await p.close();
  }
});

test("the settings' date style goes into the card's pattern", async (t) => {
  if (!settings) {
    t.skip("needs load_settings");
    return;
  }
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = await folderCard(page, "layouts-style", "CARD02");
    await page.click(`${c} .choice[data-folder="sorted"]`);
    await addRow(page, c, "date");
    await page.fill(`${c} .row[data-kind="date"] input`, "2026-09-19");
    await until(async () => (await filedAs(page, c)) === "Filed as No destination yet / 19092026 / CARD02", "the date style");
    await until(() => p.cmds("render_layout").some((s) => s.args.pattern === "{date:ddmmyyyy}/{card}"), "the styled pattern");
  } finally {
    await p.close();
  }
});

test("joined Client and Shoot name: an empty client takes its glue along", async () => {
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = await folderCard(page, "layouts2", "CARD03");
    await page.click(`${c} .choice[data-folder="sorted"]`);
    await addRow(page, c, "client");
    await addRow(page, c, "project");
    await page.fill(`${c} .row[data-kind="project"] input`, "Promo");
    await page.click(`${c} .row[data-kind="project"] .row-tag`);
    await page.click(`${c} .row-menu button:text("Join with the folder above")`);
    await page.waitForSelector(`${c} .row[data-kind="combo"]`);
    assert.equal(await page.textContent(`${c} .row[data-kind="combo"] .glue`), "_");
    await until(async () => (await filedAs(page, c)) === "Filed as No destination yet / Promo / CARD03", "the joined level");
    await page.fill(`${c} .row[data-kind="combo"] input[aria-label="Client folder name"]`, "ACME");
    await until(async () => (await filedAs(page, c)).endsWith("/ ACME_Promo / CARD03"), "both parts");
    // The card folder switched off: footage goes straight into the last folder.
    await page.uncheck(`${c} .card-folder input[type=checkbox]`);
    assert.equal(await page.textContent(`${c} .card-folder .note`), "Footage goes straight into ACME_Promo. A second card there gets a _2 folder.");
    // Picking the built-in Simple layout.
    await page.click(`${c} .saved-layouts summary`);
    await page.click(`${c} .saved-layouts .layout[data-layout="simple"]`);
    assert.deepEqual(await page.$$eval(`${c} .row`, (rs) => rs.map((r) => r.dataset.kind)), ["date", "camera"]);
    assert.equal(await page.textContent(`${c} .layout-using`), "Using the layout Simple");
    assert.equal(await page.isChecked(`${c} .card-folder input[type=checkbox]`), true);
  } finally {
    await p.close();
  }
});

test("a refused save shows its message box and changes nothing", async () => {
  const p = await openPage(browser, host, {
    before: (page) => page.route("**/invoke/save_custom_layout", (r) =>
      r.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("that name is taken") })),
  });
  const { page } = p;
  try {
    const c = await folderCard(page, "layouts3", "CARD04");
    await page.click(`${c} .choice[data-folder="sorted"]`);
    await addRow(page, c, "date");
    await page.click(`${c} .save-layout`);
    await page.fill("#ask-input", "My layout");
    await page.click("#ask-ok");
    await until(() => p.dialogs.length === 1, "the message box");
    assert.equal(p.dialogs[0], "That layout could not be saved.\n\nthat name is taken");
    assert.equal(await page.locator(`${c} .layout-using`).isVisible(), false);
    await page.click(`${c} .saved-layouts summary`);
    assert.equal(await page.locator(`${c} .saved-layouts .layout[data-layout="My layout"]`).count(), 0);
  } finally {
    await p.close();
  }
});

test("save, rename and delete a layout, and hide a built-in one", async (t) => {
  if (!saving) {
    t.skip("needs save_custom_layout, delete_custom_layout and set_hidden_layouts");
    return;
  }
  const p = await openPage(browser, host);
  const { page } = p;
  try {
    const c = await folderCard(page, "layouts4", "CARD05");
    await page.click(`${c} .choice[data-folder="sorted"]`);
    await addRow(page, c, "date");
    await page.click(`${c} .save-layout`);
    await page.fill("#ask-input", "A layout name of thirty chars");
    await page.click("#ask-ok");
    await until(async () => (await page.textContent("#notice")).startsWith("Saved"), "the saved notice");
    assert.equal(await page.textContent("#notice"), "Saved \u201cA layout name of thirty\u201d. It is under Saved layouts on any card.");
    assert.deepEqual(p.cmds("save_custom_layout")[0].args, { name: "A layout name of thirty", pattern: "{date}/{card}", replace: null });
    await page.click(`${c} .save-layout`);
    await page.fill("#ask-input", "a layout name of thirty");
    await page.click("#ask-ok");
    await until(async () => (await page.textContent("#notice")).startsWith("Updated"), "the updated notice");
    assert.equal(p.cmds("save_custom_layout")[1].args.replace, "A layout name of thirty");

    await page.click(`${c} .saved-layouts summary`);
    await page.click(`${c} .saved-layouts .layout[data-layout="full"]`, { button: "right" });
    await page.click(`${c} .layout-menu button:text("Delete")`);
    assert.equal(await page.textContent("#ask-title"), "Delete the layout \u201cFull\u201d?");
    await page.click("#ask-ok");
    await until(() => p.cmds("set_hidden_layouts").length === 1, "set_hidden_layouts");
    assert.deepEqual(p.cmds("set_hidden_layouts")[0].args, { names: ["full"] });
    await page.click('[data-action="settings"]');
    await page.click('[data-section="layouts"]');
    await page.waitForSelector('#layout-settings [data-action="unhide-layouts"]');
    assert.equal(await page.textContent('#layout-settings [data-action="unhide-layouts"]'), "Bring back Kivo's layouts (Full)");
  } finally {
    await p.close();
  }
});
