// The queue pane: its rows, the Start block with its readout, what Start checks and asks before
// the run, and the queue control at the foot of a card.
import { $, addActions, ask, closeModal, el, fill, invoke, invokeQuiet, messageBox, openModal, showNotice } from "./frame.js";
import { destName, destPlace, presenceOf } from "./dests.js";
import { answeredFor, cardCopies, cardStorage, destFree, destTrayFree, learnDestinations, removableSources } from "./dest_drives.js";
import { driveForPath, sameStorage } from "./drives.js";
import { cardShape, renderCards, repaintCardNote } from "./cards.js";
import { shownCamera } from "./layout.js";
import { nameProblems, state } from "./state.js";
import { isolate, isolatePath, lastComponent, nameRefusal, normPath, pathWithin, plural, quoted, shownName, sizeText, trimmedName } from "./text.js";
import {
  cardsShortOfCopies, copyDate, finishedBody, progressLine, queueLine, readoutLine, rowVerdict, totalBox, waitingBody,
} from "./run_rules.js";
import { backToSetup, byQueuePlace, q, runView, waitingForStart } from "./queue_state.js";
import {
  addToQueue, canQueue, pauseCard, resetStopButton, resumeCard, startRun, stopAll, takeOutOfQueue,
} from "./run.js";
import { afterQueue, openReport, openReportPanel, putBack } from "./verdicts.js";
import { wrapControl } from "./wrap.js";
import { drawNews } from "./news.js";
import { considerInvitation, runCommitted } from "./invites.js";

function renderAll() {
  renderCards();
  renderQueue();
}

// ---- sizes ----

export function countSize(c) {
  if (c.bytes != null) return Promise.resolve(c.bytes);
  if (c.sizing) return c.sizing;
  c.sizing = invoke("source_sizes", { paths: [c.source] })
    .then((a) => {
      const n = Array.isArray(a) ? a[0] : null;
      if (typeof n === "number" && Number.isFinite(n) && n >= 0) c.bytes = n;
    }, () => {})
    .finally(() => (c.sizing = null));
  return c.sizing;
}

// ---- the pane ----

const listed = (c) => !c.removed && (c.inQueue || (!c.hold && (q.runActive || !!c.report || !!c.error)));
const isFinished = (c) => !!c.report || !!c.error || ["verified", "single", "failed"].includes(c.status);

const GLYPHS = { copying: "◐", paused: "❚❚", queued: "○" };

// One queue row; `dataset.shape` names what an in-place repaint must leave alone.
function paintRow(c) {
  const run = runView();
  const finished = isFinished(c) && c.status !== "paused";
  let statusText, tone, glyph, bar = null, line = null, buttons = [], body = [];
  if (finished) {
    const v = rowVerdict(c);
    [statusText, tone, glyph] = [v.text, v.tone, v.glyph];
    body = finishedBody(c, new Date().getFullYear());
    if (c.reportPaths?.length) buttons.push(["open-report", "Open report", "Open the offload report for this run, from the session folder"]);
  } else if (c.status === "copying" || c.status === "paused") {
    const p = c.progress;
    glyph = GLYPHS[c.status];
    if (c.takingOut) [statusText, tone] = ["Stopping…", "caution"];
    else if (c.status === "paused") [statusText, tone] = [p ? `Paused · ${Math.round(p.pct)}%` : "Paused", "caution"];
    else [statusText, tone] = [queueLine(c, run), "active"];
    if (p) {
      line = progressLine(p, c.status === "paused");
      bar = { pct: p.pct, verifying: p.phase === "verifying" || p.phase === "checking" };
    }
    if (c.takingOut) buttons = [];
    else if (c.status === "paused") buttons.push(["resume", "Resume", "Carry on with this card. Only what is missing is copied."]);
    else if (c.pausing) buttons.push(["pausing", "Pausing…", "Pausing this card. It stops in a moment.", true]);
    else buttons.push(["pause", "Pause", "Stop this card for now. What is already verified stays verified."]);
  } else {
    glyph = GLYPHS.queued;
    statusText = queueLine(c, run) ?? "Queued";
    tone = "muted";
    body = [waitingBody(c, run)];
  }
  const canX = c.inQueue && !c.report && !c.error && !c.takingOut && !c.pausing;
  const wrap = finished && !q.runActive ? wrapControl(c, "queue") : null;
  const camera = shownCamera(c.camera);
  const shape = [tone, glyph, trimmedName(c), !!line, !!bar, buttons.map((b) => b[0] + (b[3] ? "-" : "")).join(","), canX, !!wrap].join("|");
  const row = el("div", {
    class: `qrow ${tone}` + (q.runActive && c.hold ? " dim" : "") + (finished ? " finished" : "") + (q.reportCard === c ? " reading" : ""),
    dataset: { token: c.token, shape },
  },
    el("span", { class: `glyph ${tone}`, "aria-hidden": "true" }, glyph),
    el("div", { class: "qmain" },
      el("div", { class: "qhead" },
        el("span", { class: "qname", title: (camera ? `${camera} · ` : "") + (trimmedName(c) || "Card") },
          camera ? `${isolate(camera)} · ` : "", el("b", {}, shownName(c))),
        canX ? el("button", { type: "button", class: "x", title: "Take out of queue", dataset: { q: "out" } }, "×") : null),
      el("div", { class: "qstatus" }, el("span", { class: `status-text ${tone}` }, statusText),
        ...buttons.map(([name, text, title, off]) => el("button", { type: "button", class: "btn small", title, disabled: !!off, dataset: { q: name } }, text)),
        wrap),
      line != null ? el("div", { class: "progress-line muted" }, line) : null,
      bar ? el("div", { class: "bar" + (bar.verifying ? " verifying" : "") }, el("span", { style: `width:${bar.pct.toFixed(1)}%` })) : null,
      ...body.map((b, i) => el("div", { class: i === 0 ? "qbody muted" : "qnote" }, b,
        i === 0 && !finished && !c.inQueue && canQueue(c) ? [" · ", el("button", { type: "button", class: "link", dataset: { q: "add" } }, "Add to queue")] : null))));
  row.addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-q]") : null;
    if (b) {
      e.stopPropagation();
      return rowAction(c, b.dataset.q);
    }
    if (e.target instanceof Element && e.target.closest("button")) return;
    if (c.report || c.error) openReportPanel(c);
  });
  return row;
}

function rowAction(c, what) {
  if (what === "out") takeOutOfQueue(c);
  else if (what === "pause") pauseCard(c);
  else if (what === "resume") resumeCard(c);
  else if (what === "add") addToQueue(c);
  else if (what === "open-report") openReport(c);
}

function paintTotal() {
  const box = $("#queue-total");
  const t = totalBox(state.cards.filter(listed), q.runActive);
  box.hidden = !t;
  if (!t) return;
  box.replaceChildren(
    el("div", { class: "bar" }, el("span", { style: `width:${t.pct.toFixed(1)}%` })),
    el("div", { class: "total-line" }, el("span", { class: "total-label" }, t.label), el("span", { class: "total-amount" }, t.amount)),
    el("div", { class: "total-line muted" }, el("span", { class: "total-left" }, t.left), t.speed ? el("span", { class: "total-speed" }, t.speed) : null));
}

export function renderQueue() {
  const list = $("#queue-list");
  if (!list) return;
  const cards = state.cards.filter(listed).sort(byQueuePlace);
  const anyFinished = cards.some((c) => c.report);
  $("#queue-mode").textContent = q.queuePaused ? "Paused" : modeWord(q.runActive ? q.activeRun?.ctx.cardsAtATime : state.cardsAtATime);
  $("#queue-clear").hidden = !anyFinished;
  $("#queue-stop").hidden = !q.runActive;
  if (!cards.length) {
    list.replaceChildren(el("p", { class: "muted empty-queue" }, "Nothing is copying. Set a card up and press ", el("b", {}, "Add to queue"), "."));
  } else {
    list.replaceChildren(...cards.map(paintRow));
  }
  paintTotal();
  renderStart();
  drawNews();
  considerInvitation();
}

const modeWord = (mode) => (mode === "one" ? "One at a time" : "All at once");

// Brings marked rows up to date in place; false when one must be drawn anew.
export function repaintRows(cards) {
  for (const c of cards) {
    const old = document.querySelector(`#queue-list .qrow[data-token="${c.token}"]`);
    if (!old || !listed(c)) return false;
    const fresh = paintRow(c);
    if (fresh.dataset.shape !== old.dataset.shape) return false;
    // Children, not their text: a name in them keeps its <bdi>.
    old.querySelector(".status-text").replaceChildren(...fresh.querySelector(".status-text").childNodes);
    const line = old.querySelector(".progress-line");
    if (line) line.replaceChildren(...fresh.querySelector(".progress-line").childNodes);
    const bar = old.querySelector(".bar");
    if (bar) {
      const nb = fresh.querySelector(".bar");
      bar.className = nb.className;
      bar.firstChild.style.width = nb.firstChild.style.width;
    }
    repaintCardNote(c);
  }
  paintTotal();
  return true;
}

// ---- the Start block ----

const waitingCards = () => state.cards.filter(waitingForStart).sort(byQueuePlace);

function destLabel(path) {
  for (const c of state.cards) {
    const e = c.dests.find((x) => normPath(x.path) === normPath(path));
    if (e?.label) return isolate(e.label);
  }
  return destName(path);
}

function renderStart() {
  const area = $("#start-area");
  const waiting = waitingCards();
  const show = !q.runActive && (waiting.length > 0 || q.startInFlight);
  area.hidden = !show;
  if (!show) return area.replaceChildren();
  const n = waiting.length;
  const button = el("button", { type: "button", class: "btn primary start", disabled: q.startInFlight || !n, dataset: { action: "start-queue" } },
    n > 1 ? `Start copying ${n} cards` : "Start copying");
  fill(area,
    el("div", { id: "start-readout", class: "readout muted" }),
    q.startInFlight ? el("div", { class: "checking muted" }, "Checking the cards and destinations…") : null,
    button);
  if (n) computeReadout(waiting);
}

function setReadout(seq, text, caution) {
  if (seq !== q.preflightSeq) return;
  const r = $("#start-readout");
  if (!r) return;
  fill(r, text);
  // Each name is cut where it is long, as everywhere on the page; its tooltip holds it whole.
  for (const b of r.querySelectorAll("bdi")) b.title = b.textContent;
  r.classList.toggle("caution", !!caution);
}

async function computeReadout(waiting) {
  const seq = ++q.preflightSeq;
  const n = waiting.length;
  const head = `${n} card${n === 1 ? "" : "s"}`;
  if (waiting.some((c) => c.bytes == null)) {
    setReadout(seq, `${head} · counting the size…`);
    await Promise.all(waiting.map(countSize));
    if (seq !== q.preflightSeq) return;
  }
  const unsized = waiting.filter((c) => c.bytes == null);
  if (unsized.length) {
    return setReadout(seq, `${head} · the size of ${unsized.map((c) => shownName(c)).join(", ")} could not be counted, so free space is not checked`, true);
  }
  const cards = waiting.map((c) => ({ card: c, bytes: c.bytes, dests: [...new Set(c.dests.map((e) => normPath(e.path)))] }));
  const paths = [...new Set(cards.flatMap((c) => c.dests))];
  // Destinations the tray gives no free space for are asked now (a RAM disk among them), and
  // those whose storage is not known yet, with the removable cards' own.
  const ask_ = [...paths.filter((p) => destTrayFree(p) == null || !answeredFor(p)), ...removableSources(waiting).filter((p) => !answeredFor(p))];
  if (ask_.length) {
    await learnDestinations(ask_);
    if (seq !== q.preflightSeq) return;
  }
  for (const c of cards) c.copies = cardCopies(c.card, c.dests.filter((p) => !["no-drive", "no-folder"].includes(presenceOf(p))));
  const line = readoutLine(cards, destLabel, destFree);
  setReadout(seq, line.text, line.caution);
}

// ---- Start ----

const distinctDests = (cards) => {
  const out = [];
  for (const c of cards) for (const e of c.dests) if (!out.some((p) => normPath(p) === normPath(e.path))) out.push(e.path);
  return out;
};

export async function startQueue() {
  if (q.startInFlight || q.runActive) return;
  q.startInFlight = true;
  q.preflightRunning = true;
  renderQueue();
  let started = false;
  try {
    let cards = waitingCards();
    if (!cards.length) {
      messageBox("Add at least one card to offload.");
      return;
    }
    const dests = distinctDests(cards);
    await Promise.all(cards.map((c) => c.ready?.catch(() => {})));
    if (!(await preflight(cards, dests))) return;
    const ctx = { client: "", project: "", date: state.today, dests };
    const carried = state.carried?.dests?.length ? state.carried.dests.map((e) => e.path) : dests;
    invokeQuiet("remember_session", { destinations: carried, client: "", project: "" });
    q.queuePaused = false;
    cards = waitingCards();
    const inRun = new Set(cards);
    for (const c of state.cards) {
      c.inQueue = c.inQueue || inRun.has(c);
      c.hold = !inRun.has(c);
      Object.assign(c, { pending: false, joinedMidRun: false, launchArmed: false, takingOut: false });
      if (inRun.has(c)) {
        Object.assign(c, {
          launched: false, paused: false, held: false, pausing: false, status: "queued", report: null, progress: null,
          error: null, filterKnown: false, filterProbe: null, reportPaths: [], live: true,
        });
      }
    }
    q.stopRequested = false;
    resetStopButton();
    await offerIncrementalFilter(cards);
    if (!state.cards.some((c) => !c.removed && !c.hold)) return;
    q.runActive = true;
    q.preflightRunning = false;
    started = true;
    runCommitted();
    renderQueue();
    startRun(ctx).then((end) => afterQueue(end.cards, end.ctx));
  } finally {
    q.startInFlight = false;
    q.preflightRunning = false;
    if (!started) {
      for (const c of state.cards) if (!q.runActive) c.live = false;
      renderAll();
    } else {
      renderQueue();
    }
  }
}

// ---- the pre-flight questions ----

async function preflight(cards, dests) {
  // A name changed in the queue into one the copy would refuse, or one no box of the card shows
  // (a client its layout leaves out, a registry camera name): the card's row says so.
  const misnamed = cards.find((c) => nameProblems(c).length);
  if (misnamed) {
    showNotice(`Nothing was started: ${nameRefusal(nameProblems(misnamed)[0], trimmedName(misnamed) || "CARD01")}. Change it, then press Start again.`);
    return false;
  }
  const unnamed = cards.find((c) => !trimmedName(c));
  if (unnamed && !(await ask(`A card has no name and will be filed as ${quoted("CARD01")}. Continue?`))) return false;
  const seen = new Set();
  for (const c of cards) {
    const name = trimmedName(c);
    if (seen.has(name)) {
      if (!(await ask(`Two cards are both named ${quoted(name)}, so they would be filed into the SAME folder and could overwrite each other. Continue anyway?`))) return false;
      break;
    }
    seen.add(name);
  }
  let info = null;
  // The removable cards' own storage, for which copies each card can count.
  const cardsLearnt = learnDestinations(removableSources(cards));
  try {
    const answer = await invoke("destination_info", { paths: dests });
    info = Array.isArray(answer) ? answer : [];
  } catch (e) {
    if (!(await ask(`Kivo could not check the destinations just now (${e}).\n\nStart anyway, without the offline and same-disk checks?`))) return false;
  }
  await cardsLearnt;
  const problem = info?.find((s) => s?.problem);
  if (problem) {
    showNotice(`${problem.problem} (${isolatePath(problem.path)})`);
    return false;
  }
  await Promise.all(cards.map(countSize));
  // Destinations the answers so far say get no copy: short of room, offline, or without the folder.
  const tight = [];
  if (cards.some((c) => c.bytes == null)) {
    showNotice("The free-space check could not run; starting without it.");
  } else if (info) {
    for (const s of info) {
      if (!s.reachable || s.free_bytes == null) continue;
      const need = cards.filter((c) => c.dests.some((e) => normPath(e.path) === normPath(s.path))).reduce((n, c) => n + c.bytes, 0);
      if (s.free_bytes < need) tight.push({ s, need });
    }
    if (tight.length) {
      const lines = tight.map(({ s, need }) => `  ${isolate(lastComponent(s.path))} - needs ${sizeText(need)}, has ${sizeText(s.free_bytes)} free`);
      const short = cardsShortOfCopies(cards, info, tight.map(({ s }) => s.path), cardStorage);
      const tail = !short.length
        ? `${tight.length > 1 ? "Those drives" : "That drive"} would be skipped; the rest would still get a verified copy.`
        : `${tight.length > 1 ? "Those drives" : "That drive"} would be skipped, so ${short.length > 1 ? "these cards" : "this card"} would NOT be safe to format:\n` +
          short.map(({ c, copies }) => `  ${shownName(c)} - ${copies ? "a single copy" : "no copy at all"}`).join("\n");
      if (!(await ask(`Not enough room on:\n${lines.join("\n")}\n\n${tail}\n\nStart anyway?`))) return false;
    }
  }
  if (info) {
    const unknown = info.filter((s) => s.unknown);
    if (unknown.length) {
      const names = unknown.map((s) => destPlace(s.path)).join(", ");
      const many = unknown.length > 1;
      showNotice(`${names}${many ? " are" : " is"} still waking up, so Kivo could not check ${many ? "them" : "it"} before starting. The copy goes ahead and checks again when it gets there.`);
    }
    const offline = info.filter((s) => !s.unknown && !s.reachable);
    if (offline.length && !(await ask(`A destination looks offline or unplugged (${offline.map((s) => isolatePath(s.path)).join(", ")}) and would be skipped (no copy made there). Continue?`))) return false;
    const missing = info.filter((s) => !s.unknown && s.reachable && s.folder_missing);
    if (missing.length && !(await ask(`This folder is not on the drive plugged in now:\n${missing.map((s) => isolatePath(s.path)).join("\n")}\n\nKivo does not make it, so nothing is copied there. Continue without it?`))) return false;
    const groups = [];
    for (const s of info) {
      if (s.unknown || !s.reachable || s.folder_missing || !s.key) continue;
      const g = groups.find((x) => sameStorage(x.key, s.key));
      if (g) g.paths.push(s.path);
      else groups.push({ key: s.key, paths: [s.path] });
    }
    const same = groups.map((g) => g.paths).find((g) => g.length >= 2);
    if (same && !(await ask(`These destinations are on the SAME physical storage:\n${same.map(isolatePath).join("\n")}\n\n${sameStorageSays(cards, info, tight.map(({ s }) => s.path), same)} Continue?`))) return false;
    const cloud = info.filter((s) => !s.unknown && s.reachable && s.cloud);
    if (cloud.length && !(await ask(`A destination is a cloud folder:\n${cloud.map((s) => `  ${isolatePath(s.path)}  (${s.cloud})`).join("\n")}\n\nThe copy is written to this computer first and uploads afterwards, so when Kivo verifies it, it is not yet a second physical drive. Continue?`))) return false;
  }
  // A run of one destination that the questions above already left without it makes no copy at
  // all, as they said; asking about ONE copy then would contradict them.
  const skipped = [...tight.map(({ s }) => s.path), ...(info ?? []).filter((s) => !s.unknown && (!s.reachable || s.folder_missing)).map((s) => s.path)];
  const left = dests.filter((p) => !skipped.some((x) => normPath(x) === normPath(p)));
  if (dests.length < 2 && left.length === 1 && !(await ask("Only ONE copy will be made, so the card will NOT be safe to format. Add a second, separate drive for a verified safe-to-format result.\n\nContinue with a single copy?"))) return false;
  return true;
}

// What the same-storage question says of the destinations `same` that share one device: the
// result is amber only for the cards the verdict's rule leaves with fewer than two devices once
// the `tight` destinations and those the answers `info` say are gone are skipped; the others
// still get two drives.
function sameStorageSays(cards, info, tight, same) {
  const touching = cards.filter((c) => c.dests.some((e) => same.some((p) => normPath(p) === normPath(e.path))));
  const short = new Set(cardsShortOfCopies(touching, info, tight, cardStorage).map((x) => x.c));
  const amber = touching.filter((c) => short.has(c));
  const fine = touching.filter((c) => !short.has(c));
  const names = (list) => (cards.length === 1 ? "the card" : list.map((c) => shownName(c)).join(", "));
  const still = `${names(fine)} still ${fine.length === 1 || cards.length === 1 ? "gets" : "get"} copies on two separate drives`;
  if (!fine.length) return "Two copies there are not real redundancy (one failure loses both), so the result will be amber, not safe to format.";
  if (!amber.length) return `${same.map(destName).join(" and ")} share one drive, so two copies there are not real redundancy (one failure loses both), but ${still}.`;
  return `Two copies there are not real redundancy (one failure loses both), so the result will be amber for ${names(amber)}, not safe to format; ${still}.`;
}

// ---- copying only the new files ----

// Whether the card log's recorded destination is the card's destination `e`: the log keeps only
// its last path component, so that is compared too; paths keep their case.
function recordedOn(e, recorded) {
  const r = normPath(recorded);
  if (!r) return false;
  const d = normPath(e.path);
  const drive = driveForPath(state.drives, e.path);
  return pathWithin(d, r) || pathWithin(r, d) || lastComponent(d) === r || (drive && lastComponent(drive.path) === r);
}

// Whether a destination chosen for the card lacks the recorded copy: none of them is the
// recorded one, or the card's status found a copy on fewer of them than it checked (without a
// status, any that is not the recorded one lacks it).
function chosenDestLacksCopy(c, recorded) {
  if (!c.dests.some((e) => recordedOn(e, recorded))) return true;
  const s = c.status_info;
  if (s && s.checked > 0) return (Number(s.folders) || Number(s.copies) || 0) < s.checked;
  return c.dests.some((e) => !recordedOn(e, recorded));
}

// The earlier copy is known to be on two drives: the card's status finds it on two of the
// chosen ones, or the session it resumes ended verified.
const earlierOnTwoDrives = (c) => (Number(c.status_info?.copies) || 0) >= 2 || c.resume?.verdict === "verified";

function offerDialog() {
  let m = document.getElementById("offer-modal");
  if (m) return m;
  m = el("div", { id: "offer-modal", class: "modal offer", role: "dialog", "aria-modal": "true", hidden: true },
    el("div", { class: "box" },
      el("div", { class: "offer-head" }, el("h2", { id: "offer-title" }),
        el("button", { type: "button", class: "btn small", id: "offer-close", title: "Neither - copy everything, as if you had pressed Escape" }, "Close")),
      el("p", { id: "offer-text" }),
      el("div", { id: "offer-lines" }),
      el("p", { id: "offer-hint", class: "muted" }),
      el("div", { class: "buttons" }, el("button", { type: "button", class: "btn", id: "offer-all" }), el("button", { type: "button", class: "btn primary", id: "offer-primary" }))));
  document.body.append(m);
  return m;
}

// Shows the offer for one recognised card; answers "primary" (copy the new files), "done" (the
// nothing-new variant's Done), "all" or "close".
function showOffer(c, probe, several) {
  return new Promise((resolve) => {
    const m = offerDialog();
    const date = copyDate(probe.last_date, new Date().getFullYear());
    const camera = shownCamera(c.camera);
    const lead = several ? el("b", {}, camera ? `${isolate(camera)} · ${shownName(c)}: ` : `${shownName(c)}: `) : null;
    const n = probe.new_files;
    let answers = { primary: "primary", all: "all" };
    const line = (label, value, sub, cls) => el("div", { class: "offer-line " + (cls ?? "") }, el("span", { class: "label" }, label), el("span", {}, value), sub ? el("div", { class: "muted" }, sub) : null);
    if (n > 0) {
      $("#offer-title", m).textContent = "Most of this card is already offloaded";
      $("#offer-text", m).replaceChildren(...[lead, "Kivo recognises this card from its offload log. ", el("b", {}, `${n} ${n === 1 ? "file is" : "files are"} new`),
        " since it was last offloaded; the rest are already copied and verified."].filter(Boolean));
      $("#offer-lines", m).replaceChildren(
        line("Already copied", `${plural(probe.known_files, "file")} · ${sizeText(probe.known_bytes)}`, `${date} → ${isolate(probe.last_dest)}`),
        line("New on card", `${plural(n, "file")} · ${sizeText(probe.new_bytes)}`, null, "new"));
      $("#offer-hint", m).textContent = "Copying only the new files skips footage you already hold. Every file copied this run is verified as usual.";
      $("#offer-hint", m).hidden = false;
      $("#offer-all", m).textContent = `Copy everything · ${plural(probe.known_files + n, "file")}`;
      $("#offer-primary", m).textContent = `Copy the ${n} new file${n === 1 ? "" : "s"}`;
    } else {
      $("#offer-title", m).textContent = "This card is already offloaded";
      const elsewhere = chosenDestLacksCopy(c, probe.last_dest);
      $("#offer-text", m).replaceChildren(...[lead, "Everything on this card was copied and verified on ", el("b", {}, date), " to ", el("b", {}, isolate(probe.last_dest)),
        ". Nothing new has been added since.",
        elsewhere ? " " : null, elsewhere ? el("b", {}, "That copy is not on the drives chosen for this card,") : null,
        elsewhere ? " so Copy everything again makes a copy there too." : null].filter(Boolean));
      $("#offer-lines", m).replaceChildren(line("Already copied", `${plural(probe.known_files, "file")} · ${sizeText(probe.known_bytes)}`, `${date} → ${isolate(probe.last_dest)}`));
      $("#offer-hint", m).hidden = true;
      // Not on two drives: copying again is the button a hurried press takes.
      const again = !earlierOnTwoDrives(c);
      $("#offer-all", m).textContent = again ? "Done" : "Copy everything again";
      $("#offer-primary", m).textContent = again ? "Copy everything again" : "Done";
      answers = again ? { primary: "all", all: "done" } : { primary: "done", all: "all" };
    }
    let done = false;
    const answer = (a) => {
      if (done) return;
      done = true;
      closeModal("offer-modal");
      resolve(a);
    };
    $("#offer-primary", m).onclick = () => answer(answers.primary);
    $("#offer-all", m).onclick = () => answer(answers.all);
    $("#offer-close", m).onclick = () => answer("close");
    openModal("offer-modal", { onBackdrop: () => {}, onClose: () => answer("close") });
    $("#offer-primary", m).focus();
  });
}

async function offerIncrementalFilter(runCards) {
  const cards = state.cards.filter((c) => runCards.includes(c) && !c.removed && !c.hold);
  for (const c of cards) {
    if (c.removed || c.hold) continue;
    const probe = await invokeQuiet("probe_card_log", { source: c.source, contents: cardShape(c) });
    if (!probe || !probe.recognised) continue;
    const a = await showOffer(c, probe, cards.length > 1);
    if (probe.new_files > 0) {
      if (a === "primary") {
        c.filterKnown = true;
        c.filterProbe = probe;
      }
    } else if (a === "done") {
      backToSetup(c);
    } else if (a === "close") {
      c.hold = true;
      c.live = false;
    }
  }
}

// ---- the Cards pane's foot ----

export function queueControl(c) {
  // A stopped or failed copy leaves the card out of the next Start until it is put back.
  if (c.error && !c.report && c.status === "failed") {
    return el("div", { class: "queue-foot" }, el("span", { class: "failure" }, "Failed · keep the card"),
      canQueue(c) ? el("button", { type: "button", class: "btn", onclick: () => putBack(c) }, "Put it back in the queue") : null);
  }
  if (c.inQueue && !c.report) {
    return el("div", { class: "queue-foot" }, el("span", { class: "muted" }, "In the queue"),
      el("button", { type: "button", class: "btn", onclick: () => takeOutOfQueue(c) }, "Take out of queue"));
  }
  if (c.report || c.error || c.launched || !canQueue(c) || c.adding) return null;
  return el("div", { class: "queue-foot" }, el("button", { type: "button", class: "btn primary", onclick: () => addToQueue(c) }, "Add to queue"));
}

function clearFinished() {
  for (const c of [...state.cards]) {
    if (!c.report) continue;
    c.removed = true;
    state.cards.splice(state.cards.indexOf(c), 1);
    if (q.reportCard === c) q.reportCard = null;
  }
  renderAll();
}

addActions({
  "start-queue": () => startQueue(),
  "queue-clear": () => clearFinished(),
  "queue-stop": () => stopAll(),
});
