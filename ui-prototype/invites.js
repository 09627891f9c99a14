// The invitations after a run that verified a card: to rate Kivo, or else to join the maker's
// update list. Each run may earn one, and never while a run is in flight.
import { $, el, fill, invoke, invokeQuiet } from "./frame.js";
import { listAddressOk, ratingLine, shouldAskRating } from "./offers.js";
import { REVIEW_PAGE, openExternal } from "./sites.js";
import { pageHooks, state } from "./state.js";
import { q } from "./queue_state.js";

let inviteConsidered = false;

// A run was committed: it may earn an invitation of its own.
export function runCommitted() {
  inviteConsidered = false;
}

const area = () => $("#invite-area");
const hide = () => area().replaceChildren();
const setRated = () => invoke("set_rated", { rated: true }).catch((e) => console.error("set_rated", e));

function showRating(n, askedAt) {
  area().replaceChildren(el("section", { class: "invite", id: "rating-card" },
    el("h3", {}, "How is Kivo working for you?"),
    el("p", { class: "invite-line" }, ratingLine(n, askedAt)),
    el("div", { class: "invite-buttons" },
      el("button", { type: "button", class: "btn primary", onclick: () => {
        hide();
        openExternal(REVIEW_PAGE);
        setRated();
      } }, "Review on Trustpilot"),
      el("button", { type: "button", class: "btn", onclick: () => {
        setRated();
        hide();
      } }, "Not now")),
    el("p", { class: "muted" }, "Any rating is useful, including a low one."),
    el("button", { type: "button", class: "link", onclick: () => {
      hide();
      pageHooks.openSettings("rate");
    } }, "Or tell Corin privately")));
}

function showUpdatesCard() {
  const input = el("input", { type: "email", class: "invite-email", placeholder: "you@example.com", autocomplete: "off", spellcheck: "false" });
  const status = el("p", { class: "status muted" }, "One email to confirm. Kivo itself sends nothing about you.");
  const join = el("button", { type: "button", class: "btn primary" }, "Keep me updated");
  const card = el("section", { class: "invite", id: "updates-card" },
    el("h3", {}, "A lot of Kivo was built by people on real jobs"),
    el("p", {}, "If you would like to hear when something useful changes, join the list. Reply to any email with what you find and it comes straight to me."),
    input,
    el("div", { class: "invite-buttons" }, join,
      el("button", { type: "button", class: "btn", onclick: () => {
        invokeQuiet("set_updates_asked", { asked: true });
        hide();
      } }, "Not now")),
    status);
  join.addEventListener("click", async () => {
    const email = input.value.trim();
    if (!listAddressOk(email)) {
      setStatus(status, "Please enter an email address so we know where to send it.", true);
      input.focus();
      return;
    }
    setStatus(status, "Sending…");
    join.disabled = true;
    try {
      await invoke("subscribe_updates", { email, source: "app-offload" });
    } catch (e) {
      console.error("subscribe_updates", e);
      join.disabled = false;
      setStatus(status, "Could not reach the server just now. You can join later in Settings, under Alerts.", true);
      return;
    }
    invokeQuiet("set_updates_email", { email });
    card.replaceChildren(el("h3", {}, "Check your inbox"),
      el("p", {}, "Open the email from Corin to confirm, and you are on the list. Nothing until there is something worth sending."));
  });
  area().replaceChildren(card);
}

export function setStatus(line, text, error = false) {
  fill(line, text);
  line.classList.toggle("error", error);
  line.classList.toggle("muted", !error);
}

// Called with every redraw of the queue; acts once per run.
export async function considerInvitation() {
  if (inviteConsidered || q.runActive) return;
  if (!state.cards.some((c) => c.inQueue && !c.removed && c.status === "verified")) return;
  inviteConsidered = true;
  const count = await invokeQuiet("note_verified_offload");
  const s = await invokeQuiet("load_settings");
  if (!s || typeof s !== "object") return;
  const n = Number.isFinite(count) ? count : Number(s.verified_offloads) || 0;
  if (shouldAskRating(s, n)) showRating(n, Number(s.rate_asked_at) || 0);
  else if (!s.updates_asked && !s.updates_email) showUpdatesCard();
}

// 3.5 s after start: the rating card alone, counting nothing.
export async function ratingAtStart() {
  if (inviteConsidered) return;
  const s = await invokeQuiet("load_settings");
  if (!s || typeof s !== "object" || inviteConsidered || $("#rating-card")) return;
  const n = Number(s.verified_offloads) || 0;
  if (!shouldAskRating(s, n)) return;
  inviteConsidered = true;
  showRating(n, Number(s.rate_asked_at) || 0);
}
