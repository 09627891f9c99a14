// The report request the page sends after a run: its verdict, one line per card and one per
// destination. No browser needed, so Node tests it as it is.
import { normPath, lastComponent } from "./text.js";
import { noFootage, onCardOnly } from "./run_rules.js";

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const two = (n) => String(n).padStart(2, "0");

// Destinations compare without trailing separators; Linux paths keep their case.
const destKey = (p) => normPath(p);

// The short name of the local time zone as the British English locale writes it, or "".
function zoneName(now) {
  try {
    const part = new Intl.DateTimeFormat("en-GB", { timeZoneName: "short" }).formatToParts(now).find((x) => x.type === "timeZoneName");
    return part?.value ?? "";
  } catch {
    return "";
  }
}

// "5 March 2026 · 09:07 GMT".
export function localTimeText(now, zone = zoneName(now)) {
  const s = `${now.getDate()} ${MONTHS[now.getMonth()]} ${now.getFullYear()} · ${two(now.getHours())}:${two(now.getMinutes())}`;
  return zone ? `${s} ${zone}` : s;
}

export function localStamp(now) {
  return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

// The camera folder a card files under.
export function cameraFolder(c) {
  const camera = c.camera && c.camera !== "Source_01" ? c.camera : "";
  if (c.label) return camera ? `${camera} ${c.label}` : c.label;
  return camera || "Source_01";
}

// The distinct destination paths of the cards, in first-seen order.
export function runDestinations(cards) {
  const seen = new Set();
  const out = [];
  for (const c of cards) {
    for (const e of c.dests ?? []) {
      const k = destKey(e.path);
      if (!seen.has(k)) {
        seen.add(k);
        out.push(e.path);
      }
    }
  }
  return out;
}

function destStatus(outcomes) {
  if (!outcomes.length) return "failed";
  if (outcomes.every((s) => s === "verified")) return "verified";
  if (outcomes.every((s) => s === "skipped")) return "skipped";
  if (outcomes.includes("verified")) return "partial";
  return "failed";
}

// `cards`: the run's cards in the page's order; `labels`: the remembered destinations
// ({path, label}), looked up before the cards' own; `storage`: the `destination_info` answers.
export function buildSessionReport({ cards, labels = [], storage = [], date, layout = "", now = new Date(), zone }) {
  const paths = runDestinations(cards);
  const named = [...labels, ...cards.flatMap((c) => c.dests ?? [])];
  const outcomeOf = (c, path) => (c.report?.destinations ?? []).find((d) => destKey(d.path) === destKey(path));
  const failed = cards.some((c) => c.status === "failed" || c.error);
  const verdict = cards.length && cards.every((c) => c.status === "verified") ? "verified" : failed ? "failed" : "single";
  const cardLines = cards.map((c, i) => {
    const r = c.report;
    return {
      name: String(c.name ?? "").trim() ? c.name : `CARD${i + 1}`,
      camera: cameraFolder(c),
      files: r ? r.total_files : 0,
      bytes: r ? Math.round(r.total_bytes) : 0,
      verified_copies: r ? r.dest_verified : 0,
      dest_count: r ? r.dest_count : paths.length,
      folder: r?.clips_dir ?? "",
      card_dirs: paths.map((p) => outcomeOf(c, p)?.card_dir ?? ""),
      no_media: noFootage(c),
      filtered: r?.filtered ?? 0,
      status: String(c.status ?? ""),
      error: c.error ? String(c.error) : "",
      on_card_only: onCardOnly(c),
    };
  });
  const destLines = paths.map((p) => {
    const entry = named.find((e) => e && e.label && destKey(e.path) === destKey(p));
    const info = storage.find((s) => s && destKey(s.path) === destKey(p));
    const outcomes = cards.map((c) => outcomeOf(c, p)).filter(Boolean);
    const sessionDirs = [];
    for (const o of outcomes) if (o.session_dir && !sessionDirs.includes(o.session_dir)) sessionDirs.push(o.session_dir);
    return {
      label: entry?.label ?? lastComponent(p),
      path: p,
      status: destStatus(outcomes.map((o) => o.status)),
      independence: info?.key ?? "",
      session_dirs: sessionDirs,
    };
  });
  const notes = [];
  cards.forEach((c, i) => {
    for (const w of c.report?.warnings ?? []) notes.push(`${cardLines[i].name}: ${w}`);
  });
  return {
    client: "",
    project: "",
    date,
    verdict,
    cards: cardLines,
    destinations: destLines,
    notes,
    layout,
    contents: cards.some((c) => c.report?.contents === "media") ? "media" : "full",
    left_on_card: cards.reduce((s, c) => s + (c.report?.left_on_card ?? 0), 0),
    local_time: localTimeText(now, zone),
    local_stamp: localStamp(now),
  };
}
