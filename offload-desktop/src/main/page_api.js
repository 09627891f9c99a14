// The page-side interface of Kivo's window: the global `kivo`, present before the page's own
// scripts run. In the program it talks to the native side over the web view's message handler;
// served by the test host it talks HTTP to the same dispatcher.
(() => {
  "use strict";
  if (window.kivo) return;

  const listeners = new Map();
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  let send;
  if (bridge) {
    // The key the native side asks of every message, given to this script alone: kept here,
    // and sent through the handler's own function as it was before any page script ran.
    const key = window.__kivo_bridge_key;
    delete window.__kivo_bridge_key;
    const post = bridge.postMessage.bind(bridge);
    send = (msg) =>
      post({ ...msg, key }).then((r) => {
        if (r && typeof r === "object" && "err" in r) throw r.err;
        return r && typeof r === "object" ? r.ok : null;
      });
    Object.defineProperty(window, "__kivo_event", { value: deliver });
  } else {
    send = async (msg) => {
      const url = msg.plugin
        ? "/plugin/" + encodeURIComponent(msg.plugin) + "/" + encodeURIComponent(msg.op)
        : "/invoke/" + encodeURIComponent(msg.cmd);
      const res = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(msg.args ?? {}),
      });
      const body = await res.json();
      if (!res.ok) throw body;
      return body;
    };
    // Server-sent events, read with fetch so the request carries the same headers as every other.
    const stream = async () => {
      for (;;) {
        try {
          const res = await fetch("/events");
          if (!res.ok || !res.body) throw new Error("events refused: " + res.status);
          const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
          let buf = "";
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            buf += value;
            let end;
            while ((end = buf.indexOf("\n\n")) >= 0) {
              const block = buf.slice(0, end);
              buf = buf.slice(end + 2);
              let event = "message";
              const data = [];
              for (const line of block.split("\n")) {
                if (line.startsWith("event: ")) event = line.slice(7);
                else if (line.startsWith("data: ")) data.push(line.slice(6));
              }
              if (data.length) deliver(event, JSON.parse(data.join("\n")));
            }
          }
        } catch (e) {
          console.error(e);
        }
        await new Promise((r) => setTimeout(r, 1000));
      }
    };
    stream();
  }

  const api = {
    invoke: (cmd, args) => send({ cmd: String(cmd), args: args ?? {} }),
    listen: (event, fn) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      const entry = (e) => fn(e);
      set.add(entry);
      return () => set.delete(entry);
    },
    app: { getVersion: () => send({ plugin: "app", op: "version" }) },
    updater: {
      check: () => send({ plugin: "updater", op: "check" }),
      // onEvent gets {event: "Started", data: {contentLength}}, {event: "Progress", data:
      // {chunkLength}} and {event: "Finished"} while the update downloads.
      downloadAndInstall: async (onEvent) => {
        const unlisten = api.listen("update-download", ({ payload }) => {
          if (typeof onEvent === "function") onEvent(payload);
        });
        try {
          return await send({ plugin: "updater", op: "install" });
        } finally {
          unlisten();
        }
      },
    },
    process: { relaunch: () => send({ plugin: "process", op: "relaunch" }) },
  };
  Object.defineProperty(window, "kivo", { value: Object.freeze(api), enumerable: true });
})();
