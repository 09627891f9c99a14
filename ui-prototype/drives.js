// The tray's rules for one drive of the `drives` answer: order, name, sub-line, bar, tag.
import { freeText, lastComponent, normPath, pathWithin, usedTotalText } from "./text.js";

// The system disk is the drive mounted at "/": the one the native side marks internal.
export const isSystemDisk = (d) => !!d.internal && !d.ejectable;

export const isEmptySlot = (d) => !d.wrapped && !d.total_bytes;

export function driveRank(d) {
  if (d.wrapped) return 1;
  if (d.kind === "sd") return 0;
  if (isSystemDisk(d)) return 4;
  if (d.ejectable) return 2;
  return 3;
}

// Lowest rank first; equal ranks keep the answer's order.
export function sortDrives(list) {
  return list.map((d, i) => [d, i]).sort((a, b) => driveRank(a[0]) - driveRank(b[0]) || a[1] - b[1]).map((x) => x[0]);
}

const KIND_WORDS = { sd: "Card", usb: "USB", drive: "Drive", nas: "NAS", optical: "Optical", folder: "Folder", other: "Disk" };
export const kindWord = (kind) => KIND_WORDS[kind] ?? "Disk";

export function busWord(d) {
  if (d.internal) return "Internal";
  if (d.kind === "sd") return "Card";
  return d.bus ? d.bus : kindWord(d.kind);
}

// The camera, else the label, else the mount point's last component.
export function driveName(d) {
  return d.camera || d.label || lastComponent(d.path) || d.path;
}

export function subLine(d) {
  if (d.wrapped) return d.wrapped_nb ? "Wrapped · not backed up" : "Wrapped · footage intact";
  if (isEmptySlot(d)) return `${busWord(d)} · empty slot`;
  const space =
    d.free_bytes == null ? usedTotalText(d.total_bytes, d.total_bytes) : freeText(d.free_bytes);
  return `${busWord(d)} · ${space}`;
}

// Whole-number percentage used, or null where no bar is drawn.
export function usedPercent(d) {
  if (d.wrapped || isEmptySlot(d)) return null;
  const free = d.free_bytes ?? 0;
  return Math.min(100, Math.round(((d.total_bytes - free) / d.total_bytes) * 100));
}

export function chipTag(d, inUse) {
  if (d.wrapped) return null;
  if (inUse) return "In use";
  return d.kind === "sd" ? "Card" : null;
}

// The drive holding a path: the one whose mount point is the longest leading part of it, on
// whole components, so "/media/u/CARD" never holds "/media/u/CARD2/…".
export function driveForPath(drives, path) {
  let best = null;
  for (const d of drives) {
    if (!pathWithin(path, d.path)) continue;
    if (!best || normPath(d.path).length > normPath(best.path).length) best = d;
  }
  return best;
}

// The cards read from drive `d`, not removed or pulled out. Drives are compared by path: the
// list may come from a newer poll than `d`.
export function cardsOnDrive(cards, drives, d) {
  const list = [d, ...drives.filter((x) => normPath(x.path) !== normPath(d.path))];
  return cards.filter((c) => !c.removed && !c.unplugged && normPath(driveForPath(list, c.source)?.path ?? "") === normPath(d.path));
}

export const driveWithPath = (drives, path) => drives.find((d) => normPath(d.path) === normPath(path)) ?? null;

// The tray drive a destination is on. The longest leading drive is not always it: a RAM disk or
// another mount the tray does not list lies inside "/". So below a drive's root the path counts
// as on that drive only when `keyOf` (the storage keys `destination_info` answered) gives the
// path and the root the same key; unasked or unanswered, it is on none.
export function destinationDrive(drives, path, keyOf) {
  const d = driveForPath(drives, path);
  if (!d || normPath(d.path) === normPath(path)) return d;
  const key = keyOf(normPath(path));
  return key && key === keyOf(normPath(d.path)) ? d : null;
}

// Two storage keys name one device when they are equal or, both of disks, share a disk, or, both
// of host addresses, share an address: the offload's own rule.
const partsOf = (key, form) => (String(key ?? "").startsWith(form) ? String(key).slice(form.length).split("+").filter(Boolean) : []);
const shareOne = (a, b) => a.some((d) => b.includes(d));
export const sameStorage = (a, b) => a === b || shareOne(partsOf(a, "disk:"), partsOf(b, "disk:")) ||
  shareOne(partsOf(a, "hostip:"), partsOf(b, "hostip:"));

// Storage a copy on which counts as no drive: a RAM disk ("ram:", lost when the machine stops)
// and storage nobody can name ("unknown:"): the offload's own rule.
export const inMemoryKey = (key) => String(key ?? "").startsWith("ram:");
export const unknownDriveKey = (key) => String(key ?? "").startsWith("unknown:");

// Where a card's destinations `paths` put its copies, by the verdict's rule: `groups`, the paths
// by storage device in first-seen order, `onCard`, those on the card's own drive when it is
// removable media (`card`: {removable, key}), whose copies formatting the card would erase,
// `inMemory`, those on a RAM disk, and `unnamed`, those on storage that cannot be named; none of
// those three counts as a drive. `keyOf(path)` is the path's storage key, or null while it is
// not known: such a path counts as a device of its own, as its entry does.
export function storageGroups(paths, keyOf, card) {
  const groups = [];
  const onCard = [];
  const inMemory = [];
  const unnamed = [];
  for (const p of paths) {
    const key = keyOf(p);
    if (inMemoryKey(key)) {
      inMemory.push(p);
      continue;
    }
    if (unknownDriveKey(key)) {
      unnamed.push(p);
      continue;
    }
    if (key && card?.removable && card.key && sameStorage(card.key, key)) {
      onCard.push(p);
      continue;
    }
    const g = key ? groups.find((x) => x.key && sameStorage(x.key, key)) : null;
    if (g) g.paths.push(p);
    else groups.push({ key, paths: [p] });
  }
  return { groups: groups.map((g) => g.paths), onCard, inMemory, unnamed };
}

// What a card's copies on no drive are, by `copies` (storageGroups) and `nameOf(path)`: each
// kind a fact, for the "Copy to" line and the readout.
export function noDriveFacts(copies, nameOf) {
  const out = [];
  const is = (list) => (list.length > 1 ? "are" : "is");
  if (copies.inMemory?.length) out.push(`${copies.inMemory.map(nameOf).join(" and ")} ${is(copies.inMemory)} in memory (a RAM disk), lost when the machine stops`);
  if (copies.unnamed?.length) out.push(`the drive behind ${copies.unnamed.map(nameOf).join(" and ")} is unknown`);
  return out;
}

// The name an entry made from a drive shows.
export const driveEntryLabel = (d) => d.label || lastComponent(d.path) || d.path;
