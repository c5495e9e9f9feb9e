#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The end-to-end tests again and again on a machine kept busy: two CPU-bound
# loops run beside them, as on a CI machine with every core taken, so that a
# wait that only holds on an idle machine shows up. Each failed round prints
# the output of its failed tests (their log tails) at once; the end lists the
# failed rounds and exits with 1 if there was any. Every retry a test logged
# (a click or key X lost) and every wait longer than 5 s is listed too,
# passed tests included.
# Usage: soak.sh BUILD-DIR [ROUNDS]   (`make soak ROUNDS=n`)
#   Round outputs, whole test logs and the tests' screenshots go to BUILD-DIR/soak/.
set -u

build=${1:?usage: soak.sh BUILD-DIR [ROUNDS]}
rounds=${2:-5}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "soak: ROUNDS must be a positive number, not '$rounds'" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "soak: $build holds no configured build" >&2; exit 2; }
out=$(cd "$build" && pwd)/soak
rm -rf "$out"
mkdir -p "$out"

# ctest runs in a process group of its own (setsid), so that an interrupt can
# end it with the test scripts under it; each script stops what it started.
busy=() tests=
stop_all()
{
    local pid
    if [ -n "$tests" ]; then
        kill -TERM -- "-$tests" 2>/dev/null
        wait "$tests" 2>/dev/null
        tests=
    fi
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    busy=()
}
trap stop_all EXIT
trap 'echo "soak: interrupted" >&2; exit 130' INT TERM HUP

for _ in 1 2; do
    (
        trap - EXIT
        while :; do :; done
    ) &
    busy+=("$!")
done
echo "soak: $rounds rounds of the end-to-end tests beside two busy loops (pids ${busy[*]})"

failed=()
total_start=${EPOCHREALTIME/[.,]/}
for ((round = 1; round <= rounds; round++)); do
    log=$out/round-$round.txt
    start=${EPOCHREALTIME/[.,]/}
    # In the background, so that the traps above run at once on an interrupt.
    TAVREL_E2E_SHOTS=$out/shots-$round setsid ctest --test-dir "$build" -R '^e2e_' --output-on-failure >"$log" 2>&1 &
    tests=$!
    wait "$tests"
    status=$?
    tests=
    took=$(((${EPOCHREALTIME/[.,]/} - start) / 1000000))
    # Every test's whole output, passed ones too: the retries and slow waits they logged.
    cp "$build/Testing/Temporary/LastTest.log" "$out/round-$round-all.log" 2>/dev/null
    grep -hE '^\[test_[a-z_]*\] (nothing within|the tray menu (did not show|stayed open)|slow:)' \
        "$out/round-$round-all.log" 2>/dev/null | sed "s/^/soak: round $round: /"
    if ((status == 0)); then
        echo "soak: round $round of $rounds passed in ${took}s"
    else
        names=$(awk '/\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Not Run/ { printf "%s ", $4 }' "$log")
        echo "soak: round $round of $rounds FAILED in ${took}s: ${names:-ctest ended with $status}"
        echo "---- output of round $round ($log)"
        cat "$log"
        echo "---- end of round $round"
        failed+=("$round (${names% })")
    fi
done
took=$(((${EPOCHREALTIME/[.,]/} - total_start) / 1000000))
stop_all

if ((${#failed[@]})); then
    echo "soak: ${#failed[@]} of $rounds rounds failed in ${took}s:" >&2
    printf '  round %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "soak: all $rounds rounds passed in ${took}s"
