#!/usr/bin/env bash
# Host names given to --address behind a resolver that never answers: they
# are looked up side by side within one TCP timeout, not one resolver
# timeout after another. Runs in a private network and mount namespace of
# its own, where the resolver is a silent socket on 127.0.0.1:53; nothing
# leaves the namespace.
# Usage: silent_resolver_test.sh OV_CLIENT
set -euo pipefail
if [[ ${OV_IN_RESOLVER_NS:-} != 1 ]]; then
  exec unshare -rnm env OV_IN_RESOLVER_NS=1 "$0" "$@"
fi
client=$1
ip link set lo up
dir=$(mktemp -d)
pid=
cleanup() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

# Two seconds per query, A and AAAA one after the other: 4 s a name.
printf 'nameserver 127.0.0.1\noptions timeout:2 attempts:1\n' >"$dir/resolv.conf"
mount --bind "$dir/resolv.conf" /etc/resolv.conf
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("ready", flush=True)
time.sleep(60)' >"$dir/ready" &
pid=$!
for _ in $(seq 50); do [[ -s $dir/ready ]] && break; sleep 0.1; done

start=$(date +%s%N)
out=$("$client" --tcp-timeout 300 --address silent-a.invalid:4000 --address silent-b.invalid:4000 \
  --address silent-c.invalid:4000 list-devices 2>&1) && status=0 || status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

failures=0
expected=""
for name in silent-a silent-b silent-c; do
  expected+="Failed to connect to device DeviceDiscoveryError(\"Failed to resolve \\\"$name.invalid\\\": no answer within the TCP timeout\")"$'\n'
done
# Named devices that could not be opened fail the run.
expected+=$'An error occurred: 3 of the named devices could not be opened\nError: UnsuccessfulExecution\n'
if [[ $out$'\n' != "$expected" ]]; then
  printf 'FAIL output\n--- expected\n%s--- got\n%s\n' "$expected" "$out"; failures=1
fi
# One after another: 12 s.
if (( elapsed_ms > 2000 )); then echo "FAIL took $elapsed_ms ms"; failures=1; fi
if (( status != 1 )); then echo "FAIL status $status"; failures=1; fi
(( failures == 0 )) && echo "ok   three silent names in $elapsed_ms ms"
exit "$failures"
