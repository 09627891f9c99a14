// "How to organise it": the folder builder, saved layouts and the "Filed as" line, on a card's
// row and on the sample card of Settings > Folder layouts.
import { $, addActions, ask, askText, el, fill, invoke, invokeQuiet, messageBox, showNotice } from "./frame.js";
import {
  BUILTIN_KEYS, BUILTIN_LAYOUTS, CHIP_ORDER, ROW_KINDS, cardFields, cardPattern, kindsUsed, levelsPattern,
  patternToLevels, patternWords, renderLayoutJs, runNames,
} from "./layout.js";
import { hookSet } from "./hooks.js";
import { nameProblems, redraw, settled, state } from "./state.js";
import { isolate, lastComponent, nameRefusal, normPath, pathWithin, quoted, runNameProblems } from "./text.js";

// ---- the "Filed as" line ----

const filedCache = new Map();
const filedNodes = new Map(); // card -> its line on screen

// Where a copied card's footage went: the destination its report names the card folder on, that
// folder's levels below it, and how many other destinations verified it; null when not known.
function landedAt(card) {
  const r = card.report;
  const at = r?.card_dir ? (r.destinations ?? []).find((d) => d.card_dir === r.card_dir) : null;
  if (!at || !pathWithin(at.card_dir, at.path)) return null;
  const root = normPath(at.path);
  const levels = normPath(at.card_dir).slice(root === "/" ? 1 : root.length + 1).split("/").filter(Boolean);
  const entry = card.dests.find((e) => normPath(e.path) === root);
  return { first: entry?.label || lastComponent(at.path), levels,
    more: r.destinations.filter((d) => d !== at && d.status === "verified").length };
}

// The pattern and values the run of the card sends: a resuming card's are its session's.
function filedPattern(card, sample) {
  if (!sample && card.resume?.layout) {
    const n = runNames(card, state.today, state.dateStyle);
    return { pattern: n.layout, fields: { client: n.client, project: n.project, date: n.date, camera: n.camera, card: n.card, label: n.label } };
  }
  return { pattern: cardPattern(card, state.dateStyle), fields: cardFields(card, state.today, sample) };
}

function paintFiledAs(card, node, sample) {
  const landed = sample ? null : landedAt(card);
  if (landed) {
    node.dataset.key = "";
    return node.replaceChildren("Filed as ", el("b", {}, [landed.first, ...landed.levels].map(isolate).join(" / ")),
      landed.more >= 1 ? ` and the same on ${landed.more} more drive${landed.more >= 2 ? "s" : ""}` : "");
  }
  const { pattern, fields } = filedPattern(card, sample);
  const key = pattern + "|" + JSON.stringify(fields);
  const first = sample ? "Your drive" : card.dests[0] ? card.dests[0].label || lastComponent(card.dests[0].path) : "No destination yet";
  const more = card.dests.length - 1;
  // A name the run refuses files nothing: the line says why rather than what cleaning it would give.
  const problems = sample ? runNameProblems({ ...fields, layout: pattern }) : nameProblems(card);
  if (problems.length) {
    node.dataset.key = "";
    return fill(node, `Not filed yet: ${nameRefusal(problems[0])}.`);
  }
  node.dataset.key = key;
  const draw = (levels) =>
    node.replaceChildren("Filed as ", el("b", {}, [sample || !card.dests[0] ? first : isolate(first), ...levels.map(isolate)].join(" / ")),
      !sample && more >= 1 ? ` and the same on ${more} more drive${more >= 2 ? "s" : ""}` : "");
  if (filedCache.has(key)) return draw(filedCache.get(key));
  draw(renderLayoutJs(pattern, fields));
  invokeQuiet("render_layout", { pattern, fields }).then((answer) => {
    if (!answer || !Array.isArray(answer.levels)) return;
    filedCache.set(key, answer.levels);
    if (node.isConnected && node.dataset.key === key) draw(answer.levels);
  });
}

// A keystroke redraws only the card's line and its "changed" marker, so the focus stays put.
export function refreshFiledAs(card) {
  const node = filedNodes.get(card);
  if (node?.isConnected) paintFiledAs(card, node, isSample(card));
  const mark = node?.closest(".organise")?.querySelector(".layout-using");
  if (mark) mark.replaceWith(usingLine(card));
}

// ---- layouts the page offers ----

const layoutLabel = (name) => BUILTIN_LAYOUTS.find((l) => l.key === name)?.label ?? name;

function offeredLayouts() {
  return [
    ...BUILTIN_LAYOUTS.filter((l) => !state.hiddenLayouts.includes(l.key)),
    ...state.customLayouts.map((l) => ({ key: l.name, label: l.name, pattern: l.pattern, custom: true })),
  ];
}

const builderPattern = (card) => levelsPattern(card.levels, card.noCardFolder);

function usingLine(card) {
  if (card.folder !== "sorted" || !card.layoutName) return el("span", { class: "layout-using", hidden: true });
  const changed = card.layoutPattern != null && builderPattern(card) !== card.layoutPattern;
  return el("div", { class: "layout-using" }, "Using the layout ", el("b", {}, isolate(layoutLabel(card.layoutName))),
    changed ? " · changed on this card" : "");
}

// ---- the section ----

// The Cards pane's answer when a resuming card is filed differently.
export const builderHooks = hookSet("builder", ["declineResume"]);

export function paintOrganise(card) {
  const sample = isSample(card);
  const locked = !sample && settled(card);
  const builderLocked = locked || (!sample && !!card.resume);
  const sec = el("div", { class: "organise", dataset: { token: card.token ?? "sample" } });
  if (!sample) {
    sec.append(el("h4", {}, "How to organise it"));
    const choices = el("div", { class: "choices" });
    for (const [value, text] of [["card", "Just the card's folder"], ["sorted", "Build my own folders"]]) {
      const b = el("button", { type: "button", class: "choice", "aria-pressed": String(card.folder === value), disabled: locked, dataset: { folder: value } }, text);
      b.addEventListener("click", () => chooseFolder(card, value));
      choices.append(b);
    }
    sec.append(choices, usingLine(card));
  }
  if (card.folder === "sorted" || sample) sec.append(paintBuilder(card, builderLocked));
  if (!locked) sec.append(paintSavedLayouts(card));
  const line = el("div", { class: "filed-as" });
  filedNodes.set(card, line);
  paintFiledAs(card, line, sample);
  sec.append(line);
  return sec;
}

function chooseFolder(card, value) {
  if (card.resume && card.folder !== value) builderHooks.declineResume(card);
  card.folder = value;
  if (value === "sorted" && !card.shootDate) card.shootDate = state.today;
  redraw.cards();
}

// ---- the builder ----

function newRow(kind) {
  return kind === "custom" ? { kind, text: "" } : { kind };
}

function cameraShown(card) {
  if (isSample(card)) return "the camera the card came from";
  return card.camera && card.camera !== "Source_01" ? card.camera : "Unknown source";
}

function rowInputs(card, row, onEdit) {
  const text = (value, placeholder, label, set) => {
    const i = el("input", { type: "text", value: value ?? "", placeholder, "aria-label": label, spellcheck: "false" });
    i.addEventListener("input", () => {
      set(i.value);
      onEdit();
    });
    return i;
  };
  switch (row.kind) {
    case "date": {
      const i = el("input", { type: "date", value: card.shootDate || state.today, "aria-label": "Shoot date" });
      i.addEventListener("input", () => {
        if (i.value) card.shootDate = i.value;
        onEdit();
      });
      return [i];
    }
    case "client":
      return [text(card.client, "Client name", "Client folder name", (v) => (card.client = v))];
    case "project":
      return [text(card.shoot, "Shoot name", "Shoot folder name", (v) => (card.shoot = v))];
    case "camera":
      return [el("span", { class: "camera-word" }, cameraShown(card))];
    case "custom":
      return [text(row.text, "Folder name", "Folder name", (v) => (row.text = v))];
    case "combo": {
      const out = [];
      row.pieces.forEach((p, i) => {
        if (i) out.push(el("span", { class: "glue" }, row.glue));
        out.push(...rowInputs(card, p, onEdit));
      });
      return out;
    }
  }
  return [];
}

let dragRow = null;

// Puts the cursor in the input of the card's row at `index`, once the builder is drawn again.
function focusRow(card, index) {
  const rows = document.querySelectorAll(`.builder[data-token="${CSS.escape(card.token ?? "sample")}"] .row`);
  rows[index]?.querySelector("input")?.focus();
}

function paintBuilder(card, locked) {
  const box = el("div", { class: "builder" + (locked ? " locked" : "") });
  const used = kindsUsed(card.levels);
  const changed = () => refreshFiledAs(card);
  if (!locked) {
    const chips = el("div", { class: "add-folder" }, el("span", { class: "muted" }, "Add a folder:"));
    for (const kind of CHIP_ORDER) {
      const taken = kind !== "custom" && used.has(kind);
      const b = el("button", {
        type: "button", class: "chip-add", disabled: taken, dataset: { kind },
        title: taken ? `This card already has a ${ROW_KINDS[kind].chip.toLowerCase()} folder` : null,
      }, ROW_KINDS[kind].chip);
      b.addEventListener("click", () => {
        card.levels.push(newRow(kind));
        redrawBuilder(card);
        focusRow(card, card.levels.length - 1);
      });
      chips.append(b);
    }
    box.append(chips);
  }
  box.dataset.token = card.token ?? "sample";
  card.levels.forEach((row, index) => {
    const line = el("div", { class: "row", dataset: { kind: row.kind, index: String(index) } },
      el("span", { class: "grip", title: "Drag to move this folder. Drop it on the middle of another to join them into one name.", draggable: locked ? "false" : "true" }, "⋮⋮"),
      el("span", { class: "icon", "aria-hidden": "true" }, "▣"),
      el("button", { type: "button", class: "row-tag", title: "Change what this folder is", disabled: locked }, ROW_KINDS[row.kind].tag),
      el("span", { class: "inputs" }, rowInputs(card, row, changed)),
      locked ? null : el("button", { type: "button", class: "x", title: "Remove this folder" }, "×"));
    if (locked) for (const i of line.querySelectorAll("input")) i.disabled = true;
    line.querySelector(".x")?.addEventListener("click", () => {
      card.levels.splice(card.levels.indexOf(row), 1);
      redrawBuilder(card);
    });
    line.querySelector(".row-tag").addEventListener("click", (e) => {
      e.stopPropagation();
      openRowMenu(card, row, e.currentTarget);
    });
    const grip = line.querySelector(".grip");
    grip.addEventListener("dragstart", (e) => {
      dragRow = { card, row };
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/x-kivo-row", String(index));
    });
    grip.addEventListener("dragend", () => (dragRow = null));
    line.addEventListener("dragover", (e) => {
      if (dragRow?.card === card && dragRow.row !== row) e.preventDefault();
    });
    line.addEventListener("drop", (e) => {
      if (dragRow?.card !== card || dragRow.row === row) return;
      e.preventDefault();
      e.stopPropagation();
      const r = line.getBoundingClientRect();
      const at = (e.clientY - r.top) / r.height;
      const moved = dragRow.row;
      dragRow = null;
      if (at >= 0.28 && at <= 0.72) joinLevels(card, moved, row);
      else moveRow(card, moved, row);
      redrawBuilder(card);
    });
    box.append(line);
    // Where the card's row says what the offload would refuse in a client or shoot name typed here.
    for (const kind of ["client", "project"]) {
      if (piecesOf(row).some((p) => p.kind === kind)) box.append(el("div", { class: "name-problem", role: "status", dataset: { field: kind }, hidden: true }));
    }
  });
  box.append(cardFolderLine(card, locked));
  if (!locked) {
    const save = el("button", { type: "button", class: "link save-layout" }, "Save this as a layout");
    save.addEventListener("click", () => saveCardLayout(card));
    box.append(save);
  }
  return box;
}

function cardFolderLine(card, locked) {
  const hasPattern = card.levels.some((r) => levelsPattern([r], true) !== "{card}");
  let note = "Footage goes into its own folder, named after the card.";
  if (card.noCardFolder && hasPattern) {
    const own = renderLayoutJs(levelsPattern(card.levels, true), cardFields(card, state.today, isSample(card)));
    const lastName = own.length ? own[own.length - 1] : "the last folder above";
    note = `Footage goes straight into ${own.length ? isolate(lastName) : lastName}. A second card there gets a _2 folder.`;
  }
  const line = el("div", { class: "card-folder" },
    el("span", { class: "icon" }, "▣"), el("b", {}, card.name ? isolate(card.name) : "CARD01"), el("span", { class: "muted note" }, note));
  if (hasPattern) {
    const sw = el("label", { class: "switch" },
      el("input", { type: "checkbox", checked: !card.noCardFolder, disabled: locked }), " Card folder");
    sw.querySelector("input").addEventListener("change", (e) => {
      card.noCardFolder = !e.target.checked;
      redrawBuilder(card);
    });
    line.append(sw);
  }
  return line;
}

function redrawBuilder(card) {
  if (isSample(card)) renderLayoutSettings();
  else redraw.cards();
}

// A row and its pieces as a list of pieces.
const piecesOf = (row) => (row.kind === "combo" ? row.pieces.map((p) => ({ ...p })) : [{ ...row }]);

export function joinLevels(card, a, b) {
  const joined = { kind: "combo", glue: "_", pieces: [...piecesOf(b), ...piecesOf(a)] };
  card.levels[card.levels.indexOf(b)] = joined;
  card.levels.splice(card.levels.indexOf(a), 1);
}

function moveRow(card, moved, target) {
  const from = card.levels.indexOf(moved);
  const to = card.levels.indexOf(target);
  card.levels.splice(from, 1);
  card.levels.splice(to, 0, moved);
}

function openRowMenu(card, row, anchor) {
  closeMenus();
  const menu = el("div", { class: "menu row-menu", role: "menu" });
  const item = (text, fn, then) => {
    const b = el("button", { type: "button", role: "menuitem" }, text);
    b.addEventListener("click", () => {
      closeMenus();
      fn();
      redrawBuilder(card);
      then?.();
    });
    menu.append(b);
  };
  if (row.kind === "combo") {
    item("Split into separate folders", () => card.levels.splice(card.levels.indexOf(row), 1, ...row.pieces.map((p) => ({ ...p }))));
    item("Swap the order", () => row.pieces.reverse());
  } else {
    const used = kindsUsed(card.levels, row);
    for (const kind of CHIP_ORDER) {
      if (kind !== "custom" && used.has(kind)) continue;
      item(ROW_KINDS[kind].chip, () => {
        const text = row.text ?? "";
        Object.keys(row).forEach((k) => delete row[k]);
        Object.assign(row, kind === "custom" ? { kind, text } : { kind });
      }, kind === "date" ? () => focusRow(card, card.levels.indexOf(row)) : null);
    }
  }
  const index = card.levels.indexOf(row);
  if (index > 0) item("Join with the folder above", () => joinLevels(card, row, card.levels[index - 1]));
  anchor.after(menu);
}

function closeMenus() {
  for (const m of document.querySelectorAll(".row-menu, .layout-menu")) m.remove();
}
document.addEventListener("click", closeMenus);

// ---- saved layouts ----

function paintSavedLayouts(card) {
  const entries = offeredLayouts();
  const d = el("details", { class: "saved-layouts" },
    el("summary", {}, "Saved layouts", entries.length ? el("span", { class: "muted" }, " " + entries.map((e) => isolate(e.label)).join(", ")) : null));
  for (const entry of entries) {
    const b = el("button", {
      type: "button", class: "layout" + (card.layoutName === entry.key ? " current" : ""), title: "Right-click to rename or delete",
      dataset: { layout: entry.key },
    }, el("b", {}, isolate(entry.label)), el("span", { class: "muted" }, patternWords(entry.pattern)));
    b.addEventListener("click", () => pickLayout(card, entry));
    b.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      closeMenus();
      const menu = el("div", { class: "menu layout-menu", role: "menu" });
      const rename = el("button", { type: "button", role: "menuitem" }, `Rename ${quoted(entry.label)}`);
      const del = el("button", { type: "button", role: "menuitem" }, `Delete ${quoted(entry.label)}`);
      rename.addEventListener("click", () => renameLayout(entry));
      del.addEventListener("click", () => deleteLayout(entry));
      menu.append(rename, del);
      b.after(menu);
    });
    d.append(b);
  }
  if (entries.length) d.append(el("p", { class: "muted hint" }, "Right-click a layout to rename or delete it."));
  return d;
}

function pickLayout(card, entry) {
  if (card.resume) builderHooks.declineResume(card);
  card.folder = "sorted";
  if (!card.shootDate) card.shootDate = state.today;
  card.layoutName = entry.key;
  card.levels = patternToLevels(entry.pattern);
  card.noCardFolder = !entry.pattern.includes("{card}");
  card.layoutPattern = builderPattern(card);
  redrawBuilder(card);
}

const cut24 = (s) => s.trim().slice(0, 24).trim();
const isSaved = (name) => state.customLayouts.some((l) => l.name === name);

async function saveCardLayout(card) {
  const answer = await askText("Name this layout, so you can pick it again next time", isSaved(card.layoutName) ? card.layoutName : "");
  if (!answer) return;
  const name = cut24(answer);
  const replace = isSaved(card.layoutName) && card.layoutName.toLowerCase() === name.toLowerCase() ? card.layoutName : null;
  const pattern = builderPattern(card);
  try {
    state.customLayouts = await invoke("save_custom_layout", { name, pattern, replace });
  } catch (e) {
    return messageBox("That layout could not be saved.", e);
  }
  card.layoutName = name;
  card.layoutPattern = pattern;
  showNotice(replace ? `Updated ${quoted(name)}.` : `Saved ${quoted(name)}. It is under Saved layouts on any card.`);
  redrawBuilder(card);
}

export async function setHiddenLayouts(names) {
  const keep = BUILTIN_KEYS.filter((k) => names.includes(k));
  try {
    const stored = await invoke("set_hidden_layouts", { names: keep });
    state.hiddenLayouts = Array.isArray(stored) ? stored : keep;
    return true;
  } catch (e) {
    messageBox("That could not be saved.", e);
    return false;
  }
}

function everyCardWithLayout(name, fn) {
  for (const c of [...state.cards, sampleCard()]) if (c.layoutName === name) fn(c);
}

async function renameLayout(entry) {
  const answer = await askText("Rename this layout", entry.label, { ok: "Rename" });
  if (!answer) return;
  const name = cut24(answer);
  if (!name || name === entry.label) return;
  try {
    state.customLayouts = await invoke("save_custom_layout", { name, pattern: entry.pattern, replace: entry.custom ? entry.key : null });
  } catch (e) {
    return messageBox("That layout could not be renamed.", e);
  }
  if (!entry.custom && !(await setHiddenLayouts([...state.hiddenLayouts, entry.key]))) return;
  everyCardWithLayout(entry.key, (c) => (c.layoutName = name));
  showNotice(`Renamed to ${quoted(name)}.`);
  redraw.cards();
  renderLayoutSettings();
}

async function deleteLayout(entry) {
  const extra = entry.custom
    ? "Cards already copied with it keep their folders. It just stops being offered."
    : "It comes with Kivo, so you can bring it back from Settings > Folder layouts.";
  if (!(await ask(`Delete the layout ${quoted(entry.label)}?\n\n${extra}`))) return;
  if (entry.custom) {
    try {
      state.customLayouts = await invoke("delete_custom_layout", { name: entry.key });
    } catch (e) {
      return messageBox("That layout could not be deleted.", e);
    }
  } else if (!(await setHiddenLayouts([...state.hiddenLayouts, entry.key]))) {
    return;
  }
  everyCardWithLayout(entry.key, (c) => (c.layoutName = null));
  redraw.cards();
  renderLayoutSettings();
}

// ---- Settings > Folder layouts ----

// The sample card is known by being this one record: no field of a real card can make one.
let sampleRecord = null;
const isSample = (card) => card === sampleRecord;
function sampleCard() {
  sampleRecord ??= {
    name: "CARD01", folder: "sorted", dests: [], client: "", shoot: "", shootDate: state.today,
    camera: "", label: "", levels: [], noCardFolder: false, layoutName: null, layoutPattern: null,
  };
  return sampleRecord;
}

export function renderLayoutSettings() {
  const box = $("#layout-settings");
  if (!box) return;
  const card = sampleCard();
  const parts = [paintOrganise(card)];
  const hidden = BUILTIN_LAYOUTS.filter((l) => state.hiddenLayouts.includes(l.key));
  if (hidden.length) {
    parts.push(el("button", { type: "button", class: "btn", dataset: { action: "unhide-layouts" } },
      `Bring back Kivo's layouts (${hidden.map((l) => l.label).join(", ")})`));
  }
  box.replaceChildren(...parts);
}

addActions({
  "unhide-layouts": async () => {
    if (await setHiddenLayouts([])) {
      redraw.cards();
      renderLayoutSettings();
    }
  },
});

