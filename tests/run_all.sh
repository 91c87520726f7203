#!/usr/bin/env bash
# Builds the program and every test (Release) and runs them all through CTest, then the sanitizer
# build, the fuzz targets, the Windows build under wine and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The terminal emulator through which the end-to-end suite reads what a narrowed screen shows.
[ -e /usr/lib/python3/dist-packages/pyte/__init__.py ] || need+=(python3-pyte)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIRDAX_TESTS=ON -DMIRDAX_BENCH=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash tests/run_sanitizers.sh
bash tests/run_fuzz.sh
bash tests/run_windows.sh
bash tests/package/run_package.sh
