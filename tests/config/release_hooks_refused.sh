#!/usr/bin/env bash
# A configuration with NDEBUG (a release build) and the test seams on is refused when it is
# configured, with a text that says why.
#   release_hooks_refused.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
src="$1"
tmp="$2"
fail=0
while read -r type flags; do
  rm -rf "$tmp"
  out="$(cmake -S "$src" -B "$tmp" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS="$flags" \
    -DKIVO_TEST_HOOKS=ON 2>&1)"
  rc=$?
  if [ $rc -eq 0 ] || ! grep -q 'KIVO_TEST_HOOKS is on in a build with NDEBUG set' <<<"$out"; then
    echo "$out"
    echo "release hooks test: $type ${flags:-(no flags)} was not refused with its text"
    fail=1
  fi
done <<'CASES'
Release
RelWithDebInfo
MinSizeRel
Debug -O2 -DNDEBUG
CASES
rm -rf "$tmp"
[ $fail -eq 0 ] && echo "release hooks test: passed"
exit $fail
