# Waits on the real program's windows, for scripts that drive rkw on an X
# display with xdotool. The sourcing script sets `limit` (seconds a wait may
# take), `pid` (the program's process) and a `fail` function that ends the
# script with its message.

# Waits until `command` succeeds; fails with `what` after the limit, or at
# once when the program has ended.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS > deadline)) && fail "no $what within ${limit}s"
    kill -0 "$pid" 2>/dev/null || fail "rkw ended while waiting for $what"
    sleep 0.2
  done
}
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [[ -n "$(window_named "$1")" ]]; }
