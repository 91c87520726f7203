#!/usr/bin/env bash
# Builds mirdax (Release) into build/ and sorts a small demo file there. Installs cmake, make, g++
# and gzip (for the man page and changelog of an install) from the distribution's packages when
# they are missing. Arguments go to the configure step (for example -DMIRDAX_TESTS=ON);
# MIRDAX_BUILD_DIR names another build directory, JOBS the number of compile jobs (all processors
# by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MIRDAX_BUILD_DIR:-build}
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v gzip >/dev/null || need+=(gzip)
if [ ${#need[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j"${JOBS:-$(nproc)}"
# The demo and the program's temporary files stay inside the build directory.
mkdir -p "$build/demo"
cd "$build/demo"
printf 'pear\napple\nfig\n' >fruit.txt
../mirdax fruit.txt fruit.sor
cat fruit.sor
