# Starts a private JACK server with the dummy driver for the bench scripts (sourced, not run).
#
#   source bench/private-jack.sh
#   start_private_jack SERVER PERIOD LOG     # sets jack_pid; exits the script when it fails
#   stop_private_jack                        # stops only the server it started
#
# A server of that name that already answers is not ours: the script ends without touching it.
jack_pid=""

jack_answers() { timeout 5 jack_lsp </dev/null >/dev/null 2>&1; }

start_private_jack() {
  local server=$1 period=$2 log=$3
  export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
  if jack_answers; then
    echo "a JACK server named $server is already running: not ours, not touched" >&2
    exit 1
  fi
  JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" -d dummy -r 44100 -p "$period" </dev/null >"$log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 1 50); do jack_answers && break; sleep 0.2; done
  jack_answers || { echo "jackd did not start:"; cat "$log"; exit 1; } >&2
}

stop_private_jack() {
  [[ -n $jack_pid ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null || true
  jack_pid=""
}
