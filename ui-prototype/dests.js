// A card's destinations: where a new card starts, adding and changing entries, usual drives,
// and whether each destination's drive and folder are there.
import { $, addActions, el, invoke, invokeQuiet, outside, outsidePath, showNotice } from "./frame.js";
import { cardCopies, destDrive, destFree, learnDestinations, removableSources, storageKnown } from "./dest_drives.js";
import { driveEntryLabel, driveWithPath, noDriveFacts } from "./drives.js";
import { hookSet } from "./hooks.js";
import { liveCard, redraw, settled, state } from "./state.js";
import { destPathProblem, freeText, isolate, isolateMarked, lastComponent, normPath, pathWithin, quoted, samePathSet } from "./text.js";

// A card's destinations changed: its status is asked again for the new ones.
export const destHooks = hookSet("dests", ["changed"]);

// ---- entries ----

export function entryFromPath(path) {
  const d = driveWithPath(state.drives, path);
  return d ? { path, label: driveEntryLabel(d), kind: d.kind } : { path, label: lastComponent(path), kind: "folder" };
}

function rawDestName(path) {
  const hit = state.dests.find((e) => normPath(e.path) === normPath(path));
  return hit?.label || lastComponent(path);
}

// A destination's name as the page's texts show it, set apart from the words around it.
export const destName = (path) => isolate(rawDestName(path));

// Its name, and the drive it lies on when that says more.
export function destPlace(path) {
  const name = rawDestName(path);
  const d = destDrive(path);
  if (d && d.label && normPath(d.path) !== normPath(path) && d.label !== name) return `${isolate(name)} on ${isolate(d.label)}`;
  return isolate(name);
}

function rememberDests(card) {
  state.dests = card.dests.map((e) => ({ ...e }));
  state.carried = card;
}

// The destinations a new card at `cardPath` starts with, and those dropped for lying within it.
export function lastCardChoices(cardPath) {
  const carriedFrom = state.carried ?? state.cards[state.cards.length - 1] ?? null;
  let list = carriedFrom ? carriedFrom.dests.map((e) => ({ ...e })) : [];
  if (!list.length) {
    if (state.usual.length) list = state.usual.map(entryFromPath);
    else if (!state.cards.length) list = state.dests.map((e) => ({ ...e }));
  }
  const dropped = list.filter((e) => pathWithin(e.path, cardPath));
  return { dests: list.filter((e) => !dropped.includes(e)), dropped };
}

const isCardSource = (path) => state.cards.some((c) => liveCard(c) && pathWithin(path, c.source));

// `shown` names the entry in the refusal: a drive's label, else its path; a folder's name.
export function addCardDest(card, path, entry, shown = entry.label) {
  if (settled(card)) return;
  const problem = destPathProblem(path);
  if (problem) return showNotice(problem);
  if (isCardSource(path)) {
    return showNotice(`${quoted(shown || path)} is a card in this offload, so it cannot also be a destination.`);
  }
  if (card.dests.some((e) => normPath(e.path) === normPath(path))) return;
  card.dests.push(entry);
  card.needsDest = false;
  rememberDests(card);
  refreshDestPresence();
  destHooks.changed(card);
  redraw.cards();
  redraw.queue();
}

export function addDriveToCard(card, d) {
  addCardDest(card, d.path, { path: d.path, label: driveEntryLabel(d), kind: d.kind }, d.label || d.path);
}

async function addCardDestFolder(card) {
  const path = await invokeQuiet("pick_folder", {});
  if (typeof path !== "string" || !path) return;
  addCardDest(card, path, { path, label: lastComponent(path), kind: "folder" });
}

async function changeCardDest(card, entry) {
  const path = await invokeQuiet("pick_folder", { start: entry.path ?? null });
  if (typeof path !== "string" || !path || !card.dests.includes(entry)) return;
  const problem = destPathProblem(path);
  if (problem) return showNotice(problem);
  if (isCardSource(path)) return showNotice("That folder is a card in this offload, so it cannot also be a destination.");
  if (card.dests.some((e) => e !== entry && normPath(e.path) === normPath(path))) return;
  card.dests[card.dests.indexOf(entry)] = { path, label: lastComponent(path), kind: "folder" };
  rememberDests(card);
  refreshDestPresence();
  destHooks.changed(card);
  redraw.cards();
  redraw.queue();
}

function removeCardDest(card, entry) {
  card.dests = card.dests.filter((e) => e !== entry);
  rememberDests(card);
  if (!card.dests.length && card.inQueue && !settled(card)) {
    card.inQueue = false;
    card.needsDest = true;
  }
  refreshDestPresence();
  destHooks.changed(card);
  redraw.cards();
  redraw.queue();
}

// ---- usual drives ----

export async function setUsualDests(paths) {
  const old = new Set(state.usual.map(normPath));
  for (const p of paths) {
    const problem = !old.has(normPath(p)) && destPathProblem(p);
    if (problem) return showNotice(problem);
  }
  try {
    const stored = await invoke("set_usual_destinations", { paths });
    state.usual = Array.isArray(stored) ? stored : paths;
  } catch (e) {
    return showNotice("Could not save the usual drives. " + e);
  }
  redraw.cards();
  renderUsualDrives();
}

function useUsual(card) {
  card.dests = state.usual.map(entryFromPath);
  card.needsDest = false;
  rememberDests(card);
  refreshDestPresence();
  destHooks.changed(card);
  redraw.cards();
  redraw.queue();
}

export function renderUsualDrives() {
  const box = $("#usual-list");
  if (!box) return;
  const rows = state.usual.map((p) => {
    const problem = destPathProblem(p);
    const e = entryFromPath(p);
    return el("div", { class: "set-row" + (problem ? " flagged" : ""), dataset: { path: p } },
      el("span", { class: "icon" }, e.kind === "folder" ? "▣" : "▤"),
      outside(e.label, "name"),
      outsidePath(p, "path muted"),
      problem ? el("span", { class: "problem" }, problem + " Remove it, then add the folder again.") : null,
      el("button", { type: "button", class: "x", title: "Remove", dataset: { action: "usual-remove", path: p } }, "×"));
  });
  rows.push(el("button", { type: "button", class: "btn", dataset: { action: "usual-add" } },
    state.usual.length ? "Choose another folder" : "Choose a drive or folder"));
  box.replaceChildren(...rows);
}

// ---- presence ----

const presence = new Map();
let presenceSeq = 0;
let presenceTimer = 0;

export const presenceOf = (path) => presence.get(normPath(path));
// What a run would refuse a folder with before it looks at its drive (one on the kernel's own
// file systems), as the native side words it; none for the others.
const presenceProblems = new Map();
const presenceProblem = (path) => presenceProblems.get(normPath(path)) ?? null;
// That refusal as the line under the destination says it, ended as a sentence.
function refusedHere(path) {
  const problem = presenceProblem(path);
  if (!problem) return null;
  return isolateMarked(problem) + (/[.!?]$/.test(problem) ? "" : ".");
}

export function refreshDestPresence() {
  clearTimeout(presenceTimer);
  presenceTimer = setTimeout(() => {
    checkPresence();
    checkDestDrives();
  }, 300);
}

// Which drive each destination is on and its free space, for the "Copy to" lines and the
// report panel (also of finished cards, whose panels still name their drives); and the storage of
// cards on removable drives, as a destination on the card's own drive is no copy it can count.
// While a drive a heading waits for is not known, it is asked again.
let drivesTimer = 0;
async function checkDestDrives() {
  clearTimeout(drivesTimer);
  const cards = state.cards.filter((c) => !c.removed);
  const paths = [...state.dests, ...cards.flatMap((c) => c.dests)].map((e) => e.path);
  if (await learnDestinations([...new Set([...paths, ...removableSources(cards)])])) redraw.cards();
  if (cards.some((c) => !settled(c) && copiesSaid(c).checking)) drivesTimer = setTimeout(checkDestDrives, 2500);
}

async function checkPresence() {
  const paths = [];
  const seen = new Set();
  for (const c of state.cards) {
    if (!liveCard(c) || settled(c)) continue;
    for (const e of c.dests) {
      if (!seen.has(e.path)) {
        seen.add(e.path);
        paths.push(e.path);
      }
    }
  }
  if (!paths.length) return;
  const seq = ++presenceSeq;
  let answer;
  try {
    answer = await invoke("dest_presence", { paths });
  } catch {
    return;
  }
  if (seq !== presenceSeq || !Array.isArray(answer)) return;
  let changed = false;
  for (const s of answer) {
    if (!s || typeof s.path !== "string") continue;
    const key = normPath(s.path);
    const problem = typeof s.problem === "string" ? s.problem : null;
    if (presence.get(key) !== s.state || presenceProblem(s.path) !== problem) {
      presence.set(key, s.state);
      if (problem) presenceProblems.set(key, problem);
      else presenceProblems.delete(key);
      changed = true;
    }
  }
  if (changed) redraw.cards();
}

// ---- the "Copy to" box ----

// What the "Copy to" heading counts: one copy per storage device among the destinations that are
// plugged in, as the verdict counts them; with the facts that made it fewer, for its tooltip.
// Until the drive of each of them (and of a card on removable media) is known, it promises
// nothing: two folders may yet be one disk.
function copiesSaid(card) {
  const present = card.dests.map((e) => e.path).filter((p) => !["no-drive", "no-folder"].includes(presenceOf(p)));
  if (!card.dests.length) return { status: "No destination yet" };
  if (!present.length) return { status: "Nothing here is plugged in yet" };
  const unknown = [...present, ...removableSources([card])].some((p) => !storageKnown(p));
  if (present.length > 1 && unknown) return { status: `${present.length} destinations · checking drives…`, checking: true };
  const copies = cardCopies(card, present);
  const { groups, onCard } = copies;
  const why = [...groups.filter((g) => g.length > 1).map((g) => `${g.map(destName).join(" and ")} are on the same drive`),
    ...(onCard.length ? [`${onCard.map(destName).join(" and ")} ${onCard.length > 1 ? "are" : "is"} on the card's own drive`] : []),
    ...noDriveFacts(copies, destName)];
  return {
    status: groups.length > 1 ? "Two copies · safe to format once verified" : "One copy · the card is kept",
    why: why.length ? why.join("; ") + "." : null,
  };
}

export function paintCardDests(card) {
  const locked = settled(card);
  const said = copiesSaid(card);
  const box = el("div", { class: "copy-to", dataset: { token: card.token } },
    el("div", { class: "sec-head" }, el("h4", {}, "Copy to"), el("span", { class: "dest-status muted", title: said.why }, said.status)));
  for (const entry of card.dests) {
    const problem = destPathProblem(entry.path) ?? refusedHere(entry.path);
    const state_ = presenceOf(entry.path);
    const bytes = destFree(entry.path);
    const free = bytes != null ? el("span", { class: "free" }, " · " + freeText(bytes)) : null;
    let note = null;
    if (problem) note = problem + (locked ? "" : " Nothing is copied there until you do.");
    else if (state_ === "no-drive") note = "Not plugged in. Nothing is copied here until it is back.";
    else if (state_ === "no-folder") {
      note = "This folder is not on the drive plugged in now, and Kivo will not make it." +
        (locked ? "" : " Plug in the drive it was on, or press Change to choose a folder on this one.");
    }
    const line = el("div", { class: "dest" + (note ? " flagged" : ""), dataset: { path: entry.path } },
      el("span", { class: "icon" }, entry.kind === "folder" ? "▣" : "▤"),
      outside(entry.label, "name"),
      el("span", { class: "path muted" }, outsidePath(entry.path), free),
      locked ? null : el("button", { type: "button", class: "link change" }, "Change"),
      locked ? null : el("button", { type: "button", class: "x", title: "Remove this destination" }, "×"));
    line.querySelector(".change")?.addEventListener("click", () => changeCardDest(card, entry));
    line.querySelector(".x")?.addEventListener("click", () => removeCardDest(card, entry));
    box.append(line);
    if (note) box.append(el("div", { class: "dest-note" }, note));
  }
  if (card.needsDest && !card.dests.length) {
    box.append(el("div", { class: "dest-note" }, "Add a destination before adding this card to the queue."));
  }
  if (!locked) {
    const paths = card.dests.map((e) => e.path);
    const isUsual = state.usual.length > 0 && samePathSet(paths, state.usual);
    const links = el("div", { class: "usual" });
    if (state.usual.length && !isUsual) {
      const b = el("button", { type: "button", class: "link", title: state.usual.map((p) => isolate(entryFromPath(p).label)).join(", ") }, "Back to usual drives");
      b.addEventListener("click", () => useUsual(card));
      links.append(b);
    }
    if (paths.length && !isUsual) {
      const b = el("button", { type: "button", class: "link" }, "Make these my usual drives");
      b.addEventListener("click", () => setUsualDests(paths));
      links.append(b);
    }
    if (isUsual) links.append(el("span", { class: "muted" }, "Your usual drives"));
    const add = el("button", { type: "button", class: "wide add-dest" },
      card.dests.length ? "Drag another drive here, or choose a folder" : "Drag a drive here, or choose a folder");
    add.addEventListener("click", () => addCardDestFolder(card));
    box.append(links, add);
  }
  return box;
}

addActions({
  "usual-remove": (b) => setUsualDests(state.usual.filter((p) => p !== b.dataset.path)),
  "usual-add": async () => {
    const path = await invokeQuiet("pick_folder", {});
    if (typeof path !== "string" || !path) return;
    const problem = destPathProblem(path);
    if (problem) return showNotice(problem);
    if (state.usual.some((p) => normPath(p) === normPath(path))) return;
    setUsualDests([...state.usual, path]);
  },
});
