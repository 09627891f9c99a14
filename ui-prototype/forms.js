// The forms of Settings that the native side sends to the maker's site: the update list under
// Alerts, the review site and the private note under Rate Kivo, and the contact form. Each keeps
// what was typed until it is sent, and shows its outcome in its own status line.
import { $, el, invoke, invokeQuiet } from "./frame.js";
import { setStatus } from "./invites.js";
import { BEFORE_KIVO, asksWhich, listAddressOk, previousValue, replyAddressOk } from "./offers.js";
import { CONTACT_EMAIL, REVIEW_PAGE, SITE_NAME, openExternal } from "./sites.js";
import { isolate } from "./text.js";

const UNREACHABLE = "Could not reach the server just now. Please try again in a moment.";
const setRated = () => invoke("set_rated", { rated: true }).catch((e) => console.error("set_rated", e));

// ---- Alerts › Product updates by email ----

const list = {};

function updatesEmailRow() {
  list.input = el("input", { type: "email", id: "list-email", placeholder: "you@example.com", autocomplete: "off", spellcheck: "false" });
  list.join = el("button", { type: "button", class: "btn small", id: "list-join", onclick: joinList }, "Join");
  list.form = el("div", { class: "list-form" }, list.input, list.join);
  list.joined = el("div", { class: "list-joined", hidden: true },
    el("span", { class: "chip-joined" }, "Joined"), " You’ve joined the update email list. Leaving takes one click in any email.");
  list.status = el("p", { class: "status muted", id: "list-status" }, "A short note when there is a version worth having, and what changed. Nothing else.");
  return el("div", { class: "set-row stack", id: "updates-email" },
    el("span", { class: "name" }, "Product updates by email ", el("span", { class: "muted" }, "· optional")),
    list.form, list.joined, list.status);
}

function showJoined(on) {
  list.form.hidden = on;
  list.joined.hidden = !on;
}

async function joinList() {
  const email = list.input.value.trim();
  if (!listAddressOk(email)) {
    setStatus(list.status, "Please enter an email address so we know where to send it.", true);
    list.input.focus();
    return;
  }
  setStatus(list.status, "Sending…");
  list.join.disabled = true;
  try {
    await invoke("subscribe_updates", { email, source: "app-settings" });
  } catch (e) {
    console.error("subscribe_updates", e);
    setStatus(list.status, UNREACHABLE, true);
    return;
  } finally {
    list.join.disabled = false;
  }
  invokeQuiet("set_updates_email", { email });
  showJoined(true);
  setStatus(list.status, "Check your inbox and open the email from Corin to confirm.");
}

// Filled at every opening of Settings; the address itself is never shown.
export function fillUpdatesEmail(s) {
  if (list.form) showJoined(typeof s?.updates_email === "string" && s.updates_email !== "");
}

// ---- Rate Kivo: the review site and the private note ----

const note = { last: "", before: "" };

function rateSection() {
  note.text = el("textarea", { id: "note-text", rows: "4", placeholder: "What worked, what got in the way, what you needed it to do." });
  note.name = el("input", { type: "text", id: "note-name", placeholder: "Your name, optional", autocomplete: "off" });
  note.company = el("input", { type: "text", id: "note-company", placeholder: "Role or company, optional", autocomplete: "off" });
  note.which = el("input", { type: "text", id: "note-which", placeholder: "Which one? Optional, and it helps a lot.", autocomplete: "off", hidden: true });
  note.buttons = BEFORE_KIVO.map((b) => el("button", { type: "button", class: "choice", "aria-pressed": "false", dataset: { value: b.value },
    onclick: () => chooseBefore(note.before === b.value ? "" : b.value) }, b.label));
  note.send = el("button", { type: "button", class: "btn primary", id: "note-send", onclick: sendNote }, "Send to Corin");
  note.status = el("p", { class: "status muted", id: "note-status" }, "It comes straight to Corin, who builds it.");
  note.offerLine = el("p", {}, "Would you say the same in public? A Trustpilot review helps other crews find Kivo, and a critical one is as welcome as a kind one.");
  note.offer = el("div", { class: "review-offer", id: "review-offer", hidden: true }, note.offerLine,
    el("button", { type: "button", class: "btn", onclick: copyAndReview }, "Copy my words and open Trustpilot"));
  return [
    el("div", { class: "set-row stack" },
      el("span", { class: "name" }, "How is Kivo working for you?"),
      el("p", { class: "muted" }, "Our public reviews live on Trustpilot. A low rating is as useful as a high one."),
      el("button", { type: "button", class: "btn", id: "review-open", onclick: () => {
        openExternal(REVIEW_PAGE);
        setRated();
      } }, "Review on Trustpilot")),
    el("div", { class: "set-row stack private-note" },
      el("span", { class: "name" }, "Or tell Corin privately"),
      el("p", { class: "muted" }, "Whatever you write here comes straight to Corin, who builds it. Bugs, ideas and missing features are welcome."),
      note.text, note.name, note.company,
      el("p", {}, "Before Kivo, what did you use? ", el("span", { class: "muted" }, "one tap, optional")),
      el("div", { class: "before-kivo" }, ...note.buttons),
      note.which, note.send, note.status, note.offer),
  ];
}

function chooseBefore(value) {
  note.before = value;
  for (const b of note.buttons) b.setAttribute("aria-pressed", String(b.dataset.value === value));
  const which = asksWhich(value);
  if (!which) note.which.value = "";
  note.which.hidden = !which;
  if (which) note.which.focus();
}

async function sendNote() {
  const message = note.text.value;
  if (!message.trim()) {
    setStatus(note.status, "Please write a line, so there is something to send.", true);
    note.text.focus();
    return;
  }
  note.offer.hidden = true;
  setStatus(note.status, "Sending…");
  note.send.disabled = true;
  try {
    // A private note stays private: it is never sent for publication.
    await invoke("send_feedback", { rating: 0, message, name: note.name.value.trim(), company: note.company.value.trim(), email: "",
      publish: false, previous: previousValue(note.before, note.which.value), source: "app-settings" });
    await invoke("set_rated", { rated: true });
  } catch (e) {
    console.error("send_feedback", e);
    setStatus(note.status, UNREACHABLE, true);
    return;
  } finally {
    note.send.disabled = false;
  }
  setStatus(note.status, "Thank you. That has gone straight to Corin, and he reads every one.");
  note.last = message;
  note.text.value = "";
  chooseBefore("");
  note.offerLine.textContent = "Would you say the same in public? A Trustpilot review helps other crews find Kivo, and a critical one is as welcome as a kind one.";
  note.offer.hidden = false;
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const box = el("textarea", { class: "offscreen", "aria-hidden": "true" });
    box.value = text;
    document.body.append(box);
    box.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch {}
    box.remove();
    return ok;
  }
}

async function copyAndReview() {
  const copied = await copyText(note.last);
  openExternal(REVIEW_PAGE);
  setRated();
  note.offerLine.textContent = copied
    ? "Your words are copied. Paste them into the review box on Trustpilot, and add your stars there."
    : "Trustpilot is open in your browser. Add your stars and a line there.";
}

// ---- Contact us ----

const contact = { kind: "" };
const KINDS = ["Bug report", "Feature request", "Just saying hello"];

function contactSection() {
  contact.name = el("input", { type: "text", id: "contact-name", autocomplete: "off" });
  contact.email = el("input", { type: "email", id: "contact-email", autocomplete: "off", spellcheck: "false" });
  contact.message = el("textarea", { id: "contact-message", rows: "6" });
  contact.kinds = KINDS.map((k) => el("button", { type: "button", class: "choice", "aria-pressed": "false", dataset: { kind: k },
    onclick: () => {
      contact.kind = contact.kind === k ? "" : k;
      for (const b of contact.kinds) b.setAttribute("aria-pressed", String(b.dataset.kind === contact.kind));
    } }, k));
  contact.send = el("button", { type: "button", class: "btn primary", id: "contact-send", onclick: sendContact }, "Send");
  contact.status = el("p", { class: "status", id: "contact-status" });
  return [
    el("p", {}, "A bug, an idea, or just to say hello - it lands directly with the studio that makes Kivo, and we read all of it."),
    el("label", { class: "field" }, "Name (optional)", contact.name),
    el("label", { class: "field" }, "Email", contact.email, el("span", { class: "muted" }, "So a reply can reach you. Used for nothing else.")),
    el("div", { class: "field" }, "What is it about? (optional)", el("div", { class: "kinds" }, ...contact.kinds)),
    el("label", { class: "field" }, "Message", contact.message),
    contact.send, contact.status,
    el("p", { class: "muted" }, `Nothing from this form is sent until you press Send. Then your message and email address go to ${SITE_NAME}, and are used only so we can reply.`),
  ];
}

async function sendContact() {
  const email = contact.email.value.trim();
  if (!replyAddressOk(email)) return setStatus(contact.status, "An email address is needed so a reply can reach you.", true);
  const message = contact.message.value;
  if (!message.trim()) return setStatus(contact.status, "The message box is empty.", true);
  contact.send.disabled = true;
  setStatus(contact.status, "Sending…");
  try {
    await invoke("send_contact", { name: contact.name.value.trim(), email, kind: contact.kind, message });
    setStatus(contact.status, `Sent. Thank you - the reply will go to ${isolate(email)}.`);
    contact.message.value = "";
  } catch (e) {
    console.error("send_contact", e);
    setStatus(contact.status, `Could not send just now. Email us instead: ${CONTACT_EMAIL}`, true);
  } finally {
    contact.send.disabled = false;
  }
}

// The contact section opens with an empty status.
export function clearContactStatus() {
  if (contact.status) setStatus(contact.status, "");
}

export function initForms() {
  $("#updates-email-mount")?.replaceChildren(updatesEmailRow());
  $("#rate-kivo")?.replaceChildren(...rateSection());
  $("#contact-form")?.replaceChildren(...contactSection());
}
