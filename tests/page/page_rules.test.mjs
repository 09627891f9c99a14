// The page's rules that need no browser: names, sizes, paths and the tray's derived values.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  amountText, destPathProblem, fieldProblem, freeText, isGenericCardLabel, sizeText, isolate, isolatePath, isolateMarked, namePartProblem, nextCardName, normPath,
  nameRefusal, pathWithin, quoted, runNameProblems, sanitiseCardName, shortDate, shortPath, usableCardName, usedTotalText,
} from "../../ui-prototype/text.js";
import { runNames } from "../../ui-prototype/layout.js";
import {
  cardsOnDrive, destinationDrive, driveForPath, driveName, driveRank, noDriveFacts, sameStorage, sortDrives, storageGroups, subLine, usedPercent,
} from "../../ui-prototype/drives.js";

const GB = 1073741824;

test("card names: generic labels, cleaning and the next free number", () => {
  for (const [label, generic] of [
    ["NO NAME", true], ["Untitled 1", true], ["untitled", true], ["SD_CARD", true], ["New Volume 12", true],
    ["A001", false], ["CARD 2", false], ["SD 1", false], ["Untitled 1234", false], ["EOS_DIGITAL", false],
  ]) assert.equal(isGenericCardLabel(label), generic, label);
  assert.equal(sanitiseCardName("  A/B..C<img>.. "), "AB.Cimg");
  assert.equal(usableCardName("NO NAME"), null);
  assert.equal(usableCardName("<script>"), "script");
  assert.equal(nextCardName(["CARD01", "card07", "A001"]), "CARD08");
  assert.equal(nextCardName([]), "CARD01");
  assert.equal(nextCardName(["CARD99"]), "CARD100");
});

test("outside text goes in an isolate of its own that a mark inside it cannot end early", () => {
  assert.equal(isolate("Dest\u202eA.mp4"), "\u2068Dest\u202eA.mp4\u2069");
  assert.equal(isolate("A\u2069 · B\u2066"), "\u2068A · B\u2069");
  assert.equal(isolate(null), "\u2068\u2069");
  assert.equal(quoted("A001"), "\u201c\u2068A001\u2069\u201d");
});

test("a path isolates each of its names, with the separators between them outside", () => {
  const [i, o] = ["\u2068", "\u2069"];
  for (const [path, shown] of [
    ["/media/Shuttle \u202edrive-B/B\u202e001-xyz", `/${i}media${o}/${i}Shuttle \u202edrive-B${o}/${i}B\u202e001-xyz${o}`],
    ["D:\\Rushes\\A\u2069B\\", `${i}D:${o}\\${i}Rushes${o}\\${i}AB${o}\\`],
    ["CARD", `${i}CARD${o}`],
    ["", ""],
    [null, ""],
  ]) assert.equal(isolatePath(path), shown, path);
  // Cut short, the ellipsis stays with the name it cut.
  assert.equal(isolatePath(shortPath("/media/ana/" + "x".repeat(36) + "/A001")), `${i}…${"x".repeat(34)}${o}/${i}A001${o}`);
  // Each name or path the native side marked in its message is set apart the same way, by where
  // the marks put it: quotes inside a name, or none around it, change nothing.
  for (const [text, shown] of [
    [`destinations '${i}/m/Bob's \u202edrive${o}' and '${i}/m/x "y"${o}' are on the same drive`,
      `destinations '/${i}m${o}/${i}Bob's \u202edrive${o}' and '/${i}m${o}/${i}x "y"${o}' are on the same drive`],
    [`1 of 2 files did not verify on ${i}Bob's${o}: they were cut short (for example ${i}DCIM/C'1.MP4${o})`,
      `1 of 2 files did not verify on ${i}Bob's${o}: they were cut short (for example ${i}DCIM${o}/${i}C'1.MP4${o})`],
    ["the card's drive 'x' is plain", "the card's drive 'x' is plain"],
  ]) assert.equal(isolateMarked(text), shown, text);
});

// The native name check's own cases (its test runs the same file): the page says what the
// offload would answer, word for word.
test("the name check answers as the offload's own check", () => {
  const cases = JSON.parse(readFileSync(new URL("../../offload-core/src/card/name_rule_cases.json", import.meta.url), "utf8"));
  for (const [field, value, message] of cases) {
    assert.equal(namePartProblem(field, value)?.replace(/[\u2066-\u2069]/g, "") ?? null, message, JSON.stringify(value));
  }
  // The value in the message is outside text, in its own isolate; half a surrogate pair is no UTF-8.
  assert.equal(namePartProblem("card", "A/\u202eB"), "card must not contain a path separator or drive: '\u2068A/\u202eB\u2069'");
  assert.match(namePartProblem("card", "A\ud800"), /^card contains an invalid character/);
  assert.equal(namePartProblem("card", "A\ud83c\udfac"), null);
});

// What a run of a card sends, checked as the offload checks it: the field, the name and the rule.
test("the names a run sends: client, project and label when given, camera and card always, then the folders", () => {
  const plain = (list) => list.map((p) => [p.field, p.value, p.problem.replace(/[\u2066-\u2069]/g, "")]);
  const long = "A".repeat(121);
  const check = (card) => plain(runNameProblems(runNames({ camera: "FX6", folder: "card", levels: [], ...card }, "2026-05-01", "")));
  for (const [card, problems] of [
    // The card's name as a run sends it: trimmed, CARD01 for none; a resumed card sends its session's.
    [{ name: "  A001  " }, []], [{ name: "   " }, []], [{}, []],
    [{ name: " A001." }, [["card", "A001.", "card must not start/end with a space or end with '.': 'A001.'"]]],
    [{ name: long }, [["card", long, "card is too long"]]], [{ name: ` ${long.slice(1)} ` }, []],
    [{ name: long, resume: { card: "A001", camera: "FX6" } }, []],
    [{ name: "A001", resume: { card: "A001", camera: "" } }, [["camera", "", "camera must not be empty"]]],
    // A registry's camera name fails even a card filed in just its own folder; no camera is Source_01.
    [{ name: "A001", camera: "FX6 <A>" }, [["camera", "FX6 <A>", "camera contains an invalid character: 'FX6 <A>'"]]],
    [{ name: "A001", camera: "" }, []],
    // A client typed and then left out of the layout is still sent, and checked; blanks around it go.
    [{ name: "A001", folder: "sorted", client: long, shoot: " Spring " }, [["client", long, "client is too long"]]],
    [{ name: "CON", folder: "sorted", client: "A/B", shoot: "x|y" },
      [["client", "A/B", "client must not contain a path separator or drive: 'A/B'"], ["project", "x|y", "project contains an invalid character: 'x|y'"],
        ["card", "CON", "card is a reserved name: 'CON'"]]],
    [{ name: "A001", folder: "card", client: long }, []],
    // Names that pass alone can still make a folder too long.
    [{ name: "A001", folder: "sorted", client: "A".repeat(70), shoot: "B".repeat(70), levels: [{ kind: "combo", glue: "_", pieces: [{ kind: "client" }, { kind: "project" }] }] },
      [["folder", "A".repeat(70) + "_" + "B".repeat(70), "folder is too long"]]],
  ]) assert.deepEqual(check(card), problems, JSON.stringify(card));
  // Said with the field and the name, a long name cut, the name not said twice.
  const [bad] = runNameProblems({ camera: "Cam <A>", card: "A001", layout: "{card}" });
  assert.equal(nameRefusal(bad, "A001"), `the camera name ${quoted("Cam <A>")} of ${quoted("A001")} cannot be used as a folder name (it contains an invalid character)`);
  assert.equal(nameRefusal({ field: "client", value: long, problem: "client is too long" }),
    `the client name ${quoted("A".repeat(39) + "…")} cannot be used as a folder name (it is too long)`);
  assert.equal(nameRefusal({ field: "card", value: "A/B", problem: "card must not contain a path separator or drive: 'A/B'" }, "A/B"),
    `the card name ${quoted("A/B")} cannot be used as a folder name (it must not contain a path separator or drive)`);
  assert.equal(nameRefusal({ field: "folder", value: null, problem: "folder is too long" }), "a folder the layout makes cannot be used (it is too long)");
  // A refusal that quotes another name than the one said keeps its own words whole.
  assert.equal(nameRefusal({ field: "camera", value: "Source_01", problem: "camera must not contain '..': 'FX..6'" }),
    `the camera name ${quoted("Source_01")} cannot be used as a folder name (camera must not contain '..': 'FX..6')`);
  // Where a name is typed or shown, its field is named as the operator sees it.
  for (const [field, value, shown] of [
    ["project", "CON", "Shoot name is a reserved name: 'CON'"], ["client", "A/B", "Client name must not contain a path separator or drive: 'A/B'"],
    ["camera", "FX6 <A>", "Camera name contains an invalid character: 'FX6 <A>'"], ["card", "", "Card name must not be empty"],
    ["folder", "x.", "Folder name must not start/end with a space or end with '.': 'x.'"],
  ]) assert.equal(fieldProblem({ field, problem: namePartProblem(field, value) }).replace(/[\u2066-\u2069]/g, ""), shown, field);
  assert.equal(fieldProblem({ field: "project", problem: "date must be YYYY-MM-DD, got 'x'" }), "date must be YYYY-MM-DD, got 'x'");
});

test("copies count by storage device, as the verdict counts them", () => {
  for (const [a, b, same] of [["disk:sda", "disk:sda", true], ["disk:sda+sdb", "disk:sdb", true], ["disk:sda", "disk:sdb", false],
    ["letter:/mnt/ram", "letter:/mnt/ram", true], ["hostip:10.0.0.5", "disk:sda", false], ["disk:", "disk:", true], ["disk:+", "disk:sda", false],
    ["hostip:10.0.0.5+fd00::5", "hostip:fd00::5", true], ["hostip:10.0.0.5", "hostip:10.0.0.6", false]]) {
    assert.equal(sameStorage(a, b), same, `${a} ${b}`);
  }
  const keys = { "/a": "disk:sda", "/b": "disk:sda+sdc", "/c": "disk:sdb", "/card/x": "disk:sdd", "/n": null, "/tmp/x": "ram:/tmp",
    "/cloud/x": "unknown:/cloud" };
  const keyOf = (p) => keys[p];
  const none = { inMemory: [], unnamed: [] };
  // Two folders on one disk are one device; a path not known yet counts as its own.
  assert.deepEqual(storageGroups(["/a", "/b"], keyOf, null), { groups: [["/a", "/b"]], onCard: [], ...none });
  assert.deepEqual(storageGroups(["/a", "/n", "/c"], keyOf, { removable: false, key: null }), { groups: [["/a"], ["/n"], ["/c"]], onCard: [], ...none });
  // A destination on a removable card's own drive is none of its copies; a fixed card's drive is.
  assert.deepEqual(storageGroups(["/card/x", "/a"], keyOf, { removable: true, key: "disk:sdd" }), { groups: [["/a"]], onCard: ["/card/x"], ...none });
  assert.deepEqual(storageGroups(["/card/x", "/a"], keyOf, { removable: false, key: "disk:sdd" }), { groups: [["/card/x"], ["/a"]], onCard: [], ...none });
  assert.deepEqual(storageGroups(["/card/x", "/a"], keyOf, { removable: true, key: null }), { groups: [["/card/x"], ["/a"]], onCard: [], ...none });
  // A copy in memory, or on storage nobody can name, counts as no drive.
  assert.deepEqual(storageGroups(["/tmp/x", "/a", "/cloud/x"], keyOf, null), { groups: [["/a"]], onCard: [], inMemory: ["/tmp/x"], unnamed: ["/cloud/x"] });
  assert.deepEqual(noDriveFacts({ inMemory: ["/tmp/x"], unnamed: [] }, (p) => p), ["/tmp/x is in memory (a RAM disk), lost when the machine stops"]);
});

test("paths keep their case and compare on whole components", () => {
  assert.equal(normPath("/media/u/Card/"), "/media/u/Card");
  assert.equal(normPath("/"), "/");
  assert.ok(pathWithin("/media/u/CARD/DCIM", "/media/u/CARD"));
  assert.ok(!pathWithin("/media/u/CARD2/DCIM", "/media/u/CARD"));
  assert.ok(!pathWithin("/media/u/card", "/media/u/CARD"));
  assert.ok(pathWithin("/tmp/x", "/"));
  const drives = [{ path: "/" }, { path: "/media/u/CARD" }, { path: "/media/u/CARD2" }];
  assert.equal(driveForPath(drives, "/media/u/CARD2/DCIM").path, "/media/u/CARD2");
  assert.equal(driveForPath(drives, "/media/u/CARD").path, "/media/u/CARD");
  assert.equal(driveForPath(drives, "/home/ana").path, "/");
  assert.equal(driveForPath([{ path: "/media/u/CARD" }], "/media/u/CARDX"), null);
});

test("the cards on an ejected drive are found by its path, whichever poll the drive came from", () => {
  const poll = () => [{ path: "/" }, { path: "/media/u/CARD" }, { path: "/media/u/CARD/inner" }, { path: "/media/u/CARD2" }];
  const cards = [
    { source: "/media/u/CARD" }, { source: "/media/u/CARD/DCIM/100" }, { source: "/media/u/CARD/inner/A" },
    { source: "/media/u/CARD2" }, { source: "/home/ana/card" }, { source: "/media/u/CARD/x", unplugged: true },
    { source: "/media/u/CARD/y", removed: true },
  ];
  const chip = poll()[1]; // drawn from an earlier answer than the list below
  const on = (drives) => cardsOnDrive(cards, drives, chip).map((c) => c.source);
  assert.deepEqual(on(poll()), ["/media/u/CARD", "/media/u/CARD/DCIM/100"]);
  // Gone from the list already: its cards are still its own.
  assert.deepEqual(on(poll().filter((d) => d.path !== "/media/u/CARD")), ["/media/u/CARD", "/media/u/CARD/DCIM/100"]);
  assert.deepEqual(cardsOnDrive(cards, poll(), { path: "/media/u/CARD2/" }).map((c) => c.source), ["/media/u/CARD2"]);
});

test("destination folder paths with a '.' or '..' step are refused", () => {
  assert.match(destPathProblem("/media/u/Footage/../Rushes"), /contains '\.\.'/);
  assert.match(destPathProblem("/media/u/./Rushes"), /contains '\.'/);
  assert.match(destPathProblem("//?/media/u/../x"), /'\.\.'/);
  for (const ok of ["/media/u/A..B", "/media/u/Day.1", "/media/u/.hidden"]) assert.equal(destPathProblem(ok), null, ok);
});

test("sizes and dates as the tray and the rows write them", () => {
  assert.equal(freeText(44 * GB), "44 GB free");
  assert.equal(freeText(999.4 * GB), "999 GB free");
  assert.equal(freeText(4.8 * 1024 * GB), "4.8 TB free");
  // What would round to 0 GB reads as the room question writes it.
  for (const [b, text] of [[0.5 * GB, "1 GB free"], [0.49 * GB, "0.5 GB free"], [0.1 * GB, "0.1 GB free"], [6 * 1048576, "6.0 MB free"], [0, "0 KB free"]]) {
    assert.equal(freeText(b), text, String(b));
  }
  // Done of a total, in the total's unit.
  for (const [d, t, text] of [[GB, 4 * GB, "1.0 / 4.0 GB"], [3 * 1048576, 6 * 1048576, "3.0 / 6.0 MB"], [20 * 1048576, 60 * 1048576, "20 / 60 MB"], [2048, 4096, "2 / 4 KB"], [0, 0, "0 / 0 KB"]]) {
    assert.equal(amountText(d, t), text, text);
  }
  assert.equal(usedTotalText(84 * GB, 128 * GB), "84 / 128 GB");
  assert.equal(usedTotalText(0.1 * 1024 * GB, 1.5 * 1024 * GB), "0.1 / 1.5 TB");
  assert.equal(usedTotalText(0.1 * 1024 * GB, 0.5 * 1024 * GB), "102 / 512 GB");
  assert.equal(usedTotalText(0, 0), "");
  assert.equal(shortDate("2026-07-23"), "23 Jul");
  assert.equal(shortDate("2026-01-05T10:00"), "5 Jan");
  assert.equal(shortDate("23 Jul"), "23 Jul");
});

test("tray chips: order, name and sub-line of each kind of drive", () => {
  const d = (o) => ({ path: "/media/u/X", label: "", kind: "usb", total_bytes: 100 * GB, free_bytes: 44 * GB, ejectable: true, bus: "USB", internal: false, camera: null, wrapped: false, wrapped_nb: false, ...o });
  const sys = d({ path: "/", kind: "drive", ejectable: false, internal: true, bus: "NVMe" });
  const nas = d({ path: "/mnt/nas", kind: "nas", ejectable: false, bus: "Network", free_bytes: 4.8 * 1024 * GB, total_bytes: 8 * 1024 * GB });
  const wrapped = d({ path: "/dev/disk/by-id/usb-R-part1", kind: "sd", wrapped: true, wrapped_nb: true, total_bytes: 0, free_bytes: 0 });
  const slot = d({ path: "/dev/disk/by-id/usb-S-part1", kind: "usb", total_bytes: 0, free_bytes: 0 });
  const card = d({ path: "/media/u/EOS", kind: "sd", label: "EOS", camera: "Canon R5" });
  const usb = d({ path: "/media/u/BACKUP", label: "BACKUP" });
  assert.deepEqual(sortDrives([sys, nas, wrapped, slot, card, usb]), [card, wrapped, slot, usb, nas, sys]);
  assert.deepEqual([sys, nas, wrapped, slot, card, usb].map(driveRank), [4, 3, 1, 2, 0, 2]);
  assert.deepEqual([card, usb, sys, slot].map(driveName), ["Canon R5", "BACKUP", "/", "usb-S-part1"]);
  assert.deepEqual([sys, nas, wrapped, slot, card, usb].map(subLine), [
    "Internal · 44 GB free", "Network · 4.8 TB free", "Wrapped · not backed up", "USB · empty slot", "Card · 44 GB free", "USB · 44 GB free",
  ]);
  assert.equal(subLine({ ...wrapped, wrapped_nb: false }), "Wrapped · footage intact");
  assert.deepEqual([usb, slot, wrapped].map(usedPercent), [56, null, null]);
});

test("a destination's tray drive is the one its storage answer agrees with", () => {
  const sys = { path: "/", internal: true };
  const backup = { path: "/media/u/BACKUP" };
  const keys = new Map([
    ["/", "disk:nvme0n1"], ["/media/u/BACKUP", "disk:sdb"], ["/media/u/BACKUP/Footage", "disk:sdb"], ["/home/u/Footage", "disk:nvme0n1"],
    ["/dev/shm/kivo", "letter:/dev/shm"], ["/srv/hidden/Footage", "disk:sdc"], ["/media/u/GONE/Footage", ""],
  ]);
  const keyOf = (p) => keys.get(p);
  for (const [path, want] of [
    ["/media/u/BACKUP", backup], // the drive's own root needs no answer
    ["/media/u/BACKUP/Footage", backup],
    ["/home/u/Footage", sys],
    ["/dev/shm/kivo", null], // a RAM disk the tray does not list
    ["/srv/hidden/Footage", null], // a drive hidden from the tray
    ["/media/u/GONE/Footage", null], // no storage answered
    ["/media/u/BACKUP/Later", null], // not asked yet
  ]) assert.equal(destinationDrive([sys, backup], path, keyOf), want, path);
});
