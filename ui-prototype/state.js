// What the page keeps in memory while it lives; every screen reads the same records.
import { todayIso } from "./text.js";

export const state = {
  drives: [], // the last good `drives` answer
  cards: [], // card records, in the order added
  dests: [], // the remembered destination list
  carried: null, // the card added or whose destinations changed last
  usual: [], // usual destination paths
  customLayouts: [],
  hiddenLayouts: [],
  dateStyle: "",
  layoutPreset: "full",
  contentsDefault: "full",
  fakeFormat: false,
  cardLog: false,
  wrapSingleCopy: false,
  seenFeatures: [],
  hiddenDrives: [],
  cardsAtATime: "all", // "one" or "all"
  queueMode: "join", // "join", "wait" or "after", written back unchanged by Settings
  reportPaper: "a4",
  wrappedHere: new Set(), // sources of cards the page wrapped since it loaded
  today: todayIso(),
};

// A card still on the Cards pane and able to be offloaded.
export const liveCard = (c) => !c.removed && !c.offSetup;

// A finished card: it has a result, is not running, and is verified or single.
export const finishedCard = (c) => !!c.report && !c.live && (c.status === "verified" || c.status === "single");

// A card whose choices can no longer change.
export const settled = (c) =>
  !!c.unplugged || !!c.launched || c.status === "copying" || c.status === "paused" || finishedCard(c);

// Redraw hooks the screens register, so modules need not import each other in a circle.
export const redraw = { cards: () => {}, tray: () => {}, start: () => {}, settings: () => {}, presence: () => {} };

// Whether a run of the queue is in flight; main.js puts the queue's own answer here.
export const runState = { inFlight: () => false };

// Drawn again after every redraw of the queue: the news corner, then the invitation check.
export const queueExtras = [];
export const redrawQueueExtras = () => queueExtras.forEach((fn) => fn());

// Page operations that screens call across each other; main.js fills them.
export const pageHooks = { openSettings: () => {} };
