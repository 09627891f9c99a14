// History rules that need no browser: local times from the UTC stamps, day headings, durations
// and the search.
import { plural, shortDate, sizeText, todayIso } from "./text.js";

const STAMP = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})/;

// The local time of an entry's "YYYY-MM-DD HH:MM" UTC stamp, or null when `at` does not begin
// with one.
export function historyLocal(at) {
  const m = STAMP.exec(String(at ?? ""));
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return null;
  return new Date(Date.UTC(y, mo - 1, d, h, mi));
}

// "Today", "Yesterday", or "23 Jul" (no year), from the local date of the stamp.
export function historyDayLabel(at, now = new Date()) {
  const local = historyLocal(at);
  const date = local ? todayIso(local) : String(at ?? "").slice(0, 10);
  if (date.length < 10) return date;
  if (date === todayIso(now)) return "Today";
  if (date === todayIso(new Date(now.getTime() - 86400000))) return "Yesterday";
  return shortDate(date);
}

// "HH:MM" in local time; without a local time, the stamp's own characters 12 to 16.
export function historyTime(at) {
  const local = historyLocal(at);
  if (!local) return String(at ?? "").slice(11, 16);
  const p = (n) => String(n).padStart(2, "0");
  return `${p(local.getHours())}:${p(local.getMinutes())}`;
}

// 59 s, 2 min, 1 h 30 min; minutes to the nearest whole one, halves up.
export function historyDuration(seconds) {
  const s = Math.floor(Number(seconds) || 0);
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60 + 0.5);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, "0")} min`;
}

const texts = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === "string") : []);

export function historyMatches(entry, search) {
  const needle = String(search ?? "").trim().toLowerCase();
  if (!needle) return true;
  const hay = [entry.card, entry.camera, entry.source, ...texts(entry.folders)].map((t) => String(t ?? "")).join(" ");
  return hay.toLowerCase().includes(needle);
}

// The shown list: day headings before each entry whose day differs from the previous one's.
export function historyItems(rows, search, now = new Date()) {
  const out = [];
  let last = null;
  for (const entry of rows) {
    if (!historyMatches(entry, search)) continue;
    const day = historyDayLabel(entry.at, now);
    if (day !== last) out.push({ day });
    last = day;
    out.push({ entry });
  }
  return out;
}

export function historyEmptyText(rows, search) {
  return rows.length ? `Nothing here matches "${search}".` : "No offloads yet. Every card you copy is listed here afterwards.";
}

export const historyFolders = (entry) => texts(entry.folders);

export function historySize(entry) {
  return `${plural(Number(entry.files) || 0, "file")} · ${sizeText(entry.bytes)}`;
}

export function historyWhen(entry) {
  const took = Number(entry.seconds) > 0 ? " · took " + historyDuration(entry.seconds) : "";
  return "at " + historyTime(entry.at) + took;
}

export function historyVerdict(entry) {
  if (entry.safety === "verified") {
    const n = Number(entry.verified) || 0;
    return { kind: "verified", text: `${n} verified ${n === 1 ? "copy" : "copies"}` };
  }
  if (entry.safety === "single") return { kind: "caution", text: "One copy · card kept" };
  return { kind: "failure", text: "Failed · card kept" };
}
