// The tray "Attached disks": the drive poll, the chips, dragging, eject and the hide list.
import { $, addActions, el, invoke, invokeQuiet, messageBox, showNotice } from "./frame.js";
import {
  busWord, cardsOnDrive, chipTag, driveForPath, driveName, isSystemDisk, sortDrives, subLine, usedPercent,
} from "./drives.js";
import { wrappedChipText } from "./run_rules.js";
import { hookSet } from "./hooks.js";
import { liveCard, redraw, state } from "./state.js";
import { isolate, normPath } from "./text.js";

let polling = false;
let pollSeq = 0;
let lastDrawn = null;
let dragged = null;

export const draggedDrive = () => dragged;

// What the Cards pane and the wrap screen do when the tray polls, drags, ejects or unwraps.
export const trayHooks = hookSet("tray", ["afterPoll", "dropTargets", "removeCard", "unwrap", "unwrapping", "blackBox"]);

export async function refreshDrives() {
  if (dragged || polling) return;
  polling = true;
  const seq = ++pollSeq;
  let list;
  try {
    list = await invoke("drives");
  } catch (e) {
    console.error("drives", e);
  } finally {
    polling = false;
  }
  if (seq !== pollSeq || !Array.isArray(list)) return;
  state.drives = list;
  if (JSON.stringify(list) !== lastDrawn) {
    renderDrives();
    redraw.presence();
  }
  trayHooks.afterPoll();
}

let pollTimer = 0;
export function startDrivePoll() {
  refreshDrives();
  clearInterval(pollTimer);
  pollTimer = setInterval(refreshDrives, 2500);
}

function inUse(d) {
  const p = normPath(d.path);
  const asCard = state.cards.some((c) => liveCard(c) && !c.unplugged && normPath(c.source) === p);
  if (d.kind === "sd") return asCard;
  return asCard || state.dests.some((e) => normPath(e.path) === p);
}

const ICONS = { sd: "▭", usb: "⌁", drive: "▤", nas: "☁", optical: "◎", folder: "▣" };

function chip(d) {
  const name = driveName(d);
  const used = inUse(d);
  const tag = chipTag(d, used);
  const pct = usedPercent(d);
  const c = el("div", {
    class: "chip" + (used ? " in-use" : "") + (isSystemDisk(d) ? " system" : "") + (d.wrapped ? " wrapped" : ""),
    dataset: { path: d.path, kind: d.kind },
    draggable: d.wrapped ? "false" : "true",
    title: d.wrapped
      ? d.wrapped_nb
        ? "This card is wrapped and its footage is not backed up. Unwrap it in Settings › Maintenance › Black box."
        : "This card is wrapped after a verified copy. Unwrap… asks first; nothing on the card is erased."
      : "Drag this onto Cards to offload it, or onto a card to copy there",
  },
    el("span", { class: "icon", "aria-hidden": "true" }, ICONS[d.kind] ?? "▤"),
    el("div", { class: "lines" },
      el("div", { class: "name" }, name),
      el("div", { class: "sub" }, subLine(d)),
      pct == null ? null : el("div", { class: "cap" }, el("span", { style: `width:${pct}%` }))),
    tag ? el("span", { class: "tag" }, tag) : null,
    d.ejectable && !d.wrapped ? el("button", { type: "button", class: "eject", title: "Eject", "aria-label": "Eject" }, "⏏") : null);
  if (d.wrapped) {
    const unwrapping = trayHooks.unwrapping(d);
    c.append(el("div", { class: "overlay" },
      el("b", {}, name),
      el("span", {}, wrappedChipText(d, state.cards, unwrapping)),
      !d.wrapped_nb && !unwrapping
        ? el("button", { type: "button", class: "btn small unwrap", title: "Restore this card so it reads normally again - it asks first" }, "Unwrap…")
        : null));
    c.querySelector(".unwrap")?.addEventListener("click", () => trayHooks.unwrap(d));
    if (d.ejectable) c.append(el("button", { type: "button", class: "eject", title: "Eject", "aria-label": "Eject" }, "⏏"));
  }
  c.querySelector(".eject")?.addEventListener("click", (e) => {
    e.stopPropagation();
    ejectDrive(d);
  });
  if (!d.wrapped) {
    c.addEventListener("dragstart", (e) => {
      dragged = d;
      c.classList.add("dragging");
      e.dataTransfer.effectAllowed = "copy";
      e.dataTransfer.setData("text/plain", d.path);
      trayHooks.dropTargets(true);
    });
    c.addEventListener("dragend", endDrag);
  }
  return c;
}

let drawAfterDrag = false;

export function endDrag() {
  if (!dragged) return;
  dragged = null;
  for (const c of document.querySelectorAll(".chip.dragging")) c.classList.remove("dragging");
  trayHooks.dropTargets(false);
  if (drawAfterDrag) renderDrives();
}
// A drop outside the window may never send a drag end.
document.addEventListener("mouseup", endDrag);
window.addEventListener("blur", endDrag);

export function renderDrives() {
  // Never rebuild the chip under the pointer: a removed drag source ends the drag.
  drawAfterDrag = !!dragged;
  if (dragged) return;
  lastDrawn = JSON.stringify(state.drives);
  const list = $("#tray-list");
  const drives = sortDrives(state.drives);
  $("#tray-count").textContent = String(drives.length);
  if (!drives.length) {
    list.replaceChildren(el("div", { class: "tray-empty" },
      el("p", {}, "Nothing is plugged in."), el("p", { class: "muted" }, "A card or a drive appears here as soon as it is.")));
    return;
  }
  list.replaceChildren(...drives.map(chip));
}

export async function ejectDrive(d) {
  try {
    await invoke("eject_drive", { path: d.path });
  } catch (e) {
    messageBox("Couldn't eject " + isolate(driveName(d)) + ": " + (e || "it may be in use"));
    return;
  }
  const before = state.drives;
  pollSeq++; // an answer already on its way still lists the drive
  state.drives = before.filter((x) => x.path !== d.path);
  renderDrives();
  trayHooks.blackBox();
  dropSourcesOnDrive(before, d);
}

// Cards read from an ejected drive leave the list, as their remove button would.
export function dropSourcesOnDrive(drives, d) {
  for (const c of cardsOnDrive(state.cards, drives, d)) trayHooks.removeCard(c);
}

// ---- Settings > Offload: hiding drives ----

export function renderHideList() {
  const box = $("#hide-list");
  if (!box) return;
  const rows = [];
  for (const d of state.drives) {
    if (d.kind === "sd" || d.wrapped || d.camera) continue;
    const name = d.label || d.letter || d.path;
    const asDest = state.dests.some((e) => driveForPath(state.drives, e.path) === d);
    rows.push(el("div", { class: "set-row", dataset: { path: d.path } },
      el("span", { class: "name" }, name),
      el("span", { class: "muted" }, busWord(d)),
      asDest
        ? el("span", { class: "muted" }, "In use as a destination")
        : el("button", { type: "button", class: "link", dataset: { action: "hide-drive", path: d.path, name } }, "Hide")));
  }
  for (const h of state.hiddenDrives) {
    rows.push(el("div", { class: "set-row" },
      el("span", { class: "name" }, h.label || "Drive"),
      el("span", { class: "muted" }, "Hidden"),
      el("button", { type: "button", class: "link", dataset: { action: "show-drive", key: h.key } }, "Show")));
  }
  box.replaceChildren(...(rows.length ? rows : [el("p", { class: "muted" }, "No drives connected.")]));
}

async function applyHideAction(cmd, args) {
  try {
    await invoke(cmd, args);
  } catch (e) {
    showNotice("That setting could not be saved: " + e);
    return;
  }
  const s = await invokeQuiet("load_settings");
  if (s && Array.isArray(s.hidden_drives)) state.hiddenDrives = s.hidden_drives;
  await refreshDrives();
  renderHideList();
}

addActions({
  "refresh-drives": () => refreshDrives(),
  "hide-drive": (b) => applyHideAction("hide_drive", { path: b.dataset.path, label: b.dataset.name }),
  "show-drive": (b) => applyHideAction("unhide_drive", { key: b.dataset.key }),
});

