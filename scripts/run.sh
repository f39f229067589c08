#!/usr/bin/env bash
# The main job: builds the native Morvane and runs it against the simulated laptop.
# Arguments are passed on (for example --profile FILE, --sandbox DIR, /debug).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" native >&2
exec "$root/build/native/morvane" "$@"
