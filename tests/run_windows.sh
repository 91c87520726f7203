#!/usr/bin/env bash
# Cross-builds mirdax.exe and its unit tests with mingw-w64 into build-win, runs the unit tests and
# the end-to-end suite under wine, and checks that mirdax.exe writes the same output files as the
# Linux build (build/mirdax) for the same inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v python3 >/dev/null || need+=(python3)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
[ -x "$wine" ] || need+=(wine64)
[ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# One wine prefix for everything in this build; made once, which takes a few seconds.
export WINEPREFIX=$root/build-win/wineprefix WINEDEBUG=-all
"$wineserver" -k >/dev/null 2>&1 || true  # a server of this prefix left by an interrupted run
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # No Mono or Gecko: a console program needs neither, and nobody is there to answer the prompt.
  WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i </dev/null >/dev/null 2>&1
  "$wineserver" -w
fi
# A server that stays up between runs: otherwise every run starts its own, which then holds the
# caller's output pipes open for the seconds it lingers after the program has ended. The same goes
# for the background services that the first program of a session starts, so they are started
# here, away from any pipe.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1

emulator="env;WINEPREFIX=$WINEPREFIX;WINEDEBUG=-all;$wine"
toolchain=()  # a configured build keeps its compilers
[ -e build-win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake")
cmake -S . -B build-win "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DMIRDAX_TESTS=ON -DMIRDAX_BENCH=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator"
cmake --build build-win -j"$(nproc)"
ctest --test-dir build-win --output-on-failure -j"$(nproc)"

# The two builds must write the same bytes. The Linux binary is built here when it is missing.
[ -x build/mirdax ] || { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j"$(nproc)" --target mirdax; }
compare=$root/build-win/compare
rm -rf "$compare" && mkdir -p "$compare"
python3 - "$compare" <<'EOF'
import random, sys
rng = random.Random(2024)
alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-_"
ends = [b"\r\n", b"\n\r", b"\n", b"\r"]
def line(lo, hi):
    return bytes(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))
with open(sys.argv[1] + "/mixed.txt", "wb") as f:
    f.write(b"".join(line(0, 120) + rng.choice(ends) for _ in range(30000)) + b"\x1a")
with open(sys.argv[1] + "/keyed.txt", "wb") as f:
    f.write(b"HEADER one\r\nHEADER two\r\n")
    f.write(b"".join(b"%c%c%c %9d %s\n" % (rng.choice(b"abc"), rng.choice(b"xyz"), rng.choice(b"AaBb"),
                                           rng.randint(-99999, 99999), line(5, 60)) for _ in range(20000)))
with open(sys.argv[1] + "/fixed.dat", "wb") as f:
    f.write(b"".join(line(16, 16) for _ in range(20000)))
EOF
cases=(
  "mixed.txt|/Q /M=1024 /W=3"
  "mixed.txt|/Q /B /C=1,0-"
  "keyed.txt|/Q /H=2 /S=1,2 /N=5,9- /D=out.dup"
  "keyed.txt|/Q /M=1024 /W=2 /C=1,3 /S=5,0"
  "fixed.dat|/Q /F=16 /S=5,4 /D"
)
for c in "${cases[@]}"; do
  input=${c%%|*}
  read -r -a options <<<"${c#*|}"
  for side in linux windows; do
    mkdir -p "$compare/$side"
    cp "$compare/$input" "$compare/$side/"
  done
  (cd "$compare/linux" && "$root/build/mirdax" "${options[@]}" "$input" out.txt >console.txt) ||
    { cat "$compare/linux/console.txt"; exit 1; }
  (cd "$compare/windows" && "$wine" "$root/build-win/mirdax.exe" "${options[@]}" "$input" out.txt >console.txt) ||
    { cat "$compare/windows/console.txt"; exit 1; }
  for f in out.txt out.dup; do
    [ -e "$compare/linux/$f" ] || continue
    cmp "$compare/linux/$f" "$compare/windows/$f" || { echo "mirdax.exe differs from build/mirdax: $c ($f)"; exit 1; }
  done
  rm -rf "$compare/linux" "$compare/windows"
  echo "same output from both builds: ${options[*]} $input"
done
echo "compare: ${#cases[@]} passed, 0 failed"
