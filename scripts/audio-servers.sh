# Sourced by run-tests.sh: start_audio_servers / stop_audio_servers.
# Starts a JACK server with the dummy driver and a PulseAudio daemon with a null sink, so the
# end-to-end tests play through real sound servers on a machine without sound hardware.
#
# What start_audio_servers exports for the tests:
#   VELOTONE_JACK_SERVER      name of the 44100 Hz JACK server ("default" unless set beforehand;
#                             another name is exported as JACK_DEFAULT_SERVER too)
#   VELOTONE_JACK48_SERVER    name of a second JACK server running at 48000 Hz ("velotone48k"
#                             unless set beforehand)
#   PULSE_SERVER              socket of the PulseAudio daemon (only when we started it)
#   VELOTONE_EXPECT_JACK=1, VELOTONE_EXPECT_PULSE=1
#                             set when that server answers: the tests then fail instead of
#                             skipping when they cannot reach it
# Only what start_audio_servers started is stopped by stop_audio_servers. Both functions
# report problems and carry on: a missing server makes its tests skip, it never stops the run.

_vt_jack_pids=""
_vt_pulse_pid=""
_vt_audio_dir=""

_vt_say() { echo "audio-servers: $*" >&2; }

# True when the JACK server named $1 answers within a few seconds.
_vt_jack_answers() {
    JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$1" timeout 5 jack_lsp </dev/null >/dev/null 2>&1
}

# Starts jackd (dummy driver) as server $1 at rate $2 unless that server already answers.
_vt_start_jack() {
    local name=$1 rate=$2 log="$_vt_audio_dir/jackd-$1.log" pid i
    if _vt_jack_answers "$name"; then
        _vt_say "JACK server '$name' already running; using it"
        return 0
    fi
    if ! command -v jackd >/dev/null 2>&1; then
        _vt_say "jackd not installed; JACK tests will skip"
        return 1
    fi
    # No D-Bus in CI: the audio reservation would otherwise block or fail the start.
    JACK_NO_AUDIO_RESERVATION=1 setsid jackd -n "$name" -r -d dummy -r "$rate" -p 256 -C 0 -P 2 \
        </dev/null >"$log" 2>&1 &
    pid=$!
    _vt_jack_pids="$_vt_jack_pids $pid"
    for i in $(seq 1 50); do
        if ! kill -0 "$pid" 2>/dev/null; then
            _vt_say "jackd '$name' exited at start; its log:"
            sed 's/^/    /' "$log" >&2 || true
            return 1
        fi
        if _vt_jack_answers "$name"; then
            _vt_say "JACK server '$name' up (dummy driver, $rate Hz, pid $pid)"
            return 0
        fi
        sleep 0.2
    done
    _vt_say "JACK server '$name' did not answer within 10 s; its log:"
    sed 's/^/    /' "$log" >&2 || true
    return 1
}

_vt_pulse_answers() {
    timeout 5 pactl info </dev/null >/dev/null 2>&1
}

_vt_start_pulse() {
    local log="$_vt_audio_dir/pulseaudio.log" pid i
    if _vt_pulse_answers; then
        _vt_say "PulseAudio server already running; using it"
        return 0
    fi
    if ! command -v pulseaudio >/dev/null 2>&1; then
        _vt_say "pulseaudio not installed; PulseAudio tests will skip"
        return 1
    fi
    local rt="$_vt_audio_dir/pulse-runtime"
    mkdir -p "$rt" "$_vt_audio_dir/pulse-home"
    chmod 700 "$rt"
    # A private daemon: its own runtime folder and socket, no default script, no D-Bus, anonymous
    # clients; it never exits while idle.
    HOME="$_vt_audio_dir/pulse-home" XDG_RUNTIME_DIR="$rt" setsid pulseaudio \
        --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --disable-shm=yes -n --log-target=stderr \
        --load="module-null-sink sink_name=velotone_null rate=44100" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$rt/native" \
        </dev/null >"$log" 2>&1 &
    pid=$!
    _vt_pulse_pid=$pid
    export PULSE_SERVER="unix:$rt/native"
    for i in $(seq 1 50); do
        if ! kill -0 "$pid" 2>/dev/null; then
            _vt_say "pulseaudio exited at start; its log:"
            sed 's/^/    /' "$log" >&2 || true
            _vt_pulse_pid=""
            unset PULSE_SERVER
            return 1
        fi
        if _vt_pulse_answers; then
            _vt_say "PulseAudio up (null sink, pid $pid, PULSE_SERVER=$PULSE_SERVER)"
            return 0
        fi
        sleep 0.2
    done
    _vt_say "PulseAudio did not answer within 10 s; its log:"
    sed 's/^/    /' "$log" >&2 || true
    return 1
}

# A JACK server killed while it hangs (the server-loss tests do that on purpose) leaves its entry
# in JACK's shared registry, which holds at most 8 servers and is never cleaned by jackd; after a
# few runs no server can start ("Too many servers already active"). When no jackd of this user
# runs, nothing uses the registry: remove it and the segments, and jackd makes them afresh.
_vt_clear_stale_jack_registry() {
    if pgrep -u "$(id -u)" -x jackd >/dev/null 2>&1 || [ ! -e /dev/shm/jack-shm-registry ]; then
        return 0
    fi
    if find /dev/shm -maxdepth 1 \( -name 'jack-*' -o -name 'jack_*' \) ! -user "$(id -u)" | grep -q .; then
        return 0 # another user's JACK: leave it alone
    fi
    _vt_say "no jackd runs: removing JACK's shared registry and segments left by earlier servers"
    find /dev/shm -maxdepth 1 \( -name 'jack-*' -o -name 'jack_*' \) -user "$(id -u)" -delete 2>/dev/null || true
}

start_audio_servers() {
    _vt_clear_stale_jack_registry
    _vt_audio_dir=$(mktemp -d "${TMPDIR:-/tmp}/velotone-audio.XXXXXX") || {
        _vt_say "cannot create a temporary folder; no sound servers"
        return 0
    }
    # Names may be chosen beforehand, so that several checkouts can test side by side, each with
    # servers of its own; JACK clients of the tests and the program follow JACK_DEFAULT_SERVER.
    export VELOTONE_JACK_SERVER=${VELOTONE_JACK_SERVER:-default}
    export VELOTONE_JACK48_SERVER=${VELOTONE_JACK48_SERVER:-velotone48k}
    if [ "$VELOTONE_JACK_SERVER" != default ]; then
        export JACK_DEFAULT_SERVER=$VELOTONE_JACK_SERVER
    fi
    if _vt_start_jack "$VELOTONE_JACK_SERVER" 44100; then
        export VELOTONE_EXPECT_JACK=1
    fi
    if ! _vt_start_jack "$VELOTONE_JACK48_SERVER" 48000; then
        unset VELOTONE_JACK48_SERVER
    fi
    if _vt_start_pulse; then
        export VELOTONE_EXPECT_PULSE=1
    fi
    if [ -c /dev/snd/seq ]; then
        _vt_say "ALSA sequencer present (/dev/snd/seq)"
    else
        _vt_say "no ALSA sequencer (/dev/snd/seq missing; kernel module snd-seq not loaded): ALSA MIDI tests will skip"
    fi
    return 0
}

# Sends TERM, waits up to 5 s, then KILL.
_vt_stop_pid() {
    local pid=$1 what=$2 i
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 25); do
        kill -0 "$pid" 2>/dev/null || { _vt_say "stopped $what (pid $pid)"; return 0; }
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    _vt_say "killed $what (pid $pid) after 5 s"
}

stop_audio_servers() {
    local pid
    if [ -n "$_vt_pulse_pid" ]; then
        _vt_stop_pid "$_vt_pulse_pid" pulseaudio
        _vt_pulse_pid=""
        unset PULSE_SERVER
    fi
    for pid in $_vt_jack_pids; do
        _vt_stop_pid "$pid" jackd
    done
    _vt_jack_pids=""
    unset VELOTONE_EXPECT_JACK VELOTONE_EXPECT_PULSE
    if [ -n "$_vt_audio_dir" ]; then
        rm -rf "$_vt_audio_dir"
        _vt_audio_dir=""
    fi
    return 0
}
