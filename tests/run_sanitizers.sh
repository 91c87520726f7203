#!/usr/bin/env bash
# Builds the library, the program and every test two more ways and runs them through CTest:
#   build-asan   AddressSanitizer and UndefinedBehaviorSanitizer, with the standard library's
#                own checks of bounds and preconditions, every test (the end-to-end suite then
#                runs the instrumented program);
#   build-tsan   ThreadSanitizer (CMake option MIRDAX_TSAN), the unit tests, of the job fault
#                table only the cases whose merge groups run in key ranges on threads.
# The program holds no assertions of its own, so a Debug build would check nothing these do not.
# Every sanitizer report ends its process with status 86, so any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi
jobs=$(nproc)
# The job fault tables run a whole job once for each fault point, some thousand jobs, which take
# ThreadSanitizer nine minutes on two cores. Their cases whose merges run on one thread go through
# the same threads as the rest of the suite; those by key ranges fail inside the range threads.
# The table of whole jobs over run counts and widths merges ahead through the scheduler that
# CascadeScheduler's own tests run on threads.
tsan_unit_tests=(-E '^e2e$|^SortJobPlacementFaults\.|^SortJobFaults\..*/[A-Za-z]+(Placed|WithDuplicateFile)( |$)|^MergeAhead\.EveryRunCountAndWidth')

export ASAN_OPTIONS="exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRDAX_SANITIZE=ON -DMIRDAX_TESTS=ON -DMIRDAX_BENCH=OFF
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# ThreadSanitizer keeps its shadow memory at fixed addresses. Where the kernel spreads mappings
# over more random bits than the runtime allows for (vm.mmap_rnd_bits above 28 on newer kernels),
# every instrumented process dies at its start with "unexpected memory mapping". A probe finds
# what works here: the processes as they are, the same without address randomization (setarch
# -R, inherited by everything CTest starts), or, for root, fewer random bits until the script
# ends.
export TSAN_OPTIONS="exitcode=86:halt_on_error=1:second_deadlock_stack=1"
# Each fault point of those cases is a whole job with its ranges on threads: beside the first
# operation of every place of the job, which each case always fails, a sparse spread of the other
# points (the first and the last among them) keeps the run to a few minutes on two cores.
export MIRDAX_FAULT_POINTS=8
mkdir -p build-tsan
probe=build-tsan/tsan-probe
printf '#include <thread>\nint main() { int n = 0; std::thread t([&] { n = 1; }); t.join(); return n - 1; }\n' >"$probe.cpp"
"${CXX:-g++}" -std=c++20 -fsanitize=thread "$probe.cpp" -o "$probe"
tsan_run=()
if ! "$probe" >/dev/null 2>&1; then
  tsan_run=(setarch "$(uname -m)" -R)
  if ! "${tsan_run[@]}" "$probe" >/dev/null 2>&1; then
    tsan_run=()
    bits=/proc/sys/vm/mmap_rnd_bits
    old_bits=$(cat "$bits" 2>/dev/null || true)
    if [ -n "$old_bits" ] && [ "$old_bits" -gt 28 ] && echo 28 2>/dev/null >"$bits"; then
      trap 'echo "$old_bits" >"$bits"' EXIT
    fi
    if ! "$probe" >/dev/null 2>&1; then
      echo "ThreadSanitizer cannot start on this machine; the probe says:" >&2
      "$probe" >&2 || true
      exit 1
    fi
  fi
fi
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRDAX_TSAN=ON -DMIRDAX_TESTS=ON -DMIRDAX_BENCH=OFF
cmake --build build-tsan -j"$jobs"
"${tsan_run[@]}" ctest --test-dir build-tsan --output-on-failure -j"$jobs" "${tsan_unit_tests[@]}"

