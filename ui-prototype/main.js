// Kivo's page: wires the screens together and runs the start-up sequence.
import {
  $, addActions, applySurface, applyTheme, catchOutsideFiles, initDivider, invokeQuiet, showNotice, showView,
  sizeSetupToWindow, stored, viewHooks,
} from "./frame.js";
import { wire, unwiredCalls } from "./hooks.js";
import {
  cardHooks, declineResume, destinationsChanged, initCardsPane, noticeUnpluggedCards, removeFromPane, renderCards, showDropTargets,
} from "./cards.js";
import { builderHooks } from "./builder.js";
import { destHooks, refreshDestPresence } from "./dests.js";
import { loadHistory } from "./history.js";
import { openSettingsPage } from "./settings.js";
import { choicesOf } from "./settings_rules.js";
import { BUILTIN_KEYS, dateStyleOf } from "./layout.js";
import { pageHooks, redraw, state } from "./state.js";
import { lastComponent } from "./text.js";
import { draggedDrive, startDrivePoll, trayHooks } from "./tray.js";
import { drawFeatureDots } from "./dots.js";
import { guideAtStart, guideRow } from "./guide.js";
import { loadNews, newsRow } from "./news.js";
import { dailyAnswer, updatesRow } from "./update.js";
import { ratingAtStart } from "./invites.js";
import { clearContactStatus, initForms } from "./forms.js";
import { initHelp } from "./help.js";
import { offerInstallerCleanUp } from "./installers.js";
import { queueControl, renderQueue, repaintRows } from "./queue.js";
import { afterPulledOut, confirmRemove, removeTitle, requeueCard, takeOutDuringRun } from "./run.js";
import { redrawPanel } from "./verdicts.js";
import { cardWrapControl, initBlackBox, renderBlackBox, unwrapDrive, unwrapping, wrapPill } from "./wrap.js";
import "./recheck.js";

// Every call a lower screen makes up into a higher one, wired here and nowhere else.
wire(redraw, { cards: renderCards, queue: renderQueue, rows: repaintRows, panel: redrawPanel, presence: refreshDestPresence });
wire(pageHooks, { openSettings: (name) => openSettingsPage(name) });
wire(viewHooks, { history: loadHistory });
wire(cardHooks, {
  queueControl, stopRun: takeOutDuringRun, wrapPill, wrapControl: cardWrapControl, confirmRemove, removeTitle,
  requeue: requeueCard, pulledOut: afterPulledOut,
});
wire(builderHooks, { declineResume });
wire(destHooks, { changed: destinationsChanged });
wire(trayHooks, {
  afterPoll: () => {
    noticeUnpluggedCards();
    renderBlackBox(false);
  },
  dropTargets: showDropTargets,
  removeCard: removeFromPane,
  unwrap: unwrapDrive,
  unwrapping,
  blackBox: () => renderBlackBox(false),
});
// A call left unwired would fail only when it is made, perhaps in the middle of a run: the page
// does not start at all instead.
const loose = unwiredCalls();
if (loose.length) throw new Error("The page's calls between screens are not all wired: " + loose.join(", "));

// Setup guide, news and update notice, once the settings are in.
function afterSettings(s) {
  drawFeatureDots();
  guideAtStart(s);
  loadNews();
}

const list = (v) => (Array.isArray(v) ? v : []);

export async function initSettings() {
  const s = await invokeQuiet("load_settings");
  if (!s || typeof s !== "object") {
    applyTheme("system", false);
    applySurface("flat", false);
    afterSettings(null);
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
  afterSettings(s);
}

addActions({
  view: (b) => showView(b.dataset.viewSwitch),
  more: (b, e) => {
    e.stopPropagation();
    $("#more-menu").hidden = !$("#more-menu").hidden;
  },
  "menu-contact": () => {
    clearContactStatus();
    openSettingsPage("contact");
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
  // The header is measured again once the page's fonts have taken the fallback's place.
  document.fonts.ready.then(sizeSetupToWindow);
  document.fonts.addEventListener("loadingdone", sizeSetupToWindow);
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
  invokeQuiet("check_for_update").then(dailyAnswer);
  setTimeout(offerInstallerCleanUp, 2500);
  setTimeout(ratingAtStart, 3500);
  window.kivo.app.getVersion().then((v) => ($("#version").textContent = "v" + v), (e) => console.error(e));
  invokeQuiet("fit_window_height", { contentPx: 100000 });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", initApp);
else initApp();
