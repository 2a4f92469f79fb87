#!/usr/bin/env bash
# Headless desktop services for the tests: an X display (Xvfb), a private
# session bus, an unlocked gnome-keyring (Secret Service) and PulseAudio with a
# null sink whose monitor is the default source. Source it, then call
# ci_services_start; everything started is ended on exit, by pid.
ci_services_start() {
  CI_SVC_DIR=$(mktemp -d /tmp/ornave-svc.XXXXXX)
  export CI_SVC_DIR
  local d=$CI_SVC_DIR i
  export XDG_RUNTIME_DIR=$d/run XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  CI_SVC_PIDS=()
  trap ci_services_stop EXIT

  # -noreset: by default the server resets when its last client leaves and
  # refuses whoever connects meanwhile (tests/e2e/test_display.py).
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$d/display" >"$d/xvfb.log" 2>&1 &
  CI_SVC_PIDS+=($!)
  for i in $(seq 500); do [ -s "$d/display" ] && break; sleep 0.01; done
  [ -s "$d/display" ] || { echo "Xvfb did not start" >&2; cat "$d/xvfb.log" >&2; return 1; }
  export DISPLAY=:$(tr -d '\n' <"$d/display")

  mkdir -p "$d/dbus-services"
  cat >"$d/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$d/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$d/dbus-services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  dbus-daemon --config-file="$d/session.conf" --nofork --nopidfile 2>"$d/dbus.log" &
  CI_SVC_PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/bus
  for i in $(seq 100); do [ -S "$d/bus" ] && break; sleep 0.02; done

  printf '%s' "${CI_KEYRING_PASSWORD:-ci-keyring-pw}" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$d/keyring.log" 2>&1 &
  CI_SVC_PIDS+=($!)
  gdbus wait --session --timeout 10 org.freedesktop.secrets || { echo "keyring did not start" >&2; cat "$d/keyring.log" >&2; return 1; }

  cat >"$d/ci.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=ci_sink rate=48000 sink_properties=device.description=CI-Null-Sink
set-default-sink ci_sink
set-default-source ci_sink.monitor
PA
  pulseaudio -n -F "$d/ci.pa" --daemonize=no --system=false --exit-idle-time=-1 --log-target=file:"$d/pulse.log" &
  CI_SVC_PIDS+=($!)
  for i in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.02; done
  pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start" >&2; cat "$d/pulse.log" >&2; return 1; }
  export NO_AT_BRIDGE=1
  echo "test services up: display $DISPLAY, bus, keyring, pulseaudio"
}
# Runs as the EXIT trap of scripts that use `set -e`: nothing in here may fail,
# or the script would exit with that status instead of its own (a service that
# dies of the SIGTERM makes `wait` return 143).
ci_services_stop() {
  local p
  for ((p = ${#CI_SVC_PIDS[@]} - 1; p >= 0; p--)); do kill "${CI_SVC_PIDS[p]}" 2>/dev/null || true; done
  for p in "${CI_SVC_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  CI_SVC_PIDS=()
  if [ -n "${CI_SVC_DIR:-}" ]; then rm -rf "$CI_SVC_DIR" || true; fi
}
