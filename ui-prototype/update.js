// The update notice: the banner when a newer version exists, the dots that stay lit until a
// check finds this version current, the check on demand, and "Get the update", which installs in
// place through the framework's updater and never while a run is in flight.
import { $, addActions, ask, el, invoke, messageBox } from "./frame.js";
import { setUpdateDots } from "./dots.js";
import { downloadPercent } from "./offers.js";
import { PRODUCT_PAGE, openExternal } from "./sites.js";
import { q } from "./queue_state.js";

const update = { fallback: PRODUCT_PAGE, installing: false };

const UNREACHABLE = "Could not reach the update server - check your connection and try again.";
const CHECK_FAILED = "The check failed - try again in a moment.";

const getLink = () => el("button", { type: "button", class: "link get-update", onclick: (e) => getTheUpdate(e.currentTarget) }, "Get the update");

function showBanner(latest) {
  const b = $("#update-banner");
  b.replaceChildren(
    el("div", { class: "update-text" },
      el("p", {}, el("b", {}, `Kivo ${latest} is available.`), " ", getLink()),
      el("p", { class: "muted" }, "Download it and install straight over the top - your settings and footage are never touched. If anything odd happens after an update, uninstall and install fresh.")),
    el("button", { type: "button", class: "x", title: "Hide", "aria-label": "Hide", onclick: () => (b.hidden = true) }, "×"));
  b.hidden = false;
}

// An `UpdateInfo` from either check: the banner, the dots and the fallback address.
function offerUpdate(info) {
  if (info.url) update.fallback = info.url;
  showBanner(info.latest);
  setUpdateDots(true);
}

// The daily check's answer at start.
export function dailyAnswer(info) {
  if (info && typeof info === "object" && info.latest) offerUpdate(info);
}

// The operator's check, from the menu (`row` null) or from the settings row.
export async function checkNow(button, row) {
  button.disabled = true;
  if (row) row.replaceChildren("Checking…");
  const say = (text, ...more) => (row ? row.replaceChildren(text, ...more) : messageBox(text));
  try {
    const a = await invoke("check_for_update_now");
    if (!a || a.failed) say(UNREACHABLE);
    else if (a.notice?.latest) {
      offerUpdate(a.notice);
      if (row) say(`Kivo ${a.notice.latest} is available. `, getLink());
    } else {
      setUpdateDots(false);
      say(`You are on the newest version (${a.current}).`);
    }
  } catch (e) {
    console.error("check_for_update_now", e);
    say(CHECK_FAILED);
  } finally {
    button.disabled = false;
  }
}

const copying = () =>
  messageBox("Kivo is copying right now.", "The update will still be here when the offload has finished.");

async function offerDownloadPage(why) {
  console.error("update", why);
  const yes = await ask(`The update could not install automatically.\n\n${why}\n\nOpen the download page instead?`, { ok: "Yes", cancel: "No" });
  if (yes) openExternal(update.fallback);
}

// "Get the update" on the banner or the settings row; the pressed link shows the states.
export async function getTheUpdate(link) {
  const kivo = window.kivo;
  if (!kivo?.updater) return openExternal(update.fallback);
  if (q.runActive) return copying();
  if (update.installing) return;
  update.installing = true;
  const show = (text) => {
    link.textContent = text;
    link.disabled = true;
  };
  const restore = () => {
    link.textContent = "Get the update";
    link.disabled = false;
    update.installing = false;
  };
  show("Checking…");
  let offer;
  try {
    offer = await kivo.updater.check();
  } catch (e) {
    restore();
    return offerDownloadPage(e);
  }
  if (!offer) {
    restore();
    return openExternal(update.fallback);
  }
  const notes = typeof offer.body === "string" && offer.body.trim() ? `\n\n${offer.body.trim()}` : "";
  const yes = await ask(`Install Kivo ${offer.version}?${notes}\n\nKivo will close briefly and reopen. Your settings and footage are not touched.`, { ok: "Yes", cancel: "No" });
  if (!yes) return restore();
  // A run may have started while the question was open.
  if (q.runActive) {
    restore();
    return copying();
  }
  show("Downloading…");
  let length = null;
  let done = 0;
  try {
    await kivo.updater.downloadAndInstall((e) => {
      if (e?.event === "Started") length = Number(e.data?.contentLength) || null;
      else if (e?.event === "Progress") {
        done += Number(e.data?.chunkLength) || 0;
        const pct = downloadPercent(done, length);
        show(pct == null ? "Downloading…" : `Downloading… ${pct}%`);
      } else if (e?.event === "Finished") show("Installing…");
    });
  } catch (e) {
    restore();
    return offerDownloadPage(e);
  }
  show("Restarting…");
  try {
    await kivo.process.relaunch();
  } catch (e) {
    // An installed update never ends in silence.
    console.error("relaunch", e);
    const b = $("#update-banner");
    b.replaceChildren(el("div", { class: "update-text" }, el("p", {},
      el("b", {}, `Kivo ${offer.version} is installed.`),
      " Quit Kivo and open it again to finish - your settings and footage are untouched.")));
    b.hidden = false;
  }
}

// The "Updates" row of Settings › Maintenance.
export function updatesRow() {
  const line = el("span", { class: "row-status", id: "updates-status" });
  const button = el("button", { type: "button", class: "btn small", id: "updates-check", onclick: () => checkNow(button, line) }, "Check now");
  return el("div", { class: "set-row" }, el("span", { class: "name" }, "Updates"), button, line);
}

addActions({ "menu-check-updates": (b) => checkNow(b, null) });
