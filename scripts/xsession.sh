# Sourced by the scripts that run the program under a virtual screen (bench/memory_bench.sh,
# scripts/startup-order.sh).

# xsessionStart <script name> <tools...>: checks that Xvfb, xdotool and the tools are there, makes
# the scratch folder $work, starts a screen of 1280x900 and exports its DISPLAY. The processes in
# $pids end and $work goes when the script exits.
xsessionStart() {
  local name=$1 tool
  shift
  for tool in Xvfb xdotool "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing" >&2; exit 2; }
  done
  work=$(mktemp -d)
  pids=()
  trap xsessionEnd EXIT
  local display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  sleep 1
}

xsessionEnd() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# inHome <home> <command...> &: the command, in place of the shell that runs it (so in the
# background, where $! is its pid), with a home of its own (documents, settings and data inside
# it) and debug lines off unless QT_LOGGING_RULES says otherwise.
inHome() {
  local home=$1
  shift
  mkdir -p "$home/Documents"
  HOME=$home XDG_DOCUMENTS_DIR=$home/Documents XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    QT_LOGGING_RULES=${QT_LOGGING_RULES:-*.debug=false} exec "$@"
}
