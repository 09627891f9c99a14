// The queue's page-wide state, shared by the queue pane, the run and the steps after it, and the
// changes of a card's place in it that need nothing but the records.
import { state } from "./state.js";
import { shownName, trimmedName } from "./text.js";

export const q = {
  runActive: false, // a run is in flight
  activeRun: null, // the run record while it is
  startInFlight: false, // Start was pressed and its checks run
  preflightRunning: false,
  queuePaused: false, // a paused card holds the queue
  stopRequested: false, // Stop all was pressed
  preflightSeq: 0, // numbers the Start readouts; only the newest writes
  queueSeq: 0, // places in the line
  reportCard: null, // the card whose report panel is open
  runReportPaths: [],
};

// A card the run in flight can still take: in the queue or pending, not finished.
export const waitingForStart = (c) =>
  !c.removed && c.inQueue && !c.report && !c.error && !c.launched && c.status === "queued" && c.dests.length > 0;

export const byQueuePlace = (a, b) => (a.queuedAt ?? Infinity) - (b.queuedAt ?? Infinity);

// A card going back to the Cards pane, out of the queue and of any run.
export function backToSetup(c) {
  Object.assign(c, {
    inQueue: false, pending: false, launched: false, launchArmed: false, takingOut: false, pausing: false, paused: false,
    held: false, progress: null, stoppedAt: null, error: null, report: null, hold: true, status: "queued", live: false,
  });
}

// The queue stays paused only while a card is paused or pausing.
export function recomputePause() {
  q.queuePaused = state.cards.some((c) => !c.removed && (c.status === "paused" || c.pausing));
}

// What the queue's texts of a card need to know of the run.
export function runView() {
  const copying = state.cards.filter((c) => !c.removed && c.status === "copying");
  return {
    runActive: q.runActive, queuePaused: q.queuePaused, checking: q.preflightRunning,
    copyingNames: copying.map((c) => shownName(c)),
  };
}
