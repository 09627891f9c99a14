#!/usr/bin/env bash
# The system calls one offload makes per card file, counted by strace over every thread: a card
# of N files of 4 KiB (DCIM/100CAM/IMG_00000.JPG ...) offloaded whole by the test driver to two
# folders, futex aside (how often threads wait on each other is no work done on a file).
# Usage: bench/syscalls_per_file.sh --driver PATH --dir DIR [--dest D1 --dest D2] [--files N]
# The card lies in DIR, the copies in D1 and D2 (both in DIR when not given); N is 1000 by
# default. Prints the calls made at least once every two files by name, most first, and last
# "system calls per card file: X", or "skipped: strace cannot trace here".
set -euo pipefail

driver="" dir="" files=1000 dests=()
while [ $# -ge 2 ]; do
  case "$1" in
    --driver) driver="$2" ;;
    --dir) dir="$2" ;;
    --dest) dests+=("$2") ;;
    --files) files="$2" ;;
    *) break ;;
  esac
  shift 2
done
if [ $# -ne 0 ] || [ -z "$driver" ] || [ -z "$dir" ] || [ "$files" -lt 1 ] ||
  { [ ${#dests[@]} -ne 0 ] && [ ${#dests[@]} -ne 2 ]; }; then
  echo "usage: $0 --driver PATH --dir DIR [--dest D1 --dest D2] [--files N]" >&2
  exit 2
fi
[ ${#dests[@]} -eq 0 ] && dests=("$dir" "$dir")
# The offload takes only absolute folders.
dir=$(realpath -m "$dir")
dests=("$(realpath -m "${dests[0]}")" "$(realpath -m "${dests[1]}")")
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "skipped: strace cannot trace here"
  exit 0
fi

tag="kivo-syscalls-$$"
work="$dir/$tag"
trap 'rm -rf "$work" "${dests[0]}/$tag" "${dests[1]}/$tag"' EXIT
mkdir -p "$work/card/DCIM/100CAM" "${dests[0]}/$tag/d1" "${dests[1]}/$tag/d2"
head -c $((files * 4096)) /dev/urandom |
  split -b 4096 -a 5 -d --additional-suffix=.JPG - "$work/card/DCIM/100CAM/IMG_"

strace -f -qq -c -o "$work/counts" "$driver" --card "$work/card" --dest "${dests[0]}/$tag/d1" \
  --dest "${dests[1]}/$tag/d2" --card-name A001 --mounts-are-drives >"$work/outcome.json"
if ! grep -qF '"status":["verified","verified"]' "$work/outcome.json"; then
  echo "the offload did not verify on both destinations" >&2
  exit 1
fi

# strace -c: % time, seconds, usecs/call, calls, [errors,] syscall.
calls() { awk '$1 ~ /^[0-9.]+$/ && $NF != "total" && $NF != "futex" { print $NF, $4 }' "$work/counts"; }
calls | sort -k2,2nr -k1,1 | awk -v files="$files" '
  $2 / files >= 0.5 { printf "%-16s %8d  (%.2f per card file)\n", $1, $2, $2 / files; next }
  { rest += $2 }
  END { printf "%-16s %8d  (%.2f per card file)\n", "the others", rest, rest / files }'
calls | awk -v files="$files" '{ sum += $2 } END {
  printf "card: %d files of 4 KiB to two destinations, every call but futex: %d\n", files, sum
  printf "system calls per card file: %.1f\n", sum / files
}'
