#!/usr/bin/env bash
# Prints the manual's HTML page into a PDF file with headless chromium.
#   print-manual.sh <chromium> <manual.html> <output.pdf> <chromium's work folder>
# The file appears whole or not at all: chromium writes beside it and the
# result replaces the output only when it is a PDF file.
set -euo pipefail
chromium=$1 page=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") pdf=$3 work=$4
mkdir -p "$work"
tmp="$pdf.part"
rm -f "$tmp"
# Chromium needs a profile folder and a home of its own; its own messages
# (no session bus, no GPU) are kept in the work folder and shown on failure.
if ! HOME="$work" timeout 300 "$chromium" --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
  --user-data-dir="$work/profile" --print-to-pdf="$tmp" "file://$page" >"$work/chromium.log" 2>&1 ||
  [[ "$(head -c 5 "$tmp" 2>/dev/null)" != "%PDF-" ]]; then
  cat "$work/chromium.log" >&2
  echo "print-manual: chromium made no PDF of $page" >&2
  rm -f "$tmp"
  exit 1
fi
mv -f "$tmp" "$pdf"
