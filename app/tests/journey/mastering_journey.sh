#!/usr/bin/env bash
# A new user's first disc, on a real X display (run it through
# testing/xdisplay/with-display): rkw starts with emulated recorders, CD
# Mastering is chosen in the new-project chooser with the keyboard, the
# project's view fills its window (the explorer and the layout tree are
# drawn where they belong), a folder of 200 files with long and non-ASCII
# names is added from the explorer pane's menu without a question per file,
# and on the write page the image recorder is ticked in the recorder's
# place and an ISO image file named in its chooser; the layout is written
# into that file, which isoinfo, osirrox and 7z read. Then the recorder is
# ticked again (the writers stay choosable under the layout) and the layout
# is written to an emulated CD-R, whose disc is read back. Both are compared
# with the folder. A later start keeps the main window on the screen.
#   mastering_journey.sh <folder of rkw> [folder for the screenshots]
# Every wait is for something the program shows, bounded by
# QEL_JOURNEY_WAIT seconds (default 60).
set -euo pipefail
out=$(cd "$1" && pwd)
limit=${QEL_JOURNEY_WAIT:-60}
work=$(mktemp -d /tmp/qeljourney.XXXXXX)
shots=${2:-$work/shots}
mkdir -p "$shots"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [[ -n "${QEL_JOURNEY_KEEP:-}" ]] && echo "journey: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "journey: $*" >&2
  import -window root "$shots/failure.png" 2>/dev/null || true
  echo "journey: the screen is in $shots/failure.png" >&2
  exit 1
}
shot() { import -window root "$shots/$1.png"; }
trap 'fail "the step at line $LINENO failed"' ERR

# --- the user's data and the program's environment ---------------------------
names=()
src="$work/quelle/Größen und Maße"
mkdir -p "$src"
for i in $(seq -w 1 200); do
  case $((10#$i % 4)) in
    0) n="Übersicht der Größen und Maße – Teil $i (März 2026).txt" ;;
    1) n="資料_${i}_説明書と長いファイル名の例.txt" ;;
    2) n="Ça c'est très long, n'est-ce pas – numéro $i.dat" ;;
    3) n="ordinary but rather long file name number $i of the set.bin" ;;
  esac
  head -c $((10#$i * 97 + 3)) /dev/urandom >"$src/$n"
done
export HOME="$work/home" XDG_DATA_HOME="$work/data" QEL_REGISTRY_DIR="$work/registry"
export QEL_OBJECT_NAMESPACE="qeljourney-$$-"
mkdir -p "$HOME" "$work/dump"
cat >"$work/drives.ini" <<INI
[Writer]
Vendor=QELEMU
Product=CDRW-J
Revision=1.00
Kind=CD-RW
Medium=blank CD-R
Dump=$work/dump/disc
INI
export QEL_EMULATED_DRIVES="$work/drives.ini"

# --- helpers ------------------------------------------------------------------
# shellcheck source=../../../testing/xdisplay/rkw-waits.sh
source "$(dirname "$0")/../../../testing/xdisplay/rkw-waits.sh"
# x y width height of a window's client area on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}
# The standard deviation and mean (0..1) of a screen region of a screenshot.
region_stats() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -format "%[fx:standard_deviation] %[fx:mean]" info:
}
# A region that holds a drawn control: light background with text or lines
# on it, not the grey of an empty view nor the tiles of the empty frame.
region_drawn() {
  local stats
  stats=$(region_stats "$@")
  awk -v s="$stats" 'BEGIN{split(s, v, " "); exit !(v[1] > 0.05 && v[2] > 0.6)}'
}

# An ISO 9660 image read back by the Debian tools: Joliet names, the
# folder's 200 files listed by isoinfo, and what osirrox extracts equal to
# the folder.
read_back() {
  local iso=$1 what=$2 back
  local info count
  info=$(isoinfo -d -i "$iso") || fail "isoinfo could not read $what"
  [[ $info == *Joliet* ]] || fail "$what has no Joliet names"
  count=$(isoinfo -J -f -i "$iso" | LC_ALL=C grep -c '^/[^/]*/' || true)
  ((count == 200)) || fail "isoinfo lists $count files of the folder on $what"
  back=$(mktemp -d "$work/back.XXXXXX")
  osirrox -indev "$iso" -extract / "$back" >"$work/osirrox.log" 2>&1 ||
    { cat "$work/osirrox.log" >&2; fail "osirrox could not read $what"; }
  diff -r "$src" "$back/${src##*/}" || fail "$what differs from the folder"
}

start_rkw() {
  "$out/rkw" -nologo >>"$work/rkw.log" 2>&1 &
  pid=$!
}

# --- the first start: the chooser, CD Mastering -----------------------------------
start_rkw
wait_for "new-project chooser" has_window "New Project"
chooser=$(window_named "New Project")
xdotool windowactivate --sync "$chooser"
# CD Mastering is the first type and chosen; Enter presses OK.
xdotool key --window "$chooser" Return
no_chooser() { ! has_window "New Project"; }
wait_for "end of the chooser" no_chooser
wait_for "main window" has_window "Spinvault"
main=$(window_named "Spinvault")
read -r mx my mw mh < <(geometry "$main")
echo "journey: main window client ${mw}x${mh} at $mx,$my"
# The whole window, title bar included, lies on the screen.
read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r sw sh < <(xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print d[1], d[2]}')
((mx - left >= 0 && my - top >= 0 && mx + mw + right <= sw && my + mh + bottom <= sh)) ||
  fail "the main window ${mw}x${mh}+$mx+$my (frame $left,$right,$top,$bottom) leaves the ${sw}x${sh} screen"
((mw >= sw / 2 && mh >= sh / 2)) || fail "the main window is only ${mw}x${mh}"

# The project window opens over most of the main window's area; its view
# shows the explorer (folder tree and file list), the layout tree and the
# event list, each where the view lays it out. Regions are given in the
# main window's client co-ordinates.
declare -A regions=([folder_tree]="20 130 250 55" [file_list]="310 135 380 50" [layout_tree]="20 225 600 80"
  [event_list]="225 460 470 90")
view_drawn() {
  import -window root "$work/view.png"
  local r x y w h
  for r in "${!regions[@]}"; do
    read -r x y w h <<<"${regions[$r]}"
    region_drawn "$work/view.png" $((mx + x)) $((my + y)) "$w" "$h" || return 1
  done
}
wait_for "drawn explorer, layout tree and event list" view_drawn
shot 1-cd-mastering

# --- adding the folder from the explorer pane ------------------------------------
# The folder tree is walked down with the keyboard as a user does: a click
# on its root row, then the name of each folder typed (the tree finds the
# row), Right to open it and Right again to step into it. The list beside
# it then shows the folder's contents: the one folder to add.
click_at() { xdotool mousemove $((mx + $1)) $((my + $2)) click "${3:-1}"; }
click_at 40 121
parent=${src%/*}
IFS=/ read -r -a parts <<<"${parent#/}"
# The tree fills a folder's rows once it opens: each key waits until the
# explorer has settled (two pictures alike in a row).
explorer_settled() {
  import -window root "$work/settle.png"
  convert "$work/settle.png" -crop "700x90+$((mx + 10))+$((my + 110))" +repage "$work/settle-now.png"
  if [[ -f "$work/settle-before.png" ]] &&
    [[ $(compare -metric AE "$work/settle-before.png" "$work/settle-now.png" null: 2>&1 || true) == 0 ]]; then
    rm -f "$work/settle-before.png"
    return 0
  fi
  mv "$work/settle-now.png" "$work/settle-before.png"
  return 1
}
for part in "${parts[@]}"; do
  xdotool key Right
  wait_for "the explorer to settle" explorer_settled
  xdotool key Right
  wait_for "the explorer to settle" explorer_settled
  # The name goes in as one burst: the tree's find-as-you-type takes the
  # keys typed close together (by the display's clock) as one name.
  xdotool type --delay 0 "$part"
  wait_for "the explorer to settle" explorer_settled
done
# A new project window takes the main window's client area; the view gives
# the folder tree two fifths of its width and the list the rest.
lx=$((mw * 2 / 5 + 20))
list_shows_folder() {
  import -window root "$work/list.png"
  # The first row of the list: the folder's icon and name.
  region_drawn "$work/list.png" $((mx + lx)) $((my + 132)) 180 14
}
wait_for "the folder in the explorer list" list_shows_folder
shot 2-explorer
layout_before="$work/layout-before.png"
convert "$work/list.png" -crop "600x80+$((mx + 20))+$((my + 225))" +repage "$layout_before"
# Its menu: "Add to layout".
click_at $((lx + 50)) 139 3
menu_open() { [[ $(xdotool search --onlyvisible --class rkw 2>/dev/null | wc -l) -gt 1 ]]; }
wait_for "the explorer's menu" menu_open
xdotool key a
layout_changed() {
  import -window root "$work/layout.png"
  convert "$work/layout.png" -crop "600x80+$((mx + 20))+$((my + 225))" +repage "$work/layout-now.png"
  local differing
  differing=$(compare -metric AE "$layout_before" "$work/layout-now.png" null: 2>&1 || true)
  [[ ${differing%% *} -gt 500 ]]
}
wait_for "the folder in the layout" layout_changed
shot 3-added
# No question was asked: the main window is the program's only window.
windows=$(xdotool search --onlyvisible --class rkw 2>/dev/null | wc -l)
((windows == 1)) || fail "$windows windows are open after the addition (a question?)"

# --- the write page ------------------------------------------------------------
# The project window is maximized (its title bar's middle button) so that
# the whole write page shows, then its write page is chosen.
click_at $((mw - 36)) 61
start_shown() {
  import -window root "$work/max.png"
  region_drawn "$work/max.png" $((mx + 30)) $((my + 690)) 160 24
}
wait_for "the Start button of the maximized project window" start_shown
shot 4-maximized
# The job has ended when its event list stops growing (its last event,
# "Job ended", on top): five pictures of the list alike in a row.
stable=0
events_settled() {
  import -window root "$work/after.png"
  convert "$work/after.png" -crop "680x160+$((mx + 210))+$((my + 540))" +repage "$work/events-now.png"
  if [[ -f "$work/events-before.png" ]] &&
    [[ $(compare -metric AE "$work/events-before.png" "$work/events-now.png" null: 2>&1 || true) == 0 ]]; then
    stable=$((stable + 1))
  else
    stable=0
  fi
  mv "$work/events-now.png" "$work/events-before.png"
  ((stable >= 5))
}
# --- the same layout to an ISO image file ------------------------------------------
# The screen has settled when two pictures in a row are alike.
screen_settled() {
  import -window root "$work/screen-now.png"
  if [[ -f "$work/screen-before.png" ]] &&
    [[ $(compare -metric AE "$work/screen-before.png" "$work/screen-now.png" null: 2>&1 || true) == 0 ]]; then
    rm -f "$work/screen-before.png"
    return 0
  fi
  mv "$work/screen-now.png" "$work/screen-before.png"
  return 1
}
# The write page (its tab), the recorder's row unticked, the image
# recorder's row (the list's first) ticked. A row's text is black while it
# can be ticked and grey while another row's recorder excludes it; a ticked
# box is darker than an empty one.
region_value() {
  convert "$work/rows.png" -crop "$3x$4+$((mx + $1))+$((my + $2))" +repage -colorspace gray -format "%[fx:$5]" info:
}
rows_are() {
  import -window root "$work/rows.png"
  local image_text cd_text image_box
  image_text=$(region_value 55 174 130 12 minima)
  cd_text=$(region_value 55 188 130 12 minima)
  image_box=$(region_value 37 175 12 12 mean)
  awk -v it="$image_text" -v ct="$cd_text" -v ib="$image_box" -v want="$1" 'BEGIN{
    if (want == "cd") exit !(it > 0.5 && ct < 0.3);
    if (want == "none") exit !(it < 0.3 && ct < 0.3 && ib > 0.95);
    exit !(it < 0.3 && ct > 0.5 && ib < 0.9) }'
}
click_at 163 91
wait_for "the write page with the recorder ticked" rows_are cd
click_at 43 193
wait_for "the recorder unticked" rows_are none
click_at 43 179
wait_for "the image recorder ticked" rows_are image
shot 5-image-recorder
# The button beside the list names the image file: a save chooser that
# offers ISO images. The name is typed whole; Return takes it (a first
# Return may only close the name completion).
click_at 424 183
wait_for "the image file chooser" has_window "Save As"
image="$work/first disc.iso"
xdotool type --delay 20 "$image"
wait_for "the typed name" screen_settled
chooser_gone() {
  has_window "Save As" || return 0
  xdotool key Return
  screen_settled
  ! has_window "Save As"
}
wait_for "the chooser to take the name" chooser_gone
wait_for "the write page with the image file" screen_settled
shot 6-image-chosen
# The start under the write page's status pane. The run has written the
# file whole when the pane counts its copy ("1 of 1" where "0 of 1" stood);
# it has ended when its event list stops growing.
copies_before="$work/copies-before.png"
copies_region() { convert "$1" -crop "150x18+$((mx + 30))+$((my + 501))" +repage "$2"; }
copies_region "$work/screen-now.png" "$copies_before"
click_at 112 602
copy_counted() {
  import -window root "$work/copies.png"
  copies_region "$work/copies.png" "$work/copies-now.png"
  local differing
  differing=$(compare -metric AE "$copies_before" "$work/copies-now.png" null: 2>&1 || true)
  [[ ${differing%% *} -gt 20 ]]
}
wait_for "the image file's copy counted" copy_counted
stable=0
wait_for "the end of the image file's job" events_settled
shot 7-image-written
[[ -s "$image" ]] || fail "no image file $image"
read_back "$image" "the image file"
7z l -ba -slt "$image" >"$work/7z.log" 2>&1 || { cat "$work/7z.log" >&2; fail "7z could not read the image file"; }
count=$(grep -c "^Path = ${src##*/}/." "$work/7z.log" || true)
((count == 200)) || fail "7z lists $count files of the folder in the image file"
echo "journey: the image file holds the folder's 200 files"

# --- the same layout to the CD-R ------------------------------------------------------
# The image recorder unticked, the recorder ticked again; the start under
# the layout.
click_at 43 179
wait_for "the image recorder unticked" rows_are none
click_at 43 193
wait_for "the recorder ticked" rows_are cd
# The layout page keeps the status pane's height it had on the write page:
# its Start button lies where it lay there.
click_at 59 91
start_below_layout() {
  import -window root "$work/max.png"
  region_drawn "$work/max.png" $((mx + 30)) $((my + 590)) 160 24
}
wait_for "the Start button under the layout" start_below_layout
click_at 112 602
# The recorder keeps the disc (its CUE sheet and BIN) when the job closes it.
dumped() { [[ -s "$work/dump/disc.cue" ]]; }
wait_for "the disc written" dumped
stable=0
wait_for "the end of the job" events_settled
shot 8-written
cat "$work/dump/disc.cue"

# --- the disc read back -------------------------------------------------------------
# The data track's user data (2,048 bytes of each raw sector, after the
# header of its mode) is an ISO 9660 image that the Debian tools read.
python3 - "$work/dump/disc.cue" "$work/dump/disc.bin" "$work/disc.iso" <<'PY'
import re, sys
cue, bin_path, iso = sys.argv[1:4]
mode = re.search(r"TRACK\s+01\s+(\S+)", open(cue).read()).group(1)
skip = {"MODE1/2352": 16, "MODE2/2352": 24}[mode]
with open(bin_path, "rb") as src, open(iso, "wb") as dst:
    while True:
        sector = src.read(2352)
        if len(sector) < 2352:
            break
        dst.write(sector[skip:skip + 2048])
PY
read_back "$work/disc.iso" "the disc"
echo "journey: the CD-R holds the folder's 200 files"

# --- a later start ------------------------------------------------------------------
# File > Exit; the changed project is not saved (No).
xdotool windowactivate --sync "$main"
xdotool key alt+f
wait_for "the File menu" menu_open
xdotool key x
ended_or_asks() { ! kill -0 "$pid" 2>/dev/null || menu_open; }
deadline=$((SECONDS + limit))
until ended_or_asks; do ((SECONDS > deadline)) && fail "rkw did not end after File > Exit"; sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then
  shot 9-save-question
  xdotool key n
fi
ended() { ! kill -0 "$pid" 2>/dev/null; }
deadline=$((SECONDS + limit))
until ended; do ((SECONDS > deadline)) && fail "rkw did not end"; sleep 0.2; done
wait "$pid" || fail "rkw ended with status $?"
pid=""
# The second start opens the main window where the first one left it, its
# title bar on the screen. (No project opens: "Show this project type at
# start-up" was left unticked in the chooser.)
start_rkw
wait_for "main window of the later start" has_window "Spinvault"
main=$(window_named "Spinvault")
placed_as_before() {
  local x y w h
  read -r x y w h < <(geometry "$main")
  [[ "$x $y $w $h" == "$mx $my $mw $mh" ]]
}
wait_for "the main window placed as before ($mw x $mh at $mx,$my)" placed_as_before
menu_drawn() {
  import -window root "$work/later.png"
  region_drawn "$work/later.png" "$mx" "$my" 300 40
}
wait_for "the menu bar and toolbar drawn" menu_drawn
shot 10-later-start
echo "journey: a later start places the main window as it was left"
