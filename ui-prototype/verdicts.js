// After the queue: the alert, the card statuses asked again, the session report; and a card's
// own report panel beside the queue.
import { $, el, fill, invoke, invokeQuiet, outside, outsidePath, showNotice } from "./frame.js";
import { destDrive } from "./dest_drives.js";
import { refreshCardStatus, renderCards } from "./cards.js";
import { shownCamera } from "./layout.js";
import { redraw, state } from "./state.js";
import { isolate, isolateMarked, isolatePath, lastComponent, shownName } from "./text.js";
import { alertText, panelLine, panelPill } from "./run_rules.js";
import { buildSessionReport, runDestinations } from "./session_report.js";
import { q } from "./queue_state.js";
import { addToQueue } from "./run.js";
import { wrapControl } from "./wrap.js";

export async function afterQueue(cards, ctx) {
  sendAlert(cards);
  await Promise.all(state.cards.filter((c) => !c.removed).map((c) => refreshCardStatus(c).catch(() => {})));
  renderCards();
  redraw.queue();
  if (cards.some((c) => c.report)) writeReport(cards, ctx);
}

async function sendAlert(cards) {
  const machine = await invokeQuiet("machine_name");
  const alert = alertText(cards, typeof machine === "string" ? machine : "");
  if (!alert) return;
  await invokeQuiet("notify_done", alert);
  const s = await invokeQuiet("load_settings");
  if (typeof s?.ntfy_topic === "string" && s.ntfy_topic.trim()) {
    invokeQuiet("send_push", { topic: s.ntfy_topic, title: alert.title, body: alert.body });
  }
}

async function writeReport(cards, ctx) {
  let answer;
  try {
    const paths = runDestinations(cards);
    const storage = await invoke("destination_info", { paths });
    const session = buildSessionReport({ cards, labels: state.dests, storage: Array.isArray(storage) ? storage : [], date: ctx.date, layout: ctx.layout });
    answer = await invoke("write_session_report", { session });
  } catch (e) {
    return showNotice("The report could not be written: " + e);
  }
  const paths = Array.isArray(answer?.paths) ? answer.paths : [];
  if (answer?.problems?.length) showNotice("The report could not be written everywhere: " + answer.problems.join("; "));
  if (!paths.length) return;
  for (const c of cards) if (c.report || c.error) c.reportPaths = [...paths];
  if (q.reportCard && !q.reportCard.removed) renderPanel();
  else redraw.queue();
}

export async function openReport(c) {
  for (const path of c.reportPaths ?? []) {
    try {
      await invoke("open_report", { path });
      return;
    } catch {}
  }
  showNotice("The report could not be opened. It is in the session folder on each destination, so plug one of those drives back in to read it.");
}

// ---- the report panel ----

export function openReportPanel(c) {
  q.reportCard = c;
  renderPanel();
  redraw.queue();
}

export function closeReportPanel() {
  q.reportCard = null;
  $("#report-panel").hidden = true;
  $("#card-list").hidden = false;
  renderCards();
  redraw.queue();
}

const ICONS = { sd: "▭", usb: "⌁", drive: "▤", nas: "☁", optical: "◎" };

function destRows(c) {
  const outcomes = c.report?.destinations ?? c.dests.map((e) => ({ path: e.path, status: "failed" }));
  return outcomes.map((o) => {
    const d = destDrive(o.path);
    const own = c.dests.find((e) => e.path === o.path)?.label || lastComponent(o.path);
    const folder = o.card_dir || o.session_dir || o.path;
    const ok = o.status === "verified";
    return el("div", { class: "pdest", dataset: { path: o.path } },
      el("span", { class: "icon", "aria-hidden": "true" }, d ? ICONS[d.kind] ?? "▤" : "▣"),
      outside(d ? d.label || d.letter || own : own, "name"),
      outsidePath(folder, "path muted"),
      el("span", { class: `pill ${ok ? "verified" : "failure"}` }, ok ? "Verified" : "Not verified"),
      el("button", { type: "button", class: "link", onclick: () => invokeQuiet("reveal_folder", { path: folder }) }, "Open folder"));
  });
}

export function renderPanel() {
  const c = q.reportCard;
  const box = $("#report-panel");
  if (!c || c.removed) {
    q.reportCard = null;
    box.hidden = true;
    $("#card-list").hidden = false;
    return;
  }
  const pill = panelPill(c);
  const camera = shownCamera(c.camera);
  const wrap = wrapControl(c, "panel");
  const actions = el("div", { class: "panel-actions" });
  if (c.status === "failed") {
    actions.append(el("button", { type: "button", class: "btn primary", onclick: () => putBack(c) }, "Put it back in the queue"));
  }
  if (c.report?.manifest_dir) {
    actions.append(el("button", { type: "button", class: "btn", onclick: () => invokeQuiet("reveal_folder", { path: c.report.manifest_dir }) }, "Open the offload log"));
  }
  if (c.reportPaths?.length) actions.append(el("button", { type: "button", class: "btn", onclick: () => openReport(c) }, "Open report"));
  else if (q.runActive) actions.append(el("p", { class: "muted" }, "The report is written when the queue finishes."));
  fill(box,
    el("button", { type: "button", class: "link back", onclick: closeReportPanel }, "‹ Back to the cards"),
    el("h3", { class: "panel-name" }, shownName(c)),
    el("div", { class: "panel-sub muted" }, camera ? `${isolate(camera)} · ${isolatePath(c.source)}` : isolatePath(c.source)),
    el("span", { class: `pill ${pill.tone} verdict` }, pill.text),
    el("p", { class: "panel-line" }, panelLine(c)),
    el("div", { class: "panel-dests" }, ...destRows(c)),
    c.error ? el("p", { class: "panel-error" }, isolateMarked(c.error)) : null,
    actions,
    wrap ? el("div", { class: "panel-wrap" }, wrap, el("span", { class: "muted" }, "Wrapping is reversible, and it never erases footage.")) : null);
  box.hidden = false;
  $("#card-list").hidden = true;
}

// The panel drawn again while it is open.
export function redrawPanel() {
  if (q.reportCard) renderPanel();
}

// A failed card back in the queue, from its report panel or its row in the Cards pane.
export function putBack(c) {
  Object.assign(c, { report: null, error: null, status: "queued", inQueue: false, launched: false, progress: null });
  closeReportPanel();
  addToQueue(c);
}
