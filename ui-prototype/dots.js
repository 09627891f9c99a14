// The small blue dots on new features and on the header buttons that lead to them, and the
// update dots on the More button and its "Check for updates" item.
import { $, invoke } from "./frame.js";
import { state } from "./state.js";

// Each new feature: its id, the element that carries its dot, and the header button.
export const FEATURES = [
  { id: "contact-btn", on: '[data-feature="contact-btn"]', header: "#more-button" },
  { id: "set-cardlog", on: '[data-feature="set-cardlog"]', header: '.bar-right [data-action="settings"]' },
  { id: "set-theme", on: '[data-feature="set-theme"]', header: '.bar-right [data-action="settings"]' },
];

const unseen = (f) => !state.seenFeatures.includes(f.id);

export function drawFeatureDots() {
  const headers = new Set(FEATURES.map((f) => f.header));
  for (const h of headers) {
    $(h)?.classList.toggle("new-dot", FEATURES.some((f) => f.header === h && unseen(f)));
  }
  for (const f of FEATURES) for (const e of document.querySelectorAll(f.on)) e.classList.toggle("new-dot", unseen(f));
}

function seen(ids) {
  state.seenFeatures = [...new Set([...state.seenFeatures, ...ids])];
  drawFeatureDots();
  invoke("mark_features_seen", { ids }).catch((e) => console.error("mark_features_seen", e));
}

// Every feature at once, as the setup guide's Finish does.
export const markAllFeaturesSeen = () => seen(FEATURES.map((f) => f.id));

// Seen in the capture phase, before the element acts.
document.addEventListener("click", (e) => {
  if (!(e.target instanceof Element)) return;
  for (const f of FEATURES) {
    if (unseen(f) && e.target.closest(f.on)) seen([f.id]);
  }
}, true);

export function setUpdateDots(lit) {
  $("#more-button")?.classList.toggle("update-dot", lit);
  $('[data-action="menu-check-updates"]')?.classList.toggle("update-dot", lit);
}
