// The page's frame: the command bridge, the notice line, questions and dialogs, control wiring,
// views, theme and surface, storage, and the queue divider.
import { hookSet } from "./hooks.js";
import { THEME_LINES } from "./settings_rules.js";
import { isolatePath } from "./text.js";

// Builds an element. Attributes go through the DOM and children are text or nodes, so outside
// text never becomes markup.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs ?? {})) {
    if (v == null || v === false) continue;
    if (k === "class") node.className = v;
    else if (k === "dataset") Object.assign(node.dataset, v);
    else if (k.startsWith("on") && typeof v === "function") node.addEventListener(k.slice(2), v);
    else if (k === "disabled" || k === "checked" || k === "value") node[k] = v;
    else node.setAttribute(k, v === true ? "" : String(v));
  }
  node.append(...nodes(children));
  return node;
}

// Children as nodes: text stays text, and a child left out (null, undefined or false) is left
// out, never written as a word. Outside text marked by isolate() becomes a <bdi> of its own.
const nodes = (children) =>
  children.flat().filter((c) => c != null && c !== false).flatMap((c) => (c instanceof Node ? [c] : textNodes(String(c))));

const ISOLATES = /\u2068([^\u2066-\u2069]*)\u2069/;
function textNodes(s) {
  // split() with one group gives the page's words at even places and the isolated text between.
  return s.split(ISOLATES).flatMap((part, i) => {
    if (i % 2 === 0) return part ? [document.createTextNode(part)] : [];
    const b = document.createElement("bdi");
    b.textContent = part;
    return [b];
  });
}

// Outside text that may be cut with an ellipsis where it is long: a <bdi> with the whole text
// (`full`, when what is shown is already shortened) as its tooltip.
export function outside(text, cls, full = text) {
  const b = el("bdi", { class: cls, title: full == null ? null : String(full) });
  b.textContent = String(text ?? "");
  return b;
}

// A path as outside() shows a name, read from its root whatever its names hold: each name in a
// <bdi> of its own inside a left-to-right one, and the tooltip isolating them the same way.
export function outsidePath(text, cls, full = text) {
  const b = el("bdi", { class: cls, dir: "ltr", title: full == null ? null : isolatePath(full) });
  return fill(b, isolatePath(text));
}

// Puts `children` in place of what `node` holds, by the same rule as el().
export function fill(node, ...children) {
  node.replaceChildren(...nodes(children));
  return node;
}

export const $ = (sel, root = document) => root.querySelector(sel);

// ---- command bridge ----

export async function invoke(name, args = {}) {
  try {
    return await window.kivo.invoke(name, args);
  } catch (e) {
    throw typeof e === "string" ? e : e?.message ?? String(e);
  }
}

export async function invokeQuiet(name, args = {}) {
  try {
    return await window.kivo.invoke(name, args);
  } catch (e) {
    console.error(name, e);
    return null;
  }
}

// ---- local storage, silently without it ----

export function store(key, value) {
  try {
    if (value == null) localStorage.removeItem(key);
    else localStorage.setItem(key, String(value));
  } catch {}
}

export function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// ---- notice line ----

let noticeTimer = 0;
export function showNotice(text) {
  const n = $("#notice");
  fill(n, String(text));
  n.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => (n.hidden = true), 9000);
}

export const settingSaveFailed = (e) => showNotice("That setting could not be saved: " + e);

// ---- dialogs ----

const FOCUSABLE = "button, a[href], input, select, textarea, [tabindex]";
const focusables = (root) =>
  [...root.querySelectorAll(FOCUSABLE)].filter(
    (e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0,
  );

const openStack = []; // {id, back, onClose}

export function openModal(id, { onBackdrop, onClose } = {}) {
  const m = document.getElementById(id);
  if (!m) return;
  const back = document.activeElement;
  const existing = openStack.findIndex((o) => o.id === id);
  if (existing >= 0) openStack.splice(existing, 1);
  openStack.push({ id, back, onClose });
  m.hidden = false;
  m.onmousedown = (e) => {
    if (e.target === m) (onBackdrop ?? (() => closeModal(id)))();
  };
  focusables(m)[0]?.focus();
}

export function closeModal(id) {
  const i = openStack.findIndex((o) => o.id === id);
  const m = document.getElementById(id);
  if (m) m.hidden = true;
  if (i < 0) return;
  const [entry] = openStack.splice(i, 1);
  entry.onClose?.();
  if (entry.back && document.contains(entry.back)) entry.back.focus();
}

const topModal = () => {
  const q = openStack.find((o) => o.id === "ask-modal");
  return q ?? openStack[openStack.length - 1];
};

document.addEventListener("keydown", (e) => {
  const top = topModal();
  if (!top) return;
  const m = document.getElementById(top.id);
  if (e.key === "Escape") {
    e.preventDefault();
    closeModal(top.id);
  } else if (e.key === "Tab") {
    const list = focusables(m);
    if (!list.length) return e.preventDefault();
    const i = list.indexOf(document.activeElement);
    const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i < 0 || i === list.length - 1 ? 0 : i + 1;
    e.preventDefault();
    list[next].focus();
  }
});

// ---- questions, one after the other ----

let askChain = Promise.resolve();
let answerAsk = null;

function askDialog() {
  let m = document.getElementById("ask-modal");
  if (m) return m;
  m = el("div", { id: "ask-modal", class: "modal ask", role: "dialog", "aria-modal": "true", hidden: true },
    el("div", { class: "box" },
      el("div", { class: "ask-text" }, el("h2", { id: "ask-title" }), el("div", { id: "ask-body" })),
      el("input", { id: "ask-input", type: "text", maxlength: "60", autocomplete: "off", spellcheck: "false" }),
      el("div", { class: "buttons" },
        el("button", { id: "ask-cancel", type: "button", class: "btn" }),
        el("button", { id: "ask-ok", type: "button", class: "btn primary" }))));
  document.body.append(m);
  $("#ask-cancel", m).addEventListener("click", () => answerAsk?.(false));
  $("#ask-ok", m).addEventListener("click", () => answerAsk?.(true));
  $("#ask-input", m).addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      answerAsk?.(true);
    }
  });
  return m;
}

function showQuestion(message, value, opts, text) {
  return new Promise((resolve) => {
    const m = askDialog();
    const paras = String(message).split(/\n[ \t]*\n/).map((p) => p.trim()).filter(Boolean);
    fill($("#ask-title", m), paras[0] ?? "");
    $("#ask-body", m).replaceChildren(...paras.slice(1).map((p) => el("p", {}, p)));
    const input = $("#ask-input", m);
    input.hidden = !text;
    input.value = text ? String(value ?? "") : "";
    $("#ask-cancel", m).textContent = opts?.cancel ?? "Cancel";
    $("#ask-ok", m).textContent = opts?.ok ?? (text ? "Save" : "OK");
    let done = false;
    answerAsk = (yes) => {
      if (done) return;
      done = true;
      answerAsk = null;
      const out = text ? (yes ? input.value.trim() || null : null) : !!yes;
      closeModal("ask-modal");
      resolve(out);
    };
    openModal("ask-modal", { onBackdrop: () => answerAsk?.(false), onClose: () => answerAsk?.(false) });
    if (text) {
      input.focus();
      input.select();
    } else {
      $("#ask-ok", m).focus();
    }
  });
}

function chained(run) {
  const p = askChain.then(run, run);
  askChain = p.catch(() => {});
  return p;
}

export const ask = (message, opts) => chained(() => showQuestion(message, null, opts, false));
export const askText = (message, value, opts) => chained(() => showQuestion(message, value, opts, true));

// The web view's message box, for a failed action the operator asked for.
export function messageBox(title, detail) {
  window.alert(detail ? `${title}\n\n${detail}` : title);
}

// ---- control wiring ----

const actions = Object.create(null);
export function addActions(table) {
  Object.assign(actions, table);
}

document.addEventListener("click", (e) => {
  const target = e.target instanceof Element ? e.target.closest("[data-action]") : null;
  if (!target) return;
  const fn = actions[target.dataset.action];
  if (fn) fn(target, e);
});

// ---- views ----

export function showView(name) {
  for (const v of document.querySelectorAll(".view")) v.hidden = v.dataset.view !== name;
  for (const b of document.querySelectorAll("[data-view-switch]")) {
    b.setAttribute("aria-pressed", String(b.dataset.viewSwitch === name));
  }
  if (name !== "settings") $("#more-menu").hidden = true;
  placeNotice(name);
  if (name === "history") viewHooks.history();
}
// What a view does each time it is shown.
export const viewHooks = hookSet("view", ["history"]);

// The notice strip travels to the top of the view shown, so a notice is seen from every view.
function placeNotice(name) {
  const n = $("#notice");
  const view = document.querySelector(`.view[data-view="${name}"]`);
  if (!n || !view) return;
  const at = $("#update-banner", view) ?? $(".set-body", view);
  if (at?.id === "update-banner") at.after(n);
  else (at ?? view).prepend(n);
}

// ---- theme and surface ----

export function applyTheme(value, fromOperator) {
  const theme = value === "dark" || value === "light" ? value : "system";
  if (theme === "system") document.documentElement.removeAttribute("data-kivo-theme");
  else document.documentElement.setAttribute("data-kivo-theme", theme);
  store("kivo-theme", theme);
  for (const b of document.querySelectorAll('[data-action="theme"]')) b.setAttribute("aria-pressed", String(b.dataset.value === theme));
  const why = $("#theme-why");
  if (why) why.textContent = THEME_LINES[theme];
  if (fromOperator) invoke("set_theme", { theme }).catch(settingSaveFailed);
  return theme;
}

export function applySurface(value, fromOperator) {
  const surface = value === "matte" ? "matte" : "flat";
  document.documentElement.setAttribute("data-kivo-surface", surface);
  store("kivo-surface", surface);
  for (const b of document.querySelectorAll('[data-action="surface"]')) b.setAttribute("aria-pressed", String(b.dataset.value === surface));
  if (fromOperator) invoke("set_surface", { surface }).catch(settingSaveFailed);
  return surface;
}

// ---- window fitting and the queue divider ----

export function sizeSetupToWindow() {
  const header = $("header.topbar");
  const area = $("main.page");
  const cs = getComputedStyle(area);
  const h = Math.max(0, Math.floor(window.innerHeight - header.offsetHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom)));
  document.documentElement.style.setProperty("--setup-h", h + "px");
  document.documentElement.classList.toggle("roomy", window.innerWidth >= 1001 && window.innerHeight >= 560);
}

const queueDefault = () => Math.min(520, Math.max(380, Math.round(window.innerWidth * 0.3)));
function clampQueue(w) {
  const panes = $("#panes");
  const room = (panes?.clientWidth || window.innerWidth) - 436;
  return Math.round(Math.max(320, Math.min(w, Math.max(320, room))));
}
export function setQueueWidth(w) {
  document.documentElement.style.setProperty("--queue-w", clampQueue(w) + "px");
}

export function initDivider() {
  const saved = Number(stored("kivo-queue-w"));
  let width = saved > 0 ? saved : queueDefault();
  setQueueWidth(width);
  const div = $("#divider");
  const current = () => $("#queue-pane").getBoundingClientRect().width;
  div.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    div.setPointerCapture(e.pointerId);
    const move = (ev) => setQueueWidth($("#panes").getBoundingClientRect().right - ev.clientX - 8);
    const up = () => {
      div.removeEventListener("pointermove", move);
      div.removeEventListener("pointerup", up);
      store("kivo-queue-w", Math.round(current()));
    };
    div.addEventListener("pointermove", move);
    div.addEventListener("pointerup", up);
  });
  div.addEventListener("keydown", (e) => {
    const step = e.shiftKey ? 80 : 24;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      setQueueWidth(current() + (e.key === "ArrowLeft" ? step : -step));
      store("kivo-queue-w", Math.round(current()));
    } else if (e.key === "Home") {
      e.preventDefault();
      resetQueue();
    }
  });
  div.addEventListener("dblclick", resetQueue);
  function resetQueue() {
    setQueueWidth(queueDefault());
    store("kivo-queue-w", null);
  }
  window.addEventListener("resize", () => {
    const s = Number(stored("kivo-queue-w"));
    setQueueWidth(s > 0 ? s : queueDefault());
  });
}

// ---- files dragged in from the file manager ----

const OUTSIDE_DRAG = "Cards are added from the tray \u201cAttached disks\u201d below: drag a disk from there onto Cards.";
export function catchOutsideFiles(chipDragging) {
  let overTimer = 0;
  let over = false;
  const carriesFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes("Files");
  const effect = (allowed) => {
    const a = allowed || "uninitialized";
    if (["copy", "copyLink", "copyMove", "all", "uninitialized"].includes(a)) return "copy";
    if (["link", "linkMove"].includes(a)) return "link";
    return "none";
  };
  document.addEventListener("dragover", (e) => {
    if (chipDragging() || !carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = effect(e.dataTransfer.effectAllowed);
    if (!over) showNotice(OUTSIDE_DRAG);
    over = true;
    clearTimeout(overTimer);
    overTimer = setTimeout(() => (over = false), 300);
  });
  document.addEventListener("drop", (e) => {
    if (chipDragging() || !carriesFiles(e)) return;
    e.preventDefault();
    showNotice(OUTSIDE_DRAG);
  });
}
