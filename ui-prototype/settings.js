// The Settings view: the rail of sections, the rows and the commands they send, the grouped
// write of the switches, the test alert, the maintenance actions, the guides and the footer.
import {
  $, addActions, applySurface, applyTheme, ask, el, invoke, invokeQuiet, messageBox, settingSaveFailed, showView,
} from "./frame.js";
import { renderLayoutSettings } from "./builder.js";
import { renderUsualDrives } from "./dests.js";
import { redraw, state } from "./state.js";
import { clearContactStatus, fillUpdatesEmail } from "./forms.js";
import { renderHideList } from "./tray.js";
import {
  CARDS_LINES, choicesOf, generateTopic, groupedWrite, namesCount, phoneResult, sectionOf, testLine,
} from "./settings_rules.js";

const SITE = "https://www.ziviziruzede.com/kivo/";
const GUIDES = {
  appearance: [["How Kivo works", "The whole flow in one page: copy, verify, verdict, and what a not-verified result means.", SITE + "guides/how-kivo-works/"]],
  offload: [
    ["Getting started", "The wizard, a first offload, at least two drives.", SITE + "guides/getting-started/"],
    ["Copy only what's new", "The offer when a part-full card comes back, and what the log records.", SITE + "guides/copy-only-new/"],
    ["Resume an interrupted offload", "Add the same card again; only what is missing is copied.", SITE + "guides/resume/"],
    ["Naming cameras and operators", "Per-body names, per-card labels, and naming for teams.", SITE + "guides/naming/"],
  ],
  wrap: [
    ['What does "Wrap" a card mean?', "A reversible mark that makes the camera offer a fresh format. Your footage is never touched.", "help:wrap"],
    ["Does it ever delete or format my card?", "No. Wrap is the one exception, and it is opt-in and reversible.", "help:format"],
  ],
  alerts: [
    ["Phone alerts, step by step", "Install the free ntfy app, generate a topic, subscribe, test.", SITE + "guides/phone-alerts/"],
    ["How do phone alerts work?", "The short answer, and what the Test button checks.", "help:alerts"],
  ],
  maintenance: [
    ["How do updates work?", "A calm banner, a verified download, and never mid-copy.", "help:updates"],
    ["Does Kivo ever connect to the internet?", "One daily version check, nothing about you, and only when you act otherwise.", "help:internet"],
  ],
  help: [
    ["How Kivo works", "The whole flow in one page, with the not-verified section.", SITE + "guides/how-kivo-works/"],
    ["All guides on ziviziruzede.com", "Getting started, copy only what's new, resume, naming, phone alerts.", SITE + "guides/"],
  ],
  contact: [["Before you write: the guides", "Most questions are answered in a minute there.", SITE + "guides/"]],
};

let settingsSection = "appearance";
let settingsLoaded = false;
let writeTimer = 0;

const list = (v) => (Array.isArray(v) ? v : []);
const box = (id) => document.getElementById(id);

export async function openSettingsPage(section) {
  settingsLoaded = false;
  const s = await invokeQuiet("load_settings");
  if (!s || typeof s !== "object") {
    messageBox("Could not read your settings just now, so Settings was not opened.", "Nothing was changed. Please try again in a moment.");
    return false;
  }
  settingsLoaded = true;
  fill(s, true);
  setSettingsSection(section ?? settingsSection);
  showView("settings");
  window.scrollTo(0, 0);
  return true;
}

// The controls from a settings answer; `full` also draws what only an opening draws.
function fill(s, full) {
  const v = choicesOf(s);
  box("set-topic").value = v.topic;
  state.cardsAtATime = v.cardsAtATime;
  state.dateStyle = v.dateFormat;
  state.reportPaper = v.reportPaper;
  state.queueMode = v.queueMode;
  state.hiddenDrives = list(s.hidden_drives);
  renderHideList();
  box("set-wrap").checked = v.wrapAllowed;
  box("set-wrap-single").checked = v.wrapSingleAllowed;
  box("set-card-log").checked = v.cardLog;
  applyTheme(v.theme, false);
  applySurface(v.surface, false);
  paintChoices();
  dimSingleRow();
  if (!full) return;
  $("#names-count").textContent = namesCount(s.clients, s.projects);
  renderLayoutSettings();
  renderUsualDrives();
  fillUpdatesEmail(s);
}

function mark(action, value) {
  for (const b of document.querySelectorAll(`#view-settings [data-action="${action}"]`)) {
    b.setAttribute("aria-pressed", String(b.dataset.value === value));
  }
}

function paintChoices() {
  mark("date-style", state.dateStyle);
  mark("report-paper", state.reportPaper);
  mark("cards-at-a-time", state.cardsAtATime);
  $("#cards-why").textContent = CARDS_LINES[state.cardsAtATime] ?? "";
}

// The single-copy box only means something while wrapping is on; its ticked state is kept.
function dimSingleRow() {
  const on = box("set-wrap").checked;
  box("set-wrap-single").disabled = !on;
  box("wrap-single-row").classList.toggle("dim", !on);
}

// The Wrap switch as the unlock question left it: ticked, its single-copy row no longer dimmed.
export function tickWrapSwitch() {
  box("set-wrap").checked = true;
  dimSingleRow();
}

export function setSettingsSection(name) {
  settingsSection = sectionOf(name);
  for (const sec of document.querySelectorAll("#view-settings .set-section")) sec.hidden = sec.dataset.section !== settingsSection;
  for (const b of document.querySelectorAll(".set-nav [data-section]")) {
    b.setAttribute("aria-pressed", String(b.dataset.section === settingsSection));
  }
  if (settingsSection === "offload") {
    renderHideList();
    renderUsualDrives();
  }
  if (settingsSection === "layouts") renderLayoutSettings();
  renderGuides();
}

function renderGuides() {
  const guides = GUIDES[settingsSection] ?? [];
  const cards = guides.map(([title, about, to]) => {
    const help = to.startsWith("help:");
    return el("button", { type: "button", class: "guide", dataset: help ? { action: "help-answer", help: to.slice(5) } : { action: "open-link", url: to } },
      el("span", { class: "guide-title" }, title + (help ? " →" : " ↗")),
      el("span", { class: "guide-about muted" }, about));
  });
  box("set-guides").replaceChildren(...(cards.length ? [el("h2", {}, "Guides for this section"), el("div", { class: "guide-list" }, cards)] : []));
}

// Opens the Help section with one answer unfolded, in the middle of the window.
export async function openHelpAnswer(id) {
  if (box("view-settings").hidden) {
    if (!(await openSettingsPage("help"))) return;
  } else {
    setSettingsSection("help");
  }
  const answer = [...document.querySelectorAll("#help-body .help-q[data-help]")].find((e) => e.dataset.help === id);
  if (!answer) return;
  if ("open" in answer) answer.open = true;
  answer.scrollIntoView({ block: "center" });
}

// ---- the grouped write ----

function scheduleWrite() {
  clearTimeout(writeTimer);
  writeTimer = setTimeout(groupedSave, 250);
}

async function groupedSave() {
  if (!settingsLoaded) return;
  const v = {
    topic: box("set-topic").value, queueMode: state.queueMode, cardsAtATime: state.cardsAtATime, dateFormat: state.dateStyle,
    wrapAllowed: box("set-wrap").checked, wrapSingleAllowed: box("set-wrap-single").checked, cardLog: box("set-card-log").checked,
  };
  for (const [cmd, args] of groupedWrite(v)) {
    try {
      await invoke(cmd, args);
    } catch (e) {
      messageBox("Could not save that setting.", `${e}\n\nYour previous settings are still on disk, and the switches have been put back to match them.`);
      const s = await invokeQuiet("load_settings");
      if (s && typeof s === "object") fill(s, false);
      followWrapBoxes();
      return;
    }
  }
  followWrapBoxes();
  // The queue's wrap offers follow the switches just saved.
  redraw.queue();
}

function followWrapBoxes() {
  state.fakeFormat = box("set-wrap").checked;
  state.wrapSingleCopy = box("set-wrap-single").checked;
  dimSingleRow();
  redraw.cards();
}

// ---- the test alert ----

async function testAlert() {
  const topic = box("set-topic").value.trim();
  const title = "Kivo: test alert";
  const name = await invokeQuiet("machine_name");
  const body = (typeof name === "string" && name ? name + "\n" : "") + "If you can see this, alerts are working.";
  let desktop = "sent";
  try {
    await invoke("notify_done", { title, body });
  } catch {
    desktop = "failed";
  }
  let phone = "no topic set";
  if (topic) {
    try {
      phone = phoneResult(await invoke("send_push", { topic, title, body, check: true }));
    } catch (e) {
      phone = phoneResult(null, e);
    }
    if (settingsLoaded) {
      try {
        await invoke("save_ntfy_topic", { topic });
      } catch {
        phone += " · the topic could not be saved - change it again in a moment";
      }
    }
  }
  box("topic-line").textContent = testLine(desktop, phone);
}

async function forgetNames() {
  if (!(await ask("Forget the client and shoot names Kivo suggests as you type, on this computer? This cannot be undone."))) return;
  try {
    await invoke("clear_history");
  } catch (e) {
    messageBox("Could not clear the history.", String(e));
    return;
  }
  $("#names-count").textContent = "Nothing stored";
}

addActions({
  settings: () => openSettingsPage(),
  help: () => openSettingsPage("help"),
  "layout-settings": () => openSettingsPage("layouts"),
  "set-section": (b) => setSettingsSection(b.dataset.section),
  // "Contact us" in the foot of every section: a fresh form, without the last one's outcome.
  "contact-open": () => {
    clearContactStatus();
    setSettingsSection("contact");
  },
  "help-answer": (b) => openHelpAnswer(b.dataset.help),
  "open-link": (b) => invokeQuiet("open_url", { url: b.dataset.url }),
  theme: (b) => applyTheme(b.dataset.value, true),
  surface: (b) => applySurface(b.dataset.value, true),
  "date-style": (b) => {
    state.dateStyle = b.dataset.value;
    paintChoices();
    redraw.cards();
    scheduleWrite();
  },
  "cards-at-a-time": (b) => {
    state.cardsAtATime = b.dataset.value;
    paintChoices();
    scheduleWrite();
  },
  "report-paper": (b) => {
    const paper = b.dataset.value;
    if (paper === state.reportPaper) return;
    state.reportPaper = paper;
    paintChoices();
    invoke("set_report_paper", { paper }).catch(settingSaveFailed);
  },
  "topic-generate": () => {
    box("set-topic").value = generateTopic();
    scheduleWrite();
  },
  "topic-test": () => testAlert(),
  "forget-names": () => forgetNames(),
});

document.addEventListener("input", (e) => {
  if (e.target?.id === "set-topic") scheduleWrite();
});
document.addEventListener("change", (e) => {
  const id = e.target?.id;
  if (id === "set-wrap") dimSingleRow();
  if (id === "set-topic" || id === "set-wrap" || id === "set-wrap-single" || id === "set-card-log") scheduleWrite();
});
