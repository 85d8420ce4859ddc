#!/usr/bin/env bash
# Opt-in check of the real administrator path: the installed helper run through /usr/bin/pkexec
# under the polkit action com.ruvo.plugin-setup.helper, by an unprivileged user, with a system
# bus and polkitd started here when none runs and a rules file granting the action to that user.
#
#   sudo scripts/pkexec_check.sh           # the action granted outright
#   sudo scripts/pkexec_check.sh --keep    # the user types a password once, which polkit keeps
#
# With --keep the rules file asks for the user's own password with the answer kept
# (AUTH_SELF_KEEP), pkexec's text agent asks on a pseudo terminal, and the password is typed
# once only: a second prompt would get no answer and fail the run, so passing shows that one
# authorisation served every helper run of the client. polkit accepts the answer only from an
# agent in a login session (logind), so --keep needs one; without it polkitd answers
# "No session for cookie" and the run fails with the refusal.
#
# It installs the helper and the policy into the default prefix /opt/ruvo (pkexec clears the
# environment, so the helper always works on the default system root), and removes everything
# it added when it ends: the installed files, the folders the helper created below /opt/ruvo,
# the rules file, the test user, and the bus and polkitd it started; a policy file found there
# is put back. It refuses to run when a helper is installed already, so it never touches a
# real installation.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/pkexec-check"
prefix=/opt/ruvo
helper="$prefix/libexec/ruvo/ruvo_direct_plugin_setup_postflight"
policy=/usr/share/polkit-1/actions/com.ruvo.plugin-setup.helper.policy
rules=/etc/polkit-1/rules.d/49-ruvo-pkexec-check.rules
user=ruvo-pkexec-check
keep=0
case ${1:-} in
  "") ;;
  --keep) keep=1 ;;
  *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
esac

if ((EUID != 0)); then
  echo "pkexec_check: run as root (it installs a polkit action and adds a user)" >&2
  exit 2
fi
for tool in /usr/bin/pkexec /usr/lib/polkit-1/polkitd /usr/bin/dbus-daemon; do
  [[ -x $tool ]] || { echo "pkexec_check: $tool is missing (scripts/bootstrap.sh installs it)" >&2; exit 2; }
done
if [[ -e $helper ]]; then
  echo "pkexec_check: $helper exists already; not touching an installation" >&2
  exit 2
fi

# Everything below is undone by cleanup, in reverse.
created_prefix=0
[[ -e $prefix ]] || created_prefix=1
tessaly="$prefix/Library/Application Support/Tessaly"
created_tessaly=0
[[ -e $tessaly ]] || created_tessaly=1
# A policy left without its helper is kept aside and put back afterwards.
saved_policy=""
if [[ -e $policy ]]; then
  saved_policy=$(mktemp)
  cp -p "$policy" "$saved_policy"
fi
bus_pid=""
polkit_pid=""
work=""
user_added=0

cleanup() {
  set +e
  [[ -n $polkit_pid ]] && kill "$polkit_pid" && wait "$polkit_pid" 2>/dev/null
  [[ -n $bus_pid ]] && kill "$bus_pid" && rm -f /run/dbus/system_bus_socket /run/dbus/pid
  rm -f "$rules"
  ((user_added)) && userdel "$user"
  [[ -n $work ]] && rm -rf "$work"
  if [[ -f $build/install_manifest_privileged_helper.txt ]]; then
    xargs -d '\n' rm -f <"$build/install_manifest_privileged_helper.txt"
  fi
  rm -f "$policy"
  [[ -n $saved_policy ]] && cp -p "$saved_policy" "$policy" && rm -f "$saved_policy"
  rmdir "$prefix/libexec/ruvo" "$prefix/libexec" 2>/dev/null
  if ((created_prefix)); then
    rm -rf "$prefix"
  else
    rm -rf "$tessaly/RUVO/RUVO Direct/Plugins/pkexec-check"
    ((created_tessaly)) && rm -rf "$tessaly"
  fi
}
trap cleanup EXIT

echo "== building and installing the helper and the policy into $prefix"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DRUVO_INSTALL_POLKIT_POLICY=ON >/dev/null
cmake --build "$build" --target ruvo_setup_helper setup_tool_pkexec_client >/dev/null
cmake --install "$build" --component privileged_helper
[[ -x $helper && -f $policy ]]
# The helper expects the folders an installation of the input method has.
mkdir -p "$tessaly"

echo "== a system bus and polkitd"
if [[ ! -S /run/dbus/system_bus_socket ]]; then
  mkdir -p /run/dbus
  bus_pid=$(dbus-daemon --system --fork --print-pid)
fi
useradd --no-create-home --shell /usr/sbin/nologin "$user"
user_added=1
result=YES
if ((keep)); then
  result=AUTH_SELF_KEEP
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  echo "$user:$password" | chpasswd
fi
cat >"$rules" <<RULES
polkit.addRule(function(action, subject) {
    if (action.id == "com.ruvo.plugin-setup.helper" && subject.user == "$user") {
        return polkit.Result.$result;
    }
});
RULES
if ! busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1; then
  /usr/lib/polkit-1/polkitd --no-debug &
  polkit_pid=$!
  for _ in $(seq 100); do
    busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1 && break
    sleep 0.1
  done
fi

echo "== the client as $user"
work=$(mktemp -d)
chmod 0755 "$work"
echo "installed through pkexec" >"$work/pkexec-check.txt"
chmod 0644 "$work/pkexec-check.txt"
status=0
client=("$build/tests/setup_tool/setup_tool_pkexec_client" "$work/pkexec-check.txt")
if ((keep)); then
  # The password is typed once, after the first prompt has appeared (a terminal drops input
  # typed before the agent takes it over); the transcript then shows how many prompts came.
  mkfifo "$work/typed"
  (cd / && runuser -u "$user" -- env -u RUVO_SYSTEM_ROOT \
    script -qec "${client[*]}" /dev/null <"$work/typed" >"$work/transcript" 2>&1) &
  session=$!
  exec 3>"$work/typed"
  for _ in $(seq 300); do
    grep -q 'Password:' "$work/transcript" 2>/dev/null && break
    sleep 0.1
  done
  sleep 0.5
  printf '%s\n' "$password" >&3
  wait "$session" || status=$?
  exec 3>&-
  tr -d '\r' <"$work/transcript" | grep -v -x -F "$password"
  echo "password prompts: $(grep -c 'Password:' "$work/transcript")"
else
  (cd / && runuser -u "$user" -- env -u RUVO_SYSTEM_ROOT "${client[@]}") || status=$?
fi
if ((status == 0)); then
  echo "pkexec_check: PASSED"
else
  echo "pkexec_check: FAILED (status $status)" >&2
fi
exit "$status"
