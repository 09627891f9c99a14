// The setup guide: a short walk through a few choices, shown at start until the operator asks
// not to see it again. Next saves the step being left; Back and "Set up later" save nothing of it.
import { $, closeModal, el, invoke, invokeQuiet, messageBox, openModal, showView } from "./frame.js";
import { markAllFeaturesSeen } from "./dots.js";
import { PHONE_ALERT_GUIDE, openExternal } from "./sites.js";
import { redraw, state } from "./state.js";

const STEPS = [
  {
    id: "updates",
    label: "Updates",
    text: "You will always know when a newer version is ready. Kivo checks once a day, and the check sends nothing about you. Want an answer straight away? Check for updates is in the menu.",
  },
  {
    id: "cardlog",
    label: "Offload log on the card",
    text: "Plug a card into any computer and see whether it was offloaded, when, and where to. With this on, the card carries its own history: one small readable text file, updated after each verified offload - and any machine running Kivo can offer to copy only the new files when a part-full card comes back. This and Wrap are the only times Kivo ever writes to a card.",
    box: "Remember what was copied",
  },
  {
    id: "wrap",
    label: "Wrap",
    text: "Know which cards are done without guessing. Wrap makes a small, reversible change to a verified card, so the camera itself offers to format it next time. Your footage is never touched, and unwrapping brings the card straight back. Optional, and off by default.",
    box: "Let me wrap a card once it's verified",
  },
  {
    id: "alerts",
    label: "Phone alerts",
    text: "Did you know? Kivo can send an alert to your phone when an offload finishes, so you do not need to stay beside it. It takes a free app and a few minutes, so no need to set it up now.",
  },
  {
    id: "done",
    label: "That's it",
    text: "You can change any of these choices later in Settings, along with a few more options. A small blue dot appears on the menu whenever a new feature has been added.",
  },
];

const guide = { step: 0, boxes: { cardlog: false, wrap: false } };

function dialog() {
  let m = $("#guide-modal");
  if (m) return m;
  m = el("div", { id: "guide-modal", class: "modal guide", role: "dialog", "aria-modal": "true", "aria-labelledby": "guide-title", hidden: true },
    el("div", { class: "box" },
      el("div", { class: "guide-head" },
        el("h2", { id: "guide-title" }, "Kivo Setup Wizard"),
        el("button", { type: "button", class: "btn ghost small", id: "guide-later", onclick: later }, "Set up later")),
      el("div", { id: "guide-step" }),
      el("div", { class: "guide-foot" },
        el("label", { class: "guide-dont" }, el("input", { type: "checkbox", id: "guide-dont" }), " Don't show this again"),
        el("button", { type: "button", class: "btn", id: "guide-back", onclick: back }, "Back"),
        el("span", { id: "guide-count", class: "muted" }),
        el("button", { type: "button", class: "btn primary", id: "guide-next", onclick: next }, "Next"))));
  document.body.append(m);
  return m;
}

function paint() {
  const s = STEPS[guide.step];
  const body = [el("h3", {}, s.label), el("p", {}, s.text)];
  if (s.box) {
    body.push(el("label", { class: "guide-box" },
      el("input", { type: "checkbox", id: "guide-choice", checked: guide.boxes[s.id], onchange: (e) => (guide.boxes[s.id] = e.target.checked) }),
      " " + s.box));
  }
  if (s.id === "alerts") {
    body.push(el("p", {},
      el("button", { type: "button", class: "link", onclick: () => openExternal(PHONE_ALERT_GUIDE) }, "How to set up phone alerts"),
      " - the same guide and the switch live in Settings, under Alerts, whenever you are ready."));
  }
  $("#guide-step").replaceChildren(...body);
  $("#guide-step").dataset.step = s.id;
  $("#guide-back").hidden = guide.step === 0;
  $("#guide-count").textContent = `${guide.step + 1} / ${STEPS.length}`;
  $("#guide-next").textContent = guide.step === STEPS.length - 1 ? "Finish" : "Next";
}

// The switch a step saves: its command, and the page state that follows it.
const SAVES = {
  cardlog: (on) => invoke("set_card_log", { enabled: on }).then(() => (state.cardLog = on)),
  wrap: (on) => invoke("set_fake_format", { enabled: on }).then(() => {
    state.fakeFormat = on;
    redraw.cards();
  }),
};

// Next stays disabled while its step saves, so a second press cannot skip the step after it.
async function next() {
  const s = STEPS[guide.step];
  if (guide.step === STEPS.length - 1) return finish();
  const save = SAVES[s.id];
  if (save) {
    const button = $("#guide-next");
    button.disabled = true;
    try {
      await save(guide.boxes[s.id]);
    } catch (e) {
      messageBox("Could not save that just now.", `${e}\n\nYou can set it later in Settings.`);
    } finally {
      button.disabled = false;
    }
  }
  guide.step++;
  paint();
}

function back() {
  if (guide.step > 0) guide.step--;
  paint();
}

function setupDone() {
  if ($("#guide-dont").checked) invoke("set_setup_done", { done: true }).catch((e) => console.error("set_setup_done", e));
}

function finish() {
  setupDone();
  markAllFeaturesSeen();
  closeModal("guide-modal");
}

function later() {
  setupDone();
  closeModal("guide-modal");
}

// Opens the guide at its first step, its boxes ticked as given.
export function openGuide({ cardLog = false, fakeFormat = false } = {}) {
  dialog();
  guide.step = 0;
  guide.boxes = { cardlog: !!cardLog, wrap: !!fakeFormat };
  $("#guide-dont").checked = false;
  paint();
  openModal("guide-modal", { onBackdrop: later });
}

// At start: the guide unless the settings say it was done (also when they could not be read).
export function guideAtStart(s) {
  if (s?.setup_done) return;
  invokeQuiet("has_full_disk_access");
  openGuide({ cardLog: s?.card_log, fakeFormat: s?.fake_format });
}

// The "Setup guide" row of Settings › Maintenance: the guide again, its boxes ticked as the
// switches of the Settings screen stand now.
export function guideRow() {
  return el("div", { class: "set-row" },
    el("span", { class: "name" }, "Setup guide"),
    el("span", { class: "muted" }, "The short walk through these choices, from first launch."),
    el("button", { type: "button", class: "btn small", id: "guide-again", onclick: () => {
      showView("offload");
      openGuide({ cardLog: $("#set-card-log").checked, fakeFormat: $("#set-wrap").checked });
    } }, "Run again"));
}
