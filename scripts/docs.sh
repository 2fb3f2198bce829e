#!/usr/bin/env bash
# Builds the API reference (HTML) from the public headers with Doxygen.
#   scripts/docs.sh [OUTDIR]     default: build/api; open OUTDIR/html/index.html
# Fails, listing them, when Doxygen warns about anything.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v doxygen >/dev/null || scripts/setup.sh
out=${1:-build/api}
mkdir -p "$out"
version=$(sed -n 's/^project(koaenc VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
log=$out/warnings.log
{ cat docs/Doxyfile
  echo "OUTPUT_DIRECTORY = $out"
  echo "PROJECT_NUMBER = $version"
  echo "WARN_LOGFILE = $log"
} | doxygen - >/dev/null
if [ -s "$log" ]; then
  cat "$log" >&2
  echo "docs: $(wc -l <"$log") Doxygen warnings (above)" >&2
  exit 1
fi
echo "docs: $out/html/index.html (koaenc $version, no warning)"
