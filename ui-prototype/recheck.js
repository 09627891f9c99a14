// "Re-check a backup": read a card folder's copies back against its manifest, with progress,
// a stop, and the result. Nothing is written.
import { $, addActions, closeModal, el, fill, invoke, invokeQuiet, openModal } from "./frame.js";
import { isolatePath } from "./text.js";

let chkRunning = false;
let unlisten = null;

function dialog() {
  let m = document.getElementById("recheck-modal");
  if (m) return m;
  m = el("div", { id: "recheck-modal", class: "modal recheck", role: "dialog", "aria-modal": "true", "aria-labelledby": "recheck-title", hidden: true },
    el("div", { class: "box" },
      el("div", { class: "recheck-head" }, el("h2", { id: "recheck-title" }, "Re-check a backup"),
        el("button", { type: "button", class: "btn small", dataset: { action: "recheck-close" } }, "Close")),
      el("div", { id: "recheck-banner", class: "banner failure", hidden: true }),
      el("div", { id: "recheck-idle", class: "state" },
        el("p", {}, "Months or years after an offload, read a backup drive back against the proof files Kivo wrote next to the footage. Every file is re-hashed and compared, so silent corruption (bit-rot) or missing files are caught before you need the material. Nothing is written."),
        el("button", { type: "button", class: "btn primary", dataset: { action: "recheck-choose" } }, "Choose a card folder"),
        el("p", { class: "muted hint" }, "Pick the card folder Kivo created (it contains a ", el("b", {}, "_verification"), " folder). Nothing is ever written or changed - checking only reads.")),
      el("div", { id: "recheck-running", class: "state", hidden: true },
        el("div", { id: "recheck-counter" }),
        el("div", { id: "recheck-file", class: "muted path" }),
        el("div", { class: "bar" }, el("span", { id: "recheck-bar" })),
        el("button", { type: "button", class: "btn", id: "recheck-stop", dataset: { action: "recheck-stop" } }, "Stop")),
      el("div", { id: "recheck-done", class: "state", hidden: true },
        el("div", { class: "result-head" }, el("span", { id: "recheck-ring", class: "ring" }), el("h3", { id: "recheck-headline" })),
        el("p", { id: "recheck-summary" }),
        el("div", { id: "recheck-lists", class: "lists" }),
        el("button", { type: "button", class: "btn", dataset: { action: "recheck-choose" } }, "Check another"))));
  document.body.append(m);
  return m;
}

function show(which) {
  for (const s of ["idle", "running", "done"]) $(`#recheck-${s}`).hidden = s !== which;
  $("#recheck-banner").hidden = true;
}

export function openRecheck() {
  dialog();
  if (!chkRunning) show("idle");
  openModal("recheck-modal", { onBackdrop: closeRecheck, onClose: stopIfRunning });
}

function stopIfRunning() {
  if (chkRunning) invokeQuiet("cancel_archive_check");
}

function closeRecheck() {
  closeModal("recheck-modal");
}

function listBox(title, paths, count) {
  const more = count - paths.length;
  return el("div", { class: "list" }, el("h4", {}, title), ...paths.map((p) => el("div", { class: "path" }, isolatePath(p))),
    more > 0 ? el("div", { class: "muted" }, `…and ${more} more`) : null);
}

function showResult(r) {
  const total = Number(r.total) || 0;
  const bad = Number(r.mismatched_count) || 0;
  const gone = Number(r.missing_count) || 0;
  const intact = !bad && !gone && total > 0;
  show("done");
  $("#recheck-ring").className = "ring " + (intact ? "intact" : "problem");
  $("#recheck-ring").textContent = intact ? "✓" : "⚠";
  $("#recheck-headline").textContent = !total ? "Empty manifest" : intact ? "Archive intact" : "Problems found";
  $("#recheck-summary").textContent = `${Number(r.verified) || 0} of ${total} files verified · ${bad} corrupted · ${gone} missing`;
  const lists = $("#recheck-lists");
  lists.replaceChildren();
  lists.hidden = intact;
  if (!intact) {
    if (bad) lists.append(listBox("Corrupted (bytes no longer match)", r.mismatched ?? [], bad));
    if (gone) lists.append(listBox("Missing", r.missing ?? [], gone));
  }
}

function onProgress({ payload }) {
  const p = payload ?? {};
  const done = Number(p.done) || 0;
  const total = Number(p.total) || 0;
  $("#recheck-bar").style.width = (total ? Math.round((done / total) * 100) : 0) + "%";
  $("#recheck-counter").textContent = `${done} of ${total} files re-checked`;
  fill($("#recheck-file"), p.file ? isolatePath(p.file) : "");
}

async function chooseAndRun() {
  if (chkRunning) return;
  const path = await invokeQuiet("pick_folder", {});
  if (typeof path !== "string" || !path) return;
  chkRunning = true;
  show("running");
  const stop = $("#recheck-stop");
  stop.disabled = false;
  stop.textContent = "Stop";
  $("#recheck-counter").textContent = "Reading manifest…";
  $("#recheck-file").textContent = "";
  $("#recheck-bar").style.width = "0%";
  unlisten = window.kivo.listen("archive-progress", onProgress);
  try {
    showResult(await invoke("check_archive", { path }));
  } catch (e) {
    show("idle");
    const banner = $("#recheck-banner");
    banner.textContent = String(e).startsWith("[stopped]") ? "Stopped. Nothing was changed - checking only reads. Run it again any time." : String(e);
    banner.classList.toggle("calm", String(e).startsWith("[stopped]"));
    banner.hidden = false;
  } finally {
    chkRunning = false;
    unlisten?.();
    unlisten = null;
  }
}

addActions({
  "menu-recheck": () => openRecheck(),
  "recheck-close": () => closeRecheck(),
  "recheck-choose": () => chooseAndRun(),
  "recheck-stop": (b) => {
    b.disabled = true;
    b.textContent = "Stopping…";
    invokeQuiet("cancel_archive_check");
  },
});
