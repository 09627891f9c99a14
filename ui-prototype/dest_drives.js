// Which tray drive each destination is really on, and the free space of those on storage the
// tray does not list (a RAM disk, another mount), from what `destination_info` answered for the
// destinations and for the roots of the drives they seem to lie on.
import { invokeQuiet } from "./frame.js";
import { destinationDrive, driveForPath, storageGroups } from "./drives.js";
import { state } from "./state.js";
import { normPath } from "./text.js";

const answers = new Map(); // normalised path -> { s: DestinationStatus, seq }
let askSeq = 0;

const answerOf = (path) => answers.get(normPath(path))?.s ?? null;

// The tray drive holding a destination; null when none does or that is not known yet.
export const destDrive = (path) => destinationDrive(state.drives, path, (p) => answerOf(p)?.key);

const trayFree = (d) => (d && d.total_bytes > 0 && d.free_bytes != null ? d.free_bytes : null);

// The free space the tray shows for a destination's drive, which needs no asking.
export const destTrayFree = (path) => trayFree(destDrive(path));

// A destination's free space: its tray drive's, else its own last answer's; null when unknown.
export function destFree(path) {
  const tray = destTrayFree(path);
  if (tray != null) return tray;
  const own = answerOf(path);
  return own && !own.unknown && own.free_bytes != null ? own.free_bytes : null;
}

// Whether a path has been answered for at all.
export const answeredFor = (path) => answers.has(normPath(path));

// Whether the storage device of a path is known: an answer that came too late for its deadline
// (a drive waking up) or a failed ask leaves it unknown.
export const storageKnown = (path) => storageKey(path) != null;

// The storage key last answered for a path that is there, or null while it is not known.
export function storageKey(path) {
  const a = answerOf(path);
  return a && !a.unknown && a.reachable && a.key ? a.key : null;
}

// Whether a card is removable media, and its storage key (null while not known): a copy on the
// card's own drive does not count as one of its copies then.
export function cardStorage(card) {
  const d = driveForPath(state.drives, card.source);
  return d?.removable ? { removable: true, key: storageKey(card.source) } : { removable: false, key: null };
}

// The sources whose storage the count of copies needs: cards with destinations, on removable drives.
export const removableSources = (cards) =>
  cards.filter((c) => c.dests.length && driveForPath(state.drives, c.source)?.removable).map((c) => c.source);

// Where the card's destinations `paths` put its copies, by device, as far as the page knows.
export const cardCopies = (card, paths) => storageGroups(paths, storageKey, cardStorage(card));

// Asks about the paths and the roots of the tray drives they seem to lie on, and keeps the
// answers; an answer older than one already kept for a path is dropped. Answers whether
// anything kept changed.
export async function learnDestinations(paths) {
  const ask = [];
  const add = (p) => {
    if (!ask.some((x) => normPath(x) === normPath(p))) ask.push(p);
  };
  for (const p of paths) {
    add(p);
    const d = driveForPath(state.drives, p);
    if (d) add(d.path);
  }
  if (!ask.length) return false;
  const seq = ++askSeq;
  const list = await invokeQuiet("destination_info", { paths: ask });
  if (!Array.isArray(list)) return false;
  let changed = false;
  for (const s of list) {
    if (!s || typeof s.path !== "string") continue;
    const key = normPath(s.path);
    const kept = answers.get(key);
    if (kept && kept.seq > seq) continue;
    changed ||= !kept || kept.s.key !== s.key || kept.s.free_bytes !== s.free_bytes || kept.s.unknown !== s.unknown;
    answers.set(key, { s, seq });
  }
  return changed;
}
