// The report page's template. %%KEY%% marks where render_report_html puts a value; the fonts'
// face rules go in at %%GEIST%% and %%GEIST_MONO%%. Printed, the page draws no ligatures: in the
// PDF that WebKitGTK prints, a ligature glyph ("fi", "ffl", "tt") carries no text, so its letters
// would be missing from the PDF's words.
#include <string_view>

#include "report/report_page.h"

namespace kivo::report {

namespace {

// Other code relies on names in this text. The PDF job's ready script looks for an element of
// class sheet, and a page without one never reports ready, so it is not printed. report_page_limit
// counts the frow and crow class attributes and the plain li tags; the template has none of them,
// only style rules for them, so just the inserted values raise the limit. %%COLOUR%% stands in
// three places, the --v variable and both dial circles, so replacing only its first occurrence
// would leave a raw key in the drawing. The raw string ends at the first )HTML" and the page
// cannot contain that sequence.
constexpr std::string_view kTemplate = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kivo - verified offload report</title>
<style>
%%GEIST%%
%%GEIST_MONO%%
:root{--ink:#1d1d1f;--ink2:#54545a;--muted:#8a8a90;--hair:rgba(0,0,0,.10);--hair2:rgba(0,0,0,.16);--sky:#6ab8f7;--v:%%COLOUR%%}
*{box-sizing:border-box;margin:0}
body{background:#e7e7ea;padding:28px 16px;font-family:'Geist',system-ui,sans-serif;color:var(--ink);-webkit-font-smoothing:antialiased;-webkit-print-color-adjust:exact;print-color-adjust:exact}
.sheet{background:#fff;max-width:800px;margin:0 auto;border:1px solid var(--hair);box-shadow:0 24px 60px rgba(20,20,25,.14);padding:48px 52px 34px}
.mono{font-family:'Geist Mono',ui-monospace,monospace;font-variant-numeric:tabular-nums;letter-spacing:-.01em}
.eyebrow{font-size:9.5px;font-weight:550;letter-spacing:.22em;text-transform:uppercase;color:var(--muted);margin-top:10px}
.top{display:flex;justify-content:space-between;align-items:flex-start;padding-bottom:18px;border-bottom:1px solid var(--hair2)}
.wordmark{font-weight:700;font-size:19px;letter-spacing:-.03em}
.wordmark .dot,.by .dot{color:var(--sky)}
.by{font-size:12.5px;color:var(--ink2);margin-left:9px;font-weight:400;letter-spacing:0}
.top-r{display:flex;flex-direction:column;align-items:flex-end;text-align:right;gap:5px;font-size:11px;color:var(--ink2)}
.verdict{display:flex;align-items:center;gap:26px;padding:30px 0 26px}
.dial{width:92px;height:92px;flex-shrink:0}
h1{font-size:41px;font-weight:640;letter-spacing:-.045em;line-height:.98}
h1 em{font-style:italic}
.lede{margin-top:9px;font-size:13.5px;line-height:1.55;color:var(--ink2);max-width:46ch}
.lede b{color:var(--ink);font-weight:550}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:1px;background:var(--hair);border:1px solid var(--hair);margin-bottom:26px}
.cell{background:#fff;padding:13px 15px}
.k{font-size:9px;font-weight:550;letter-spacing:.16em;text-transform:uppercase;color:var(--muted)}
.v{font-size:13.5px;margin-top:5px}
.sec{display:flex;align-items:center;gap:10px;font-size:9.5px;font-weight:550;letter-spacing:.2em;text-transform:uppercase;color:var(--muted);margin-bottom:11px}
.sec::after{content:"";flex:1;height:1px;background:var(--hair)}
.dests{display:flex;flex-direction:column;gap:9px;margin-bottom:26px}
.dest{display:grid;grid-template-columns:1fr auto;gap:6px 14px;align-items:center;padding:13px 15px;border:1px solid var(--hair);border-radius:10px}
.dest .name{font-size:13.5px;font-weight:550}
.dest .path{font-size:11px;color:var(--muted);grid-column:1;word-break:break-all}
.dest .meta{grid-column:2;grid-row:1 / span 2;display:flex;flex-direction:column;align-items:flex-end;gap:4px}
.pill{display:inline-flex;align-items:center;gap:6px;font-size:11px;font-weight:550;border:1px solid;padding:3px 10px;border-radius:999px}
.pill .d{width:5px;height:5px;border-radius:50%}
.indep{font-size:10.5px;color:var(--ink2)}
.cards{display:flex;flex-direction:column;gap:1px;background:var(--hair);border:1px solid var(--hair);margin-bottom:26px}
.crow{background:#fff;padding:11px 15px;display:flex;justify-content:space-between;align-items:baseline;gap:12px}
.crow.total{background:#fafafa}
.cn{font-size:12.5px;font-weight:550}
.cs{font-size:11px;color:var(--ink2)}
.ck{font-size:10.5px;font-weight:550;min-width:34px;text-align:right}
.cpath,.cfilt,.cwhy{background:#fff;padding:0 15px 10px;margin-top:-4px;font-size:10.5px;color:var(--muted);word-break:break-all}
.cpath span{color:var(--ink2)}
.cfilt{color:#b57614;word-break:normal}
.cwhy{color:#c0392b;word-break:normal;overflow-wrap:anywhere}
.stmt{font-size:12.5px;line-height:1.65;color:var(--ink2);border-left:2px solid var(--v);padding:2px 0 2px 16px;margin-bottom:30px}
.stmt b{color:var(--ink);font-weight:550}
.notes{list-style:none;padding:0;display:flex;flex-direction:column;gap:8px;margin-bottom:20px}
.notes li{position:relative;font-size:12.5px;line-height:1.5;color:var(--ink2);padding-left:20px}
.notes li::before{content:"";position:absolute;left:2px;top:9px;width:9px;height:1px;background:var(--v)}
.guide{font-size:12.5px;line-height:1.6;color:var(--ink2);margin-bottom:28px}
.guide a{color:var(--v);font-weight:550;text-decoration:none;border-bottom:1px solid color-mix(in srgb,var(--v) 40%,white)}
.foot{display:flex;justify-content:space-between;align-items:flex-end;gap:16px;padding-top:16px;border-top:1px solid var(--hair2)}
.foot .l{font-size:11px;color:var(--ink2);line-height:1.5}
.foot .l b{color:var(--ink);font-weight:550}
.foot .r{font-size:10px;color:var(--muted);text-align:right;line-height:1.5}
.page2{margin-top:34px;break-before:page;page-break-before:always}
.fnote{font-size:11.5px;color:var(--ink2);line-height:1.55;margin:-2px 0 14px}
.fcard{display:flex;align-items:baseline;gap:10px;padding:10px 0 4px;border-top:1px solid var(--hair2);margin-top:16px}
.fcard .tot{margin-left:auto}
.band{display:flex;justify-content:space-between;font-size:9.5px;font-weight:550;letter-spacing:.16em;text-transform:uppercase;color:var(--muted);padding:10px 0 4px}
.frow{display:grid;grid-template-columns:1fr auto auto;gap:14px;font-size:11px;padding:3px 0;border-bottom:1px solid var(--hair);break-inside:avoid;page-break-inside:avoid}
.fn{word-break:break-all;color:var(--ink)}
.fs{color:var(--ink2);min-width:64px;text-align:right}
.fv{font-weight:550;min-width:14px;text-align:right}
.printbar{max-width:800px;margin:0 auto 14px;display:flex;justify-content:flex-end}
.printbar button{font-weight:550;font-size:12.5px;font-family:'Geist',system-ui,sans-serif;padding:8px 18px;border-radius:999px;border:1px solid var(--hair2);background:#fff;cursor:pointer}
@media print{
body{background:#fff;padding:0;font-variant-ligatures:none}
.sheet{border:0;box-shadow:none;max-width:none;padding:24px 8mm}
.printbar{display:none}
}
@page{size:%%PAPER%%;margin:12mm}
@media (max-width:560px){
.sheet{padding:32px 24px}
.grid{grid-template-columns:1fr}
.verdict{flex-direction:column;align-items:flex-start;gap:16px}
}
</style>
</head>
<body>
<div class="printbar"><button type="button" onclick="window.print()">Save as PDF…</button></div>
<div class="sheet">
<div class="top">
<div><div class="wordmark">Kivo<span class="dot">.</span><span class="by">by brenmo<span class="dot">.</span></span></div><div class="eyebrow">Verified offload report</div></div>
<div class="top-r mono"><span>%%REPORT_ID%%</span><span>%%TIME%%</span></div>
</div>
<div class="verdict">
<svg class="dial" viewBox="0 0 100 100" aria-hidden="true"><circle cx="50" cy="50" r="46" fill="none" stroke="%%COLOUR%%" stroke-width="4" stroke-dasharray="0.5 5" stroke-linecap="round" opacity="0.55"/><circle cx="50" cy="50" r="37" fill="none" stroke="%%COLOUR%%" stroke-width="1.4"/>%%DIAL%%</svg>
<div><h1>%%HEADLINE%%</h1><p class="lede">%%LEDE%%</p></div>
</div>
<div class="grid">
<div class="cell"><div class="k">Client</div><div class="v">%%CLIENT%%</div></div>
<div class="cell"><div class="k">Project</div><div class="v">%%PROJECT%%</div></div>
<div class="cell"><div class="k">Shoot date</div><div class="v mono">%%DATE%%</div></div>
<div class="cell"><div class="k">Cameras</div><div class="v">%%CAMERAS%%</div></div>
<div class="cell"><div class="k">Cards</div><div class="v mono">%%NCARDS%%</div></div>
<div class="cell"><div class="k">Operator</div><div class="v mono">%%OPERATOR%%</div></div>
</div>
<div class="sec">Copies</div>
<div class="dests">%%DESTS%%</div>
<div class="sec">Cards</div>
<div class="cards">%%CARDS%%</div>
<div class="sec">Verification</div>
<p class="stmt">Every verified file was copied and then read back from the destination itself, <b>not from this computer's memory</b>. <b>%%NFILES%%</b> file checksums (<span class="mono">xxHash3-128</span>, ASC-MHL v2) were compared against the source. %%REDUNDANCY%%</p>
%%NOTES%%
%%FILES%%
<div class="foot">
<div class="l">Checked with <b>Kivo</b> %%VERSION%%, free card offloading for Mac, Windows and Linux<br><a href="https://kivo.ziviziruzede.com/kivo/?utm_source=kivo-report" style="color:inherit;text-decoration:none">kivo.ziviziruzede.com/kivo</a></div>
<div class="r">Per-file checksum manifests (ASC-MHL v2 + CSV)<br>sit in each card's _verification folder.</div>
</div>
</div>
</body>
</html>
)HTML";

// The 22 keys of the template, each listed once however often it occurs there; %%COLOUR%% occurs
// three times. Nothing ties the two at compile time, so a key added to, renamed in or dropped from
// the template has to change here as well. The order is not that of the page: %%PAPER%% comes last
// although it stands in the style sheet. The percent signs on both sides belong to the key and
// keep similar names apart: %%CARDS%% is not found inside %%NCARDS%%, nor %%GEIST%% inside
// %%GEIST_MONO%%. Single percent signs in the styles, as in 50%, match no key.
constexpr std::string_view kKeys[] = {
    "%%GEIST%%",     "%%GEIST_MONO%%", "%%COLOUR%%",  "%%DIAL%%",    "%%HEADLINE%%", "%%LEDE%%",
    "%%REPORT_ID%%", "%%TIME%%",       "%%CLIENT%%",  "%%PROJECT%%", "%%DATE%%",     "%%CAMERAS%%",
    "%%NCARDS%%",    "%%OPERATOR%%",   "%%DESTS%%",   "%%CARDS%%",   "%%NOTES%%",    "%%FILES%%",
    "%%NFILES%%",    "%%REDUNDANCY%%", "%%VERSION%%", "%%PAPER%%",
};

}  // namespace

// Returns a view of the literal itself, so a call copies nothing and the view stays valid for the
// whole run of the program. The text is read-only and still holds its keys: a caller builds the
// finished page in a string of its own. It starts right at the doctype, because the raw string
// opens on the same line, and it ends with a line break after the closing html tag.
std::string_view report_template() { return kTemplate; }

// Hands out the array in place, as a span whose length follows the initializer, so a new key needs
// no count changed here. The array has static storage, and the span and the views in it can be
// kept without copying. The array and the template are both local to this file, which makes this
// function and report_template() the only ways to reach them by name; a caller can walk the keys
// and check that each has a value or that none is left in a finished page.
std::span<const std::string_view> placeholder_keys() { return kKeys; }

}  // namespace kivo::report
