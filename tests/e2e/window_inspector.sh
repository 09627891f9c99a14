#!/usr/bin/env bash
# The web inspector from the environment: the window is started under Xvfb with both of WebKit's
# inspector variables naming loopback ports. A Debug build serves its page there (which shows
# that the probe sees an inspector); a Release build serves none, none of WebKit's helper
# processes was given the variables, and the program holds no self-check. The window runs in a network namespace of its own: only
# its loopback exists, so nothing it asks for leaves the machine.
#   window_inspector.sh KIVO_BINARY served|none
set -euo pipefail
kivo="$1"
expect="$2"
if [ -z "${KIVO_INSPECTOR_NETNS:-}" ]; then
  userns=()
  [ "$(id -u)" -ne 0 ] && userns=(-r)
  exec unshare "${userns[@]}" -n env KIVO_INSPECTOR_NETNS=1 "$0" "$@"
fi
ip link set lo up
fail() { echo "inspector test: $*"; exit 1; }

home="$(mktemp -d "${TMPDIR:-/tmp}/kivo-inspector.XXXXXX")"
mark="KIVO_INSPECTOR_RUN=$home"
marked() {  # the processes of this run whose command begins $1 (the kernel keeps 15 bytes)
  local env p
  for env in $(grep -lsxzF -- "$mark" /proc/[0-9]*/environ); do
    p="${env%/environ}"
    case "$(cat "$p/comm" 2>/dev/null)" in "${1:0:15}"*) basename "$p" ;; esac
  done
  return 0
}
cleanup() {
  for p in $(marked kivo); do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for _ in $(seq 100); do [ -z "$(marked WebKitWebProcess)$(marked WebKitNetworkProcess)" ] && break; sleep 0.1; done
  rm -rf "$home"
}
trap cleanup EXIT

# Two free loopback ports: bound and let go again.
ports="$(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))')"
read -r http_port remote_port <<<"$ports"
mkdir -p "$home/run" && chmod 700 "$home/run"
env -u LOCALAPPDATA HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" "$mark" \
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$http_port" WEBKIT_INSPECTOR_SERVER="127.0.0.1:$remote_port" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$kivo" >"$home/window.log" 2>&1 &
pid=$!

# The page's web process runs once WebKit has started (and with it any inspector server).
for _ in $(seq 300); do
  [ -n "$(marked WebKitWebProcess)" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$home/window.log"; fail "the window ended early"; }
  sleep 0.1
done
[ -n "$(marked WebKitWebProcess)" ] || { cat "$home/window.log"; fail "no web process started"; }
listing() { curl -s --max-time 2 "http://127.0.0.1:$http_port/" || true; }

case "$expect" in
  served)
    for _ in $(seq 100); do
      listing | grep -q 'kivo://app/' && break
      sleep 0.1
    done
    listing | grep -q 'kivo://app/' || fail "the Debug window's inspector does not list its page"
    echo "inspector test: passed, the Debug window lists kivo://app/ on its inspector"
    ;;
  none)
    # An inspector server would be listening already: WebKit starts it before its first
    # helper process.
    [ -z "$(listing)" ] || fail "the Release window serves an inspector: $(listing | head -c 300)"
    ! ss -ltnH "( sport = :$http_port or sport = :$remote_port )" | grep -q . ||
      fail "something listens on an inspector port: $(ss -ltnp)"
    for p in $(marked WebKitWebProcess) $(marked WebKitNetworkProcess); do
      ! grep -qsz '^WEBKIT_INSPECTOR' "/proc/$p/environ" || fail "WebKit's process $p has an inspector variable"
    done
    # Nor does it hold the self-check, whose scripts the environment would name.
    ! grep -aq 'KIVO_SELF_TEST' "$kivo" || fail "the Release program holds the self-check"
    echo "inspector test: passed, the Release window serves no inspector and has no self-check"
    ;;
  *) fail "expected: served or none" ;;
esac
