// The queue's page-wide state, shared by the queue pane, the run and the steps after it.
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
