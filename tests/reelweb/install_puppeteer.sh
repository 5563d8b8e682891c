#!/usr/bin/env bash
# install_puppeteer.sh DIR: puppeteer-core into DIR/node_modules for the
# browser tests, unless it is there already. It drives the Chromium that is
# installed (no browser is downloaded); no package.json or lock file is written.
set -euo pipefail
dir=$1
[[ -f $dir/node_modules/puppeteer-core/package.json ]] && exit 0
mkdir -p "$dir"
cd "$dir"
PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
  puppeteer-core@24
test -f node_modules/puppeteer-core/package.json
