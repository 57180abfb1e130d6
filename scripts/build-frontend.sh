#!/usr/bin/env bash
# Type-checks the front end and builds it into frontend/dist (the pages, favicon.ico,
# app-icon.png and the hashed assets/ folder); installs its npm packages first when
# they are missing or stale. CMake runs this when a front-end file changes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/frontend-deps.sh
cd frontend
npm run build --silent -- --logLevel warn
