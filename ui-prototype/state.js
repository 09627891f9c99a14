// What the page keeps in memory while it lives; every screen reads the same records.
import { hookSet } from "./hooks.js";
import { runNames } from "./layout.js";
import { runNameProblems, todayIso } from "./text.js";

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

// The names a run of the card would send that the offload refuses ([] when none).
export const nameProblems = (c) => runNameProblems(runNames(c, state.today, state.dateStyle));

// A card whose choices can no longer change.
export const settled = (c) =>
  !!c.unplugged || !!c.launched || c.status === "copying" || c.status === "paused" || finishedCard(c);

// Redraws of the screens above the one that asks: the Cards pane, the queue pane with its Start
// block, the queue's rows in place (false when the queue must be drawn anew), the report panel
// while it is open, and the destinations' presence asked again.
export const redraw = hookSet("redraw", ["cards", "queue", "rows", "panel", "presence"]);

// Page operations that screens call across each other.
export const pageHooks = hookSet("page", ["openSettings"]);
