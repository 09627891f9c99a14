// Rules of the news corner, the update notice, the invitations, the forms and the installer
// clean-up that need no browser.

// Messages whose from ≤ today ≤ to, comparing YYYY-MM-DD texts.
export function liveMessages(list, today) {
  if (!Array.isArray(list)) return [];
  return list.filter((m) => m && typeof m === "object" && typeof m.from === "string" && typeof m.to === "string" &&
    m.from <= today && today <= m.to);
}

// The launch counter from its stored text: a non-negative whole number, else 0.
export function newsTurn(stored) {
  const s = String(stored ?? "").trim();
  const n = /^\d+$/.test(s) ? Number(s) : 0;
  return Number.isSafeInteger(n) ? n : 0;
}

// The live message whose turn this launch is, or null.
export function messageForTurn(live, turn) {
  return live.length ? live[turn % live.length] : null;
}

// Why the corner stays empty, or null when it may show `message`. `cards` are the page's
// card records.
export function newsBlocked({ closed, on, inFlight, cards }, message) {
  if (closed) return "closed";
  if (!on) return "off";
  if (inFlight) return "run";
  const list = (cards ?? []).filter((c) => !c.removed);
  if (list.some((c) => c.status === "copying" || c.status === "paused" || c.status === "failed")) return "card";
  if (message?.brand === "quenlar" && list.some((c) => c.status === "single")) return "single";
  return null;
}

// The download's percentage for the link: rounded and at most 99; null without a known length.
export function downloadPercent(done, length) {
  if (!(length > 0)) return null;
  return Math.min(99, Math.round((done / length) * 100));
}

// Ask for a rating from 5 verified runs on, and again 10 runs after the last answer.
export function shouldAskRating(settings, count) {
  const n = Number.isFinite(count) ? count : Number(settings?.verified_offloads) || 0;
  if (n < 5) return false;
  return !settings?.rated || n >= (Number(settings?.rate_asked_at) || 0) + 10;
}

export function ratingLine(n, askedAt) {
  return askedAt
    ? `You have run ${n} verified offloads now, and Kivo has moved on since you last told me how it was going. Has it got better?`
    : `You have run ${n} verified offloads. If you have a minute, I would value your opinion, whatever it is.`;
}

// The update list's check: an at sign that is not the first character, and 5 characters at least.
export const listAddressOk = (email) => email.length >= 5 && email.indexOf("@") > 0;

// The contact form's check: name@host.domain without blanks or a second at sign.
export const replyAddressOk = (email) => /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email);

// The private note's "before" answers: the button and the value the maker's site gets.
export const BEFORE_KIVO = [
  { label: "The file manager", value: "The system file manager" },
  { label: "A paid offload app", value: "A paid offload app" },
  { label: "Another free app", value: "Another free app" },
  { label: "Nothing yet", value: "Nothing, this is my first" },
];

// Whether the answer asks which app it was.
export const asksWhich = (value) => typeof value === "string" && value.endsWith("app");

export function previousValue(value, which) {
  if (!value) return "";
  const name = asksWhich(value) ? String(which ?? "").trim() : "";
  return name ? `${value} (${name})` : value;
}

// The clean-up question for the installers found in the Downloads folder.
export function installerQuestion(files) {
  const many = files.length > 1;
  return `Kivo is installed and running, so the installer file${many ? "s" : ""} in your Downloads folder ` +
    `${many ? "are" : "is"} no longer needed:\n\n${files.map((f) => f.name).join("\n")}\n\n` +
    `Delete ${many ? "them" : "it"} permanently?`;
}
