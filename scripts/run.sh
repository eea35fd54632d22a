#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the application (under Xvfb when
# there is no display). Extra arguments go to Zarn, for example --install-device.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZARN_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
app="$build/app/Zarn"
if [[ ! -x "$app" ]]; then
    app="$(find "$build" -type f -name Zarn -perm -u+x 2>/dev/null | head -n 1 || true)"
fi
if [[ -z "$app" ]]; then
    echo "The build has no Zarn executable in $build." >&2
    exit 1
fi
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
