#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang into build-fuzz and runs each one for a
# fixed time from its seed corpus (FUZZ_SECONDS, 20 by default). New inputs go to a scratch
# directory, so the seed corpus stays as it is; a crash prints the fuzzer's report and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"

# libFuzzer comes with clang's runtime libraries, a package of its own on Debian.
links_fuzzer() {
  local probe
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}
if ! command -v clang++ >/dev/null || ! links_fuzzer; then
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-dev
  if ! links_fuzzer; then
    major="$(clang++ -dumpversion | cut -d. -f1)"
    apt-get install -y -qq "libclang-rt-$major-dev"
  fi
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRDAX_FUZZ=ON \
  -DMIRDAX_TESTS=OFF -DMIRDAX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The record reader writes each input to a scratch file: in memory it runs about three times as often.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
passed=0
failed=0
for target in record_reader cmd_parser sort_keys; do
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$target-")
  [ "$target" = record_reader ] && options+=(-max_len=6000)
  [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")
  mkdir -p "$work/$target"
  if "build-fuzz/tests/fuzz/${target}_fuzz" "${options[@]}" "$work/$target" "tests/fuzz/corpus/$target" \
      >"$work/$target.log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")"
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no failure"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz $target: FAILED"
    tail -n 60 "$work/$target.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
