#!/usr/bin/env bash
# Runs the benchmarks of the release build and sets each figure beside its goal:
#   tools/bench.sh [name ...]     (names with or without "bench_"; none: every bench_*)
# Each bench runs alone, one after another, and its whole output is kept in
# <build>/bench-logs/<bench>.txt. A bench reports a figure as a line
# "figure <name> <value> <unit>" (bench/BenchFigure.h); the goals are in
# bench/goals.txt, a line a figure: its name (a "*" stands for any part of a
# name), the goal as "<=N" or ">=N", and the unit. A figure that misses its goal
# is a line of the table marked "NO", and a goal whose bench ran without
# printing it is marked "missing": the script ends with 0 either way (1 only
# when there is nothing to run). VIMBLE_BENCH_BUILD names another build folder
# (default build/play); VIMBLE_BENCH_TIMEOUT bounds each bench in seconds (900);
# VIMBLE_BENCH_CALM=N waits before each bench, up to two minutes, until the
# one-minute load average is below N.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIMBLE_BENCH_BUILD:-$root/build/play}
goals=$root/bench/goals.txt
limit=${VIMBLE_BENCH_TIMEOUT:-900}
logs=$build/bench-logs
mkdir -p "$logs"

benches=()
if [ $# -gt 0 ]; then
    for name in "$@"; do
        name=${name#bench_}
        if [ -x "$build/bench_$name" ]; then benches+=("bench_$name")
        else echo "no bench_$name in $build" >&2; fi
    done
else
    # bench_gl_floor is the floor the scene benches measure beside themselves.
    for path in "$build"/bench_*; do
        [ -x "$path" ] && [ "$(basename "$path")" != bench_gl_floor ] && benches+=("$(basename "$path")")
    done
fi
if [ ${#benches[@]} -eq 0 ]; then
    echo "nothing to run: build the release flavour with -DVIMBLE_BENCH=ON first ($build)" >&2
    exit 1
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
started=$(load)
calm=${VIMBLE_BENCH_CALM:-}
for bench in "${benches[@]}"; do
    if [ -n "$calm" ]; then
        for _ in $(seq 24); do
            awk -v calm="$calm" '{ exit !($1 >= calm) }' /proc/loadavg || break
            sleep 5
        done
    fi
    before=$(load)
    printf '%-28s ' "$bench" >&2
    seconds=$SECONDS
    (cd "$build" && timeout "$limit" "./$bench") >"$logs/$bench.txt" 2>&1
    status=$?
    echo "exit $status, $((SECONDS - seconds)) s, load $before -> $(load)" >&2
    # The bench's name goes first so that a goal's missing figure is told
    # apart from a bench that did not run at all.
    awk -v b="$bench" -v s="$status" '$1 == "figure" && NF >= 3 { print b, $2, $3, $4 } END { print b, "-", s, "ran" }' \
        "$logs/$bench.txt" >>"$figures"
done

echo "load average $started at the start, $(load) at the end; outputs in $logs"
awk -v goalsFile="$goals" '
    function matches(pattern, name,   re) {
        re = pattern
        gsub(/\./, "\\.", re)
        gsub(/\*/, ".*", re)
        return name ~ ("^" re "$")
    }
    BEGIN {
        while ((getline line < goalsFile) > 0) {
            if (line ~ /^[ \t]*(#|$)/) continue
            split(line, f, /[ \t]+/)
            n++; gname[n] = f[1]; goal[n] = f[2]; gunit[n] = f[3]; seen[n] = 0
        }
        printf "%-48s %12s %-6s %10s  %s\n", "figure", "value", "unit", "goal", "holds"
    }
    $2 == "-" { ran[$1] = $3; order[++benches] = $1; next }
    {
        bench[$2] = $1; value = $3 + 0; unit = $4; best = 0
        # An exact name before a pattern.
        for (i = 1; i <= n; i++)
            if (gname[i] == $2 || (!best && matches(gname[i], $2))) { best = i; if (gname[i] == $2) break }
        if (best) {
            seen[best] = 1
            target = substr(goal[best], 3) + 0
            holds = substr(goal[best], 1, 2) == "<=" ? value <= target : value >= target
            printf "%-48s %12.4g %-6s %10s  %s\n", $2, value, unit, goal[best], holds ? "yes" : "NO"
        } else {
            printf "%-48s %12.4g %-6s %10s  %s\n", $2, value, unit, "-", "no goal"
        }
        printed[$1] = 1
    }
    END {
        # Goals of benches that ran but left their figure out.
        for (i = 1; i <= n; i++) {
            if (seen[i] || index(gname[i], "*")) continue
            split(gname[i], part, ".")
            b = "bench_" part[1]
            if (b in ran) printf "%-48s %12s %-6s %10s  %s\n", gname[i], "-", gunit[i], goal[i], "missing (exit " ran[b] ")"
        }
        for (k = 1; k <= benches; k++)
            if (!(order[k] in printed)) printf "%-48s %12s %-6s %10s  %s\n", order[k], "-", "", "-", "printed no figure (exit " ran[order[k]] ")"
    }
' "$figures"
