#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZARN_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
app="$(find "$build" -type f -name Zarn -perm -u+x 2>/dev/null | head -n 1 || true)"
if [[ -z "$app" ]]; then
    echo "Everything is built; the application itself is not part of the build yet."
    exit 0
fi
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
