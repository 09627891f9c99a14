// Text rules of the page that need no browser: paths, sizes, card names and dates.
import { renderLayoutJs } from "./layout.js";

export const GB = 1073741824;

// Paths keep their case (Linux paths are case-sensitive); only trailing separators go.
export function normPath(p) {
  let s = String(p ?? "");
  while (s.length > 1 && (s.endsWith("/") || s.endsWith("\\"))) s = s.slice(0, -1);
  return s;
}

// True when `inner` is `outer` or lies inside it, on whole components.
export function pathWithin(inner, outer) {
  const a = normPath(inner);
  const b = normPath(outer);
  if (!a || !b) return false;
  if (a === b) return true;
  if (b === "/") return a.startsWith("/");
  return a.startsWith(b + "/") || a.startsWith(b + "\\");
}

export function lastComponent(p) {
  const s = normPath(p);
  const parts = s.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : s;
}

export function samePathSet(a, b) {
  const x = new Set(a.map(normPath));
  const y = new Set(b.map(normPath));
  if (x.size !== y.size) return false;
  for (const p of x) if (!y.has(p)) return false;
  return true;
}

const MiB = 1048576;

// The unit a size is written in, so a small amount never reads 0.0 GB: GB with one decimal from
// 0.1 GB, MB from 0.1 MB (one decimal below 10 MB), else whole KB (1 KB for a few bytes).
function sizeUnit(bytes) {
  if (bytes >= 0.1 * GB) return { unit: "GB", of: (b) => (b / GB).toFixed(1) };
  if (bytes >= 0.1 * MiB) return { unit: "MB", of: (b) => (bytes < 10 * MiB ? (b / MiB).toFixed(1) : String(Math.round(b / MiB))) };
  return { unit: "KB", of: (b) => String(b > 0 ? Math.max(1, Math.round(b / 1024)) : 0) };
}

// "12.3 GB", "52 MB", "3.5 MB", "4 KB".
export function sizeText(bytes) {
  const b = Number(bytes) || 0;
  const u = sizeUnit(b);
  return `${u.of(b)} ${u.unit}`;
}

// An amount done of a total, both in the total's unit: "1.0 / 4.0 GB", "3.0 / 6.0 MB".
export function amountText(done, total) {
  const [d, t] = [Number(done) || 0, Number(total) || 0];
  const u = sizeUnit(t);
  return `${u.of(d)} / ${u.of(t)} ${u.unit}`;
}

// Free space as the tray writes it: "44 GB free", "4.8 TB free"; what would round to 0 GB as
// sizeText writes it, "0.3 GB free", "52 MB free".
export function freeText(bytes) {
  const gb = bytes / GB;
  if (Math.round(gb) === 0) return `${sizeText(bytes)} free`;
  if (gb < 1000) return `${Math.round(gb)} GB free`;
  return `${(gb / 1024).toFixed(1)} TB free`;
}

// Used over total, when the free space is not known: "84 / 128 GB", "0.1 / 0.5 TB".
export function usedTotalText(used, total) {
  if (!total) return "";
  const t = total / GB;
  const u = used / GB;
  if (t >= 1000) return `${(u / 1024).toFixed(1)} / ${(t / 1024).toFixed(1)} TB`;
  return `${Math.round(u)} / ${Math.round(t)} GB`;
}

// "23 Jul" for 2026-07-23; a shorter text as it is.
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export function shortDate(d) {
  const s = String(d ?? "");
  if (s.length < 10) return s;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(s);
  if (!m || +m[2] < 1 || +m[2] > 12) return s;
  return `${+m[3]} ${MONTHS[+m[2] - 1]}`;
}

export function todayIso(now = new Date()) {
  const p = (n) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

const GENERIC = new Set([
  "untitled", "noname", "nolabel", "newvolume", "removabledisk", "usbdrive", "usbdisk", "sdcard",
  "sd", "sdhc", "sdxc", "cfexpress", "memorycard", "mycard", "disk", "card",
]);
const DEFAULT_LABELS = new Set(["untitled", "noname", "nolabel", "newvolume"]);
const fold = (s) => s.replace(/[\s_-]/g, "").toLowerCase();

// Factory volume labels that say nothing about which card it is.
export function isGenericCardLabel(label) {
  const s = String(label ?? "");
  if (GENERIC.has(fold(s))) return true;
  const m = /^(.*\S) (\d{1,3})$/.exec(s.trim());
  return !!m && DEFAULT_LABELS.has(fold(m[1]));
}

export function sanitiseCardName(name) {
  return String(name ?? "")
    .replace(/[^A-Za-z0-9 ._-]/g, "")
    .replace(/\.{2,}/g, ".")
    .trim()
    .replace(/\.+$/, "")
    .trim();
}

// The cleaned name when it is usable, else null.
export function usableCardName(name) {
  const s = sanitiseCardName(name);
  return s && !isGenericCardLabel(s) ? s : null;
}

// The offload's own name check, in its words: why it refuses `value` as the folder name `field`
// ("card", "camera", …), or null. The same checks in the same order as the native check; both
// are tested on one table of cases, offload-core/src/card/name_rule_cases.json.
const MAX_NAME_BYTES = 120;
// Control characters, the six characters file systems refuse, and half a surrogate pair, which
// no UTF-8 can carry.
const INVALID_CHAR = /[\u0000-\u001f\u007f-\u009f<>"|?*]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const RESERVED_NAME = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;
export function namePartProblem(field, value) {
  const v = String(value ?? "");
  const says = (text) => `${field} ${text}: '${isolate(v)}'`;
  if (!v) return `${field} must not be empty`;
  if (new TextEncoder().encode(v).length > MAX_NAME_BYTES) return `${field} is too long`;
  if (/[/\\:]/.test(v)) return says("must not contain a path separator or drive");
  if (v.includes("..") || v === ".") return says("must not contain '..'");
  if (INVALID_CHAR.test(v)) return says("contains an invalid character");
  if (v.startsWith(" ") || v.endsWith(" ") || v.endsWith(".")) return says("must not start/end with a space or end with '.'");
  if (RESERVED_NAME.test(v.split(".")[0].replace(/[a-z]/g, (c) => c.toUpperCase()))) return says("is a reserved name");
  return null;
}

// CARD01, CARD02, … after the largest CARDnn on the list.
export function nextCardName(names) {
  let n = 0;
  for (const name of names) {
    const m = /^card(\d+)$/i.exec(String(name ?? "").trim());
    if (m) n = Math.max(n, Number(m[1]));
  }
  return "CARD" + String(n + 1).padStart(2, "0");
}

// Why a destination folder path is refused, in the native check's words, or null.
export function destPathProblem(path) {
  let s = String(path ?? "");
  for (const prefix of ["\\\\?\\", "\\\\.\\", "//?/", "//./", "\\??\\"]) {
    if (s.startsWith(prefix)) {
      s = s.slice(prefix.length);
      break;
    }
  }
  const parts = s.split(/[\\/]/);
  if (parts.includes("..")) {
    return "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.";
  }
  if (parts.includes(".")) {
    return "This folder path contains '.', so it may not be the folder you can see. Choose the folder again.";
  }
  return null;
}

// "…" and the last 39 characters of a path longer than 40.
export function shortPath(p) {
  const s = String(p ?? "");
  return s.length > 40 ? "…" + s.slice(-39) : s;
}

export const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;

// Outside text (a name or a path the page did not write) set apart from the page's words beside
// it, so a right-to-left mark inside it cannot reorder them: a first-strong isolate around it,
// without the isolate marks of its own that would end it early. The page draws each isolate as a
// <bdi> (frame.js); message boxes and tooltips keep the marks, which do the same there.
export const isolate = (s) => `\u2068${String(s ?? "").replace(/[\u2066-\u2069]/g, "")}\u2069`;

// A path with each of its names in an isolate of its own and the separators between them outside,
// so a mark inside one folder name reorders that name only and the path still reads from its root.
export const isolatePath = (p) =>
  String(p ?? "").split(/([\\/])/).map((part, i) => (i % 2 || !part ? part : isolate(part))).join("");

// A text of the native side's (a warning, an error, a note) with each name or path it gives set
// apart as isolatePath does. The native side marks them where it writes the message, with the
// same isolate marks around each (and none of a name's own inside), whatever quotes the name holds.
export const isolateMarked = (s) => String(s ?? "").replace(/\u2068([^\u2066-\u2069]*)\u2069/g, (_, n) => isolatePath(n));

// A name in the typographic quotes of the page's texts.
export const quoted = (s) => `\u201c${isolate(s)}\u201d`;

// A card's name as typed, without the blanks around it ("" when it has none).
export const trimmedName = (c) => String(c.name ?? "").trim();
// That name as the page's texts show it, in its isolate; `none` for a card without one.
export const shownName = (c, none = "Card") => (trimmedName(c) ? isolate(trimmedName(c)) : none);

// The names the offload refuses among those a run sends (`runNames`), in the order it checks
// them: client, project and label when given, camera and card always; then, when they all pass,
// each folder the layout makes of them. [{field, value, problem}], the offload's refusal first.
const CHECKED = [["client", false], ["project", false], ["label", false], ["camera", true], ["card", true]];
export function runNameProblems(names) {
  const out = [];
  for (const [field, always] of CHECKED) {
    const value = String(names[field] ?? "");
    const problem = value || always ? namePartProblem(field, value) : null;
    if (problem) out.push({ field, value, problem });
  }
  if (out.length) return out;
  for (const value of renderLayoutJs(names.layout, names)) {
    const problem = namePartProblem("folder", value);
    if (problem) out.push({ field: "folder", value, problem });
  }
  return out;
}

const FIELD_WORDS = { client: "client name", project: "shoot name", label: "label", camera: "camera name", card: "card name" };

// The name check's rule without its field and the name it quotes: "is a reserved name"; null for
// a text of another shape.
const RULE = /^(?:client|project|label|camera|card|folder) (must not be empty|is too long|must not contain a path separator or drive|must not contain '\.\.'|contains an invalid character|must not start\/end with a space or end with '\.'|is a reserved name)(?::|$)/;
const ruleOf = (problem) => RULE.exec(String(problem ?? ""))?.[1] ?? null;

// A check's refusal with the field named as the operator sees it, where the name is typed or
// shown: "Shoot name is a reserved name: 'CON'" for the project.
export function fieldProblem({ field, problem }) {
  const text = String(problem ?? "");
  const word = field === "folder" ? "folder name" : FIELD_WORDS[field];
  if (!word || !ruleOf(text) || !text.startsWith(field + " ")) return text;
  return word.charAt(0).toUpperCase() + word.slice(1) + text.slice(field.length);
}
// A long name in a sentence: its first 39 characters and "…".
function cutName(s) {
  const chars = Array.from(String(s ?? ""));
  return chars.length > 40 ? chars.slice(0, 39).join("") + "…" : chars.join("");
}

// Why a run cannot use a name, saying which field and which name: "the camera name “…” cannot be
// used as a folder name (it is too long)". `problem` is the check's text (the page's or the
// offload's), `value` null for a folder of the layout the page cannot tell; `of` names the card
// a field other than its own name belongs to.
export function nameRefusal({ field, value, problem }, of = null) {
  // The check's rule alone when the name it quotes, if any, is the one said here; else its whole text.
  const text = String(problem ?? "");
  const tail = text.slice(`${field} ${ruleOf(text)}`.length);
  const own = text.startsWith(`${field} `) && (!tail || (value != null && [`: '${isolate(value)}'`, `: '${value}'`].includes(tail)));
  const rule = ruleOf(text) && own ? "it " + ruleOf(text) : text;
  const whose = of != null && field !== "card" ? ` of ${quoted(of)}` : "";
  if (field === "folder") {
    return value == null ? `a folder the layout makes cannot be used (${rule})` : `the folder ${quoted(cutName(value))} the layout makes${whose} cannot be used (${rule})`;
  }
  return `the ${FIELD_WORDS[field] ?? field} ${quoted(cutName(value))}${whose} cannot be used as a folder name (${rule})`;
}
