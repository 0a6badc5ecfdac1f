#!/bin/bash
# CPU time of a run through the logo fade-in and a 5 s key wait on each
# display: headless, the terminal (in a tmux pane) and the window (under
# Xvfb). The goal is well under 2% of one core. A benchmark, not a test.
#
# usage: bench/display_cpu.sh [path/to/mirelok1]
set -u
binary=$(realpath "${1:-build/src/mirelok1}")
[ -x "$binary" ] || { echo "no binary at $binary (build first, or pass its path)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wait_seconds=5

# Prints "wall user sys" of the program from /usr/bin/time's output file.
measure() { # name timefile
  if [ -s "$2" ]; then
    read -r wall user sys < "$2"
    awk -v n="$1" -v w="$wall" -v u="$user" -v s="$sys" \
      'BEGIN { printf "%-10s %8.2f %8.2f %8.2f %8.2f%%\n", n, w, u, s, 100 * (u + s) / w }'
  else
    printf "%-10s %s\n" "$1" "(not measured)"
  fi
}

printf "%-10s %8s %8s %8s %9s\n" display "wall s" "user s" "sys s" "of a core"

# Headless: the key comes from standard input after the wait.
(sleep $((wait_seconds + 1)); printf x) |
  /usr/bin/time -f "%e %U %S" -o "$work/headless" "$binary" --display=headless >/dev/null 2>&1
measure headless "$work/headless"

# The terminal in a 100 x 40 tmux pane.
if command -v tmux >/dev/null; then
  socket="mirelok-bench-$$"
  tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 40 \
    "/usr/bin/time -f '%e %U %S' -o '$work/terminal' '$binary' --display=terminal; sleep 60"
  sleep $((wait_seconds + 1))
  tmux -L "$socket" send-keys x
  for _ in $(seq 50); do [ -s "$work/terminal" ] && break; sleep 0.1; done
  tmux -L "$socket" kill-server
  measure terminal "$work/terminal"
else
  printf "%-10s %s\n" terminal "(tmux not installed)"
fi

# The window under Xvfb.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  exec 3> >(cat > "$work/display")
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  /usr/bin/time -f "%e %U %S" -o "$work/window" "$binary" --display=sdl >/dev/null 2>&1 &
  run=$!
  sleep $((wait_seconds + 1))
  window=$(xdotool search --name '^MIRELOK1$' | head -n1)
  [ -n "$window" ] && xdotool windowfocus --sync "$window" key x
  wait "$run"
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
  measure window "$work/window"
else
  printf "%-10s %s\n" window "(Xvfb or xdotool not installed)"
fi
