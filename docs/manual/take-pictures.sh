#!/usr/bin/env bash
# Takes the pictures of the manual from the real program: rkw from the
# build's output folder starts on a private X display (run it through
# testing/xdisplay/with-display, or use scripts/manual-pictures), with one
# emulated recorder and as on a first start; each project type is chosen in
# the new-project chooser with the keyboard and its window photographed once
# it has settled. The pictures replace those in docs/manual/pictures.
# QEL_PICTURE_ROWS names the chooser's rows to take (default: all);
# scripts/manual-pictures takes each on a display of its own.
#   take-pictures.sh <folder of rkw> <folder for the pictures>
# Every wait is for something the program shows, bounded by
# QEL_PICTURES_WAIT seconds (default 60).
set -euo pipefail
out=$(cd "$1" && pwd)
pictures=$2
limit=${QEL_PICTURES_WAIT:-60}
mkdir -p "$pictures"
work=$(mktemp -d /tmp/qelpictures.XXXXXX)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "take-pictures: $*" >&2
  tail -20 "$work/rkw.log" >&2 || true
  xdotool search --onlyvisible --name . getwindowname %@ >&2 2>/dev/null || true
  import -window root "$pictures/failure.png" 2>/dev/null || true
  exit 1
}

cat >"$work/drives.ini" <<INI
[Writer]
Vendor=QELEMU
Product=CDRW-M
Revision=1.00
Kind=CD-RW
Medium=blank CD-R
INI
export QEL_EMULATED_DRIVES="$work/drives.ini"

# shellcheck source=../../testing/xdisplay/rkw-waits.sh
source "$(dirname "$0")/../../testing/xdisplay/rkw-waits.sh"
no_window() { [[ -z "$(window_named "$1")" ]]; }
# A window has settled when two pictures of it, taken a moment apart, are
# alike.
settled() {
  import -window "$1" "$work/now.png"
  if [[ -f "$work/before.png" ]] &&
    [[ $(compare -metric AE "$work/before.png" "$work/now.png" null: 2>&1 || true) == 0 ]]; then
    rm -f "$work/before.png"
    return 0
  fi
  mv "$work/now.png" "$work/before.png"
  return 1
}
# Saves a settled picture of window $1 as $2.png.
picture() {
  rm -f "$work/before.png"
  wait_for "a settled picture for $2" settled "$1"
  cp "$work/now.png" "$pictures/$2.png"
  echo "take-pictures: $2.png"
}

# Each start is a first start: a new home, settings and data folder.
start_rkw() {
  local home="$work/run-$1"
  mkdir -p "$home/home" "$home/data"
  HOME="$home/home" XDG_DATA_HOME="$home/data" QEL_REGISTRY_DIR="$home/registry" \
    QEL_OBJECT_NAMESPACE="qelpictures-$$-$1-" "$out/rkw" -nologo >>"$work/rkw.log" 2>&1 &
  pid=$!
}
stop_rkw() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# The chooser's rows, in the program's order, and the pictures' names.
names=(cd-mastering dvd-mastering audio-tracks reader-to-writer disc-copy disc-to-image image-to-disc erase
  autoloader-cycle)
for row in ${QEL_PICTURE_ROWS:-${!names[@]}}; do
  start_rkw "$row"
  wait_for "new-project chooser" has_window "New Project"
  chooser=$(window_named "New Project")
  xdotool windowactivate --sync "$chooser"
  ((row == 0)) && picture "$chooser" new-project
  for ((i = 0; i < row; i++)); do xdotool key --window "$chooser" Down; done
  xdotool key --window "$chooser" Return
  wait_for "end of the chooser" no_window "New Project"
  wait_for "main window" has_window "Spinvault"
  picture "$(window_named "Spinvault")" "${names[$row]}"
  stop_rkw
done
