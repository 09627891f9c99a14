// Settings › Help: how Kivo works, in twenty questions that fold out their answers (settings.js's
// openHelpAnswer(id) opens one directly).
import { $, el } from "./frame.js";
import { NAMING_GUIDE, openExternal } from "./sites.js";

const link = (label, onclick) => el("button", { type: "button", class: "link", onclick }, label);

// Each answer is a list of paragraphs; a paragraph is a text or a list of texts and nodes.
export const QUESTIONS = [
  ["format", "Does it ever delete or format my card?", [
    "No. Kivo only reads your footage: it never deletes a file and never formats a card. Formatting stays in the camera, where it belongs.",
    "The one optional write is Wrap, which you switch on yourself: a small, reversible change that makes the camera offer to format the card next time. Unwrapping puts the card back exactly as it was.",
  ]],
  ["amber", 'Why is my result amber ("one copy") and not green?', [
    "Green means two verified copies on two different drives, so losing one drive still leaves your footage. Amber means only one verified copy exists, or both copies sit on the same drive.",
    "Add a second destination on another drive to the card and queue it again. Copies already verified are checked and kept, and only the missing copy is made.",
  ]],
  ["more-footage", "I shot more on a card I already offloaded. Do I have to copy it all again?", [
    "No. Offload it into the same project folder and Kivo tops it up: files already there and verified are kept, and only the new ones are copied.",
    "Somewhere else, the card log can help: with Remember what was copied on, Kivo recognises the card and offers to copy only the files it has not copied before. It asks every time, and a card copied that way is never called safe to format, because the older files are not in this copy.",
  ]],
  ["verified", 'What does "verified" actually mean?', [
    "Every file was read from the card once, hashed, written to each destination, then read back from the destination's disk and its checksum compared with the card's. Only a file whose copy matches counts as verified.",
    "A card is verified when every file matched on at least two destinations on different drives.",
  ]],
  ["resume", "An offload was interrupted. How do I resume?", [
    "Add the same card again with the same destinations, and choose Resume. Kivo shows \"Checking what is already copied\" while it reads back what is on the drives; files that still match are kept, and only the rest is copied.",
  ]],
  ["several", "Can I copy more than one card at a time?", [
    "Yes. Queue as many cards as you like. By default they copy one after another, which suits hard drives and network storage; All at once, under Settings › Offload › Advanced, copies every queued card at the same time and suits fast SSDs.",
  ]],
  ["plugged-late", "I plugged a card in halfway through. What happens?", [
    "Nothing, until you add it: a new card waits in the tray \"Attached disks\". Drag it onto Cards and queue it; while a copy runs, it takes its turn after the cards before it.",
  ]],
  ["labels", "What do the labels on a card mean?", [
    "Copied: a verified copy of this card is already on the destination. Not copied here: the destination holds no copy of it. Part copied: an earlier copy stopped part way; queue the card to finish it. Wrapped: the card carries Kivo's reversible wrap. Likely damaged: the card could not be read as expected; copy what you can and keep the card.",
  ]],
  ["room", "Kivo says a drive has not got enough room.", [
    "Before a copy starts, Kivo checks that every destination has room for what it still needs. A drive without room can be skipped, and the card is then copied to the others; with only one drive left the result is a single copy, so keep the card.",
  ]],
  ["where", "Where do my files go?", [
    "Into the folder layout you chose for the card: client, project, date, camera, label and the card's own folder, in the order you stacked them. The \"Filed as\" line under the card shows the path before you start.",
    "Beside the footage, in the card folder, \"_verification\" holds the proof files. A media-only copy takes the clips and what they need and leaves the camera's other files on the card; a whole copy takes everything. Settings › Folder layouts saves the ways you like to organise a card.",
  ]],
  ["report", "Where is the report?", [
    "Every run leaves one report, as a web page and a PDF, in the session folder of each destination. Open report under a finished card opens it.",
  ]],
  ["dates", "Do the copies keep the original date and time?", [
    "Yes. Each copy gets the card file's own times, so the camera's dates stay on your footage.",
  ]],
  ["proof", 'What is "Open proof files"?', [
    "It opens the \"_verification\" folder of a copy: the manifest with every file's checksum, the checksum list, the transfer log and the list of where each file was filed. Any tool that reads the manifest can check the copy again, years later.",
    [link("Re-check a backup", () => $('[data-action="menu-recheck"]')?.click()), " checks a copy against its manifest now."],
  ]],
  ["alerts", "How do phone alerts work?", [
    "Kivo can send an alert through the free ntfy service when an offload finishes. Choose or generate a topic under Settings › Alerts, subscribe to the same topic in the ntfy app on your phone, and press Test: the line under the field says whether the desktop notification and the phone alert went out.",
  ]],
  ["updates", "How do updates work?", [
    "Once a day Kivo asks whether a newer version exists; when one does, a calm banner says so. Get the update downloads it, checks its signature before anything is replaced, and restarts Kivo. It never installs while a copy runs.",
  ]],
  ["naming", 'The card says "Name this camera", or files under Source_01.', [
    "Kivo could not tell which camera wrote the card, so it files it under a neutral name. Click the camera chip to name it: Kivo remembers the name by the camera's model code, or by the card's own serial when there is none, and uses it everywhere from then on. Renaming it later changes it for every card from that camera.",
    [link("How to name cameras and operators", () => openExternal(NAMING_GUIDE))],
  ]],
  ["twins", "Two identical cameras on one shoot (A-Cam / B-Cam)?", [
    "Give each card its own name, such as A001 and B001, or add a Name folder to the layout so each body's cards are filed apart.",
  ]],
  ["internet", "Does Kivo ever connect to the internet?", [
    "Copying, verifying and camera detection all work offline. Kivo checks once a day for a newer version and fetches the small news file; neither sends anything about you. Otherwise it connects only when you act: a phone alert, a form you send, a link you open.",
  ]],
  ["wrap", 'What does "Wrap" a card mean?', [
    "Wrap makes a small, reversible change to a verified card, so the camera itself offers to format it next time. Your footage is never touched, and unwrapping brings the card straight back.",
    "Two switches in Settings › Wrap decide when it is offered: Let me wrap a card once it's verified, and Also offer it with only one verified copy. A card with a single copy stays amber, wrapped or not.",
  ]],
  ["same-drive", "Can both copies be on the same drive?", [
    "They can, but it is no real protection: when the drive fails, both copies go with it. Kivo warns when two destinations share a storage device, and such a card is not called safe to format.",
  ]],
];

const INTRO = "Kivo copies a camera card to one or more destinations, proves every file is identical to the source, files it into a tidy folder tree, and tells you when it is safe to format the card. Your footage is only ever read, never altered.";

export function initHelp() {
  const mount = $("#help-body");
  if (!mount) return;
  mount.replaceChildren(el("p", {}, INTRO), ...QUESTIONS.map(([id, q, answer]) =>
    el("details", { class: "help-q", dataset: { help: id } },
      el("summary", {}, q),
      ...answer.map((p) => el("p", {}, ...[p].flat())))));
}
