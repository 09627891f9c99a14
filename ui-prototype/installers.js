// Shortly after start: the offer to delete this program's installers left in the Downloads
// folder. Declining is an answer, so the same files are never offered again.
import { ask, invokeQuiet } from "./frame.js";
import { installerQuestion } from "./offers.js";

export async function offerInstallerCleanUp() {
  const found = await invokeQuiet("find_leftover_installers");
  if (!Array.isArray(found) || !found.length) return;
  const yes = await ask(installerQuestion(found), { ok: "Yes", cancel: "No" });
  if (yes) invokeQuiet("remove_installers", { paths: found.map((f) => f.path) });
  else invokeQuiet("mark_installers_offered", { names: found.map((f) => f.name) });
}
