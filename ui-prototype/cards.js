// The Cards pane: adding a card, reading it, knowing which physical card it is, noticing it was
// pulled out, naming its camera, and what its row says.
import { $, addActions, askText, closeModal, el, fill, invoke, invokeQuiet, messageBox, openModal, outsidePath, showNotice } from "./frame.js";
import { driveForPath, driveWithPath } from "./drives.js";
import { addDriveToCard, destName, destPlace, lastCardChoices, paintCardDests, refreshDestPresence } from "./dests.js";
import { cardCopies } from "./dest_drives.js";
import { paintOrganise, refreshFiledAs } from "./builder.js";
import { hookSet } from "./hooks.js";
import { cloneLevels } from "./layout.js";
import { cameraFolder } from "./session_report.js";
import { finishedCard, liveCard, nameProblems, redraw, settled, state } from "./state.js";
import { draggedDrive, endDrag, refreshDrives, renderDrives } from "./tray.js";
import {
  fieldProblem, isolate, lastComponent, nameRefusal, namePartProblem, nextCardName, normPath, plural, quoted, sanitiseCardName, shortDate, shortPath,
  usableCardName,
} from "./text.js";
import { q, runView } from "./queue_state.js";
import { queueLine } from "./run_rules.js";
import { drawNews } from "./news.js";
import { considerInvitation } from "./invites.js";

let counter = 0;
const beingAdded = new Set();
const declined = new Set();

// What the queue, the run and the wrap screens put on a card's row and do with it.
export const cardHooks = hookSet("cards", [
  "queueControl", "stopRun", "wrapPill", "wrapControl", "confirmRemove", "removeTitle", "requeue", "pulledOut",
]);

// ---- the physical card ----

function cardIdentity(card, d) {
  const expect = { serial: d.serial ?? null, label: d.label || "", total_bytes: d.total_bytes };
  card.expect = expect;
  if (expect.serial == null) {
    invokeQuiet("card_fingerprint", { path: card.source }).then((text) => {
      if (typeof text === "string" && text && card.expect === expect && !expect.listing) expect.listing = text;
    });
  }
}

export function sameCardAs(d, id) {
  const known = (v) => v != null && String(v).trim() !== "";
  if (known(d.serial) && known(id.serial)) {
    if (String(d.serial).trim() !== String(id.serial).trim()) return false;
  } else if (known(d.label) && known(id.label) && d.label.trim() !== id.label.trim()) {
    return false;
  }
  return !(d.total_bytes > 0 && id.total_bytes > 0 && d.total_bytes !== id.total_bytes);
}

// ---- adding ----

export function addCardEntry(path, suggested) {
  if (!path) return;
  const key = normPath(path);
  if (beingAdded.has(key)) return;
  if (state.cards.some((c) => liveCard(c) && !c.unplugged && normPath(c.source) === key)) return;
  const tray = driveWithPath(state.drives, path);
  if (tray && tray.total_bytes > 0 &&
      state.cards.some((c) => liveCard(c) && c.unplugged && c.expect && normPath(c.source) === key && sameCardAs(tray, c.expect))) {
    noticeUnpluggedCards();
    return;
  }
  if (state.cards.some((c) => liveCard(c) && c.dests.some((e) => normPath(e.path) === key))) {
    showNotice(`${quoted(lastComponent(path))} is a destination in this offload, so it cannot also be a card. Remove it from Destinations first.`);
    return;
  }
  beingAdded.add(key);
  const drive = tray ?? driveForPath(state.drives, path);
  const { dests, dropped } = lastCardChoices(path);
  const prev = state.cards.filter((c) => !c.removed).at(-1);
  const given = usableCardName(suggested) ?? (tray ? usableCardName(tray.label) : null);
  const card = {
    token: "card-" + ++counter,
    source: path,
    fromDrive: !!tray,
    name: given ?? nextCardName(state.cards.filter((c) => !c.removed).map((c) => c.name)),
    nameFromTray: !!given,
    camera: drive?.camera ?? "",
    cameraLocal: false,
    code: null,
    identity: null,
    needs: false,
    label: "",
    contents: prev?.contents ?? state.contentsDefault,
    contentsOwn: false,
    clips: null,
    adding: "reading",
    readError: null,
    status_info: null,
    session: null,
    resume: null,
    priorCopy: null,
    resumeDeclined: false,
    expect: null,
    unplugged: false,
    offlineWhy: null,
    requeue: false,
    removed: false,
    offSetup: false,
    dests,
    needsDest: false,
    folder: prev?.folder ?? "card",
    levels: cloneLevels(prev?.levels),
    client: prev?.client ?? "",
    shoot: prev?.shoot ?? "",
    shootDate: prev?.shootDate ?? state.today,
    noCardFolder: prev?.noCardFolder ?? false,
    layoutName: prev?.layoutName ?? null,
    layoutPattern: prev?.layoutPattern ?? null,
    hold: true,
    inQueue: false,
    status: "queued",
    statusSeq: 0,
  };
  if (tray && tray.total_bytes > 0) cardIdentity(card, tray);
  // A card set up while a run is going stays held; it joins that run through Add to queue.
  if (q.runActive) card.joinedMidRun = true;
  state.cards.push(card);
  state.carried = card;
  refreshDestPresence();
  if (dropped.length) {
    showNotice(`${quoted(card.name)} was a destination last time. It is a card now, so nothing is copied to it.`);
  }
  renderCards();
  card.ready = fillCard(card).finally(() => beingAdded.delete(key));
}

const alive = (card) => !card.removed && state.cards.includes(card);

async function fillCard(card) {
  try {
    const id = await invoke("detect_camera", { path: card.source });
    if (!alive(card)) return;
    card.camera = id?.label || "";
    card.code = id?.model_code ?? null;
    card.identity = id?.identity ?? null;
    card.needs = !!id?.needs_registration;
  } catch (e) {
    if (!alive(card)) return;
    card.readError = "Could not read this card: " + e;
  }
  if (!card.nameFromTray) {
    const name = usableCardName(await invokeQuiet("suggest_card", { path: card.source }));
    if (!alive(card)) return;
    if (name) card.name = name;
  }
  card.adding = "checking";
  renderCards();
  if (state.contentsDefault === "full") {
    card.clips = { offered: true, reason: null };
  } else {
    try {
      card.clips = await invoke("clips_eligibility", { path: card.source, contents: "media" });
    } catch {
      card.clips = { offered: false, reason: "this card could not be checked just now, so it is copied exactly as it is" };
    }
    if (!alive(card)) return;
  }
  await askStatus(card, true);
  if (!alive(card)) return;
  card.adding = null;
  if (card.destsChanged) {
    card.destsChanged = false;
    refreshCardStatus(card);
  }
  renderCards();
  if (!card.resume && card.needs && card.identity && !declined.has(card.identity)) openCamFor(card, false);
}

// Asks the card's status; `first` takes its session too (the read), later asks keep it.
async function askStatus(card, first) {
  const seq = ++card.statusSeq;
  let answer;
  try {
    answer = await invoke("card_status", { path: card.source, destinations: card.dests.map((e) => e.path) });
  } catch (e) {
    if (first && alive(card)) {
      showNotice(`The destinations could not be checked for an earlier copy of ${card.name ? isolate(card.name) : "this card"}: ${e}`);
    } else {
      console.error("card_status", e);
    }
    return;
  }
  if (!alive(card) || seq !== card.statusSeq || !answer) return;
  card.status_info = answer;
  if (first) {
    card.session = answer.session ?? null;
    syncResume(card);
  }
  followPendingCheck(card, answer);
}

export function refreshCardStatus(card) {
  if (card.live || card.unplugged || card.wrappedHere) return Promise.resolve();
  return askStatus(card, false).then(() => renderCards());
}

// After its destinations changed: a card still being read asks once the read is done, with the
// destinations it has then.
export function destinationsChanged(card) {
  if (card.removed) return;
  if (card.adding) card.destsChanged = true;
  else refreshCardStatus(card);
}

async function followPendingCheck(card, first) {
  if (!first.pending?.length) return;
  let more = null;
  try {
    more = await invoke("card_status_more", { path: card.source, destinations: first.pending });
  } catch {}
  if (!alive(card) || card.unplugged || card.status_info !== first) return;
  const add = (k) => (first[k] ?? 0) + (more?.[k] ?? 0);
  card.status_info = {
    ...first,
    pending: [],
    asleep: more ? more.asleep ?? [] : first.pending,
    copies: add("copies"),
    folders: add("folders"),
    checked: add("checked"),
    partial: !!first.partial || !!more?.partial,
    date: first.date || more?.date || "",
    session: first.session ?? more?.session ?? null,
  };
  if (!first.session && more?.session && !settled(card) && !card.inQueue) {
    card.session = more.session;
    syncResume(card);
  }
  renderCards();
}

// ---- resuming an earlier session ----

const SHAPE_WORDS = { media: "media only", clips: "clips & photos", full: "full structure" };
const sessionShape = (s) => {
  const c = String(s.contents ?? "").toLowerCase();
  return c === "media" || c === "clips" ? c : "full";
};
export const cardShape = (c) => (c.contents === "media" && c.clips?.offered ? "media" : "full");

function endResume(c) {
  if (!c.resume) return;
  c.name = c.ownName;
  c.camera = c.ownCamera;
  c.label = c.ownLabel;
  c.resume = null;
}

export function syncResume(c) {
  const s = c.session;
  if (!s) {
    endResume(c);
    c.priorCopy = null;
  } else if (c.resumeDeclined || sessionShape(s) !== cardShape(c)) {
    endResume(c);
    c.priorCopy = s;
  } else {
    if (!c.resume) {
      c.ownName = c.name;
      c.ownCamera = c.camera;
      c.ownLabel = c.label;
    }
    c.resume = s;
    c.name = s.card;
    c.camera = s.camera;
    c.label = s.label;
    c.priorCopy = null;
  }
}

// The operator files a resuming card differently: a fresh copy beside the earlier one.
export function declineResume(c) {
  c.resumeDeclined = true;
  syncResume(c);
}

// ---- pulled out and put back ----

export function noticeUnpluggedCards() {
  let changed = false;
  for (const c of [...state.cards].reverse()) {
    if (!c.fromDrive || c.removed || c.wrappedHere) continue;
    const d = driveWithPath(state.drives, c.source);
    const present = !!d && (d.total_bytes > 0 || d.wrapped);
    let why = null;
    if (!present) why = "gone";
    else if (c.unplugged && !c.expect) why = "unknown";
    else if (!c.unplugged && !c.expect && d.total_bytes > 0) cardIdentity(c, d);
    else if (c.expect && d.total_bytes > 0) {
      if (!sameCardAs(d, c.expect)) why = "swapped";
      else if (c.expect.serial == null && d.serial) c.expect.serial = d.serial;
    }
    if (why && !c.unplugged) {
      changed = true;
      if (finishedCard(c)) {
        state.cards.splice(state.cards.indexOf(c), 1);
        continue;
      }
      c.unplugged = true;
      c.offlineWhy = why;
      if (c.inQueue && !c.report && c.status === "queued" && !c.launched) {
        // Out of the queue, so out of the run too: its row says it is offline.
        c.inQueue = false;
        c.pending = false;
        c.live = false;
        c.requeue = true;
      }
    } else if (why && c.offlineWhy !== why) {
      changed = true;
      c.offlineWhy = why;
    } else if (!why && c.unplugged) {
      changed = true;
      c.unplugged = false;
      c.offlineWhy = null;
      askStatus(c, false).then(() => {
        const back = driveWithPath(state.drives, c.source);
        if (c.requeue && alive(c) && back && (back.total_bytes > 0 || back.wrapped)) {
          c.requeue = false;
          cardHooks.requeue(c);
        }
        renderCards();
        redraw.queue();
      });
    }
  }
  if (changed) {
    cardHooks.pulledOut();
    renderCards();
    redraw.queue();
  }
}

// ---- removing ----

export function removeCard(card) {
  // Removed meanwhile (a question was open, or it left the list on its own).
  if (card.removed || !state.cards.includes(card)) return;
  card.removed = true;
  beingAdded.delete(normPath(card.source));
  cardHooks.stopRun(card);
  state.cards.splice(state.cards.indexOf(card), 1);
  renderCards();
  refreshDestPresence();
}

function takeOffPane(card) {
  card.offSetup = true;
  renderCards();
}

// What a card's remove button does: a finished card only leaves this pane; any other card is
// removed, after a question when it is part of the run in flight.
export async function removeFromPane(card) {
  if (finishedCard(card)) return takeOffPane(card);
  if (await cardHooks.confirmRemove(card)) removeCard(card);
}

// ---- naming a camera ----

const cam = { card: null, rename: false };

export function openCamFor(card, rename) {
  cam.card = card;
  cam.rename = rename;
  const m = $("#cam-modal");
  $("#cam-title").textContent = rename ? "Rename this camera everywhere" : "Name this camera";
  const withId = !!card.identity;
  $("#cam-known").hidden = !withId;
  $("#cam-none").hidden = withId;
  $("#cam-save").disabled = !withId;
  $("#cam-key").replaceChildren(...(card.code ? ["Model code ", card.code] : ["Remembered by ", el("b", {}, "this card's serial number")]));
  $("#cam-name").value = rename ? card.camera : "";
  // Renaming a camera whose name the copy refuses: why, until the name is changed.
  const refused = rename ? nameProblems(card).find((p) => p.field === "camera") : null;
  cam.refused = refused ? { name: card.camera, text: fieldProblem(refused) } : null;
  checkCamName();
  $("#cam-hint").textContent = rename
    ? "Every future card from this camera, on every machine this registry reaches, files under the new name. Cards already offloaded keep their folders, and a card's own A/B label is not affected."
    : card.code
      ? "Saved and carried onto every destination drive on each offload, so every machine recognises this camera from now on."
      : "This card has no model code, so Kivo remembers it by its serial number. Reformatting the card gives it a new serial, and you will be asked again - that is deliberate: a fresh card is a new card.";
  openModal("cam-modal", { onBackdrop: cancelCam });
  if (withId) $("#cam-name", m).focus();
}

function cancelCam() {
  if (!cam.rename && cam.card?.identity) declined.add(cam.card.identity);
  closeModal("cam-modal");
}

// The offload's check of the camera name as it will be saved, said under the field as it is typed.
function camNameProblem() {
  const name = sanitiseCardName($("#cam-name").value);
  const problem = name ? namePartProblem("camera", name) : null;
  return problem && fieldProblem({ field: "camera", problem });
}

function checkCamName() {
  const problem = camNameProblem() ?? (cam.refused && $("#cam-name").value === cam.refused.name ? cam.refused.text : null);
  fill($("#cam-problem"), problem ?? "");
  $("#cam-problem").hidden = !problem;
  $("#cam-name").setAttribute("aria-invalid", String(!!problem));
}

async function saveCamera() {
  const card = cam.card;
  if (!card?.identity) return closeModal("cam-modal");
  const name = sanitiseCardName($("#cam-name").value);
  // A name every card of this camera would then be refused with is never saved.
  const problem = camNameProblem();
  if (problem) return messageBox("Could not save the camera name.", problem);
  if (name) {
    try {
      await invoke("register_camera", { code: card.identity, name });
    } catch (e) {
      return messageBox("Could not save the camera name.", e);
    }
    for (const c of state.cards) {
      if (c.identity === card.identity) {
        c.camera = name;
        c.needs = false;
      }
    }
    renderCards();
    refreshDrives();
  }
  closeModal("cam-modal");
}

async function nameSourceForCard(card) {
  const answer = await askText(
    "Name this source\n\nIt has no model code or serial number Kivo can read, so the name is used for this card only.",
    card.cameraLocal ? card.camera : "", { ok: "Name it" });
  const name = sanitiseCardName(answer);
  if (!name) return;
  const problem = namePartProblem("camera", name);
  if (problem) return messageBox("Could not name this source.", fieldProblem({ field: "camera", problem }));
  card.camera = name;
  card.cameraLocal = true;
  renderCards();
}

addActions({
  "cam-save": () => saveCamera(),
  "cam-cancel": () => cancelCam(),
  "pick-source": async () => {
    const picked = await invokeQuiet("pick_source", {});
    if (picked && typeof picked.path === "string") addCardEntry(picked.path, picked.suggested_card);
  },
});

// ---- the row ----

const named = (c) => !!c.camera && c.camera !== "Source_01";

function cameraChip(card, frozen) {
  let text, title, cls;
  if (named(card) && !card.cameraLocal) [text, title, cls] = [card.camera, "Rename this camera everywhere", ""];
  else if (card.identity) [text, title, cls] = ["Name this camera", "Name this camera - every machine will recognise it from now on", " unset"];
  else if (card.cameraLocal && card.camera) [text, title, cls] = [card.camera, "Rename this source for this card", ""];
  else [text, title, cls] = ["Unknown source", "Name this source for this card", " no-id"];
  const b = el("button", { type: "button", class: "cam-chip" + cls, title, disabled: frozen }, text);
  b.addEventListener("click", () => nameCamera(card));
  return b;
}

const nameCamera = (card) => (card.identity ? openCamFor(card, named(card)) : nameSourceForCard(card));

// What the operator can do about a camera name the run refuses: a name from the registry is
// renamed (the chip's own action, beside the words); a resumed copy's is the earlier copy's.
function cameraWayOut(card) {
  if (card.resume) return ". The earlier copy was filed under it: choose differently below for a fresh copy.";
  const b = el("button", { type: "button", class: "rename-camera", title: "Rename this camera, so its cards can be copied" }, "Rename this camera");
  b.addEventListener("click", () => nameCamera(card));
  return [". Give the camera a name that can be a folder: ", b];
}

function pathLine(card) {
  return el("div", { class: "path-line muted" }, outsidePath(shortPath(card.source), "source", card.source),
    !named(card) && card.code ? ` · model code ${isolate(card.code)}` : null,
    card.label ? ` · files under ${isolate(cameraFolder(card))}/` : null);
}

// The pill, and the note it writes in place of the row's own; null fields where nothing shows.
function cardStatus(card) {
  const s = card.status_info ?? {};
  const out = { pill: null, tone: null, title: null, note: null, noteTone: null, wrap: false };
  if (card.adding || card.live) return out;
  if (card.unplugged) {
    const why = card.offlineWhy;
    out.pill = "Source offline";
    out.tone = "caution";
    out.title = why === "swapped"
      ? "A different card is in this reader now. This card keeps its setup: put it back in to carry on."
      : why === "unknown"
        ? "Kivo could not tell which card this was before it came out, so it cannot vouch for a card put back here."
        : "This card is no longer plugged in. It keeps its setup: put it back in to carry on.";
    out.note = (why === "unknown"
      ? "Kivo could not tell which card this was before it came out, so a card in this reader is not taken for it. Remove this one and add the card from the tray as a new card."
      : why === "swapped"
        ? "A different card is in this reader. Nothing is copied from it under this card's setup: add it from the tray as a new card."
        : "Card pulled out. Nothing can be copied until it is back.") +
      (card.requeue ? " It goes back in the queue when you put it back in." : " Put it back in to carry on, or remove it.");
    out.noteTone = "caution";
    return out;
  }
  if (card.readError) return { ...out, pill: "Could not read", tone: "failure", title: card.readError };
  if (card.wrappedHere || s.state === "wrapped" || s.state === "wrapped-nb") return { ...out, ...cardHooks.wrapPill(card) };
  if (s.state === "unknown") {
    return {
      ...out, pill: "Likely damaged", tone: "failure", failed: true,
      title: "No filesystem could be read from this card, and it is not one Kivo wrapped. Formatting could destroy footage a recovery service might still get back.",
      note: "This card looks damaged. Do not format it - recover the footage first. (Kivo did not wrap it.)", noteTone: "failure",
    };
  }
  if (s.no_media) {
    return {
      ...out, pill: "No footage", tone: "caution", title: "Kivo read the whole card and found no video, photos or audio on it.",
      note: "No footage on this card: only empty folders and camera files. A camera connected by USB may be showing its own internal storage. Put the card in a reader, or choose the drive the footage is on.",
      noteTone: "caution",
    };
  }
  out.wrap = true;
  // Copies count by drive as the verdict counts them: a drive once, the card's own drive not at
  // all. Only two drives or more are the verified colour.
  const copies = Number(s.copies) || 0;
  const folders = Math.max(Number(s.folders) || 0, copies);
  if (folders > 0) {
    out.title = "Offloaded" + (s.date ? " on " + shortDate(s.date) : "") + ` and verified on ${folders} of the ${plural(s.checked, "destination")} attached`;
    if (!copies) {
      out.pill = "Copied · card's own drive";
      out.tone = "caution";
      out.title += `, on the card's own drive: formatting the card erases ${folders === 1 ? "that copy" : "those copies"} too.`;
    } else {
      out.pill = `Copied · ${plural(copies, "drive")}`;
      out.tone = copies >= 2 ? "verified" : "caution";
      // Fewer drives than folders: some share a drive, or lie on the card's own.
      const onCard = cardCopies(card, card.dests.map((e) => e.path)).onCard.length > 0;
      out.title += folders > copies ? `, which ${onCard ? "count as" : "share"} ${plural(copies, "drive")}.` : ".";
    }
  } else if (s.partial) {
    out.pill = "Part copied · resume";
    out.tone = "caution";
    out.title = "An unfinished copy of this card is on a destination. Put it in the queue again and only what is missing is copied.";
  } else if (s.checked > 0) {
    out.pill = "Not copied here";
    out.tone = "neutral";
    out.title = `No copy of this card was found on the ${plural(s.checked, "destination")} attached. It may still exist on a drive that is not plugged in.`;
  }
  return out;
}

function noteParts(card) {
  const parts = [];
  const line = queueLine(card, runView());
  if (line) parts.push(line);
  else if (!card.inQueue && card.adding === "reading") parts.push("Reading card…");
  else if (!card.inQueue && card.adding === "checking") parts.push("Checking drives…");
  if (card.contents === "media" && card.clips && !card.clips.offered) parts.push("Copied in full · " + card.clips.reason);
  let tone = null;
  if (card.priorCopy) {
    const p = card.priorCopy;
    parts.push(`A copy of this card is on ${isolate(lastComponent(p.dest))}, ${SHAPE_WORDS[sessionShape(p)]}` + (p.date ? `, from ${shortDate(p.date)}` : "") +
      `. This run makes a fresh copy, ${SHAPE_WORDS[cardShape(card)]}.`);
  }
  const s = card.status_info;
  let special = false;
  if (s?.unanswered?.length) {
    special = true;
    parts.push(`${s.unanswered.map(destName).join(", ")} did not answer in ${s.check_secs || 10} s, so it was not checked for an earlier copy`);
  }
  if (s?.pending?.length) {
    special = true;
    parts.push(`Still checking ${s.pending.map(destPlace).join(", ")} for an earlier copy…`);
  }
  if (s?.asleep?.length) {
    special = true;
    parts.push(`${s.asleep.map(destPlace).join(", ")} ${s.asleep.length >= 2 ? "are still waking up, so they couldn't" : "is still waking up, so it couldn't"} be checked for an earlier copy. Your copy is not affected.`);
  }
  if (!special && !card.priorCopy && card.resume) {
    const r = card.resume;
    const what = `${isolate(r.project || r.date)} · ${SHAPE_WORDS[sessionShape(r)]}`;
    if (r.complete) {
      // Only a copy that ended verified, on two drives, is the verified colour.
      if (r.verdict === "verified") tone = "verified";
      parts.push(`✓ Already offloaded · ${what}. Adding it again tops up that copy in its own folders; choose differently below for a fresh copy instead.`);
    } else {
      parts.push(`↻ Resume · ${what} · ${plural(r.files_done, "file")} done. Adding it finishes that copy in its own folders; choose differently below for a fresh copy instead.`);
    }
  }
  return { text: parts.join(" · "), tone };
}

// A copying card's status line in the Cards pane, brought up to date in place with its queue row,
// so the two never tell different figures; the rest of the card is left as it was drawn.
export function repaintCardNote(card) {
  const row = [...document.querySelectorAll("#card-list .card")].find((r) => r.dataset.token === card.token);
  if (!row) return;
  const fresh = noteBox(card, cardStatus(card));
  const box = row.querySelector(":scope > .note");
  if (!fresh) box?.remove();
  else if (!box) row.querySelector(":scope > .card-sub")?.after(fresh);
  else if (box.textContent !== fresh.textContent || box.className !== fresh.className) box.replaceWith(fresh);
}

function noteBox(card, st) {
  const note = noteParts(card);
  const text = st.note ?? note.text;
  return text ? el("div", { class: "note " + (st.noteTone ?? note.tone ?? (card.inQueue ? "" : "muted")) }, text) : null;
}

function paintCardChoice(card, locked) {
  const sec = el("div", { class: "what" },
    el("div", { class: "sec-head" }, el("h4", {}, "What to copy"),
      card.contents === "media" && card.clips && !card.clips.offered ? el("span", { class: "muted" }, "This card is copied whole") : null));
  const marked = card.contents === "media" ? "media" : "full";
  for (const [value, text, sub] of [["full", "The whole card", null], ["media", "Just the footage", "video, photos and sound"]]) {
    const b = el("button", { type: "button", class: "choice", "aria-pressed": String(marked === value), disabled: locked, dataset: { contents: value } },
      text, sub ? el("span", { class: "muted" }, " " + sub) : null);
    b.addEventListener("click", async () => {
      card.contents = value;
      card.contentsOwn = true;
      syncResume(card);
      renderCards();
      try {
        card.clips = await invoke("clips_eligibility", { path: card.source, contents: "media" });
      } catch {}
      syncResume(card);
      renderCards();
    });
    sec.append(b);
  }
  return sec;
}

function paintCard(card) {
  const frozen = !!card.unplugged;
  const done = finishedCard(card);
  const locked = settled(card);
  const st = cardStatus(card);
  const row = el("article", {
    class: "card" + (frozen ? " frozen" : "") + (done ? " done" : "") + (st.failed ? " failed" : ""),
    dataset: { token: card.token, source: card.source },
  });
  const problemId = `name-problem-${card.token}`;
  const nameBox = el("input", {
    type: "text", class: "card-name", value: card.name, spellcheck: "false", "aria-label": "Card name",
    title: card.resume ? "This card resumes into its earlier folder, so its name is fixed for this run" : "Card name - click to edit",
    disabled: frozen || !!card.resume || locked, "aria-describedby": problemId,
  });
  nameBox.addEventListener("input", () => {
    card.name = nameBox.value;
    refreshFiledAs(card);
  });
  const pencil = el("button", { type: "button", class: "pencil", title: "Rename this card", disabled: nameBox.disabled }, "✎");
  pencil.addEventListener("click", () => {
    nameBox.focus();
    nameBox.select();
  });
  const remove = done
    ? el("button", { type: "button", class: "btn small", title: "Take this finished card off the Offload tab. Its report stays in the queue and in History." }, "Remove")
    : el("button", { type: "button", class: "x remove", title: cardHooks.removeTitle(card) ?? "Remove this card from the Offload tab" }, "×");
  remove.addEventListener("click", () => removeFromPane(card));
  const problemNote = (field, id) => el("div", { class: "name-problem", id, role: "status", dataset: { field }, hidden: true });
  row.append(...[
    el("div", { class: "card-head" }, nameBox, pencil,
      el("div", { class: "right" },
        st.pill ? el("span", { class: `pill ${st.tone}`, title: st.title }, st.pill) : null,
        cardHooks.wrapControl(card, st),
        remove)),
    problemNote("card", problemId),
    el("div", { class: "card-sub" }, cameraChip(card, frozen), pathLine(card)),
    problemNote("camera"),
    noteBox(card, st),
    paintCardChoice(card, locked),
    paintCardDests(card),
    paintOrganise(card),
    problemNote("other"),
    cardHooks.queueControl(card)].filter(Boolean));
  let blocked = paintNameProblems(row, card);
  // Whatever is typed in the row (its name, a client or shoot name, a folder name) is checked as
  // it is typed; when whether the card may be queued changes, its foot and its queue row follow.
  row.addEventListener("input", () => {
    if (paintNameProblems(row, card) === blocked) return;
    blocked = !blocked;
    renderCards();
    redraw.queue();
  });
  return row;
}

// The offload's own checks of the names a run of the card sends, each said under the box it is
// typed in; what no box of the row shows (a client the layout leaves out, a label, a folder the
// layout makes) is said above the card's foot. Answers whether any name is refused.
function paintNameProblems(row, card) {
  const problems = nameProblems(card);
  const slots = new Map([...row.querySelectorAll(".name-problem[data-field]")].map((n) => [n.dataset.field, n]));
  const rest = problems.filter((p) => !slots.has(p.field));
  for (const [field, node] of slots) {
    const own = field === "other" ? null : problems.find((p) => p.field === field);
    const texts = field === "other" ? rest.map((p) => nameRefusal(p)) : own ? [fieldProblem(own)] : [];
    fill(node, texts.join("\n"), field === "camera" && own ? cameraWayOut(card) : null);
    node.hidden = !texts.length;
  }
  row.querySelector(".card-name")?.setAttribute("aria-invalid", String(problems.some((p) => p.field === "card")));
  return problems.length > 0;
}

// The field of a card's row that has the focus, so a redraw can give it back: the operator may
// be typing a name while a run redraws the pane.
function focusedField(list) {
  const f = document.activeElement;
  const row = f instanceof HTMLInputElement && list.contains(f) ? f.closest(".card") : null;
  if (!row) return null;
  const label = f.getAttribute("aria-label");
  const same = [...row.querySelectorAll("input")].filter((i) => i.getAttribute("aria-label") === label);
  let caret = null;
  try {
    caret = f.selectionStart == null ? null : [f.selectionStart, f.selectionEnd, f.selectionDirection];
  } catch {}
  return { token: row.dataset.token, label, nth: same.indexOf(f), caret };
}

function refocus(list, spot) {
  if (!spot) return;
  const row = [...list.querySelectorAll(".card")].find((r) => r.dataset.token === spot.token);
  const field = row && [...row.querySelectorAll("input")].filter((i) => i.getAttribute("aria-label") === spot.label)[spot.nth];
  if (!field || field.disabled) return;
  field.focus({ preventScroll: true });
  try {
    if (spot.caret) field.setSelectionRange(...spot.caret);
  } catch {}
}

export function renderCards() {
  const list = $("#card-list");
  const cards = state.cards.filter(liveCard);
  const spot = focusedField(list);
  list.replaceChildren(...cards.map(paintCard),
    el("button", { type: "button", class: "add-slot", dataset: { action: "pick-source" } },
      el("b", {}, "Drop a card here, or click to choose a folder"),
      el("span", {}, "The camera card with today's footage"),
      el("span", { class: "muted" }, "or drag one up from the disks below ↓")));
  refocus(list, spot);
  $("#no-card").hidden = cards.length > 0;
  renderDrives();
  drawNews();
  considerInvitation();
}

// ---- dropping tray chips on the pane ----

export function showDropTargets(on) {
  const pane = $("#cards-pane");
  pane.classList.toggle("chip-drag", on);
  $("#drop-strip").hidden = !on || !state.cards.some(liveCard);
  for (const box of document.querySelectorAll(".copy-to")) {
    const card = state.cards.find((c) => c.token === box.dataset.token);
    box.classList.toggle("target", on && !!card && !settled(card));
  }
  if (!on) clearHighlights();
}

function clearHighlights() {
  for (const n of document.querySelectorAll("#cards-pane .hot")) n.classList.remove("hot");
}

function boxUnder(e, d) {
  const box = e.target instanceof Element ? e.target.closest(".copy-to") : null;
  if (!box) return null;
  const card = state.cards.find((c) => c.token === box.dataset.token);
  if (!card || settled(card) || normPath(card.source) === normPath(d.path)) return null;
  return { box, card };
}

export function initCardsPane() {
  $("#cam-name").addEventListener("input", checkCamName);
  const pane = $("#cards-pane");
  pane.addEventListener("dragover", (e) => {
    const d = draggedDrive();
    if (!d) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    clearHighlights();
    const hit = boxUnder(e, d);
    if (hit) hit.box.classList.add("hot");
    else for (const n of pane.querySelectorAll("#drop-strip, .add-slot")) n.classList.add("hot");
  });
  pane.addEventListener("dragleave", (e) => {
    if (!pane.contains(e.relatedTarget)) clearHighlights();
  });
  pane.addEventListener("drop", (e) => {
    const d = draggedDrive();
    if (!d) return;
    e.preventDefault();
    e.stopPropagation();
    const hit = boxUnder(e, d);
    // The drop redraws the tray, so the chip that would send the drag end may be gone.
    endDrag();
    if (hit) addDriveToCard(hit.card, d);
    else addCardEntry(d.path, null);
  });
}
