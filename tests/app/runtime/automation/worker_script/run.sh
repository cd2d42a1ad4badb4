#!/bin/sh
# The worker script's syntax check: installs the parser from the lock file into the build tree
# (once), then parses the script. Usage: run.sh <this folder> <build folder> <script.ps1>
set -e
here=$1 build=$2 script=$3
mkdir -p "$build"
cp -p "$here/package.json" "$here/package-lock.json" "$here/syntax.mjs" "$build/"
if [ ! -d "$build/node_modules/web-tree-sitter" ] ||
   [ "$build/package-lock.json" -nt "$build/node_modules/.package-lock.json" ]; then
  (cd "$build" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
fi
exec node "$build/syntax.mjs" "$script"
