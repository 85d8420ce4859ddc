#!/usr/bin/env bash
# Runs the demo's setup steps (scripts/demo.sh --installed) on a build's installed toolkit as
# whoever runs this, and as a user without root rights who reaches root through sudo, the way
# a newcomer runs the demo. The toolkit and the scripts are copied to a folder that user can
# enter, as a checkout below a private folder (a clone in /root) is not.
#
#   scripts/demo_check.sh BUILD_DIR
#
# Run as root, it creates the user ruvo-demo-check with passwordless sudo for the run and
# removes both afterwards; run as another user, that user is the one without root rights.
set -euo pipefail
scripts=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
build=$(realpath "$1")

check=$(mktemp -d /tmp/ruvo-demo-check.XXXXXX)
user=ruvo-demo-check
sudoers=/etc/sudoers.d/ruvo-demo-check
made_user=0 made_sudoers=0
cleanup() {
  rm -rf "$check"
  ((made_sudoers)) && rm -f "$sudoers"
  ((made_user)) && userdel "$user" 2>/dev/null
  return 0
}
trap cleanup EXIT
chmod 755 "$check"
cmake --install "$build" --prefix "$check/prefix" >"$check/install.log" 2>&1 ||
  { cat "$check/install.log"; exit 1; }
cp "$scripts/demo.sh" "$scripts/sandbox.sh" "$check/"

# Shows the demo's output only when it fails.
run_demo() {
  local who=$1
  shift
  if ! "$@" >"$check/demo.log" 2>&1; then
    cat "$check/demo.log"
    echo "demo_check.sh: the demo failed as $who" >&2
    exit 1
  fi
  echo "the demo passed as $who"
}

run_demo "$(id -un)" bash "$check/demo.sh" --installed "$check/prefix"
if [[ $(id -u) -eq 0 ]]; then
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    made_user=1
  fi
  [[ -e $sudoers ]] || made_sudoers=1
  printf '%s ALL=(root) NOPASSWD: ALL\n' "$user" >"$sudoers"
  chmod 440 "$sudoers"
  # A login's environment as su - gives it: the C locale, nothing of root's.
  run_demo "$user (through sudo)" runuser -u "$user" -- env -i HOME="$check" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C bash "$check/demo.sh" --installed "$check/prefix"
fi
