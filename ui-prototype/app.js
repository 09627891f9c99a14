// Kivo's page (a first frame): asks the native side one command and shows the answer, and shows
// the last run-progress event it hears. Outside text is only ever set as text.
"use strict";

const show = (id, text, state) => {
  const el = document.getElementById(id);
  el.textContent = text;
  el.dataset.state = state;
};

async function initApp() {
  const kivo = window.kivo;
  if (!kivo) {
    show("machine", "The native side is not reachable.", "error");
    return;
  }
  kivo.listen("offload-progress", ({ payload }) => {
    show("event", `${payload.token}: ${payload.done_files} of ${payload.total_files} files, ${payload.phase}`, "ok");
  });
  try {
    const name = await kivo.invoke("machine_name", {});
    show("machine", name || "(no name)", "ok");
  } catch (e) {
    show("machine", String(e), "error");
  }
  try {
    document.getElementById("version").textContent = "v" + (await kivo.app.getVersion());
  } catch (e) {
    console.error(e);
  }
}

document.addEventListener("DOMContentLoaded", initApp);
