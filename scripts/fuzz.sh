#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for a bounded time from a scratch
# copy of its seed corpus; fails on any crash, leak, timeout or sanitizer report.
#
# FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
targets=(number_text window)

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds, got '$seconds'" >&2
    exit 2
fi

"$root/scripts/install-deps.sh"

# -O1 keeps the fuzzers fast while the sanitizers still see every access; no
# build type, so assertions stay on.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" \
    -DQUILLAMAR_PLATFORM=none -DQUILLAMAR_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

failed=()
for target in "${targets[@]}"; do
    run="$build/fuzz-run/$target"
    # The fuzzer adds what it finds to the corpus it is given: never the committed one.
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/artifacts"
    cp -R "$root/fuzz/corpus/$target/." "$run/corpus/"
    log="$run/fuzz.log"

    echo "fuzz.sh: $target for ${seconds} s"
    status=0
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=512 -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
        "$run/corpus" >"$log" 2>&1 || status=$?

    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | sed "s/^/  /" || true
    reproducers=$(find "$run/artifacts" -type f | sort)
    if [ "$status" -ne 0 ] || [ -n "$reproducers" ]; then
        echo "fuzz.sh: FAILED: $target (exit status $status)" >&2
        tail -n 60 "$log" >&2
        if [ -n "$reproducers" ]; then
            echo "fuzz.sh: reproducer(s) for $target:" >&2
            for file in $reproducers; do
                echo "  $file" >&2
                echo "  replay: $build/fuzz/fuzz_$target $file" >&2
            done
        else
            echo "fuzz.sh: no reproducer was written; full log: $log" >&2
        fi
        failed+=("$target")
    else
        echo "fuzz.sh: $target passed"
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz.sh: failing targets: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: all targets passed (${seconds} s each)"
