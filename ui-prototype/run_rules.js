// The run's rules that need no browser: amounts and speeds, the texts of a failed copy, live
// progress with its speed samples, the queue and verdict texts of a card, the alert and the wrap
// rule. Every function reads plain records and answers plain values.
import { driveForPath, noDriveFacts, storageGroups } from "./drives.js";
import { GB, amountText, isolate, isolateMarked, lastComponent, nameRefusal, normPath, plural, runNameProblems, sizeText } from "./text.js";

const MiB = 1048576;

export function speedText(bytesPerSecond) {
  const mb = Math.max(1, Math.round((Number(bytesPerSecond) || 0) / MiB));
  if (mb >= 1000) return ((Number(bytesPerSecond) || 0) / GB).toFixed(1) + " GB/s";
  return mb + " MB/s";
}

export function timeLeftText(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  if (seconds < 90) return "less than a minute left";
  const m = Math.round(seconds / 60);
  if (m < 60) return `about ${m} min left`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return `about ${h}h ${r ? r + "m " : ""}left`;
}

export const STOPPED_BY_YOU =
  "Stopped by you. Files already verified stay verified; the in-flight partial copy was removed. Run the same card again and it resumes from where it stopped.";
export const STOPPED_BEFORE_END =
  "Stopped before this card finished. Files already verified stay verified; put the card back in the queue to finish it.";

const NAME_WORDS = ["must not contain", "must not be empty", "reserved name", "invalid character", "must not start/end", "must be yyyy-mm-dd"];

// The sentence of `text` that starts at `at`, to the end of its line, capitalised, one full stop.
function sentenceFrom(text, at) {
  let s = text.slice(at).split(/\r?\n/)[0].trim().replace(/\.+$/, "");
  return s.charAt(0).toUpperCase() + s.slice(1) + ".";
}

// The offload's refusal of a name it checks: the field, then the rule.
const NAME_REFUSAL = /^(client|project|label|camera|card|folder) (must not be empty|is too long|must not contain|contains an invalid character|must not start\/end|is a reserved name)/;

// A refusal of a name the run sent (`names`, as runNames gives them), naming the field and the name.
function refusedName(text, names) {
  const field = NAME_REFUSAL.exec(text)?.[1];
  if (!field || !names) return null;
  let value = String(names[field] ?? "");
  if (field === "folder") value = /: '(.*)'$/s.exec(text)?.[1] ?? runNameProblems(names).find((p) => p.field === "folder")?.value ?? null;
  return `Nothing was copied: ${nameRefusal({ field, value, problem: text })}. Change it, then put the card back in the queue.`;
}

// What the operator reads for a failed copy, by the first rule that matches the error text;
// `names` are the names the run sent.
export function operatorText(error, names = null) {
  const text = String(error ?? "");
  const low = text.toLowerCase();
  if (low.startsWith("[stopped]")) return STOPPED_BY_YOU;
  const refused = refusedName(text, names);
  if (refused) return refused;
  if (NAME_WORDS.some((w) => low.includes(w))) {
    return "Nothing was copied: one of the names cannot be used as a folder name. Check the Client, Project and each card\u2019s name - plain names only, no / \\ or : characters - rename, and put the card back in the queue. (" + text + ")";
  }
  // Every destination left out for what stood in its way (a link, a mount point, a folder, a
  // file with other names): the offload names each one.
  const blocked = /^no usable destination - nothing was copied: (.+)$/s.exec(text);
  // Every destination full: room is what is missing, not a drive.
  if (blocked && blocked[1].split("; ").every((why) => /has no room/.test(why))) {
    return `No copy was made: no destination has room for this card - ${blocked[1].replace(/\.+$/, "")}. Your card is untouched - free some space on a drive or choose a larger one, then put the card back in the queue.`;
  }
  if (blocked) {
    return `No copy was made: no destination could be used - ${blocked[1].replace(/\.+$/, "")}. Your card is untouched - clear what stands in the way or choose another destination, then put the card back in the queue.`;
  }
  if (low.includes("no usable destination") || low.includes("every destination")) {
    return "No copy was made: none of your destinations were reachable (offline, unplugged, or full). Your card is untouched - reconnect a drive and put the card back in the queue.";
  }
  for (const words of ["this is not the card that was set up", "the card is not plugged in"]) {
    const at = low.indexOf(words);
    if (at >= 0) return sentenceFrom(text, at);
  }
  if (low.includes("source") || low.includes("read")) {
    return "Could not read the card: it may have been removed, or a file is unreadable. Re-seat the card and try again. Nothing was written to it.";
  }
  return "Could not complete the offload. Your card was only read, never changed. Check the card and destinations, then try again. (" + text + ")";
}

// ---- live progress ----

// The next speed sample: at most one every 0.25 s, smoothed 0.55 old / 0.45 new.
export function sampleSpeed(sample, nowMs, bytes) {
  if (!sample || sample.t == null) return { t: nowMs, bytes, speed: sample?.speed ?? 0 };
  const secs = (nowMs - sample.t) / 1000;
  if (secs < 0.25) return sample;
  const instant = bytes > sample.bytes ? (bytes - sample.bytes) / secs : 0;
  const speed = sample.speed > 0 ? 0.55 * sample.speed + 0.45 * instant : instant;
  return { t: nowMs, bytes, speed };
}

export function shortFileName(path) {
  const name = lastComponent(path ?? "");
  return name.length > 26 ? name.slice(0, 25) + "…" : name;
}

// A row's progress from one "offload-progress" event and the card's smoothed speed.
export function progressOf(ev, speed) {
  const sizesKnown = ev.sizes_known !== false;
  const doneBytes = Number(ev.done_bytes) || 0;
  const totalBytes = Number(ev.total_bytes) || 0;
  const done = Number(ev.done_files) || 0;
  const total = Number(ev.total_files) || 0;
  // Files verified on every destination still in the run (done counts failed ones too); null
  // when the event does not say.
  const verified = ev.verified_files == null ? null : Number(ev.verified_files) || 0;
  const ratio = sizesKnown ? (totalBytes ? doneBytes / totalBytes : 0) : total ? done / total : 0;
  return {
    done, total, verified, sizesKnown, doneBytes, totalBytes, speed: speed || 0,
    pct: Math.min(100, ratio * 100),
    file: ev.current_file ? shortFileName(ev.current_file) : "",
    phase: ev.phase || "copying",
  };
}

export const emptyProgress = () => ({
  done: 0, total: 0, pct: 0, sizesKnown: false, file: "", phase: "copying", doneBytes: 0, totalBytes: 0, speed: 0,
});

export function cardSecondsLeft(p) {
  if (!p || !p.sizesKnown || !(p.speed > 0) || p.phase === "checking") return NaN;
  return (p.totalBytes - p.doneBytes) / p.speed;
}

const PHASE_WORDS = { verifying: "Verifying", checking: "Checking what is already copied" };

// "Copying · 42%", or "Verifying · file 3 of 9" when the sizes are not known.
export function copyingStatus(p) {
  const word = PHASE_WORDS[p.phase] ?? "Copying";
  const amount = p.sizesKnown ? `${Math.round(p.pct)}%` : `file ${Math.min(p.done + 1, p.total)} of ${p.total}`;
  return `${word} · ${amount}`;
}

// A paused card moves no bytes: its row shows neither the speed it had nor a time left.
export function progressLine(p, paused = false) {
  const parts = [p.sizesKnown ? amountText(p.doneBytes, p.totalBytes) : `${sizeText(p.doneBytes)} copied`];
  if (!paused && p.speed > 0) parts.push(speedText(p.speed));
  const left = paused ? "" : timeLeftText(cardSecondsLeft(p));
  if (left) parts.push(left);
  if (p.file) parts.push(isolate(p.file));
  return parts.join(" · ");
}

// The total-progress box over the listed cards, or null when it hides.
export function totalBox(cards, runActive) {
  if (!runActive) return null;
  const withProgress = cards.filter((c) => c.progress);
  if (!withProgress.some((c) => c.status === "copying")) return null;
  if (!withProgress.every((c) => c.progress.sizesKnown)) return null;
  const waiting = cards.filter((c) => !c.progress && !c.report && !c.error && !c.hold && c.status === "queued");
  let done = 0, total = 0, speed = 0;
  for (const c of withProgress) {
    done += c.progress.doneBytes;
    total += c.progress.totalBytes;
    // A paused card's speed stands where it was, and still counts.
    speed += c.progress.speed;
  }
  for (const c of waiting) total += Number(c.bytes) || 0;
  if (!total) return null;
  const n = withProgress.length + waiting.length;
  const checking = withProgress.every((c) => c.progress.phase === "checking");
  return {
    pct: Math.max(0, Math.min(100, (done / total) * 100)),
    amount: amountText(done, total),
    label: checking ? "Checking what is already copied" : `Total progress · ${n} card${n === 1 ? "" : "s"}`,
    left: speed > 0 ? timeLeftText((total - done) / speed) : "estimating…",
    speed: speed > 0 ? `${speedText(speed)} combined` : "",
  };
}

// ---- what a card's lines say ----

// The card's queue line (its Cards status and its queued row's status text), or null.
export function queueLine(c, run) {
  if (c.status === "paused") return c.progress ? `Paused at ${Math.round(c.progress.pct)}% · not safe to format` : "Paused";
  if (c.status === "copying" && c.pausing) return "Pausing · finishing safely";
  if (c.status === "copying") return copyingStatus(c.progress ?? emptyProgress());
  const reading = c.adding === "reading" ? "Reading card…" : c.adding === "checking" ? "Checking drives…" : null;
  if (reading && !c.inQueue) return reading;
  if (c.hold && !c.inQueue) return null;
  if (c.pending && run.queuePaused) return "Waits · the queue is paused";
  if (c.pending) return run.copyingNames.length ? `Queued · after ${run.copyingNames.join(", ")}` : "Queued · starting";
  if (reading && run.runActive && (c.launched || c.launchArmed)) return "Starts as soon as it is read · " + reading;
  if (reading) return reading;
  if (c.joinedMidRun && run.runActive && !c.report && c.status !== "failed") return "Copying now";
  return null;
}

// The body of a queued row that is neither copying nor finished.
export function waitingBody(c, run) {
  let text;
  if (c.takingOut) text = "going back to Cards";
  else if (c.adding && run.runActive && (c.launched || c.launchArmed)) text = "starts as soon as it is read";
  else if (c.adding) text = "reading the card";
  else if (!run.runActive && c.inQueue && run.checking) text = "checking before the copy";
  else if (!run.runActive && c.inQueue) text = "waits for Start";
  else if (c.status === "paused") text = "paused · not safe to format";
  else if (c.hold) text = "not in the queue yet";
  else if (c.pending && run.queuePaused) text = "waits while the queue is paused";
  else if (c.pending) text = "starts when the current copy finishes";
  else text = "waiting…";
  return (c.bytes != null ? sizeText(c.bytes) + " · " : "") + text;
}

export const ranFiltered = (c) => (c.report?.filtered ?? 0) > 0;
export const noFootage = (c) => !!c.report && c.report.media_files === 0 && !ranFiltered(c);
// Every verified copy of the card lies on its own removable drive: formatting it leaves none.
export const onCardOnly = (c) => {
  const r = c.report;
  return !!r && r.dest_verified > 0 && (r.copies_off_card ?? r.dest_verified) === 0;
};

// The verdict of a finished row: its text, tone and glyph.
export function rowVerdict(c) {
  if ((c.status === "verified" || c.status === "single") && noFootage(c)) return { text: "No footage copied", tone: "caution", glyph: "!" };
  if (c.status === "verified" && ranFiltered(c)) return { text: "New files verified · card not cleared", tone: "verified", glyph: "✓" };
  if (c.status === "verified") return { text: "Verified", tone: "verified", glyph: "✓" };
  if (c.status === "single") return { text: "Single copy · keep the card", tone: "caution", glyph: "!" };
  return { text: "Failed · keep the card", tone: "failure", glyph: "▲" };
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "23 Jul", with the year when it is not this year; other texts unchanged.
export function copyDate(d, thisYear) {
  const s = String(d ?? "");
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m || +m[2] < 1 || +m[2] > 12) return s;
  return `${+m[3]} ${MONTHS[+m[2] - 1]}` + (+m[1] !== thisYear ? " " + m[1] : "");
}

// The notes under a finished row, first line first.
export function finishedBody(c, thisYear) {
  const r = c.report;
  const lines = [];
  if (r) {
    // A single copy's folders are not on two drives, however many verified: the line says so.
    const copies = `${r.dest_verified}/${r.dest_count} verified copies` +
      (c.status === "single" && r.dest_verified >= 2 ? ", not on two separate drives" : "");
    if (ranFiltered(c)) {
      const date = c.filterProbe?.last_date;
      lines.push(`${r.total_files} of ${plural(r.total_files + r.filtered, "file")} this run · ${sizeText(r.total_bytes)} · ${copies}` +
        (date ? ` · rest verified ${copyDate(date, thisYear)}` : " · rest not re-checked"));
    } else {
      let s = `${plural(r.total_files, "file")} · ${sizeText(r.total_bytes)} · ${copies}`;
      if (r.contents === "media") s += ` · media only · ${r.left_on_card} file${r.left_on_card === 1 ? "" : "s"} left on the card`;
      if (r.renamed_bundles > 0) s += ` · ${r.renamed_bundles} renamed to avoid a clash`;
      lines.push(s);
    }
    if (noFootage(c)) {
      lines.push("No video, photos or audio were on this card: only empty folders and camera files were copied. If you expected footage, check the camera was showing its card and not its own internal storage.");
    }
    for (const w of r.warnings ?? []) lines.push(isolateMarked(w));
  } else if (c.error) {
    lines.push(isolateMarked(c.error));
  }
  return lines;
}

// The report panel's verdict pill.
export function panelPill(c) {
  const r = c.report;
  if ((c.status === "verified" || c.status === "single") && noFootage(c)) return { text: "No footage copied", tone: "caution" };
  if (c.status === "verified" && ranFiltered(c)) return { text: "New files verified · card not cleared", tone: "verified" };
  if (c.status === "verified") {
    const n = r?.dest_verified ?? 0;
    return { text: `Safe to format · ${n} verified cop${n === 1 ? "y" : "ies"}`, tone: "verified" };
  }
  if (c.status === "single" && onCardOnly(c)) return { text: "Only copy on the card's own drive · keep the card", tone: "caution" };
  if (c.status === "single") return { text: "One verified copy · keep the card", tone: "caution" };
  if (c.status === "paused") return { text: "Paused · keep the card", tone: "caution" };
  return { text: "Not verified · keep the card", tone: "failure" };
}

// The panel's line for what the run did: a report's files, else what was verified or copied
// before the copy stopped, from its progress (a paused card) or from the progress it stopped at.
// Only files the run reported verified are counted as verified; a handled file may have failed.
export function panelLine(c) {
  const r = c.report;
  if (r && r.total_files > 0) {
    return `${plural(r.total_files, "file")} · ${sizeText(r.total_bytes)} · every byte checked` + (ranFiltered(c) ? ` · ${r.filtered} already there` : "");
  }
  const p = c.progress ?? c.stoppedAt;
  if (p?.done > 0 && p.verified != null) return `${p.verified} of ${p.total} file${p.total === 1 ? "" : "s"} verified before it stopped`;
  if (p && Math.round(p.pct) > 0) return `${Math.round(p.pct)}% copied before it stopped`;
  return "Nothing was verified on this run";
}

// ---- the alert after the queue ----

const failedCard = (c) => c.status === "failed" || !!c.error;

// Title and body of the desktop notification and the push; null for a run with no cards.
// A card that ran filtered or copied no footage is never announced as safe to format.
export function alertText(cards, machine) {
  const n = cards.length;
  if (!n) return null;
  const verified = cards.filter((c) => c.status === "verified" && !failedCard(c)).length;
  const single = cards.filter((c) => c.status === "single" && !failedCard(c)).length;
  const failed = cards.filter(failedCard).length;
  const empty = cards.filter((c) => !failedCard(c) && noFootage(c)).length;
  const partial = cards.filter((c) => !failedCard(c) && c.status === "verified" && ranFiltered(c)).length;
  let title;
  if (failed) title = "Kivo: problem - do NOT format";
  else if (empty) title = "Kivo: no footage copied - keep the card" + (n === 1 ? "" : "s");
  else if (partial) title = "Kivo: new files verified - not cleared to format";
  else if (verified === n) title = "Kivo: verified - safe to format";
  else title = "Kivo: verified, single copy - keep the cards";
  const lines = [];
  if (machine) lines.push(String(machine));
  let count = `${verified + single} of ${n} card${n === 1 ? "" : "s"} verified`;
  if (failed) count += ` · ${failed} failed`;
  else if (single) count += verified ? ` · ${single} on a single copy` : " · single copy only";
  lines.push(count);
  if (!failed && (empty || partial)) {
    lines.push(empty && partial
      ? "Some cards copied no footage and some only their new files: keep every card."
      : empty
        ? "No video, photos or audio were copied: keep the card" + (n === 1 ? "." : "s.")
        : "Only the new files were copied and verified: the card" + (partial === 1 ? " is" : "s are") + " not cleared to format.");
  }
  for (const c of cards.slice(0, 8)) {
    const name = String(c.name ?? "").trim() || "Card";
    if (c.error) lines.push(`${name} - failed`);
    else if (noFootage(c) && (c.status === "verified" || c.status === "single")) lines.push(`${name} - no footage copied`);
    else if (c.status === "verified" && ranFiltered(c)) lines.push(`${name} - new files verified, card not cleared`);
    else if (c.status === "verified") lines.push(`${name} - verified` + (c.status_info?.copies === 1 ? ", single copy" : ""));
    else lines.push(`${name} - ${c.status}`);
  }
  if (n > 8) lines.push(`and ${n - 8} more`);
  return { title, body: lines.join("\n") };
}

// ---- the Start readout ----

// Why a card's destinations make fewer than two copies by the verdict's rule, from where they put
// them (`copies`: storageGroups of those plugged in), or null.
function sameDriveFact(copies, nameOf) {
  if (!copies || copies.groups.length >= 2) return null;
  const shared = copies.groups.find((g) => g.length > 1);
  if (shared) return `${shared.map(nameOf).join(" + ")} are on the same drive`;
  const n = copies.onCard.length;
  if (n) return `${copies.onCard.map(nameOf).join(" + ")} ${n > 1 ? "are" : "is"} on the card's own drive`;
  return noDriveFacts(copies, nameOf)[0] ?? null;
}

// The readout over sized waiting cards: `cards` [{bytes, dests: [path], copies}] (`copies` as
// sameDriveFact takes it, or none), `nameOf(path)` and `freeOf(path)` (a number, or null when
// not known). Answers {text, caution}.
export function readoutLine(cards, nameOf, freeOf) {
  const n = cards.length;
  const head = `${n} card${n === 1 ? "" : "s"} · `;
  const need = new Map();
  for (const c of cards) {
    for (const p of c.dests) need.set(p, (need.get(p) ?? 0) + (Number(c.bytes) || 0));
  }
  const paths = [...need.keys()];
  const total = cards.reduce((s, c) => s + (Number(c.bytes) || 0), 0);
  const names = paths.map(nameOf).join(" + ");
  const short = paths.filter((p) => {
    const free = freeOf(p);
    return free != null && free < need.get(p);
  });
  let tail;
  let caution = false;
  if (short.length) {
    tail = "short on " + short.map(nameOf).join(" + ");
    caution = true;
  } else if (cards.some((c) => c.dests.length === 1)) tail = "one copy only, result will be amber";
  else {
    const fact = cards.map((c) => sameDriveFact(c.copies, nameOf)).find(Boolean);
    if (fact) tail = `${fact}, so one copy only, result will be amber`;
    else tail = paths.length === 2 ? "room on both" : "room on all";
  }
  return { text: `${head}${sizeText(total)}  →  ${names} · ${tail}`, caution };
}

// The cards of a run (card records) that would not keep two copies on two devices once the
// `tight` destinations are skipped, by the destinations' answers `info` (DestinationStatus):
// one not there is no copy either, and one whose storage did not answer counts as a device of
// its own. `storageOf(card)` gives the card's own storage as storageGroups takes it.
// [{c, copies}], copies 1 for a single copy and 0 for none.
export function cardsShortOfCopies(cards, info, tight, storageOf) {
  const answer = (p) => info.find((s) => normPath(s.path) === normPath(p));
  const skipped = new Set(tight.map(normPath));
  const keyOf = (p) => {
    const s = answer(p);
    return s && !s.unknown && s.key ? s.key : null;
  };
  const out = [];
  for (const c of cards) {
    const paths = [...new Set(c.dests.map((e) => normPath(e.path)))].filter((p) => {
      const s = answer(p);
      return !skipped.has(p) && !(s && !s.unknown && (!s.reachable || s.folder_missing));
    });
    if (storageGroups(paths, keyOf, storageOf(c)).groups.length < 2) out.push({ c, copies: paths.length ? 1 : 0 });
  }
  return out;
}

// ---- the wrap rule ----

// What a wrapped chip says over its face. Only a wrap this page made after two drives held a
// verified copy is called safe to format; a wrap on one copy, or one made before the page
// loaded or elsewhere, promises no more than the footage being intact.
export function wrappedChipText(d, cards, unwrapping) {
  if (unwrapping) return "Unwrapping…";
  if (d.wrapped_nb) return "Wrapped · not backed up · unwrap in the Black box";
  const here = (c) => normPath(c.source) === normPath(d.path) || String(c.wrapHandle) === String(d.path);
  const safe = cards.some((c) => c.wrappedHere && c.wrapCopies >= 2 && here(c));
  return safe ? "Wrapped · safe to format" : "Wrapped · footage intact";
}

// "unwrap", "wrap", "locked" or "none" for a card, one rule for every surface.
export function wrapState(c, { drives, wrapAllowed, wrapSingleAllowed }) {
  const s = c.status_info ?? {};
  if (c.wrappedHere || s.state === "wrapped" || s.state === "wrapped-nb") return "unwrap";
  // Its verdict speaks only for the new files, or no footage was copied: never invite a format.
  if (ranFiltered(c) || noFootage(c) || s.no_media) return "none";
  const copies = Number(s.copies) || 0;
  if (!copies) return "none";
  const d = driveForPath(drives ?? [], c.source);
  if (!d || !d.ejectable) return "none";
  if (copies < 2 && !wrapSingleAllowed) return "none";
  return wrapAllowed ? "wrap" : "locked";
}
