#!/usr/bin/env bash
# The real window under Xvfb: the program runs its self-check (page loaded, commands through the
# bridge, an event from a worker thread, a report view without a bridge, a snapshot, a close that
# stops the runs) and exits 0 only when all of it passed.
#   window_smoke.sh KIVO_BINARY ARTEFACT_DIR
set -euo pipefail
kivo="$1"
artefacts="$2"
mkdir -p "$artefacts"
home="$(mktemp -d "${TMPDIR:-/tmp}/kivo-smoke.XXXXXX")"
# WebKit's helper processes outlive the window by a moment and may still write their caches:
# those go to a folder of the artefacts that the test never removes, and the home is removed
# only once no process of this run is left (each carries the run's mark in its environment).
cache="$artefacts/window-cache"
mark="KIVO_SMOKE_RUN=$home"
run_processes() { grep -qsxzF -- "$mark" /proc/[0-9]*/environ; }
cleanup() {
  for _ in $(seq 100); do run_processes || break; sleep 0.1; done
  rm -rf "$home"
}
trap cleanup EXIT
png="$artefacts/kivo-window.png"
rm -f "$png"
# A key file earlier versions left in the data folder: start-up deletes it without reading it,
# and touches nothing else there.
data="$home/.local/share/brenmo-offload"
mkdir -p "$data/vudura.key-folder-stays" && printf 'secret' >"$data/vudura.key"
# A home of its own: the program, GTK and WebKit write nothing into the real one.
env -u LOCALAPPDATA HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$cache" \
  MESA_SHADER_CACHE_DIR="$cache/mesa_shader_cache" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/run" KIVO_SELF_TEST="$png" "$mark" \
  timeout 100 xvfb-run -a -s "-screen 0 1280x800x24" "$kivo" >"$artefacts/kivo-window.log" 2>&1 ||
  { cat "$artefacts/kivo-window.log"; echo "window smoke test: the program failed"; exit 1; }
grep '^self-check:' "$artefacts/kivo-window.log"
grep -qx 'self-check: passed' "$artefacts/kivo-window.log"
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  { echo "window smoke test: no PNG snapshot at $png"; exit 1; }
[ ! -e "$data/vudura.key" ] || { echo "window smoke test: vudura.key is still there"; exit 1; }
[ "$(ls -A "$data")" = "vudura.key-folder-stays" ] ||
  { echo "window smoke test: start-up touched the data folder: $(ls -A "$data")"; exit 1; }
echo "window smoke test: passed, snapshot in $png"
