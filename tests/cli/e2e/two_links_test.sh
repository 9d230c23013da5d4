#!/usr/bin/env bash
# Two links to two other hosts, each a network namespace of its own behind a
# veth pair, with simulated devices on IPv6 link-local addresses only:
# --interface browses one link and not the other, and --address reaches the
# devices by link-local address and scope. Runs inside tests/netns_run, so
# every namespace and link here is private and gone when the test ends.
# Usage: two_links_test.sh OV_CLIENT OV_DEVICE_SIM
set -euo pipefail
client=$1 sim=$2
failures=0
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT

check() {  # name, expected output, command...
  local name=$1 expected=$2; shift 2
  local got
  got=$("$@" 2>&1) || true
  if [[ $got != "$expected" ]]; then
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$name" "$expected" "$got"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Host i: namespace of a sleeping process, link ova$i here to ovb$i there.
for i in 0 1; do
  unshare -n sleep 120 &
  host[$i]=$!
  pids+=($!)
done
sleep 0.2
for i in 0 1; do
  ip link add "ova$i" type veth peer name "ovb$i"
  ip link set "ovb$i" netns "${host[$i]}"
  ip -6 addr add "fe80::a$i/64" dev "ova$i" nodad
  ip link set "ova$i" up
  nsenter -t "${host[$i]}" -n ip link set lo up
  nsenter -t "${host[$i]}" -n ip -6 addr add "fe80::b$i/64" dev "ovb$i" nodad
  nsenter -t "${host[$i]}" -n ip link set "ovb$i" up
done
nsenter -t "${host[0]}" -n "$sim" --address :: --base-serial 100 --devices 2 --base-port 4400 >/dev/null &
pids+=($!)
nsenter -t "${host[1]}" -n "$sim" --address :: --base-serial 200 --devices 1 --base-port 4400 >/dev/null &
pids+=($!)

link0='- 0 [S/N:0000100] Nembra Simulated Device
- 1 [S/N:0000101] Nembra Simulated Device'
link1='- 0 [S/N:0000200] Nembra Simulated Device'

# The simulators announce once they listen and the links have joined their
# groups: wait for that, bounded.
for _ in $(seq 1 20); do
  [[ $("$client" --mdns-timeout 300 --interface ova0 --interface ova1 list-devices 2>/dev/null | wc -l) == 3 ]] && break
  sleep 0.25
done

check "interface ova0 browses only its link" "$link0" \
  "$client" --mdns-timeout 500 --interface ova0 list-devices
check "interface ova1 browses only its link" "$link1" \
  "$client" --mdns-timeout 500 --interface ova1 list-devices
check "both links without a choice" "$link0
- 2 [S/N:0000200] Nembra Simulated Device" \
  "$client" --mdns-timeout 500 list-devices

index1=$(ip -o link show ova1 | cut -d: -f1)
check "link-local addresses with scopes" '- 0 [S/N:0000101] Nembra Simulated Device
- 1 [S/N:0000200] Nembra Simulated Device' \
  "$client" --address '[fe80::b0%ova0]:4401' --address "[fe80::b1%$index1]:4400" list-devices
check "a command over a link-local address" 'Nembra Simulated Device' \
  "$client" --address '[fe80::b1%ova1]:4400' device get-name 200
check "the same address on the other link is not there" 'Failed to connect to device NetworkError
An error occurred: 1 of the named devices could not be opened
Error: UnsuccessfulExecution' \
  "$client" --tcp-timeout 300 --address '[fe80::b1%ova0]:4400' list-devices

ip link set ova1 down
check "a named interface that is down" 'An error occurred: Failed mDNS service discovery with error: Network interface "ova1" is down
Error: UnsuccessfulExecution' \
  "$client" --interface ova1 list-devices

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
