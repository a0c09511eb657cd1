#!/usr/bin/env bash
# Installs the page tests' npm packages from the committed lock file when node_modules is missing
# or the lock changed since the last install. Never downloads a browser: the tests drive the
# system's Chromium.
set -euo pipefail
cd "$(dirname "$0")"
stamp=node_modules/.package-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
