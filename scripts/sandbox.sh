#!/usr/bin/env bash
# A sandbox for trying the setup tool without touching the machine, given an installed toolkit:
#
#   scripts/sandbox.sh PREFIX                  # an interactive shell inside the sandbox
#   scripts/sandbox.sh PREFIX COMMAND [ARG...] # runs the command inside instead
#
# PREFIX is an installed toolkit (cmake --install BUILD --prefix PREFIX). Inside, everything
# points into a fresh temporary folder, $SANDBOX: RUVO_SYSTEM_ROOT (with its Applications
# folder), the per-user XDG folders, TMPDIR and XDG_RUNTIME_DIR. A private session bus runs
# with the input method's stand-in on it (ruvo-im-standin --install-framework, which installs
# the input method's framework the setup tool asks for and records the progress signals in
# $STANDIN_LOG). $PACKAGE is a copy of the sample setup package, $PREFIX/bin comes first on
# PATH, and $AS_ADMIN is what runs the setup tool as root: nothing for root, else sudo keeping
# the sandbox's variables. The bus also takes root's connections, so a run through sudo
# delivers its progress signals too (a user's own session bus refuses root).
#
# Afterwards the sandbox is removed, the parts root made with sudo's help included. The exit
# status is the command's; 1 instead when root left something in the user's own folders.
set -euo pipefail

if [[ ${1:-} == --inside-bus ]]; then
  shift
  export SANDBOX=$1 PREFIX=$2
  shift 2
  "$PREFIX/bin/ruvo-im-standin" --install-framework --record "$STANDIN_LOG" \
    --ready-file "$SANDBOX/standin.ready" &
  standin=$!
  trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null || true' EXIT
  for _ in $(seq 200); do
    [[ -e $SANDBOX/standin.ready ]] && break
    sleep 0.1
  done
  [[ -e $SANDBOX/standin.ready ]] || { echo "sandbox.sh: ruvo-im-standin did not start" >&2; exit 1; }
  if (($#)); then
    "$@"
  else
    echo "sandbox.sh: a shell in the sandbox $SANDBOX; leave it with exit" >&2
    "${SHELL:-bash}" -i
  fi
  exit
fi

if (($# < 1)) || [[ $1 == -h || $1 == --help ]]; then
  sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  (($# >= 1)) && exit 0
  exit 2
fi
prefix=$(realpath "$1")
shift
[[ -x $prefix/bin/ruvo-im-standin ]] ||
  { echo "sandbox.sh: no installed toolkit in $prefix (cmake --install BUILD --prefix $prefix)" >&2; exit 2; }

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-sandbox.XXXXXX")
# root reads the package and the per-user folders from here when it runs the setup tool.
chmod 755 "$sandbox"
as_admin=()
if [[ $(id -u) -ne 0 ]]; then
  # shellcheck disable=SC2054 # one option whose value is a comma-separated list
  as_admin=(sudo --preserve-env=RUVO_SYSTEM_ROOT,XDG_DATA_HOME,XDG_CONFIG_HOME,XDG_CACHE_HOME,XDG_STATE_HOME,XDG_RUNTIME_DIR,TMPDIR,DBUS_SESSION_BUS_ADDRESS)
fi
# What root made below the system root is root's: only root can remove it.
# shellcheck disable=SC2317 # run by the trap
cleanup() { rm -rf "$sandbox" 2>/dev/null || "${as_admin[@]}" rm -rf "$sandbox"; }
trap cleanup EXIT

export RUVO_SYSTEM_ROOT="$sandbox/system"
export XDG_DATA_HOME="$sandbox/home/data" XDG_CONFIG_HOME="$sandbox/home/config"
export XDG_CACHE_HOME="$sandbox/home/cache" XDG_STATE_HOME="$sandbox/home/state"
export XDG_RUNTIME_DIR="$sandbox/home/runtime" TMPDIR="$sandbox/home/tmp"
export STANDIN_LOG="$sandbox/standin.log" PACKAGE="$sandbox/Sample Package"
export PATH="$prefix/bin:$PATH" AS_ADMIN="${as_admin[*]}"
mkdir -p "$TMPDIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR" "$RUVO_SYSTEM_ROOT/Applications" \
  "$RUVO_SYSTEM_ROOT/Library/Application Support/Tessaly"
chmod 700 "$XDG_RUNTIME_DIR"
cp -R "$prefix/lib/ruvo/samples/setup_package" "$PACKAGE"

cat >"$sandbox/bus.conf" <<CONFIG
<busconfig>
  <type>session</type>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="root"/>
  </policy>
</busconfig>
CONFIG

bus_daemon=()
if [[ $(id -u) -eq 0 ]]; then
  # Started by root, dbus-daemon raises its limit on open files to 65536, the hard limit with
  # it; where root may not (a container without CAP_SYS_RESOURCE) it says "Failed to set fd
  # limit to 65536: Operation not permitted" and goes on with the limit it has, far more than
  # this bus needs. That one line is left out; everything else the daemon says still shows.
  # (The filter holds no descriptor but its input and output: dbus-run-session reads the bus's
  # address from a pipe until every writer has closed it.)
  cat >"$sandbox/dbus-daemon" <<'DAEMON'
#!/usr/bin/env bash
exec dbus-daemon "$@" 2> >(
  for fd in /proc/self/fd/*; do fd=${fd##*/}; ((fd > 2)) && eval "exec $fd>&-"; done
  exec grep --line-buffered -v -F 'Failed to set fd limit to' >&2)
DAEMON
  chmod 755 "$sandbox/dbus-daemon"
  bus_daemon=(--dbus-daemon="$sandbox/dbus-daemon")
fi

status=0
dbus-run-session "${bus_daemon[@]}" --config-file="$sandbox/bus.conf" -- \
  bash "${BASH_SOURCE[0]}" --inside-bus "$sandbox" "$prefix" "$@" || status=$?

# A setup run as root for this user must leave the user's own folders to the user.
# (find cannot enter such a folder of root's, but lists the folder itself.)
foreign=$(find "$sandbox/home" ! -user "$(id -u)" -printf '  %u %p\n' 2>/dev/null |
  sed "s|$sandbox|\$SANDBOX|") || true
if [[ -n $foreign ]]; then
  printf 'sandbox.sh: left behind in the user'"'"'s folders, owned by another user:\n%s\n' "$foreign" >&2
  status=1
fi
exit "$status"
