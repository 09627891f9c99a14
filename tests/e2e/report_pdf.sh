#!/usr/bin/env bash
# Report PDFs from the real window layer under Xvfb: the check program prints reports on A4 and
# letter and runs the PDF job's edge cases; then poppler's tools check each PDF: its page size,
# the page count the job found, embedded Geist fonts, the headline as text, and every page
# rendered (the PNGs are kept as artefacts).
#   report_pdf.sh CHECK_BINARY ARTEFACT_DIR
set -euo pipefail
check="$1"
artefacts="$2/report-pdf"
for tool in pdfinfo pdffonts pdftotext pdftoppm; do
  command -v "$tool" >/dev/null || { echo "report PDF test: $tool is missing (poppler-utils)"; exit 1; }
done
rm -rf "$artefacts"
mkdir -p "$artefacts"
home="$(mktemp -d "${TMPDIR:-/tmp}/kivo-pdf.XXXXXX")"
trap 'rm -rf "$home"' EXIT
out="$home/out"
mkdir -p "$out"
log="$artefacts/check.log"
env -u LOCALAPPDATA HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
  timeout 150 xvfb-run -a -s "-screen 0 1280x800x24" "$check" "$out" >"$log" 2>&1 ||
  { cat "$log"; echo "report PDF test: the check program failed"; exit 1; }
grep -E '^(check|line):' "$log"
grep -qx 'report-pdf check: passed' "$log"

fail() { echo "report PDF test: $*"; exit 1; }
while read -r _ pdf pages; do
  case "$pdf" in
    # WebKit lays pages out in whole points, so A4 is 595 x 842 rather than 595.276 x 841.89.
    */a4/*) size="(595 x 842|595.276 x 841.89) pts" ;;
    */letter/*) size="612 x 792 pts" ;;
    *) continue ;;
  esac
  info="$(pdfinfo -box "$pdf")"
  grep -Eq "^Page size: *$size" <<<"$info" || fail "$pdf: not $size: $(grep 'Page size' <<<"$info")"
  [ "$(awk '/^Pages:/ {print $2}' <<<"$info")" = "$pages" ] || fail "$pdf: pdfinfo and the job count pages differently"
  [ "$pages" -ge 2 ] || fail "$pdf: the files page is missing"
  # Variable fonts reach the PDF as Type 3 fonts: every one embedded, their descriptors naming
  # the family.
  fonts="$(pdffonts "$pdf" | tail -n +3)"
  [ -n "$fonts" ] || fail "$pdf: no fonts"
  awk '$0 !~ / yes +(yes|no) +(yes|no) +[0-9]+ +[0-9]+$/ {exit 1}' <<<"$fonts" || fail "$pdf: a font is not embedded"
  grep -aq '/FontFamily (Geist)' "$pdf" || fail "$pdf: Geist is not in it"
  grep -aq '/FontFamily (Geist Mono)' "$pdf" || fail "$pdf: Geist Mono is not in it"
  # The words read as the page draws them, also those the fonts would join in ligatures ("fi",
  # "ffl", "tt").
  words="$(pdftotext "$pdf" -)"
  for word in 'Safe to format' 'All 1 card verified byte for byte' 'safely formatted' verified \
    offloading A001 Shuttle 'Per-file checksum' _verification; do
    grep -q "$word" <<<"$words" || fail "$pdf: no '$word' in its text:"$'\n'"$words"
  done
  name="$(basename "$(dirname "$(dirname "$pdf")")")-$(basename "$(dirname "$pdf")")"
  pdftoppm -png -r 60 "$pdf" "$artefacts/$name"
  [ "$(ls "$artefacts/$name"-*.png | wc -l)" = "$pages" ] || fail "$pdf: not every page rendered"
done < <(grep '^pages:' "$log")
# Right-to-left overrides in the names: each reorders its own name only, so the text reads
# the names as drawn (an override reads its name backwards) in the page's own order.
rtl="$(grep '^rtl:' "$log" | cut -d' ' -f2-)"
[ -n "$rtl" ] && [ -f "$rtl" ] || fail "no report with right-to-left names was printed"
text="$(pdftotext "$rtl" -)"
# A warning's names isolated by where the copy marked them, an apostrophe in one of them: the
# rest of the warning reads in its own order.
for drawn in '^Nordwest$' '^FXune-6$' '^Shuttle drive-B$' '/Shuttle drive-B$' '^Bzyx-100 +FXune-6$' \
  '/Shuttle drive-B/Bzyx-100$' '^DCIM/100CLIP/C0001\.MP4$' '^PRIVATE/M1\.XML$' '^Bzyx-100 ?: 1 ' \
  "^Bzyx-100 ?: destinations '/media/Bob's drive' and '/media/Other' are on the same" \
  'so the result stays amber$'; do
  grep -Eq "$drawn" <<<"$text" || fail "$rtl: no line drawn as '$drawn' in its text:"$'\n'"$text"
done
pdftoppm -png -r 80 "$rtl" "$artefacts/rtl-names"
# A card copied only onto its own drive: formatting it leaves no copy, and nothing says go ahead.
oncard="$(grep '^oncard:' "$log" | cut -d' ' -f2-)"
[ -n "$oncard" ] && [ -f "$oncard" ] || fail "no report of a copy on the card's own drive was printed"
text="$(pdftotext "$oncard" - | tr '\n' ' ')"
for said in 'No copy off the card' 'leaves no copy at all' 'formatting the card leaves no copy of this footage at all'; do
  grep -q "$said" <<<"$text" || fail "$oncard: no '$said' in its text: $text"
done
for promise in 'go ahead' 'good copy' 'your call'; do
  ! grep -q "$promise" <<<"$text" || fail "$oncard: it says '$promise': $text"
done
pdftoppm -png -r 80 "$oncard" "$artefacts/on-card"
echo "report PDF test: passed, pages in $artefacts"
