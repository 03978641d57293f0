# Shared by scripts/soak/discipline and scripts/soak/churn (sourced, not run).
#
# Gives each run its own world: a private PipeWire session with its session bus
# (scripts/pw-session), an X server of its own (Xvfb on its Unix socket only, no tray host, so
# the panel opens as a window and stays open), and Halvora on the PipeWire backend. Applications
# are pw-cat streams fed a steady sine tone by sox, one frequency per application, so a capture
# of a sink's monitor shows which applications reach it and a recording shows whether any frame
# of the tone went missing. Everything started here is stopped by pid (process group for the
# applications) when the script exits, however it exits.

soak_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# ---- command line -----------------------------------------------------------------------------

soak_usage() {
  cat >&2 <<EOF
usage: $0 [--smoke] [--build DIR | --halvora EXE --ctl EXE --wavcheck EXE] [--out DIR] [SECONDS]

  SECONDS      length of the run (default $soak_default_seconds; --smoke: $soak_smoke_seconds)
  --smoke      a short run with the same checks, for CTest
  --build DIR  a build tree with halvora, halvora-ctl and halvora-soak-wavcheck
               (default: build/default)
  --out DIR    where logs, the memory curve and failed recordings are kept (default: a new
               folder under /tmp, printed at the end)
EOF
  exit 2
}

soak_parse_args() {
  smoke=0
  seconds=""
  build="$soak_repo/build/default"
  halvora="" ctl="" wavcheck="" out=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --smoke) smoke=1 ;;
      --build) build=$2; shift ;;
      --halvora) halvora=$2; shift ;;
      --ctl) ctl=$2; shift ;;
      --wavcheck) wavcheck=$2; shift ;;
      --out) out=$2; shift ;;
      -h|--help) soak_usage ;;
      [0-9]*) seconds=$1 ;;
      *) soak_usage ;;
    esac
    shift
  done
  if [ -z "$seconds" ]; then
    if [ "$smoke" = 1 ]; then seconds=$soak_smoke_seconds; else seconds=$soak_default_seconds; fi
  fi
  [[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 10 ] || { echo "$0: SECONDS must be a whole number >= 10" >&2; exit 2; }
  : "${halvora:=$build/src/app/halvora}" "${ctl:=$build/src/ctl/halvora-ctl}"
  : "${wavcheck:=$build/tests/soak/halvora-soak-wavcheck}"
  local exe
  for exe in "$halvora" "$ctl" "$wavcheck"; do
    [ -x "$exe" ] || { echo "$0: $exe is not built" >&2; exit 2; }
  done
  local tool
  for tool in pipewire wireplumber pw-cat pw-cli pw-metadata pw-profiler dbus-daemon sox Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup installs it)" >&2; exit 2; }
  done
  if [ -z "$out" ]; then
    out=$(mktemp -d "${TMPDIR:-/tmp}/halvora-soak-$soak_name.XXXXXX")
  else
    rm -rf "$out"
    mkdir -p "$out"
  fi
  out=$(cd "$out" && pwd)
}

# ---- bookkeeping ------------------------------------------------------------------------------

soak_pids=()    # single processes we started
soak_failures=()

fail_check() { soak_failures+=("$*"); echo "FAIL: $*" | tee -a "$out/summary.txt"; }
note() { echo "$*" | tee -a "$out/summary.txt"; }
log() { echo "[$(date -u +%H:%M:%S)] $*" >>"$out/run.log"; }
now() { echo "$EPOCHREALTIME"; }

# A pid of ours that has ended may have been given to someone else's process since (a long run
# starts thousands of applications): only a process that is still our child is signalled.
ours() { [ "$(ps -o ppid= -p "$1" 2>/dev/null | tr -d ' ')" = "$$" ]; }

soak_cleanup() {
  local pid live=()
  for pid in "${app_group[@]}" "${soak_pids[@]}"; do ours "$pid" && live+=("$pid"); done
  for pid in "${live[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${live[@]}"; do
    for _ in $(seq 40); do ours "$pid" || break; sleep 0.05; done
    ours "$pid" && kill -KILL "$pid" 2>/dev/null || true
  done
  if [ -n "${session:-}" ] && [ -d "$session" ]; then
    cp "$session"/*.log "$out/" 2>/dev/null || true
    cp "$session"/home/.config/Halvora/engine*.log "$out/" 2>/dev/null || true
    "$soak_repo/scripts/pw-session" stop "$session" || true
  fi
}

# ---- the world --------------------------------------------------------------------------------

start_world() {
  session="$out/session"
  "$soak_repo/scripts/pw-session" start "$session" --owner $$ >"$out/env"
  local line
  while IFS= read -r line; do export "${line?}"; done <"$out/env"
  unset PULSE_SERVER PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME
  mkdir -p "$HOME/Music" "$XDG_CONFIG_HOME/Halvora"
  # Volumes above 100 % (into the limiter) need the higher volume limit.
  echo '{ "volumeLimit": 2.0 }' >"$XDG_CONFIG_HOME/Halvora/settings.json"

  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
  soak_pids+=($!)
  wait_for 10 "the X server" test -s "$out/display"
  export DISPLAY=":$(tr -d '\n' <"$out/display")"

  start_halvora
}

start_halvora() {
  QT_QPA_PLATFORM=xcb "$halvora" >>"$out/halvora.out" 2>>"$out/halvora.err" &
  halvora_pid=$!
  soak_pids+=($halvora_pid)
  wait_for 30 "Halvora's control service" ctl_quiet list
  log "halvora running as $halvora_pid"
}

# wait_for SECONDS DESCRIPTION COMMAND...: retries COMMAND every 0.1 s; false when time runs out.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then log "timed out waiting for $what"; return 1; fi
    sleep 0.1
  done
}

ctl() { timeout 10 "$ctl" "$@"; }
ctl_quiet() { ctl "$@" >/dev/null 2>&1; }

halvora_alive() { kill -0 "$halvora_pid" 2>/dev/null; }

# The panel is the one 380-point-wide visible window of the program.
panel_open() {
  local w width
  for w in $(xdotool search --onlyvisible --classname '^halvora$' 2>/dev/null); do
    width=$(xdotool getwindowgeometry --shell "$w" | awk -F= '$1 == "WIDTH" {print $2}')
    [ "$width" = 380 ] && return 0
  done
  return 1
}

# ---- applications -----------------------------------------------------------------------------

declare -A app_group=() app_freq=()

# start_app ID NAME FREQUENCY SECONDS: a pw-cat stream with the desktop identifier ID playing a
# FREQUENCY Hz tone at 0.25 for SECONDS, in a process group of its own.
start_app() {
  local id=$1 name=$2 freq=$3 length=$4
  setsid bash -c 'sox -q -n -r 48000 -c 2 -b 16 -t wav - synth "$1" sine "$2" vol 0.25 2>/dev/null |
    exec pw-cat -p -P "{ application.id = \"$3\" application.name = \"$4\" }" -' \
    app "$length" "$freq" "$id" "$name" </dev/null >/dev/null 2>&1 &
  app_group[$id]=$!
  app_freq[$id]=$freq
}

stop_app() {
  local id=$1 pid=${app_group[$1]:-}
  [ -n "$pid" ] || return 0
  ours "$pid" && kill -TERM -- "-$pid" 2>/dev/null || true
  unset "app_group[$id]"
}

app_alive() { local pid=${app_group[$1]:-}; [ -n "$pid" ] && ours "$pid"; }

# Identifiers of the mixer's rows.
listed_apps() { ctl list --ids 2>/dev/null || true; }

# all_listed ID...: every identifier is a row of the mixer.
all_listed() {
  local rows id
  rows=$(listed_apps)
  for id in "$@"; do grep -qxF "$id" <<<"$rows" || return 1; done
}

# ---- recordings -------------------------------------------------------------------------------

# rec_changes counts the output-device changes a recorded application went through while it was
# recorded (the caller counts them): each replaces its tap and may cost the recording a moment.
declare -A rec_file=() rec_t0=() rec_t1=() rec_changes=()

# record_start ID: starts a recording; its file and the time window of the call are remembered.
record_start() {
  local id=$1 before after file
  before=$(now)
  if ! file=$(ctl record "$id" start 2>>"$out/ctl.err"); then
    log "record start $id failed"
    return 1
  fi
  after=$(now)
  rec_file[$id]=$file
  rec_t0[$id]=$before
  rec_t1[$id]=$after
  rec_changes[$id]=0
}

# record_stop ID: stops it and appends "file freq start-before start-after stop-before stop-after
# device-changes" to recordings.tsv.
record_stop() {
  local id=$1 before after
  [ -n "${rec_file[$id]:-}" ] || return 0
  before=$(now)
  ctl record "$id" stop >/dev/null 2>>"$out/ctl.err" || log "record stop $id failed"
  after=$(now)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${rec_file[$id]}" "${app_freq[$id]}" "${rec_t0[$id]}" \
    "${rec_t1[$id]}" "$before" "$after" "${rec_changes[$id]:-0}" >>"$out/recordings.tsv"
  unset "rec_file[$id]"
}

record_stop_all() {
  local id
  for id in "${!rec_file[@]}"; do record_stop "$id"; done
}

# check_recordings QUANTUM_FRAMES: every recording in recordings.tsv must be a readable WAV whose
# length lies within the window its start and stop calls allow, give or take two quanta (the
# cycle in which the recorder was picked up or let go), and two quanta more for each change of
# its application's output device (the tap is rebuilt on the new device; what the application
# played in between reached no tap). Prints the totals; a recording that fails is kept in
# $out/failed-recordings, the rest are removed (they are large).
check_recordings() {
  local slack=$1
  [ -f "$out/recordings.tsv" ] || { note "recordings: none made"; return; }
  sleep 1 # the last ones close after a short grace period
  mkdir -p "$out/failed-recordings"
  local total=0 bad=0 short=0 glitches=0 seconds_recorded=0 changes_total=0 per_change=()
  local file freq t0 t1 t2 t3 changes result
  while IFS=$'\t' read -r file freq t0 t1 t2 t3 changes; do
    changes=${changes:-0}
    total=$((total + 1))
    result=$("$wavcheck" "$file" "$freq" || true)
    local verdict
    verdict=$(python3 - "$result" "$t0" "$t1" "$t2" "$t3" "$slack" "$changes" <<'EOF'
import sys
fields = dict(kv.split("=") for kv in sys.argv[1].split())
t0, t1, t2, t3, slack, changes = map(float, sys.argv[2:8])
frames, rate = int(fields["frames"]), int(fields["rate"]) or 48000
low = (t2 - t1) * rate - 2 * slack   # at least: from the start call's end to the stop call's start
high = (t3 - t0) * rate + 2 * slack  # at most: from the start call's start to the stop call's end
missing = max(0, round(low - frames))
extra = max(0, round(frames - high))
ok = (fields["readable"] == "1" and int(fields["channels"]) == 2 and extra == 0
      and missing <= changes * 2 * slack)
print(("ok" if ok else "bad"), missing, extra, fields["glitches"], frames / rate,
      fields["leading"], fields["trailing"])
EOF
)
    local ok missing extra gl secs leading trailing
    read -r ok missing extra gl secs leading trailing <<<"$verdict"
    short=$((short + missing))
    glitches=$((glitches + gl))
    if [ "$changes" != 0 ]; then
      changes_total=$((changes_total + changes))
      per_change+=("$((missing / changes))")
    fi
    seconds_recorded=$(python3 -c "print(round($seconds_recorded + $secs, 1))")
    printf '%s\t%s\tmissing=%s extra=%s glitches=%s leading=%s trailing=%s device_changes=%s verdict=%s\n' \
      "$(basename "$file")" "$result" "$missing" "$extra" "$gl" "$leading" "$trailing" "$changes" "$ok" \
      >>"$out/recordings-checked.tsv"
    if [ "$ok" != ok ] || { [ "${glitches_fail:-1}" = 1 ] && [ "$gl" != 0 ]; }; then
      bad=$((bad + 1))
      mv "$file" "$out/failed-recordings/" 2>/dev/null || true
    else
      rm -f "$file"
    fi
  done <"$out/recordings.tsv"
  note "recordings: $total made, ${seconds_recorded} s in all; $bad failed; frames missing beyond the call windows: $short; breaks in the tone: $glitches"
  if [ "$changes_total" != 0 ]; then
    note "recordings across output-device changes: ${#per_change[@]} recordings, $changes_total changes; frames missing a change, median $(printf '%s\n' "${per_change[@]}" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'), most $(printf '%s\n' "${per_change[@]}" | sort -n | tail -n 1) (allowed $((2 * slack)))"
  fi
  rec_total=$total rec_bad=$bad rec_missing=$short rec_glitches=$glitches
  [ "$bad" = 0 ] || fail_check "$bad of $total recordings are unreadable, too short or too long, or break the tone (kept in $out/failed-recordings; see recordings-checked.tsv)"
}

# ---- measurements -----------------------------------------------------------------------------

# keep_engine_logs DEADLINE_EPOCH: the program keeps one rotated engine log; a long run fills
# many, so each one is copied to $out/engine-logs/ as it appears, for looking into a failure later.
keep_engine_logs() {
  local deadline=$1 old="$session/home/.config/Halvora/engine.old.log" seen="" inode n=0
  mkdir -p "$out/engine-logs"
  while [ "$EPOCHSECONDS" -lt "$deadline" ] && kill -0 "$halvora_pid" 2>/dev/null; do
    inode=$(stat -c %i "$old" 2>/dev/null || true)
    if [ -n "$inode" ] && [ "$inode" != "$seen" ]; then
      n=$((n + 1))
      cp "$old" "$out/engine-logs/$(printf 'engine.%03d.log' "$n")" 2>/dev/null || true
      seen=$inode
    fi
    sleep 5
  done
}

# sample_memory INTERVAL DEADLINE_EPOCH: appends "elapsed_s rss_kib" to memory.csv until the
# deadline or until the program ends.
sample_memory() {
  local interval=$1 deadline=$2 start=$EPOCHSECONDS rss
  while [ "$EPOCHSECONDS" -lt "$deadline" ] && kill -0 "$halvora_pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$halvora_pid/status" 2>/dev/null || true)
    [ -n "$rss" ] && echo "$((EPOCHSECONDS - start)) $rss" >>"$out/memory.csv"
    sleep "$interval"
  done
}

# capture_sinks SECONDS SINK...: records every SINK's monitor at once into $out/monitor-SINK.wav.
capture_sinks() {
  local secs=$1 sink pids=()
  shift
  for sink in "$@"; do
    rm -f "$out/monitor-$sink.wav"
    pw-cat -r --target "$sink" -P '{ stream.capture.sink = true node.name = soak-meter }' \
      --rate 48000 --channels 2 --format f32 "$out/monitor-$sink.wav" >/dev/null 2>&1 &
    pids+=($!)
  done
  soak_pids+=("${pids[@]}")
  sleep "$secs"
  kill -INT "${pids[@]}" 2>/dev/null || true
  for sink in "${pids[@]}"; do wait "$sink" 2>/dev/null || true; done
}

# tone_levels SINK FREQ...: "FREQ AMPLITUDE" lines, the amplitude of each application's tone in
# the sink's capture after its first 0.5 s.
tone_levels() {
  local file="$out/monitor-$1.wav"
  shift
  if [ -s "$file" ]; then
    "$wavcheck" --levels "$file" 0.5 "$@"
  else
    local f
    for f in "$@"; do echo "$f 0"; done
  fi
}
