#!/usr/bin/env bash
# Starts the sync server on localhost:8080 and, with a display, the desktop
# window; without one it tells where the browser version is served.
set -euo pipefail
cd "$(dirname "$0")/.."
port=8080
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/quillet-server"
server_pid=""

cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap cleanup EXIT INT TERM

if [ -x build/bin/quillet-server ]; then
  mkdir -p "$data_dir"
  build/bin/quillet-server --listen "localhost:$port" --data-dir "$data_dir" --web-root dist &
  server_pid=$!
  sleep 0.5
  kill -0 "$server_pid" 2>/dev/null || { echo "The sync server did not start." >&2; exit 1; }
  echo "Sync server on http://localhost:$port (data in $data_dir)"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/bin/quillet
elif [ -n "$server_pid" ]; then
  echo "No display found. Open http://localhost:$port/ in a browser; press Ctrl+C to stop."
  wait "$server_pid"
else
  echo "No display found and no sync server built yet: nothing to serve." >&2
  exit 1
fi
