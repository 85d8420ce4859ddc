#!/usr/bin/env bash
# Fails when the message library exports anything but the four message classes (their members,
# vtables and typeinfo), or lacks a versioned SONAME. Usage: check_exports.sh LIBRARY
set -euo pipefail
library=$1

classes='abstract_ruvo_plugin_message|ruvo_plugin_message_run_processing|ruvo_plugin_message_run_palette|ruvo_plugin_message_quit_flag'
allowed="^(($classes)::|(vtable|typeinfo|typeinfo name) for ($classes)\$)"

symbols=$(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //')
if [[ -z $symbols ]]; then
  echo "no exported symbols in $library"
  exit 1
fi

status=0
stray=$(grep -Ev "$allowed" <<<"$symbols" || true)
if [[ -n $stray ]]; then
  echo "exported but not part of the message classes:"
  echo "$stray"
  status=1
fi
# Platform code is compiled in and must stay invisible to plug-ins, whatever the patterns say.
platform=$(grep -E '(^|[^_a-z])ruvo_plugin::|ruvo_logToFile|RvCriticalSection|ruvoMacLog|getCurrentProcessName' <<<"$symbols" || true)
if [[ -n $platform ]]; then
  echo "platform symbols exported:"
  echo "$platform"
  status=1
fi

for member in \
  'ruvo_plugin_message_run_processing::add_candidate_hyoki(char16_t const*, unsigned int)' \
  'ruvo_plugin_message_run_processing::get_return_type() const' \
  'ruvo_plugin_message_run_palette::send_message(char16_t const*, unsigned int)' \
  'ruvo_plugin_message_run_palette::set_request_data(ruvo_plugin_request_data const&)' \
  'ruvo_plugin_message_quit_flag::get_flag() const' \
  'abstract_ruvo_plugin_message::~abstract_ruvo_plugin_message()' \
  'typeinfo for ruvo_plugin_message_run_processing'; do
  if ! grep -Fxq "$member" <<<"$symbols"; then
    echo "not exported: $member"
    status=1
  fi
done

soname=$(readelf -d "$library" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
if [[ ! $soname =~ ^libruvo_plugin_message\.so\.[0-9]+$ ]]; then
  echo "SONAME is '$soname', expected libruvo_plugin_message.so.<major>"
  status=1
fi

if ((status == 0)); then
  echo "$(wc -l <<<"$symbols") exported symbols, all of the message classes; SONAME $soname"
fi
exit $status
