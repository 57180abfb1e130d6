#!/usr/bin/env bash
# Installs the front end's npm packages (frontend/node_modules) from package-lock.json,
# unless they are installed already from the same lock file. Stops with a clear message
# when `node` is older than the front end's tools need (Vite 7 and jsdom 29: 20.19).
set -euo pipefail
cd "$(dirname "$0")/../frontend"

NEED=20.19.0
have=$(node --version 2>/dev/null | sed 's/^v//' || true)
if [ -z "$have" ] || [ "$(printf '%s\n%s\n' "$NEED" "$have" | sort -V | head -n1)" != "$NEED" ]; then
  echo "setup: the front end needs Node.js $NEED or newer, but $(command -v node || echo 'no node on PATH') is ${have:-missing}." >&2
  echo "setup: Debian 12's own nodejs package is 18; install Node.js 20.19+ (with npm) first, then run this again." >&2
  exit 1
fi

stamp=node_modules/.velmora-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ] || [ package.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  touch "$stamp"
fi
