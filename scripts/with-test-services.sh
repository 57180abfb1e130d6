#!/usr/bin/env bash
# Runs a command with the headless services the tests use, each in a private
# temporary folder, and stops them when the command ends (also when it fails):
#   - Xvfb (TEST_DISPLAY / DISPLAY for the tests),
#   - PulseAudio with virtual speakers ("virtual_speakers", whose monitor is the
#     system-audio loopback) and a virtual microphone ("virtual_mic", fed through the
#     "mic_feed" sink),
#   - a session bus started without DISPLAY, with an unlocked keyring in a fresh home
#     that already holds the program's master key.
# Tests find them through XDG_RUNTIME_DIR (PulseAudio), DISPLAY, DBUS_SESSION_BUS_ADDRESS
# and VELMORA_TEST_SERVICES=1.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }

RUN_DIR=$(mktemp -d /tmp/velmora-services.XXXXXX)
chmod 700 "$RUN_DIR"
export XDG_RUNTIME_DIR="$RUN_DIR" NO_AT_BRIDGE=1 VELMORA_TEST_SERVICES=1 VELMORA_SERVICES_DIR="$RUN_DIR"
XVFB_PID=

cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  pulseaudio --kill 2>/dev/null || true
  rm -rf "$RUN_DIR" 2>/dev/null || true
}
trap cleanup EXIT
# Interrupted runs stop the services too.
trap 'exit 130' INT
trap 'exit 143' TERM

# X server on a free display number. It never resets: by default the server resets when
# its last client leaves, and a client that connects during the reset is refused ("cannot
# open display"), which a test starting one window process after another met now and then.
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$RUN_DIR/display" 2>"$RUN_DIR/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 200); do [ -s "$RUN_DIR/display" ] && break; sleep 0.05; done
TEST_DISPLAY=":$(cat "$RUN_DIR/display" 2>/dev/null || echo 99)"
export TEST_DISPLAY

cat > "$RUN_DIR/pulse.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=virtual_speakers sink_properties=device.description=Virtual_Speakers rate=48000 channels=2
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Mic_Feed rate=48000 channels=1
load-module module-virtual-source source_name=virtual_mic master=mic_feed.monitor source_properties=device.description=Virtual_Microphone
set-default-sink virtual_speakers
set-default-source virtual_mic
PA
pulseaudio --daemonize=yes --exit-idle-time=-1 -n -F "$RUN_DIR/pulse.pa" --log-target=file:"$RUN_DIR/pulse.log" 2>/dev/null || true
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || echo "with-test-services: PulseAudio did not start (see $RUN_DIR/pulse.log)" >&2

mkdir -p "$RUN_DIR/keyring-home" "$RUN_DIR/bus-home"
# What the bus starts on demand (dconf, which keeps the GTK file chooser's settings) runs
# with a home in the run folder: never the user's, which the tests would all write to.
# Its socket is in the run folder too, which goes at the end (one in /tmp stays behind).
cat > "$RUN_DIR/bus-daemon" <<DAEMON
#!/bin/sh
HOME="$RUN_DIR/bus-home" exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME dbus-daemon "\$@" --address=unix:dir="$RUN_DIR"
DAEMON
chmod +x "$RUN_DIR/bus-daemon"
# The bus has no DISPLAY, so a keyring prompt fails fast instead of waiting on Xvfb;
# the command itself gets DISPLAY.
env -u DISPLAY dbus-run-session --dbus-daemon="$RUN_DIR/bus-daemon" -- env RUN_DIR="$RUN_DIR" bash -c '
  echo -n ci-keyring | HOME="$RUN_DIR/keyring-home" gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 || true
  # Every test host on this bus keeps its master key under the one entry of this keyring.
  # Hosts that start side by side on an empty keyring would each make a key and write it
  # over the others (a host then fails its own read-back, or holds a key no longer
  # stored); with the entry made here first, they all read the same key and none writes.
  head -c 24 /dev/urandom | base64 | tr -d "\n" |
    secret-tool store --label="com.velmora.app (master-key)" service com.velmora.app account master-key 2>/dev/null ||
    echo "with-test-services: the keyring did not take the master key" >&2
  export DISPLAY="$TEST_DISPLAY"
  exec "$@"
' bash "$@"
