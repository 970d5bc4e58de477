#!/usr/bin/env bash
# Kill-cycle soak of serve mode: each cycle starts a stand-in client (a `sleep`), a host that
# serves it and a fetch through qvt_companion, then SIGKILLs the client or the host at a random
# moment (start-up included). A killed host is followed by the next host of the same session,
# which is ended cleanly by ending the client. Once the session's last host has ended, no
# "Quorvantis..." name of the session may be left in /dev/shm.
# usage: tools/soak/kill_cycles.sh [cycles] [build folder]   (defaults: 1000, build/release)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cycles=${1:-1000}
build=${2:-$root/build/release}
host=$build/src/QuorvantisHost
companion=$build/tools/companion/qvt_companion
mksample=$build/tools/mksample/qvt_mksample
for tool in "$host" "$companion" "$mksample"; do
  [[ -x "$tool" ]] || { echo "missing $tool (ninja -C $build QuorvantisHost qvt_companion_cli qvt_mksample)"; exit 2; }
done

work=$(mktemp -d /tmp/qvt-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/input/World/Soak" "$work/input/patch-5.mpq/World/Soak"
printf 'Small file of the archive.\n' >"$work/input/World/Soak/Small.txt"
# Larger than an inline reply, so that fetches make blob sections.
head -c 600000 /dev/urandom >"$work/input/patch-5.mpq/World/Soak/Large.bin"
"$mksample" "$work/input" "$work/client" >/dev/null || exit 2
data=$work/client/Data

session_names() { ls /dev/shm | grep -E "^Quorvantis[A-Za-z]*_$1(_|$)"; }

# Waits up to $2 tenths of a second for process $1 (a child) to end; 1 when it still runs.
wait_end() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return 0; }
    sleep 0.1
  done
  return 1
}

fetch() {  # $1: session, $2: map|read; failures are expected while hosts die
  "$companion" "$1" open 'World\Soak\Large.bin' --out /dev/null --by "$2" >/dev/null 2>&1
}

client_kills=0 host_kills=0 left_cycles=0 left_names=0 hung=0
for ((cycle = 1; cycle <= cycles; cycle++)); do
  sleep 600 &
  client=$!
  if [[ -n "$(session_names "$client")" ]]; then  # a reused process id with names of another run
    kill -KILL "$client"; wait "$client" 2>/dev/null
    ((cycle--))
    continue
  fi
  "$host" --data "$data" --client-pid "$client" >/dev/null 2>&1 &
  served_by=$!
  sleep "0.$(printf '%03d' $((RANDOM % 120)))"  # 0 to 119 ms: start-up included
  ((RANDOM % 2)) && by=map || by=read
  "$companion" "$client" open 'World\Soak\Large.bin' --out /dev/null --by "$by" >/dev/null 2>&1 &
  fetcher=$!
  sleep "0.$(printf '%03d' $((RANDOM % 40)))"
  if ((RANDOM % 2)); then
    ((client_kills++))
    kill -KILL "$client" "$fetcher" 2>/dev/null; wait "$client" "$fetcher" 2>/dev/null
  else
    ((host_kills++))
    kill -KILL "$served_by"; wait "$served_by" 2>/dev/null
    # The next host of the same session, serving a fetch and ending with the client.
    "$host" --data "$data" --client-pid "$client" >/dev/null 2>&1 &
    served_by=$!
    for _ in $(seq 1 50); do
      session_names "$client" | grep -q '^QuorvantisShm_' && break
      sleep 0.02
    done
    # A fetch cut off by the killed host would wait out the companion's reply timeout.
    kill -KILL "$fetcher" 2>/dev/null; wait "$fetcher" 2>/dev/null
    fetch "$client" "$by"
    "$companion" "$client" exists 'World\Soak\Small.txt' >/dev/null 2>&1
    kill -KILL "$client"; wait "$client" 2>/dev/null
  fi
  if ! wait_end "$served_by" 100; then
    ((hung++))
    echo "cycle $cycle: the host of session $client still runs 10 s after its client ended"
    kill -KILL "$served_by"; wait "$served_by" 2>/dev/null
  fi
  left=$(session_names "$client")
  if [[ -n "$left" ]]; then
    ((left_cycles++))
    left_names=$((left_names + $(wc -l <<<"$left")))
    echo "cycle $cycle: left by session $client: $(tr '\n' ' ' <<<"$left")"
    for name in $left; do rm -f "/dev/shm/$name"; done
  fi
  ((cycle % 100 == 0)) && echo "$cycle cycles: $client_kills client kills, $host_kills host kills, $left_cycles with names left"
done
echo "cycles $cycles (client kills $client_kills, host kills $host_kills): names left $left_names in $left_cycles cycles, hosts that did not end $hung"
((left_names == 0 && hung == 0))
