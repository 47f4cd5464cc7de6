# Shared by stack/start, stack/stop and stack/broker: where things live, which ports they use,
# and how a process id written by stack/start is checked before anyone signals it.
# shellcheck shell=bash disable=SC2034

stack_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stack_state=$stack_root/.state/stack
stack_build=${TESSARY_BUILD_DIR:-$stack_root/build}
stack_seed=$stack_root/platform-sim/seeds/demo.json

# Fixed defaults; every one can be moved by the environment (8443 and 8883 are what the
# default build of the client talks to, so move them only for tools that take addresses).
sim_port=${TESSARY_STACK_SIM_PORT:-18471}
mqtt_port=${TESSARY_STACK_MQTT_PORT:-18472}
ws_port=${TESSARY_STACK_WS_PORT:-18473}
https_port=${TESSARY_STACK_HTTPS_PORT:-8443}
wss_port=${TESSARY_STACK_WSS_PORT:-8883}
proxy_port=${TESSARY_STACK_PROXY_PORT:-18474}
start_timeout=${TESSARY_STACK_START_TIMEOUT:-30}
admin_token=${TESSARY_ADMIN_TOKEN:-tessary-sim-admin}
ca_dir=${TESSARY_STACK_CA_DIR:-$stack_root/.state/ca}

# The components in start order; stop goes the other way. The proxy starts only when asked
# (stack/start --proxy, stack/proxy start).
stack_components=(mosquitto sim nginx proxy)

say() { printf '[stack] %s\n' "$*"; }
fail() { printf '[stack] error: %s\n' "$*" >&2; exit 1; }

absolute() { (mkdir -p "$1" && cd "$1" && pwd); }

pid_file() { printf '%s/run/%s.pid' "$stack_state" "$1"; }

expected_exe() {
  case "$1" in
    mosquitto) command -v mosquitto || echo /usr/sbin/mosquitto ;;
    nginx) command -v nginx || echo /usr/sbin/nginx ;;
    proxy) command -v tinyproxy || echo /usr/bin/tinyproxy ;;
    sim) local exe=""; read -r exe 2>/dev/null <"$stack_state/run/sim.exe" || true; echo "$exe" ;;
  esac
}

# The pid recorded for a component, printed only when that process is alive and is still the
# program we started (a recycled pid belonging to something else is never reported).
live_pid() {
  local file pid="" exe want
  file=$(pid_file "$1")
  [ -s "$file" ] || return 1
  read -r pid <"$file" || true
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -e "/proc/$pid/exe" ] || return 1
  want=$(expected_exe "$1")
  [ -n "$want" ] || return 1
  if [ "/proc/$pid/exe" -ef "$want" ]; then
    printf '%s\n' "$pid"
    return 0
  fi
  # A program rebuilt while it runs shows as "PATH (deleted)"; it is still ours to stop.
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "$(readlink -f "$want")" = "${exe% (deleted)}" ] || return 1
  printf '%s\n' "$pid"
}

# Whether a process we have just launched is still there (exited ones may linger as zombies).
# Right after launch its executable is still setsid's, so live_pid would not know it yet.
launched_running() {
  local pid="" line
  read -r pid 2>/dev/null <"$(pid_file "$1")" || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  while read -r line; do
    [[ $line == State:* ]] && { [[ $line != *Z* ]]; return; }
  done 2>/dev/null <"/proc/$pid/status" || return 1
  return 1
}

# Children of a process (nginx workers): matched by parent pid, never by name.
child_pids() { pgrep -P "$1" || true; }
