// Kivo's page: wires the screens together and runs the start-up sequence.
import {
  $, addActions, applySurface, applyTheme, catchOutsideFiles, initDivider, invokeQuiet, showNotice, showView,
  sizeSetupToWindow, stored,
} from "./frame.js";
import { initCardsPane, renderCards } from "./cards.js";
import "./history.js";
import { openSettingsPage, settingsHooks } from "./settings.js";
import { choicesOf } from "./settings_rules.js";
import { BUILTIN_KEYS, dateStyleOf } from "./layout.js";
import { pageHooks, redrawQueueExtras, runState, state } from "./state.js";
import { lastComponent } from "./text.js";
import { draggedDrive, startDrivePoll } from "./tray.js";
import { drawFeatureDots } from "./dots.js";
import { guideAtStart, guideRow } from "./guide.js";
import { loadNews, newsRow } from "./news.js";
import { dailyAnswer, updatesRow } from "./update.js";
import { ratingAtStart, runCommitted } from "./invites.js";
import { clearContactStatus, fillUpdatesEmail, initForms } from "./forms.js";
import { initHelp } from "./help.js";
import { offerInstallerCleanUp } from "./installers.js";
import { queueHooks, renderQueue, startHooks } from "./queue.js";
import { q } from "./queue_state.js";
import { initBlackBox } from "./wrap.js";
import "./recheck.js";

// Later screens hook in here (setup guide, news, update notice, invitations).
export const startupHooks = { afterSettings: () => {}, installers: () => {}, rating: () => {}, updateAnswer: () => {} };

// Setup guide, news and update notice, invitations and the installer clean-up.
Object.assign(startupHooks, {
  afterSettings: (s) => {
    drawFeatureDots();
    guideAtStart(s);
    loadNews();
  },
  installers: offerInstallerCleanUp,
  rating: ratingAtStart,
  updateAnswer: dailyAnswer,
});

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
  state.cardLog = !!s.card_log;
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
  const choices = choicesOf(s);
  state.cardsAtATime = choices.cardsAtATime;
  state.queueMode = choices.queueMode;
  state.reportPaper = choices.reportPaper;
  applyTheme(s.theme, false);
  applySurface(s.surface, false);
  renderCards();
  renderQueue();
  if (s.setup_done) invokeQuiet("has_full_disk_access");
  startupHooks.afterSettings(s);
}

pageHooks.openSettings = (name) => openSettingsPage(name);
settingsHooks.filled = fillUpdatesEmail;
settingsHooks.wrapOffer = renderQueue;
// The queue's run is the page's run in flight; each queue redraw also redraws the news corner
// and the invitations.
runState.inFlight = () => q.runActive;
queueHooks.afterRedraw = redrawQueueExtras;
startHooks.runCommitted = runCommitted;

addActions({
  view: (b) => showView(b.dataset.viewSwitch),
  more: (b, e) => {
    e.stopPropagation();
    $("#more-menu").hidden = !$("#more-menu").hidden;
  },
  "menu-contact": () => {
    clearContactStatus();
    pageHooks.openSettings("contact");
  },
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
  initForms();
  initHelp();
  $("#maint-news")?.replaceChildren(newsRow());
  $("#maint-updates")?.replaceChildren(updatesRow());
  $("#maint-guide")?.replaceChildren(guideRow());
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
