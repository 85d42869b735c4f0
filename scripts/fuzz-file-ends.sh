#!/bin/sh
# Builds the fuzz target of a save's end-tag handling with clang and runs it
# for the given seconds (30 minutes by default) from the committed corpus, in
# that many processes at once (one by default).
#   scripts/fuzz-file-ends.sh [seconds] [processes]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
compiler=$(command -v clang++-14 || command -v clang++)
cmake -S "$root/tests/fuzz" -B "$out" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j"${2:-1}"
mkdir -p "$out/corpus" "$out/findings"
cd "$out/findings"
# Findings (crash-* files) land in build-fuzz/findings; fuzzing goes on past them.
exec "$out/fileend_fuzzer" -dict="$root/tests/fuzz/fileend.dict" -max_total_time="${1:-1800}" -fork="${2:-1}" \
    -ignore_crashes=1 -max_len=16384 "$out/corpus" "$root/tests/fuzz/corpus"
