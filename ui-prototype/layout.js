// Folder layouts: builder rows, the patterns they make, reading a pattern back into rows, and
// the page's own renderer (the native renderer's rules, used until its answer arrives).

export const BUILTIN_LAYOUTS = [
  { key: "full", label: "Full", pattern: "{client}/{date}_{project}/{camera} {label}/{card}" },
  { key: "noclient", label: "No client", pattern: "{date}_{project}/{camera} {label}/{card}" },
  { key: "simple", label: "Simple", pattern: "{date}/{camera} {label}/{card}" },
];
export const BUILTIN_KEYS = BUILTIN_LAYOUTS.map((l) => l.key);

export const ROW_KINDS = {
  date: { tag: "Date", chip: "Date", pattern: "{date}" },
  client: { tag: "Client", chip: "Client", pattern: "{client}" },
  project: { tag: "Shoot name", chip: "Shoot name", pattern: "{project}" },
  camera: { tag: "Camera", chip: "Camera", pattern: "{camera} {label}" },
  custom: { tag: "Name", chip: "Name", pattern: null },
  combo: { tag: "Joined", chip: null, pattern: null },
};
export const CHIP_ORDER = ["date", "client", "project", "camera", "custom"];
const FIELD_KINDS = ["date", "client", "project", "camera"];

export const DATE_STYLES = ["", "yyyymmdd", "yymmdd", "ddmmyyyy"];
export const dateStyleOf = (s) => (DATE_STYLES.includes(s) ? s : "");

// The native clean_level: characters no folder name may hold become "-", and the ends lose
// dots and blanks.
export function sanitiseLevel(text) {
  let s = String(text ?? "").replace(/[\\/:*?"<>|\x00-\x1f]/g, "-");
  for (let before = -1; before !== s.length; ) {
    before = s.length;
    s = s.replace(/[. ]+$/, "").replace(/^\.+/, "").trim();
  }
  return s;
}

function formatDate(style, value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return value;
  if (style === "ddmmyyyy") return m[3] + m[2] + m[1];
  if (style === "yymmdd") return m[1].slice(2) + m[2] + m[3];
  return m[1] + m[2] + m[3];
}

const PART_NAMES = ["client", "project", "date", "camera", "card", "label"];

// One level as pieces: literal texts and parts {name, style}; null when a "{" is never closed.
function parseLevel(level) {
  const pieces = [];
  let i = 0;
  while (i < level.length) {
    const open = level.indexOf("{", i);
    if (open < 0) {
      pieces.push(level.slice(i));
      break;
    }
    if (open > i) pieces.push(level.slice(i, open));
    const close = level.indexOf("}", open);
    if (close < 0) return null;
    const [name, ...rest] = level.slice(open + 1, close).trim().toLowerCase().split(":");
    pieces.push({ name: name.trim(), style: rest.length ? rest.join(":").trim() : null });
    i = close + 1;
  }
  return pieces;
}

export function renderLayoutJs(pattern, fields) {
  const out = [];
  for (const level of String(pattern ?? "").split(/[\\/]/)) {
    if (!level.trim()) continue;
    const pieces = parseLevel(level);
    if (!pieces) continue;
    const segs = [];
    let partsMet = 0;
    for (const p of pieces) {
      if (typeof p === "string") {
        // The glue after an empty part goes with it.
        const last = segs[segs.length - 1];
        if (last && last.part && !last.text) segs.pop();
        else segs.push({ text: p, part: false });
        continue;
      }
      let value = PART_NAMES.includes(p.name) ? String(fields[p.name] ?? "").trim() : "";
      if (!value) {
        // The glue before an empty part goes with it when another part came first.
        const last = segs[segs.length - 1];
        if (last && partsMet && !last.part) segs.pop();
        else segs.push({ text: "", part: true });
      } else {
        if (p.name === "date" && p.style !== null) value = formatDate(p.style, value);
        segs.push({ text: value, part: true });
      }
      partsMet++;
    }
    const name = sanitiseLevel(segs.map((s) => s.text).join(""));
    if (name) out.push(name);
  }
  return out;
}

// The pattern of one builder row ("" for an empty Name).
export function rowPattern(row) {
  if (row.kind === "custom") return sanitiseLevel(row.text);
  if (row.kind === "combo") {
    return row.pieces.map(rowPattern).filter(Boolean).join(row.glue ?? "_");
  }
  return ROW_KINDS[row.kind]?.pattern ?? "";
}

export function levelsPattern(levels, noCardFolder) {
  const parts = (levels ?? []).map(rowPattern).filter(Boolean);
  if (!(noCardFolder && parts.length)) parts.push("{card}");
  return parts.join("/");
}

// The first {date} takes the date style.
export function withDateStyle(pattern, style) {
  return style ? pattern.replace("{date}", `{date:${style}}`) : pattern;
}

export function cardPattern(card, style) {
  const base = card.folder === "sorted" ? levelsPattern(card.levels, card.noCardFolder) : "{card}";
  return withDateStyle(base, style);
}

// The field kinds a card's rows already use (a joined row counts its pieces).
export function kindsUsed(levels, except) {
  const used = new Set();
  for (const row of levels ?? []) {
    if (row === except) continue;
    for (const p of row.kind === "combo" ? row.pieces : [row]) {
      if (FIELD_KINDS.includes(p.kind)) used.add(p.kind);
    }
  }
  return used;
}

const WORDS = { date: "Date", client: "Client", project: "Shoot name", camera: "Camera", label: "", card: "Card" };

export function patternWords(pattern) {
  return String(pattern ?? "")
    .split("/")
    .map((level) => {
      const s = level
        .replace(/\{\s*([a-z]+)(?::[^}]*)?\s*\}/gi, (m, name) => WORDS[name.toLowerCase()] ?? m)
        .replace(/\s+/g, " ")
        .trim();
      return s || "Folder";
    })
    .join(" / ");
}

const FIELD_PART = { "{client}": "client", "{date}": "date", "{project}": "project", "{camera}": "camera" };

// A level made only of field parts and literal names held together by one glue.
export function segmentToCombo(level) {
  if (level.includes("{card}") || level.includes("{label}")) return null;
  const tokens = level.split(/(\{[^}]*\})/).filter((t) => t !== "");
  if (!tokens.some((t) => t.startsWith("{"))) return null;
  if (tokens.some((t) => t.startsWith("{") && !FIELD_PART[t])) return null;
  for (const glue of ["_", "-", " ", "."]) {
    const pieces = [];
    for (const t of tokens) {
      if (FIELD_PART[t]) {
        pieces.push({ kind: FIELD_PART[t] });
        continue;
      }
      let text = t;
      while (text.startsWith(glue)) text = text.slice(glue.length);
      while (text.endsWith(glue)) text = text.slice(0, -glue.length);
      if (text) pieces.push({ kind: "custom", text });
    }
    if (pieces.length < 2) continue;
    const back = pieces.map((p) => (p.kind === "custom" ? p.text : `{${p.kind}}`)).join(glue);
    if (back === level) return { kind: "combo", glue, pieces };
  }
  return null;
}

export function patternToLevels(pattern) {
  const rows = [];
  for (const raw of String(pattern ?? "").split("/")) {
    if (!raw || raw === "{card}") continue;
    const level = raw.replace(/\{date:[^}]*\}/g, "{date}").replace(/\{camera\} \{label\}/g, "{camera}");
    if (FIELD_PART[level]) rows.push({ kind: FIELD_PART[level] });
    else rows.push(segmentToCombo(level) ?? { kind: "custom", text: level });
  }
  return rows;
}

export const cloneLevels = (levels) => JSON.parse(JSON.stringify(levels ?? []));

// The camera as a run sends it.
export const runCamera = (camera) => (!camera || camera === "Source_01" ? "Source_01" : camera);
// The camera as a person reads it: nothing for none, never the folder name that stands in for it.
export const shownCamera = (camera) => (camera && camera !== "Source_01" ? camera : "");

// The values a card's pattern is rendered with. A typed client or shoot name goes without the
// blanks around it, as the card's name does.
export function cardFields(card, today, sample = false) {
  const sorted = card.folder === "sorted";
  return {
    client: sorted ? String(card.client ?? "").trim() : "",
    project: sorted ? String(card.shoot ?? "").trim() : "",
    date: card.shootDate || today,
    camera: sample ? "Camera" : runCamera(card.camera),
    card: card.name || "CARD01",
    label: card.label ?? "",
  };
}

// The names and the layout a run of the card sends; a card that resumes a session sends the
// session's.
export function runNames(card, today, style) {
  if (card.resume) {
    const s = card.resume;
    return { client: s.client ?? "", project: s.project ?? "", date: s.date ?? "", camera: s.camera ?? "", card: s.card ?? "",
      label: s.label ?? "", layout: s.layout ?? "" };
  }
  return { ...cardFields(card, today), card: String(card.name ?? "").trim() || "CARD01", layout: cardPattern(card, style) };
}

// The pattern of the settings' layout preset (a built-in, or "custom:NAME" of a saved layout),
// its date written in `style` as a card's is.
export function presetPattern(preset, saved, style = "") {
  let pattern = BUILTIN_LAYOUTS[0].pattern;
  if (preset === "noclient" || preset === "simple") pattern = BUILTIN_LAYOUTS.find((l) => l.key === preset).pattern;
  else if (typeof preset === "string" && preset.startsWith("custom:")) {
    pattern = (saved ?? []).find((l) => l.name === preset.slice(7))?.pattern ?? pattern;
  }
  return withDateStyle(pattern, style);
}
