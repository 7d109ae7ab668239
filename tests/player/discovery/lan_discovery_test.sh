#!/bin/bash
# Real mDNS between two network namespaces joined by a veth pair: a python3-zeroconf
# responder advertises good and bad services in one, discover-runtimes runs in the other.
# Usage: lan_discovery_test.sh DISCOVER_RUNTIMES_BINARY ADVERTISE_SCRIPT SPARSE_RESPONDER_SCRIPT
set -u
probe=$1
advertise=$2
sparse=$3
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "creating network namespaces needs root"
command -v ip >/dev/null || skip "iproute2 is not installed"

tag="qd$$"
ns_adv="${tag}adv"
ns_find="${tag}find"
work=$(mktemp -d)
responder_pid=""
cleanup() {
    if [ -n "$responder_pid" ]; then
        kill "$responder_pid" 2>/dev/null
        wait "$responder_pid" 2>/dev/null
    fi
    ip netns del "$ns_adv" 2>/dev/null
    ip netns del "$ns_find" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_adv" 2>/dev/null || skip "cannot create network namespaces here"
ip netns add "$ns_find" 2>/dev/null || skip "cannot create network namespaces here"
ip link add "${tag}a" netns "$ns_adv" type veth peer name "${tag}f" netns "$ns_find" 2>/dev/null ||
    skip "cannot create a veth pair here"

set -e
ip -n "$ns_adv" addr add 10.213.7.1/24 dev "${tag}a"
ip -n "$ns_find" addr add 10.213.7.2/24 dev "${tag}f"
for ns in "$ns_adv" "$ns_find"; do ip -n "$ns" link set lo up; done
ip -n "$ns_adv" link set "${tag}a" up
ip -n "$ns_find" link set "${tag}f" up
set +e

# The two names of one instance sort as "Alpha" < "Beta-card2": Alpha's name stays.
cat >"$work/services.json" <<'JSON'
[
 {"instance": "Alpha", "port": 8443, "host": "alpha.local.", "addresses": ["10.213.7.1", "10.213.7.10", "10.213.7.9"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "{6F1D2C3B-0A4E-4F5D-8E6C-7B8A9D0E1F2A}", "name": " Alpha Runtime "}},
 {"instance": "Beta-card2", "port": 8443, "host": "alpha-card2.local.", "addresses": ["10.213.7.20", "10.213.7.10"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "6f1d2c3b0a4e4f5d8e6c7b8a9d0e1f2a", "name": "Second Card"}},
 {"instance": "Plain Runtime", "port": 9443, "host": "plain.local.", "addresses": ["10.213.7.1"],
  "properties": {"VERSION": "1", "Scheme": "https", "INSTANCEID": "urn:uuid:1B2C3D4E-5F60-4718-9A2B-3C4D5E6F7081"}},
 {"instance": "Wrong Version", "port": 8443, "host": "v2.local.", "addresses": ["10.213.7.1"],
  "properties": {"version": "2", "scheme": "https", "instanceId": "11111111-1111-4111-8111-111111111111", "name": "V2"}},
 {"instance": "Wrong Scheme", "port": 8443, "host": "scheme.local.", "addresses": ["10.213.7.1"],
  "properties": {"version": "1", "scheme": "HTTPS", "instanceId": "22222222-2222-4222-8222-222222222222", "name": "Caps"}},
 {"instance": "Bad Uuid", "port": 8443, "host": "uuid.local.", "addresses": ["10.213.7.1"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "not-a-uuid", "name": "Bad Id"}},
 {"instance": "Loopback Only", "port": 8443, "host": "loop.local.", "addresses": ["127.0.0.5"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "33333333-3333-4333-8333-333333333333", "name": "Loop"}},
 {"instance": "Control Name", "port": 8443, "host": "ctl.local.", "addresses": ["10.213.7.1"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "44444444-4444-4444-8444-444444444444", "name": "Tab\tInside"}},
 {"instance": "Bytes Name", "port": 8443, "host": "bytes.local.", "addresses": ["10.213.7.1"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "55555555-5555-4555-8555-555555555555"},
  "properties_hex": {"name": "fffe"}},
 {"instance": "Zero Port", "port": 0, "host": "zero.local.", "addresses": ["10.213.7.1"],
  "properties": {"version": "1", "scheme": "https", "instanceId": "66666666-6666-4666-8666-666666666666", "name": "Zero"}},
 {"instance": "Gone Runtime", "port": 8443, "host": "gone.local.", "addresses": ["10.213.7.1"], "withdraw_on_signal": true,
  "properties": {"version": "1", "scheme": "https", "instanceId": "77777777-7777-4777-8777-777777777777", "name": "Gone"}}
]
JSON

expected='[{"instanceId":"1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7081","name":"Plain Runtime._quinlet._tcp.local.","origins":["https://10.213.7.1:9443"]},{"instanceId":"6f1d2c3b-0a4e-4f5d-8e6c-7b8a9d0e1f2a","name":"Alpha Runtime","origins":["https://10.213.7.10:8443","https://10.213.7.1:8443","https://10.213.7.20:8443","https://10.213.7.9:8443"]}]'

# Runs a responder in the advertising namespace and waits for its "ready" line.
start_responder() {
    ip netns exec "$ns_adv" /usr/bin/python3 "$@" --address 10.213.7.1 \
        >"$work/responder.out" 2>"$work/responder.err" &
    responder_pid=$!
    for _ in $(seq 1 300); do
        grep -q '^ready$' "$work/responder.out" && return
        kill -0 "$responder_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL: the responder did not get ready"
    cat "$work/responder.err"
    exit 1
}
stop_responder() {
    kill "$responder_pid"
    wait "$responder_pid" 2>/dev/null
    responder_pid=""
}

start_responder "$advertise" --services "$work/services.json"

gone='{"instanceId":"77777777-7777-4777-8777-777777777777","name":"Gone","origins":["https://10.213.7.1:8443"]}'
with_gone="${expected%]},$gone]"
fail() {
    echo "FAIL: $1"
    echo "expected: $2"
    echo "actual:   $(cat "$work/found.json")"
    echo "stderr:"; cat "$work/found.err"
    exit 1
}

# Probes run under `timeout`: a hung one killed by ctest would leave the namespaces behind.

# Two short searches at once, each with its own socket on the mDNS port, both see
# every service, the one to be withdrawn too.
timeout 30 ip netns exec "$ns_find" "$probe" --window-ms 3000 >"$work/other.json" 2>"$work/other.err" &
other_pid=$!
timeout 30 ip netns exec "$ns_find" "$probe" --window-ms 3000 >"$work/found.json" 2>"$work/found.err" ||
    fail "discover-runtimes failed" "$with_gone"
[ "$(cat "$work/found.json")" = "$with_gone" ] && [ ! -s "$work/found.err" ] ||
    fail "short search" "$with_gone"
wait "$other_pid" && mv "$work/other.json" "$work/found.json" && mv "$work/other.err" "$work/found.err" ||
    fail "second discover-runtimes failed" "$with_gone"
[ "$(cat "$work/found.json")" = "$with_gone" ] && [ ! -s "$work/found.err" ] ||
    fail "second short search" "$with_gone"

# A search during which that service says goodbye. The goodbye is sent once the responder has
# answered the search with that service (an answer still queued behind the goodbye would bring
# it back); the long window leaves a loaded machine time to deliver and handle the goodbye.
answers=$(grep -c '^answered$' "$work/responder.out")
timeout 60 ip netns exec "$ns_find" "$probe" --window-ms 15000 >"$work/found.json" 2>"$work/found.err" &
probe_pid=$!
for _ in $(seq 1 600); do
    [ "$(grep -c '^answered$' "$work/responder.out")" -gt "$answers" ] && break
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.1
done
kill -USR1 "$responder_pid"
wait "$probe_pid" || fail "discover-runtimes failed" "$expected"
grep -q '^withdrawn$' "$work/responder.out" || fail "the responder did not withdraw" "$expected"
[ "$(cat "$work/found.json")" = "$expected" ] && [ ! -s "$work/found.err" ] || fail "full search" "$expected"
stop_responder

# A responder that gives each record only when asked, after packets to be ignored:
# malformed ones, and a whole answer for another service from a port other than 5353.
start_responder "$sparse"
sparse_expected='[{"instanceId":"88888888-8888-4888-8888-888888888888","name":"Sparse Runtime","origins":["https://10.213.7.1:7443"]}]'
timeout 30 ip netns exec "$ns_find" "$probe" --window-ms 5000 >"$work/found.json" 2>"$work/found.err" ||
    fail "discover-runtimes failed" "$sparse_expected"
[ "$(cat "$work/found.json")" = "$sparse_expected" ] && [ ! -s "$work/found.err" ] ||
    fail "search with follow-up queries" "$sparse_expected"
echo "PASS"
