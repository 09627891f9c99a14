// Settings rules that need no browser: the stored values the view edits, its texts, and the
// push topic generator.
import { dateStyleOf } from "./layout.js";

export const SECTIONS = ["appearance", "offload", "layouts", "wrap", "alerts", "maintenance", "rate", "help", "contact"];
export const sectionOf = (name) => (SECTIONS.includes(name) ? name : "appearance");

export function queueModeOf(s) {
  const m = s?.queue_mode;
  if (m === "after" || m === "wait" || m === "join") return m;
  if (!m) return s?.auto_queue === false ? "wait" : "join";
  return "join";
}

// The page-wide choices of the view, from a `load_settings` answer.
export function choicesOf(s) {
  return {
    topic: typeof s?.ntfy_topic === "string" ? s.ntfy_topic : "",
    cardsAtATime: s?.cards_at_a_time === "one" ? "one" : "all",
    dateFormat: dateStyleOf(s?.date_format),
    reportPaper: s?.report_paper === "letter" ? "letter" : "a4",
    queueMode: queueModeOf(s),
    wrapAllowed: !!s?.fake_format,
    wrapSingleAllowed: !!s?.wrap_single_copy,
    cardLog: !!s?.card_log,
    theme: s?.theme === "dark" || s?.theme === "light" ? s.theme : "system",
    surface: s?.surface === "matte" ? "matte" : "flat",
  };
}

// The grouped write: the seven commands in the order they are sent.
export function groupedWrite(v) {
  return [
    ["save_ntfy_topic", { topic: String(v.topic ?? "").trim() }],
    ["set_queue_mode", { mode: v.queueMode }],
    ["set_cards_at_a_time", { mode: v.cardsAtATime }],
    ["set_date_format", { format: v.dateFormat }],
    ["set_fake_format", { enabled: !!v.wrapAllowed }],
    ["set_wrap_single_copy", { enabled: !!v.wrapSingleAllowed }],
    ["set_card_log", { enabled: !!v.cardLog }],
  ];
}

export const THEME_LINES = {
  system: "System follows your desktop: dark when it is dark, light when it is light. Matte adds a faint grain to the dark background only; the light register is always flat.",
  dark: "Always the dark register. Matte adds a faint grain to the background only.",
  light: "Always the light register, which is always flat.",
};

export const CARDS_LINES = {
  one: "One card after another. Best for a NAS or hard drives.",
  all: "Every card copies at once. Best with SSDs and fast drives.",
};

export function namesCount(clients, projects) {
  const c = Array.isArray(clients) ? clients.length : 0;
  const p = Array.isArray(projects) ? projects.length : 0;
  if (!c && !p) return "Nothing stored";
  return `${c} client${c === 1 ? "" : "s"} · ${p} project${p === 1 ? "" : "s"} stored`;
}

// The line under the topic field after Test.
export function testLine(desktop, phone) {
  const tail = desktop === "sent" ? ". If nothing appeared on screen, check your desktop's notification settings for Kivo." : "";
  return `Desktop: ${desktop} · Phone: ${phone}${tail}`;
}

// The phone result of a checked `send_push`: its answer (null, or the unencrypted warning) or
// its error text.
export function phoneResult(answer, error) {
  if (error != null) return "failed - " + String(error);
  return typeof answer === "string" && answer ? answer : "sent";
}

const TOPIC_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";
// The largest multiple of 36 a byte can hold: bytes at or above it are drawn again, so every
// character is equally likely.
const BYTE_LIMIT = 256 - (256 % TOPIC_CHARS.length);

// "kivo-" and ten characters from 0-9a-z. The topic is the only key to the operator's alert
// channel, so the bytes come from the system's cryptographic generator.
export function generateTopic(fill = (a) => crypto.getRandomValues(a)) {
  let out = "kivo-";
  while (out.length < 15) {
    const bytes = fill(new Uint8Array(16));
    for (const b of bytes) {
      if (b >= BYTE_LIMIT) continue;
      out += TOPIC_CHARS[b % TOPIC_CHARS.length];
      if (out.length === 15) break;
    }
  }
  return out;
}
