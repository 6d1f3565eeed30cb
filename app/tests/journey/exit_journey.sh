#!/usr/bin/env bash
# Leaving the program on a real X display (run it through
# testing/xdisplay/with-display): for every project type, a project opened
# from the new-project chooser and left untouched ends with File > Exit
# without a question; a project whose controls the user changed asks
# "Save changes to ...?" first.
#   exit_journey.sh <folder of rkw> [folder for the screenshots]
# Every wait is for something the program shows, bounded by
# QEL_JOURNEY_WAIT seconds (default 60).
set -euo pipefail
out=$(cd "$1" && pwd)
limit=${QEL_JOURNEY_WAIT:-60}
work=$(mktemp -d /tmp/qelexit.XXXXXX)
shots=${2:-$work/shots}
mkdir -p "$shots"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'fail "the step at line $LINENO failed"' ERR
fail() {
  echo "exit journey: $*" >&2
  import -window root "$shots/exit-failure.png" 2>/dev/null || true
  echo "exit journey: the screen is in $shots/exit-failure.png" >&2
  exit 1
}

wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS > deadline)) && fail "no $what within ${limit}s"
    sleep 0.2
  done
}
window_named() { { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | head -1; }
has_window() { [[ -n "$(window_named "$1")" ]]; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

# Starts rkw with a fresh profile and opens the chooser's row `row`.
start_project() {
  local row=$1 run
  run=$(mktemp -d "$work/run.XXXXXX")
  mkdir -p "$run/home"
  cat >"$run/drives.ini" <<INI
[Writer]
Vendor=QELEMU
Product=CDRW-X
Revision=1.00
Kind=CD-RW
Medium=blank CD-R
INI
  HOME="$run/home" XDG_DATA_HOME="$run/data" QEL_REGISTRY_DIR="$run/registry" \
    QEL_OBJECT_NAMESPACE="qelexit-$$-${run##*.}-" QEL_EMULATED_DRIVES="$run/drives.ini" \
    "$out/rkw" -nologo >>"$work/rkw.log" 2>&1 &
  pid=$!
  wait_for "new-project chooser" has_window "New Project"
  local chooser
  chooser=$(window_named "New Project")
  xdotool windowactivate --sync "$chooser" 2>/dev/null || true
  local i
  for ((i = 0; i < row; ++i)); do xdotool key Down; done
  xdotool key Return
  no_chooser() { ! has_window "New Project"; }
  wait_for "end of the chooser" no_chooser
  # The project's title shows in the main window's title once it is up.
  wait_for "main window" has_window "Spinvault"
  main=$(window_named "Spinvault")
  # Drives, media and lists have been read: the view's refreshes run.
  wait_for "a view drawn" view_settled
}
# The view has settled when two pictures of the screen in a row are alike.
view_settled() {
  import -window root "$work/settle.png"
  if [[ -f "$work/settle-before.png" ]] &&
    [[ $(compare -metric AE "$work/settle.png" "$work/settle-before.png" null: 2>&1 || true) == 0 ]]; then
    rm -f "$work/settle-before.png"
    return 0
  fi
  mv "$work/settle.png" "$work/settle-before.png"
  return 1
}
exit_by_keys() {
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key alt+f
  sleep 0.3
  xdotool key x
}

rows=$(seq 0 8)
for row in $rows; do
  start_project "$row"
  exit_by_keys
  asked() { has_window "Spinvault" && [[ -n "$(xdotool search --onlyvisible --name '^Spinvault$' 2>/dev/null | grep -v "^$main$" || true)" ]]; }
  ended_or_asked() { ended || asked; }
  wait_for "end of rkw (project row $row)" ended_or_asked
  if ! ended; then
    import -window root "$shots/exit-row$row.png"
    fail "File > Exit asked about the untouched project of row $row"
  fi
  status=0
  wait "$pid" || status=$?
  pid=""
  ((status == 0)) || fail "rkw ended with $status after File > Exit (row $row)"
  echo "exit journey: row $row left without a question"
done

# A changed project asks: the erase project's count of media is typed in.
start_project 7
read -r mx my mw mh < <(geometry "$main")
# The count field of the erase form (right of the recorders' list).
xdotool mousemove $((mx + 385)) $((my + 125)) click --repeat 3 1
xdotool key ctrl+a type 3
wait_for "the changed view refreshed" view_settled
import -window root "$shots/exit-typed.png"
exit_by_keys
question() { [[ -n "$(xdotool search --onlyvisible --name '^Spinvault$' 2>/dev/null | grep -v "^$main$" || true)" ]]; }
wait_for "the question about the changed project" question
import -window root "$shots/exit-changed.png"
ended && fail "rkw ended without asking about the changed project"
# No keeps the project unsaved and ends the program.
xdotool key n
wait_for "end of rkw after No" ended
echo "exit journey: the changed project was asked about"
