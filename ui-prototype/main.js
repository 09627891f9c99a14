// Kivo's page: wires the screens together and runs the start-up sequence.
import {
  $, addActions, applySurface, applyTheme, catchOutsideFiles, initDivider, invokeQuiet, showNotice, showView,
  sizeSetupToWindow, stored, viewHooks,
} from "./frame.js";
import { initCardsPane, renderCards } from "./cards.js";
import { renderUsualDrives } from "./dests.js";
import { renderLayoutSettings } from "./builder.js";
import { BUILTIN_KEYS, dateStyleOf } from "./layout.js";
import { redraw, state } from "./state.js";
import { lastComponent } from "./text.js";
import { draggedDrive, renderHideList, startDrivePoll } from "./tray.js";
import { renderQueue } from "./queue.js";
import { initBlackBox } from "./wrap.js";
import "./recheck.js";

// Later screens hook in here (setup guide, news, update notice, invitations).
export const startupHooks = { afterSettings: () => {}, installers: () => {}, rating: () => {}, updateAnswer: () => {} };

const list = (v) => (Array.isArray(v) ? v : []);

export async function initSettings() {
  const s = await invokeQuiet("load_settings");
  if (!s || typeof s !== "object") {
    applyTheme("system", false);
    applySurface("flat", false);
    startupHooks.afterSettings(null);
    return;
  }
  state.fakeFormat = !!s.fake_format;
  state.wrapSingleCopy = !!s.wrap_single_copy;
  state.dests = list(s.destinations).filter((p) => typeof p === "string").map((p) => ({ path: p, label: lastComponent(p), kind: "folder" }));
  state.customLayouts = list(s.custom_layouts);
  state.hiddenLayouts = list(s.hidden_layouts).filter((k) => BUILTIN_KEYS.includes(k));
  state.usual = list(s.usual_destinations).filter((p) => typeof p === "string");
  state.dateStyle = dateStyleOf(s.date_format);
  state.layoutPreset = s.layout_preset ?? "full";
  state.contentsDefault = s.card_contents === "media" || s.card_contents === "clips" ? "media" : "full";
  state.seenFeatures = list(s.seen_features);
  state.hiddenDrives = list(s.hidden_drives);
  state.cardsAtATime = s.cards_at_a_time;
  applyTheme(s.theme, false);
  applySurface(s.surface, false);
  renderCards();
  renderQueue();
  if (s.setup_done) invokeQuiet("has_full_disk_access");
  startupHooks.afterSettings(s);
}

let section = "appearance";
function showSection(name) {
  section = name;
  for (const sec of document.querySelectorAll(".set-section")) sec.hidden = sec.dataset.section !== name;
  for (const b of document.querySelectorAll(".set-nav button")) b.setAttribute("aria-pressed", String(b.dataset.section === name));
  if (name === "offload") {
    renderHideList();
    renderUsualDrives();
  }
  if (name === "layouts") renderLayoutSettings();
}
viewHooks.settings = () => showSection(section);
redraw.settings = () => showSection(section);

addActions({
  view: (b) => showView(b.dataset.viewSwitch),
  settings: () => showView("settings"),
  help: () => {
    section = "help";
    showView("settings");
  },
  "layout-settings": () => {
    section = "layouts";
    showView("settings");
  },
  "set-section": (b) => showSection(b.dataset.section),
  more: (b, e) => {
    e.stopPropagation();
    $("#more-menu").hidden = !$("#more-menu").hidden;
  },
  theme: (i) => applyTheme(i.value, true),
  surface: (i) => applySurface(i.value, true),
});

document.addEventListener("click", (e) => {
  const menu = $("#more-menu");
  if (!menu.hidden && !e.target.closest?.("#more-button")) menu.hidden = true;
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") $("#more-menu").hidden = true;
});

window.addEventListener("unhandledrejection", (e) => {
  showNotice("Something did not complete: " + (e.reason?.message ?? e.reason));
});

export async function initApp() {
  initDivider();
  state.newsOn = stored("kivo.promo.on") !== "0";
  sizeSetupToWindow();
  window.addEventListener("resize", sizeSetupToWindow);
  catchOutsideFiles(() => !!draggedDrive());
  initCardsPane();
  initBlackBox();
  renderCards();
  renderQueue();
  invokeQuiet("sync_registry_from_known");
  initSettings();
  startDrivePoll();
  invokeQuiet("check_for_update").then((a) => startupHooks.updateAnswer(a));
  setTimeout(() => startupHooks.installers(), 2500);
  setTimeout(() => startupHooks.rating(), 3500);
  window.kivo.app.getVersion().then((v) => ($("#version").textContent = "v" + v), (e) => console.error(e));
  invokeQuiet("fit_window_height", { contentPx: 100000 });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", initApp);
else initApp();
