#!/usr/bin/env bash
# zub_double.sh: a sound `zub hook-check` as a plugin written in bash with jq would have it.
#
# It reads its whole input, asks jq what the payload says, and records the sentinel once
# with ln (a hard link fails when the sentinel is there): of any number of concurrent runs
# exactly one offers the primer. Every run exits 0.
#
# ZUB_FAULT makes it wrong the way hooks written in haste are:
#   sentinel_in_cwd  the sentinel is the bare name last-seen-version.json, in whatever folder
#                    the hook runs in (the user's project, on a real host)
#   umask_777        umask 777 where 077 was meant: what it makes, nobody may use
#   byte_order_mark  the envelope is written after a UTF-8 byte order mark
set -euo pipefail

fault=${ZUB_FAULT:-}

payload=$(cat)
# Anything but a JSON object, and a subagent's payload, are passed over in silence.
kind=$(jq -r 'if type == "object" then (if has("agent_id") then "subagent" else "call" end)
              else "other" end' <<<"$payload" 2>/dev/null) || exit 0
[ "$kind" = call ] || exit 0
[ "${ZUB_ECHO_COMMUNE:-}" = 1 ] && exit 0

home=${QOR_HOME:-$HOME/.qor}
version=${QOR_OVERRIDE_PKG_VERSION:-0.0.0}
# The plugin's state is nobody else's business (the fault: 777 where 077 was meant).
if [ "$fault" = umask_777 ]; then umask 777; else umask 077; fi
mkdir -p "$home"
sentinel=$home/last-seen-version.json
[ "$fault" = sentinel_in_cwd ] && sentinel=last-seen-version.json

temp=$(dirname "$sentinel")/.last-seen-version.json.$$.tmp
jq -cn --arg version "$version" '{version: $version}' >"$temp"
if ln "$temp" "$sentinel" 2>/dev/null; then
  rm -f "$temp"
  [ "$fault" = byte_order_mark ] && printf '\xEF\xBB\xBF'
  primer="<qor-primer>
--- QOR Getting Started ---
The QOR plugin is installed! Do you want a brief primer?
Ask the user to answer \"Yes\" for a two-minute tour or \"Skip\" to carry on.
This offer is made once; the commands are always there: /live, /clear, /commune, /list-agents, /send, /signoff.
<version>$version</version>
</qor-primer>"
  jq -cn --arg context "$primer" \
    '{hookSpecificOutput: {hookEventName: "PreToolUse", additionalContext: $context}}'
else
  rm -f "$temp"
fi
