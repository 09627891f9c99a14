// Wrapping and unwrapping cards: the controls by the wrap rule, the questions, unwrap from the
// tray, and the Black box that wraps a card without a backup behind its consent.
import { $, addActions, ask, closeModal, el, fill, invoke, messageBox, openModal } from "./frame.js";
import { refreshCardStatus } from "./cards.js";
import { redraw, state } from "./state.js";
import { isolate, lastComponent, plural, quoted, sizeText, trimmedName } from "./text.js";
import { wrapState } from "./run_rules.js";
import { tickWrapSwitch } from "./settings.js";
import { refreshDrives, renderDrives } from "./tray.js";

const RULE = "────────────";

const redrawPanes = () => {
  redraw.cards();
  redraw.queue();
  redraw.panel();
};

export const wrapStateOf = (c) =>
  wrapState(c, { drives: state.drives, wrapAllowed: state.fakeFormat, wrapSingleAllowed: state.wrapSingleCopy });

// The control a surface shows ("cards", "queue" or "panel"), or null.
export function wrapControl(c, surface) {
  const s = wrapStateOf(c);
  if (s === "none") return null;
  const card = surface === "panel" ? " card" : "";
  const b = (text, title, fn, cls = "") =>
    el("button", { type: "button", class: "btn small wrap-btn" + cls, title, dataset: { wrap: s }, onclick: (e) => {
      e.stopPropagation();
      fn(c);
    } }, text);
  if (s === "unwrap") return b("Unwrap" + card, "Restore this card so it can be read again", unwrapCard);
  if (s === "wrap") return b("Wrap" + card, "Mark this card as done - the camera will offer to format it (reversible)", wrapCard);
  const title = surface === "cards" ? `Turn on ${quoted("Wrap cards")} in Settings to use this` : "Wrapping is switched off. Click to turn it on.";
  return b("Wrap" + card, title, unlockWrap, " locked");
}

// The control on a card's row in the Cards pane, by what its pill `st` says.
export function cardWrapControl(c, st) {
  const wrapped = !!c.wrappedHere || ["wrapped", "wrapped-nb"].includes(c.status_info?.state);
  if (c.adding || c.live || c.unplugged || c.readError || (!st.wrap && !wrapped)) return null;
  return wrapControl(c, "cards");
}

export function wrapPill(c) {
  const nb = c.status_info?.state === "wrapped-nb";
  return { pill: nb ? "Wrapped · not backed up" : "Wrapped · footage intact", tone: nb ? "caution" : "verified", title: "This card is wrapped: the camera offers to format it. Unwrap restores it." };
}

async function unlockWrap() {
  const yes = await ask("Wrapping is switched off.\n\nTurn it on now?\n\nKivo will then let you wrap a card once it is verified. Wrapping is reversible, and it never erases footage.");
  if (!yes) return;
  try {
    await invoke("set_fake_format", { enabled: true });
  } catch (e) {
    return messageBox("Could not save that setting.", e);
  }
  state.fakeFormat = true;
  tickWrapSwitch();
  redrawPanes();
}

export async function wrapCard(c) {
  const copies = Number(c.status_info?.copies) || 0;
  let text = `Wrap ${quoted(trimmedName(c) || "this card")}?\n\nThat is a wrap: your camera will offer to format this card next time you insert it. Nothing on the card is erased and it is fully reversible - press Unwrap to restore it.`;
  if (copies < 2) {
    text += `\n\n${RULE}\nONLY ONE VERIFIED COPY EXISTS.\n\nThis card is still amber. It is NOT safe to format: if that one drive fails, the footage is gone, because there is no second copy to fall back on.\n\nWrapping itself is reversible. Formatting the card in your camera and shooting over it is NOT - once you do that, nothing can bring the footage back.\n\nYou have switched this override on yourself, so this is your call.\n${RULE}`;
  }
  if (!(await ask(text))) return;
  let handle;
  try {
    handle = await invoke("fake_format_card", { path: c.source });
  } catch (e) {
    messageBox("Could not wrap the card.", e);
    return refreshCardStatus(c);
  }
  c.wrappedHere = true;
  c.wrapHandle = typeof handle === "string" && handle ? handle : c.source;
  // The drives that held its copy when it was wrapped: the tray calls it safe to format only after two.
  c.wrapCopies = copies;
  state.wrappedHere.add(c.source);
  redrawPanes();
  refreshDrives();
}

export async function unwrapCard(c) {
  try {
    await invoke("reverse_fake_format", { handle: c.wrapHandle || c.source });
  } catch (e) {
    return messageBox("Could not unwrap the card.", e);
  }
  c.wrappedHere = false;
  state.wrappedHere.delete(c.source);
  await refreshCardStatus(c);
  redrawPanes();
  refreshDrives();
}

// ---- from the tray and the Black box ----

let unwrappingPath = null;
export const unwrapping = (d) => unwrappingPath === d.path;

export async function unwrapDrive(d) {
  if (unwrappingPath) return;
  const label = d.label ? quoted(d.label) : "this card";
  const yes = await ask(`Unwrap ${label}?` +
    (d.wrapped_nb ? "\n\nThis card was wrapped without a backup: the footage on it is not in any Kivo offload." : "") +
    "\n\nKivo will first check this really is a card it wrapped, and refuses to touch anything else. Then it restores the card so it reads normally again - your footage is not changed.");
  if (!yes || unwrappingPath) return;
  unwrappingPath = d.path;
  renderDrives();
  renderBlackBox(true);
  try {
    await invoke("reverse_fake_format", { handle: d.path });
  } catch (e) {
    unwrappingPath = null;
    renderDrives();
    renderBlackBox(true);
    return messageBox("Could not unwrap this card.", e);
  }
  unwrappingPath = null;
  for (const c of state.cards) {
    if (c.wrappedHere && String(c.wrapHandle) === String(d.path)) {
      c.wrappedHere = false;
      state.wrappedHere.delete(c.source);
    }
  }
  for (const c of state.cards) refreshCardStatus(c);
  redrawPanes();
  await refreshDrives();
  renderBlackBox(true);
  messageBox(`${d.label ? quoted(d.label) : "This card"} is unwrapped.`, "It reads as a normal card again - nothing on it was changed. The camera will no longer offer to format it.");
}

// ---- the Black box ----

let boxOpen = false;
let boxSig = null;

export function initBlackBox() {
  const sec = document.querySelector('.set-section[data-section="maintenance"]');
  if (!sec || sec.querySelector("#black-box-row")) return;
  sec.append(
    el("div", { class: "set-row", id: "black-box-row" },
      el("span", { class: "name" }, "Black box"),
      el("span", { class: "muted" }, "Tools for unusual days. Nothing in here is part of normal offloading."),
      el("button", { type: "button", class: "btn small", id: "black-box-toggle", dataset: { action: "black-box" } }, "Open")),
    el("div", { id: "black-box", class: "black-box", hidden: true },
      el("h4", {}, "Wrap without a backup"),
      el("p", { class: "muted" }, "Marks a card as done ", el("b", {}, "without offloading it first"),
        ", so the camera offers a fresh format on the next insert. For footage you have decided not to keep, such as test or practice cards. Reversible, and the footage is not touched; but Kivo has no copy, and the card will say so until it is unwrapped."),
      el("div", { id: "bb-cards" }),
      el("h4", {}, "Wrapped cards"),
      el("div", { id: "bb-wrapped" }),
      el("p", { class: "muted hint" }, "A card wrapped here is marked ", quoted("not backed up"), " on the card itself. Kivo can never mistake it for a verified wrap, on this machine or any other.")));
}

export function renderBlackBox(force) {
  if (!boxOpen) return;
  const drives = state.drives;
  const cards = drives.filter((d) => d.kind === "sd" && !d.wrapped && d.total_bytes > 0);
  const wrapped = drives.filter((d) => d.wrapped);
  const sig = JSON.stringify([cards.map((d) => [d.path, d.label, d.total_bytes]), wrapped.map((d) => [d.path, d.label, d.wrapped_nb]), unwrappingPath]);
  if (!force && sig === boxSig) return;
  boxSig = sig;
  const name = (d) => d.label || lastComponent(d.path);
  $("#bb-cards").replaceChildren(...(cards.length
    ? cards.map((d) => el("div", { class: "set-row", dataset: { path: d.path } },
      el("span", { class: "name" }, name(d)), el("span", { class: "muted" }, `Card · ${sizeText(d.total_bytes)}`),
      el("button", { type: "button", class: "btn small", onclick: () => openConsent(d) }, "Wrap…")))
    : [el("p", { class: "muted" }, "No cards in the reader.")]));
  $("#bb-wrapped").replaceChildren(...(wrapped.length
    ? wrapped.map((d) => el("div", { class: "set-row", dataset: { path: d.path } },
      el("span", { class: "name" }, name(d)), el("span", { class: "muted" }, d.wrapped_nb ? "Wrapped · not backed up" : "Wrapped · footage intact"),
      el("button", { type: "button", class: "btn small", disabled: unwrappingPath === d.path, onclick: () => unwrapDrive(d) },
        unwrappingPath === d.path ? "Unwrapping…" : "Unwrap…")))
    : [el("p", { class: "muted" }, "No wrapped cards in the reader.")]));
}

// ---- the consent ----

let consent = null;

function consentDialog() {
  let m = document.getElementById("consent-modal");
  if (m) return m;
  m = el("div", { id: "consent-modal", class: "modal", role: "dialog", "aria-modal": "true", hidden: true },
    el("div", { class: "box" },
      el("h2", { id: "consent-title" }),
      el("div", { id: "consent-well", class: "well" }),
      el("p", { id: "consent-text" }),
      el("label", { id: "consent-tick-row", class: "tick" }, el("input", { type: "checkbox", id: "consent-tick" }), el("span", { id: "consent-tick-text" })),
      el("p", { id: "consent-hint", class: "muted" }),
      el("div", { class: "buttons" }, el("button", { type: "button", class: "btn", id: "consent-a" }), el("button", { type: "button", class: "btn", id: "consent-b" }))));
  document.body.append(m);
  $("#consent-tick", m).addEventListener("change", () => {
    if (consent && !consent.empty) $("#consent-wrap", m).disabled = !$("#consent-tick", m).checked;
  });
  return m;
}

async function openConsent(d) {
  let scan;
  try {
    scan = await invoke("blackbox_scan", { path: d.path });
  } catch (e) {
    return messageBox("Could not read this card, so it will not be wrapped.", `An unreadable card might be damaged - have the footage looked at before anything is written to it.\n\n${e}`);
  }
  const m = consentDialog();
  const name = d.label || lastComponent(d.path);
  const empty = !(scan?.clips > 0);
  consent = { d, scan, empty, name };
  // The two buttons swap ids by variant, so they are found by place.
  const [a, b] = m.querySelectorAll(".buttons button");
  const tick = $("#consent-tick", m);
  tick.checked = false;
  if (empty) {
    fill($("#consent-title", m), `Wrap ${isolate(name)}`);
    $("#consent-well", m).hidden = true;
    $("#consent-text", m).textContent = "This card is empty - Kivo found no clips on it. Wrapping makes the camera offer a fresh format on the next insert, and Unwrap brings it straight back.";
    $("#consent-tick-row", m).hidden = true;
    $("#consent-hint", m).hidden = true;
    // Cancel secondary, Wrap primary.
    a.textContent = "Cancel";
    a.className = "btn";
    a.disabled = false;
    b.textContent = "Wrap";
    b.className = "btn primary";
    b.disabled = false;
    a.onclick = closeConsent;
    b.onclick = () => doWrap(b);
    b.dataset.role = "wrap";
    a.dataset.role = "cancel";
  } else {
    fill($("#consent-title", m), `Wrap ${isolate(name)} without a backup`);
    $("#consent-well", m).hidden = false;
    $("#consent-well", m).replaceChildren(
      el("div", { class: "figures" }, `${plural(scan.clips, "clip")} · ${sizeText(scan.bytes)}`),
      el("div", { class: "verdict-line" + (scan.on_record ? "" : " caution") },
        scan.on_record ? "A Kivo offload log is on this card" : "No verified offload of this card on record"));
    $("#consent-text", m).replaceChildren(...(scan.on_record
      ? ["Wrapping is reversible and none of the footage is touched. This card carries a Kivo offload log - check the copy is complete before anything is formatted."]
      : ["Wrapping is reversible and none of the footage is touched. But ", el("b", {}, "once this card is formatted in a camera, that footage is gone, and Kivo has no copy of it.")]));
    $("#consent-tick-row", m).hidden = false;
    $("#consent-tick-text", m).textContent = scan.on_record ? "Wrap the card." : "This footage is not backed up by Kivo. Wrap the card anyway.";
    $("#consent-hint", m).hidden = false;
    fill($("#consent-hint", m), `In the tray this card will read ${quoted("Wrapped · not backed up")} until you unwrap it here, under Wrapped cards.`);
    // The order on screen: Wrap without backup (secondary), then Cancel (primary, focused).
    a.textContent = "Wrap without backup";
    a.className = "btn";
    a.disabled = true;
    a.dataset.role = "wrap";
    b.textContent = "Cancel";
    b.className = "btn primary";
    b.disabled = false;
    b.dataset.role = "cancel";
    a.onclick = () => doWrap(a);
    b.onclick = closeConsent;
  }
  for (const x of [a, b]) x.id = x.dataset.role === "wrap" ? "consent-wrap" : "consent-cancel";
  // Only Cancel or Escape close it: a click beside a dialog about unbacked footage does nothing.
  openModal("consent-modal", { onBackdrop: () => {}, onClose: () => (consent = null) });
  $("#consent-cancel", m).focus();
}

function closeConsent() {
  consent = null;
  closeModal("consent-modal");
}

async function doWrap(button) {
  const c = consent;
  if (!c) return;
  button.disabled = true;
  button.textContent = "Wrapping…";
  let failed = null;
  try {
    await invoke("fake_format_card_no_backup", { path: c.d.path, clips: c.scan.clips, bytes: c.scan.bytes });
  } catch (e) {
    failed = e;
  }
  closeConsent();
  if (failed != null) {
    messageBox("Could not wrap the card.", failed);
  } else {
    for (const card of state.cards) refreshCardStatus(card);
    messageBox(`${quoted(c.name)} is wrapped, and marked ${quoted("not backed up")}.`,
      "The camera will offer to format it on the next insert. It now sits under Wrapped cards here in the Black box, and Unwrap there brings it back unchanged.");
  }
  await refreshDrives();
  renderBlackBox(true);
}

addActions({
  "black-box": () => {
    boxOpen = !boxOpen;
    $("#black-box").hidden = !boxOpen;
    $("#black-box-toggle").textContent = boxOpen ? "Close" : "Open";
    boxSig = null;
    renderBlackBox(true);
  },
});
