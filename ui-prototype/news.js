// The news corner at the bottom of the queue pane: one message from the maker's site, taking
// turns from launch to launch, and quiet whenever a card is copying or has failed. Every text of
// a message is outside text and is set as text.
import { $, el, invoke, store, stored } from "./frame.js";
import { liveMessages, messageForTurn, newsBlocked, newsTurn } from "./offers.js";
import { openExternal } from "./sites.js";
import { state } from "./state.js";
import { q } from "./queue_state.js";
import { todayIso } from "./text.js";

const news = { messages: [], turn: 0, closed: false, shown: null };

export async function loadNews() {
  news.turn = newsTurn(stored("kivo-news-turn"));
  store("kivo-news-turn", news.turn + 1);
  try {
    const list = await invoke("news_messages");
    news.messages = Array.isArray(list) ? list : [];
  } catch (e) {
    console.error("news_messages", e);
    news.messages = [];
  }
  drawNews();
}

function corner(m) {
  const quenlar = m.brand === "quenlar";
  const url = m.cta_url;
  return el("div", { class: "news" + (quenlar ? " brand-quenlar" : ""), dataset: { id: m.id } },
    el("img", { class: "news-icon", src: "assets/icon.png", alt: "" }),
    el("div", { class: "news-text" },
      quenlar ? el("div", { class: "news-brand" }, "Quenlar") : null,
      m.eyebrow ? el("div", { class: "news-eyebrow" }, m.eyebrow) : null,
      el("p", { class: "news-body" }, m.body),
      el("button", { type: "button", class: "btn small news-cta", onclick: () => openExternal(url) }, m.cta_label)),
    el("button", { type: "button", class: "x news-close", title: "Hide until next time", "aria-label": "Hide until next time",
      onclick: () => {
        news.closed = true;
        drawNews();
      } }, "×"));
}

export function drawNews() {
  const box = $("#news-corner");
  if (!box) return;
  const m = messageForTurn(liveMessages(news.messages, todayIso()), news.turn);
  const why = m ? newsBlocked({ closed: news.closed, on: state.newsOn !== false, inFlight: q.runActive, cards: state.cards }, m) : "none";
  if (why) {
    news.shown = null;
    box.replaceChildren();
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const key = `${m.id}\n${m.brand ?? ""}`;
  if (news.shown === key) return;
  news.shown = key;
  box.replaceChildren(corner(m));
}

// The News switch of Settings › Maintenance: stored in the page, not in the settings file.
export function setNewsOn(on) {
  state.newsOn = !!on;
  store("kivo.promo.on", on ? "1" : "0");
  drawNews();
}

// The "News about Quenlar" row of Settings › Maintenance.
export function newsRow() {
  const box = el("input", { type: "checkbox", id: "news-switch", checked: state.newsOn !== false, onchange: (e) => setNewsOn(e.target.checked) });
  return el("div", { class: "set-row" },
    el("label", { class: "name" }, box, " News about Quenlar"),
    el("span", { class: "muted" }, "A short message in the corner of the queue. Never while a card is copying. Turn it off here."));
}
