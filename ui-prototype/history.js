// The History view: earlier card runs of this computer, newest first and grouped by day, with a
// search over them and the clearing of the list.
import { $, addActions, ask, el, invoke, invokeQuiet, messageBox, outside, showNotice } from "./frame.js";
import {
  historyEmptyText, historyFolders, historyItems, historySize, historyVerdict, historyWhen,
} from "./history_rules.js";
import { isolatePath } from "./text.js";

let historyRows = [];
let loadSeq = 0;

const native = () => !!window.kivo?.invoke;

export async function loadHistory() {
  if (native()) {
    const seq = ++loadSeq;
    let rows;
    try {
      rows = await invoke("offload_history", { limit: 300 });
    } catch (e) {
      console.error("offload_history", e);
      rows = [];
    }
    // A reload that started later owns the list.
    if (seq !== loadSeq) return;
    historyRows = Array.isArray(rows) ? rows.filter((r) => r && typeof r === "object") : [];
  }
  renderHistory();
}

function row(entry) {
  const folders = historyFolders(entry);
  const verdict = historyVerdict(entry);
  return el("div", { class: "hist-row" },
    el("div", { class: "hist-main" },
      el("div", { class: "hist-title" },
        el("span", { class: "hist-card" }, entry.card ? outside(entry.card) : "Card"),
        entry.camera ? outside(entry.camera, "hist-tag") : null,
        entry.contents === "media" ? el("span", { class: "hist-tag" }, "footage only") : null),
      folders.length
        ? el("div", { class: "hist-where path", title: folders.map(isolatePath).join("\n") }, folders.map(isolatePath).join("  ·  "))
        : el("div", { class: "hist-where muted" }, "no folder recorded"),
      el("div", { class: "hist-meta muted" },
        el("span", { class: "hist-size" }, historySize(entry)),
        el("span", { class: "hist-when" }, historyWhen(entry)))),
    el("span", { class: `pill ${verdict.kind}` }, verdict.text),
    folders.length
      ? el("button", { type: "button", class: "btn small", onclick: () => invokeQuiet("reveal_folder", { path: folders[0] }) }, "Open folder")
      : null);
}

export function renderHistory() {
  const search = $("#hist-find")?.value ?? "";
  const items = historyItems(historyRows, search);
  const empty = $("#hist-empty");
  empty.hidden = items.length > 0;
  if (!items.length) empty.textContent = historyEmptyText(historyRows, search);
  $("#hist-list").replaceChildren(
    ...items.map((it) => (it.day != null ? el("h3", { class: "hist-day" }, it.day) : row(it.entry))));
}

export async function clearOffloadHistory() {
  const ok = await ask("Clear the list of cards this computer has offloaded?\n\nThe footage, the proof files and the reports on your drives are not touched.");
  if (!ok) return;
  if (native()) {
    try {
      await invoke("clear_offload_history");
    } catch (e) {
      messageBox("Could not clear the History list.", String(e));
      return;
    }
  }
  historyRows = [];
  await loadHistory();
  showNotice("The History list is clear.");
}

document.addEventListener("input", (e) => {
  if (e.target?.id === "hist-find") renderHistory();
});
addActions({ "clear-offload-history": () => clearOffloadHistory() });
