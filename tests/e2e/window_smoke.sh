#!/usr/bin/env bash
# The real window under Xvfb: the program runs its self-check (page loaded, commands through the
# bridge, an event from a worker thread, a report view without a bridge, the page's message box
# as the program's own dialog, a snapshot, a close that stops the runs) and exits 0 only when all
# of it passed. The screen with the message box is kept as kivo-window-message-box.png.
# In a test-hook build the window reads a recorded system with one card, which the drive list
# must show.
#   window_smoke.sh KIVO_BINARY ARTEFACT_DIR [TEST_HOOKS (1 or 0)]
set -euo pipefail
kivo="$1"
artefacts="$2"
hooks="${3:-0}"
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
flags=()
card=""
if [ "$hooks" = 1 ]; then
  rec="$home/rec"
  sys="$rec/sys"
  node() {  # node DEVPATH MAJOR:MINOR REMOVABLE|part
    local dir="$sys/$1"
    mkdir -p "$dir" "$sys/dev/block" "$sys/class/block"
    ln -s "$dir" "$sys/dev/block/$2"
    ln -s "$dir" "$sys/class/block/$(basename "$1")"
    echo "$2" >"$dir/dev"
    echo 16384 >"$dir/size"
    if [ "$3" = part ]; then echo 1 >"$dir/partition"; else echo "$3" >"$dir/removable"; fi
  }
  usb="devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block"
  node "$usb/sdb" 8:16 1
  node "$usb/sdb/sdb1" 8:17 part
  mkdir -p "$rec/dev/disk/by-id" "$rec/media/KIVOCARD/DCIM"
  mkfs.vfat -C -i 1234ABCD -n KIVOCARD "$rec/dev/sdb1" 8192 >/dev/null
  card="$rec/media/KIVOCARD"
  printf '28 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n40 28 8:17 / %s rw - vfat %s rw\n' \
    "$card" "$rec/dev/sdb1" >"$rec/mountinfo"
  flags=(--mountinfo "$rec/mountinfo" --sys-root "$sys" --disk-links "$rec/dev/disk")
fi
# A home of its own: the program, GTK and WebKit write nothing into the real one.
env -u LOCALAPPDATA HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$cache" \
  MESA_SHADER_CACHE_DIR="$cache/mesa_shader_cache" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/run" KIVO_SELF_TEST="$png" KIVO_SELF_TEST_CARD="$card" "$mark" \
  timeout 100 xvfb-run -a -s "-screen 0 1280x800x24" "$kivo" "${flags[@]}" \
  >"$artefacts/kivo-window.log" 2>&1 ||
  { cat "$artefacts/kivo-window.log"; echo "window smoke test: the program failed"; exit 1; }
grep '^self-check:' "$artefacts/kivo-window.log"
grep -qx 'self-check: passed' "$artefacts/kivo-window.log"
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  { echo "window smoke test: no PNG snapshot at $png"; exit 1; }
[ ! -e "$data/vudura.key" ] || { echo "window smoke test: vudura.key is still there"; exit 1; }
# Start-up itself leaves the rest of the data folder alone; the page's own daily update check
# may then record its time in the settings.
left="$(ls -A "$data" | grep -vx 'settings.json' | tr '\n' ' ')"
[ "$left" = "vudura.key-folder-stays " ] ||
  { echo "window smoke test: start-up touched the data folder: $left"; exit 1; }
echo "window smoke test: passed, snapshot in $png"
