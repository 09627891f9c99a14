// Who is in the line and the run: adding cards to the queue and taking them out, one
// `run_offload` per card, released by the pump one at a time or all at once, its progress events
// on the card's row, pause, resume and stop, and the run's end. The panes above are redrawn
// through `redraw`.
import { $, ask, invoke, invokeQuiet, messageBox, showNotice } from "./frame.js";
import { cardShape, refreshCardStatus, renderCards } from "./cards.js";
import { presetPattern, runNames } from "./layout.js";
import { nameProblems, redraw, state } from "./state.js";
import { destPathProblem, nameRefusal, quoted, trimmedName } from "./text.js";
import { emptyProgress, operatorText, progressOf, sampleSpeed, STOPPED_BEFORE_END, STOPPED_BY_YOU } from "./run_rules.js";
import { backToSetup, byQueuePlace, q, recomputePause } from "./queue_state.js";

export const PROGRESS_PAINT_MS = 250;

function renderAll() {
  renderCards();
  redraw.queue();
}

// ---- adding and taking out ----

export const isWrapped = (c) => !!c.wrappedHere || ["wrapped", "wrapped-nb"].includes(c.status_info?.state);
// A card with a name the offload would refuse is mended first: its row says why.
export const canQueue = (c) => !c.removed && !c.readError && !c.unplugged && !isWrapped(c) && !nameProblems(c).length;

export async function addToQueue(c) {
  if (c.inQueue || !canQueue(c)) return;
  if (c.status_info?.no_media && !c.noMediaOk) {
    const name = trimmedName(c) || "This card";
    const yes = await ask(`${quoted(name)} has no footage on it.\n\nKivo found only empty folders and camera files: no video, photos or audio. A camera connected by USB may be showing its own internal storage rather than its card.\n\nCopy it anyway?`, { ok: "Copy anyway" });
    if (!yes || c.inQueue || !canQueue(c)) return;
    c.noMediaOk = true;
  }
  if (!c.dests.length) {
    c.needsDest = true;
    return renderAll();
  }
  const bad = c.dests.map((e) => destPathProblem(e.path)).find(Boolean);
  if (bad) return showNotice(bad);
  if (q.runActive) {
    const name = trimmedName(c);
    if (state.cards.some((o) => o !== c && !o.removed && o.inQueue && !o.report && trimmedName(o) === name)) {
      const yes = await ask(`Two cards are both named ${quoted(name)}, so they would be filed into the SAME folder and could overwrite each other. Add it anyway?`);
      if (!yes || c.inQueue || !canQueue(c)) return;
    }
  }
  c.needsDest = false;
  c.inQueue = true;
  c.hold = false;
  c.queuedAt = ++q.queueSeq;
  c.status = "queued";
  c.launched = false;
  if (q.runActive) {
    c.pending = true;
    c.live = true;
    pumpQueue();
  } else {
    c.pending = false;
  }
  renderAll();
}

async function cancelForTakeOut(c) {
  c.takingOut = true;
  renderAll();
  try {
    await invoke("cancel_card", { token: c.token });
  } catch (e) {
    c.takingOut = false;
    showNotice("Could not stop that card. " + e);
    renderAll();
  }
}

export async function takeOutOfQueue(c) {
  if (!c.inQueue || c.report) return;
  if (c.status === "paused" && c.held) return cancelForTakeOut(c);
  if (c.status === "copying") {
    const name = trimmedName(c) || "this card";
    const yes = await ask(`Stop copying ${quoted(name)} and take it out of the queue?\n\nFiles already copied and verified stay where they are. Add it to the queue again and Kivo copies only what is missing.`);
    if (yes && c.status === "copying") cancelForTakeOut(c);
    return;
  }
  if (c.launched && c.adding) {
    c.takingOut = true;
    return renderAll();
  }
  backToSetup(c);
  recomputePause();
  pumpQueue();
  renderAll();
}

// A card pulled out while it waited in the queue is back: it takes its place again.
export function requeueCard(c) {
  c.inQueue = true;
  if (q.runActive) {
    c.pending = true;
    c.live = true;
    pumpQueue();
  }
}

// A card was pulled out or came back: the pause and the pump follow.
export function afterPulledOut() {
  recomputePause();
  pumpQueue();
}

// ---- starting and ending ----

export async function startRun(ctx) {
  const s = await invokeQuiet("load_settings");
  const run = {
    ctx: {
      ...ctx,
      cardsAtATime: s?.cards_at_a_time === "one" ? "one" : "all",
      queueMode: s?.queue_mode ?? null,
      layout: presetPattern(state.layoutPreset, state.customLayouts, state.dateStyle),
    },
    promises: new Set(),
    unlisten: null,
  };
  run.unlisten = window.kivo.listen("offload-progress", ({ payload }) => routeProgress(payload));
  q.activeRun = run;
  const starters = state.cards.filter((c) => !c.removed && !c.hold).sort(byQueuePlace);
  starters.forEach((c, i) => {
    c.live = true;
    if (run.ctx.cardsAtATime === "one" && i > 0) c.pending = true;
    else launchCard(c);
  });
  renderAll();
  await drain(run);
  return endRun(run);
}

async function drain(run) {
  for (;;) {
    if (run.promises.size) {
      await Promise.allSettled([...run.promises]);
      continue;
    }
    const holding = !q.stopRequested && state.cards.some((c) => !c.removed && (c.status === "paused" || (c.pending && c.inQueue)));
    if (!holding) return;
    await new Promise((r) => setTimeout(r, 200));
  }
}

function endRun(run) {
  run.unlisten?.();
  q.activeRun = null;
  q.runActive = false;
  const cards = state.cards.filter((c) => !c.removed && !c.hold);
  for (const c of state.cards) {
    if (c.status === "paused") {
      Object.assign(c, { status: "failed", launched: false, paused: false, held: false, pausing: false, error: STOPPED_BY_YOU });
    }
    c.pending = false;
    c.live = false;
  }
  q.queuePaused = false;
  q.stopRequested = false;
  resetStopButton();
  return { cards, ctx: run.ctx };
}

export function resetStopButton() {
  const b = $("#queue-stop");
  if (!b) return;
  b.disabled = false;
  b.textContent = "Stop all";
}

// ---- releasing cards ----

export function pumpQueue() {
  const run = q.activeRun;
  if (!q.runActive || !run || q.stopRequested || q.queuePaused) return;
  const one = run.ctx.cardsAtATime === "one";
  const cards = state.cards.filter((c) => !c.removed);
  const busy = (c) => c.status === "copying" || c.status === "paused" || c.launchArmed || (c.launched && c.status === "queued");
  if (one && cards.some(busy)) return;
  let released = false;
  for (;;) {
    const next = cards.filter((c) => c.pending && c.inQueue && !c.unplugged).sort(byQueuePlace)[0];
    if (!next) break;
    next.pending = false;
    released = true;
    launchWhenReady(next, run);
    if (one) break;
  }
  if (released) redraw.queue();
}

function track(run, p) {
  run.promises.add(p);
  p.finally(() => run.promises.delete(p));
}

function launchWhenReady(c, run) {
  if (!c.adding) return launchCard(c);
  if (c.launchArmed) return;
  c.launchArmed = true;
  const p = Promise.resolve(c.ready).catch(() => {}).then(() => {
    c.launchArmed = false;
    if (q.activeRun === run && !q.stopRequested && !c.removed && !c.hold && !c.pending && !c.launched && c.status === "queued") launchCard(c);
  });
  track(run, p);
}

function launchCard(c) {
  const run = q.activeRun;
  if (!q.runActive || !run || q.stopRequested || c.removed || c.launched || c.status !== "queued") return;
  // A name was changed in the queue into one the copy would refuse.
  const [problem] = nameProblems(c);
  if (problem) {
    backToSetup(c);
    showNotice(`Taken out of the queue: ${nameRefusal(problem, trimmedName(c) || "CARD01")}. Change it, then add the card to the queue again.`);
    return renderAll();
  }
  c.launched = true;
  c.pending = false;
  renderCards();
  const p = runOneCard(c).catch((e) => console.error("run", e));
  track(run, p);
  p.finally(() => pumpQueue());
}

// ---- one card's copy ----

export function offloadRequest(c) {
  const req = { token: c.token, source: c.source, ...runNames(c, state.today, state.dateStyle),
    destinations: c.dests.map((e) => e.path), filter_known: !!c.filterKnown, contents: c.resume ? c.resume.contents || "full" : cardShape(c) };
  if (c.expect) req.expect_card = c.expect;
  return req;
}

async function runOneCard(c) {
  await Promise.resolve(c.ready).catch(() => {});
  if (c.removed) return;
  if (c.takingOut) {
    backToSetup(c);
    recomputePause();
    return renderAll();
  }
  // Stop all came while the card was still being read: it stays in the queue for the next Start.
  if (q.stopRequested) {
    c.launched = false;
    return renderAll();
  }
  c.status = "copying";
  c.stoppedAt = null;
  c.progress = emptyProgress();
  c.speedSample = null;
  redraw.queue();
  let answer = null;
  let error = null;
  const req = offloadRequest(c);
  try {
    answer = await invoke("run_offload", { req });
  } catch (e) {
    error = String(e);
  }
  if (c.removed) return;
  if (error == null) {
    c.report = answer;
    c.status = answer?.safety ?? "failed";
    c.progress = null;
    c.pausing = c.paused = c.held = false;
    recomputePause();
  } else if (c.takingOut) {
    backToSetup(c);
    recomputePause();
  } else if (c.pausing && error.toLowerCase().startsWith("[stopped]")) {
    Object.assign(c, { pausing: false, paused: true, held: false, status: "paused", launched: false, error: null });
  } else {
    c.pausing = false;
    recomputePause();
    c.status = "failed";
    // What it had done when it stopped, for its report panel.
    c.stoppedAt = c.progress;
    c.progress = null;
    c.held = c.paused = false;
    c.error = error.toLowerCase().startsWith("[stopped]") ? STOPPED_BEFORE_END : operatorText(error, req);
  }
  c.takingOut = false;
  c.held = false;
  if (c.status !== "paused") c.live = false;
  redraw.queue();
  if (c.status !== "paused") refreshCardStatus(c);
  else renderCards();
}

// ---- progress ----

const marked = new Set();
let paintTimer = 0;

function routeProgress(ev) {
  const c = ev?.token ? state.cards.find((x) => x.token === ev.token) : null;
  if (!c || c.removed) return;
  if (ev.phase === "paused") {
    if (c.status === "copying" && !c.takingOut) {
      Object.assign(c, { pausing: false, paused: true, held: true, status: "paused" });
      q.queuePaused = true;
      renderAll();
    }
    return;
  }
  if (c.held && c.paused) return;
  const now = performance.now();
  const bytes = Number(ev.done_bytes) || 0;
  c.speedSample = sampleSpeed(c.speedSample, now, bytes);
  c.progress = progressOf(ev, c.speedSample.speed);
  marked.add(c);
  if (!paintTimer) paintTimer = setTimeout(paintMarked, PROGRESS_PAINT_MS);
}

function paintMarked() {
  paintTimer = 0;
  const cards = [...marked];
  marked.clear();
  if (!redraw.rows(cards)) redraw.queue();
}

// ---- pause, resume, stop ----

export async function pauseCard(c) {
  if (c.status !== "copying" || c.pausing) return;
  q.queuePaused = true;
  c.pausing = true;
  renderAll();
  try {
    const took = await invoke("pause_card", { token: c.token });
    if (took !== true) await invoke("cancel_card", { token: c.token });
  } catch (e) {
    c.pausing = false;
    recomputePause();
    showNotice("Could not pause that card. " + e);
    renderAll();
  }
}

export async function resumeCard(c) {
  if (c.status !== "paused") return;
  if (c.unplugged) return showNotice(`${quoted(trimmedName(c) || "This card")} is not plugged in. Put it back in to carry on.`);
  if (c.held) {
    Object.assign(c, { held: false, paused: false, pausing: false, status: "copying" });
    // The speed from before the pause is no figure for now: the next samples tell it again.
    c.speedSample = null;
    if (c.progress) c.progress.speed = 0;
    recomputePause();
    renderAll();
    invoke("resume_card", { token: c.token }).catch((e) => showNotice("Could not resume that card. " + e));
  } else {
    Object.assign(c, { status: "queued", pending: true, launched: false, launchArmed: false, paused: false, pausing: false });
    recomputePause();
    renderAll();
  }
  pumpQueue();
}

export async function stopAll() {
  if (!q.runActive) return;
  const yes = await ask("Stop every card?\n\nFiles already copied and verified stay where they are. Cards still waiting stay in the queue, and a stopped card copies only what is missing when you put it back.");
  if (!yes || !q.runActive) return;
  const b = document.querySelector("#queue-stop");
  b.disabled = true;
  b.textContent = "Stopping…";
  q.stopRequested = true;
  try {
    await invoke("cancel_offload");
  } catch (e) {
    q.stopRequested = false;
    resetStopButton();
    messageBox("Could not stop the offload.", e);
  }
}

// ---- removing a card during the run ----

const inRun = (c) => q.runActive && !c.hold && (c.status === "copying" || c.status === "paused" || c.pending || c.launched || c.launchArmed);

export async function confirmRemove(c) {
  if (!inRun(c)) return true;
  const name = quoted(trimmedName(c) || "this card");
  const copying = c.status === "copying" || c.status === "paused" || c.launched;
  return ask(copying
    ? `Stop copying ${name} and take it out of this run?\n\nFiles already copied and verified stay where they are. The rest of the run carries on.`
    : `Take ${name} out of this run?\n\nIt is still waiting its turn, so nothing has been copied from it yet. The rest of the run carries on.`, { ok: "Take it out" });
}

export function removeTitle(c) {
  if (!inRun(c)) return null;
  return c.status === "copying" || c.status === "paused" || c.launched
    ? "This card is copying now. Removing it stops that copy, and it asks first."
    : "This card is waiting its turn in this run. Removing it takes it out, and it asks first.";
}

// Called once the card is marked removed.
export function takeOutDuringRun(c) {
  if (q.reportCard === c) q.reportCard = null;
  if (!q.runActive) return redraw.queue();
  if (c.status === "copying" || c.status === "paused") {
    invoke("cancel_card", { token: c.token }).catch((e) => showNotice("Could not cancel that card; it will finish on its own. " + e));
  }
  recomputePause();
  pumpQueue();
  redraw.queue();
}
