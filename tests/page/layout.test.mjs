// Folder layouts on the page: builder rows to patterns, patterns back to rows, and the page's own
// renderer with the native renderer's glue and cleaning rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  BUILTIN_LAYOUTS, cardFields, cardPattern, levelsPattern, patternToLevels, patternWords, presetPattern,
  renderLayoutJs, sanitiseLevel, withDateStyle,
} from "../../ui-prototype/layout.js";

const fields = (o) => ({ client: "", project: "", date: "2026-09-19", camera: "Source_01", card: "CARD01", label: "", ...o });

test("the page's renderer: glue, date styles, unknown and unclosed parts, cleaning", () => {
  for (const [pattern, f, out] of [
    ["{date:ddmmyyyy}/{card}", { card: "CARD02" }, ["19092026", "CARD02"]],
    ["{date:yymmdd}/{date:whatever}/{date}", {}, ["260919", "20260919", "2026-09-19"]],
    ["{client}_{project}/{card}", { project: "Promo" }, ["Promo", "CARD01"]],
    ["{client}_{project}/{card}", { client: "ACME" }, ["ACME", "CARD01"]],
    ["{client}/{date}_{project}/{camera} {label}/{card}", { client: "ACME", camera: "FX6", label: "B" }, ["ACME", "2026-09-19", "FX6 B", "CARD01"]],
    ["x_{nope}_y/{card", {}, ["x_"]],
    ["A/B:1\\{card}", {}, ["A", "B-1", "CARD01"]],
    ["{client}/ /..{card}..", { client: " A?B " }, ["A-B", "CARD01"]],
    ["{CLIENT}", { client: "Up" }, ["Up"]],
  ]) assert.deepEqual(renderLayoutJs(pattern, fields(f)), out, pattern);
  assert.equal(sanitiseLevel("A/B:1"), "A-B-1");
  assert.equal(sanitiseLevel(" ..name. . "), "name");
});

test("builder rows make the card's pattern", () => {
  const rows = [{ kind: "client" }, { kind: "custom", text: "Rushes/Day:1" }, { kind: "custom", text: "" },
    { kind: "combo", glue: "_", pieces: [{ kind: "date" }, { kind: "project" }] }, { kind: "camera" }];
  assert.equal(levelsPattern(rows, false), "{client}/Rushes-Day-1/{date}_{project}/{camera} {label}/{card}");
  assert.equal(levelsPattern(rows, true), "{client}/Rushes-Day-1/{date}_{project}/{camera} {label}");
  assert.equal(levelsPattern([{ kind: "custom", text: "" }], true), "{card}");
  assert.equal(levelsPattern([], false), "{card}");
  assert.equal(cardPattern({ folder: "card", levels: rows }, "yyyymmdd"), "{card}");
  assert.equal(cardPattern({ folder: "sorted", levels: [{ kind: "date" }, { kind: "date" }] }, "ddmmyyyy"), "{date:ddmmyyyy}/{date}/{card}");
  assert.equal(withDateStyle("{client}/{card}", "yymmdd"), "{client}/{card}");
  const f = cardFields({ folder: "sorted", levels: [{ kind: "date" }], shootDate: "2026-09-19", name: "CARD02", camera: "" }, "2030-01-01");
  assert.deepEqual(renderLayoutJs(cardPattern({ folder: "sorted", levels: [{ kind: "date" }] }, "ddmmyyyy"), f), ["19092026", "CARD02"]);
  assert.equal(cardFields({ folder: "card", client: "A", shoot: "B", name: "" }, "2030-01-01").client, "");
  assert.equal(cardFields({ folder: "card", name: "" }, "2030-01-01").card, "CARD01");
});

test("patterns read back into rows and into words", () => {
  assert.deepEqual(patternToLevels(BUILTIN_LAYOUTS[2].pattern), [{ kind: "date" }, { kind: "camera" }]);
  assert.deepEqual(patternToLevels("{date:yyyymmdd}_RUSHES/{card}"),
    [{ kind: "combo", glue: "_", pieces: [{ kind: "date" }, { kind: "custom", text: "RUSHES" }] }]);
  assert.deepEqual(patternToLevels("{client}-{project}/Day 1/{card}_{date}/{label}"), [
    { kind: "combo", glue: "-", pieces: [{ kind: "client" }, { kind: "project" }] },
    { kind: "custom", text: "Day 1" }, { kind: "custom", text: "{card}_{date}" }, { kind: "custom", text: "{label}" },
  ]);
  // Two glues in one level do not read as one joined row.
  assert.deepEqual(patternToLevels("{date}_{project}-x"), [{ kind: "custom", text: "{date}_{project}-x" }]);
  assert.equal(patternWords(BUILTIN_LAYOUTS[0].pattern), "Client / Date_Shoot name / Camera / Card");
  assert.equal(patternWords("{date:ddmmyyyy}//{label}"), "Date / Folder / Folder");
});

test("the settings' layout preset names its pattern, its date written in the date style", () => {
  const saved = [{ name: "Mine", pattern: "{date}/{card}" }];
  assert.equal(presetPattern("full", saved, "yymmdd"), "{client}/{date:yymmdd}_{project}/{camera} {label}/{card}");
  assert.equal(presetPattern("custom:Mine", saved, "ddmmyyyy"), "{date:ddmmyyyy}/{card}");
  assert.equal(presetPattern("simple", saved, ""), BUILTIN_LAYOUTS[2].pattern);
  assert.equal(presetPattern("simple", saved), BUILTIN_LAYOUTS[2].pattern);
  assert.equal(presetPattern("custom:Mine", saved), "{date}/{card}");
  for (const p of ["custom:Gone", "custom", "", null, "FULL"]) assert.equal(presetPattern(p, saved), BUILTIN_LAYOUTS[0].pattern);
});
