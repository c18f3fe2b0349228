#!/usr/bin/env bash
# Builds the protocol fuzzer with clang in build-fuzz and runs it for SECONDS (default 300) on
# the kept corpus in fuzz/corpus, which keeps what the run found for the next one. A finding
# ends the run with an error; its input is left in build-fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
case $seconds in
  '' | *[!0-9]*)
    echo "Aufruf: scripts/fuzz.sh [SEKUNDEN]" >&2
    exit 2
    ;;
esac

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRION_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz --target protocol_fuzz -j "$(nproc)"

mkdir -p fuzz/corpus build-fuzz/findings
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Inputs stay small: a filler step reaches the password's cap with a few bytes of script.
build-fuzz/fuzz/protocol_fuzz fuzz/corpus -max_total_time="$seconds" -max_len=1024 \
  -timeout=30 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
