#!/usr/bin/env bash
# Type-checks the front end and builds it into frontend/dist (the pages, favicon.ico,
# app-icon.png and the hashed assets/ folder); installs its npm packages first when
# they are missing or stale. CMake runs this when a front-end file changes. Several
# build folders share frontend/dist: when the inputs' digest matches that of the last
# build, the build is not done again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/frontend-deps.sh
cd frontend
stamp=node_modules/.velmora-dist-inputs
inputs=$( (find src public build tests e2e bench -type f -print0 | sort -z | xargs -0 sha256sum
  sha256sum ./*.html ./*.ts ./*.json) | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ -f dist/index.html ] && [ "$(cat "$stamp")" = "$inputs" ]; then
  exit 0
fi
rm -f "$stamp"
npm run build --silent -- --logLevel warn
echo "$inputs" > "$stamp"
