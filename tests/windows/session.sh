#!/usr/bin/env bash
# The session that the Windows dialog tests run in, started before them and
# stopped after them:
#   session.sh start DIR   a virtual X display (Xvfb) on a free display
#                          number, the wineserver of the suite's own prefix
#                          (WINEPREFIX) kept running, and a tmux server
#                          whose panes run kobrat.exe under wine
#   session.sh stop DIR    stops the three
# DIR keeps what the tests need to know: `display` (":N"), `tmux.sock`, and
# `skip` with the reason when a tool is missing, in which case nothing is
# started and the tests skip themselves. The tools are named by the
# environment: KOBRAT_WINE, KOBRAT_WINESERVER, KOBRAT_XVFB, KOBRAT_TMUX,
# KOBRAT_UNDER_TEST (kobrat.exe) and KOBRAT_WINDOWS_DRIVER.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?the session folder}

stop() {
  if [ -S "$dir/tmux.sock" ] && [ -x "${KOBRAT_TMUX:-}" ]; then
    "$KOBRAT_TMUX" -S "$dir/tmux.sock" kill-server 2>/dev/null || true
  fi
  if [ -x "${KOBRAT_WINESERVER:-}" ] && [ -d "${WINEPREFIX:-}" ]; then
    "$KOBRAT_WINESERVER" -k 2>/dev/null || true
  fi
  # The display server this script started, by its recorded process id.
  if [ -f "$dir/xvfb.pid" ]; then
    pid=$(cat "$dir/xvfb.pid")
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/xvfb.pid"
  fi
  rm -f "$dir/display" "$dir/tmux.sock"
}

skip() {
  echo "$*" >"$dir/skip"
  echo "the Windows dialog tests are skipped: $*"
  exit 0
}

start() {
  mkdir -p "$dir"
  stop # whatever an interrupted run left behind
  rm -f "$dir/skip"
  for tool in KOBRAT_XVFB:Xvfb KOBRAT_TMUX:tmux KOBRAT_WINE:wine \
    KOBRAT_WINESERVER:wineserver; do
    variable=${tool%%:*}
    [ -x "${!variable:-}" ] || skip "${tool#*:} is not installed"
  done
  [ -f "${KOBRAT_UNDER_TEST:-}" ] ||
    skip "there is no kobrat.exe (scripts/build-windows.sh builds it)"
  [ -f "${KOBRAT_WINDOWS_DRIVER:-}" ] ||
    skip "there is no windows_driver.exe (MinGW-w64 is not installed)"

  # Xvfb picks the first free display number and writes it to the file.
  setsid "$KOBRAT_XVFB" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$dir/display.new" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do
    [ -s "$dir/display.new" ] && break
    sleep 0.1
  done
  if ! [ -s "$dir/display.new" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$dir/display.new")"
  rm "$dir/display.new"
  echo "$DISPLAY" >"$dir/display"

  # The prefix is made once (some seconds the first time). Its windows are
  # not left to a window manager, of which the display has none: wine would
  # wait two seconds for one whenever a window closes.
  mkdir -p "$WINEPREFIX"
  "$KOBRAT_WINESERVER" -p </dev/null >/dev/null 2>&1
  "$KOBRAT_WINE" wineboot --init </dev/null >/dev/null 2>&1
  "$KOBRAT_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    </dev/null >/dev/null 2>&1

  # One session lives as long as the tests, or the server would end
  # between their runs.
  "$KOBRAT_TMUX" -S "$dir/tmux.sock" -f /dev/null new-session -d \
    -s keeper "sleep 86400" </dev/null >/dev/null 2>&1
  echo "the Windows dialog tests run on display $DISPLAY"
}

case $action in
start) start ;;
stop) stop ;;
*) echo "session.sh: start or stop" >&2 && exit 2 ;;
esac
