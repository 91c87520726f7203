#!/usr/bin/env bash
# The way from a clone to an installed mirdax, as the README tells it: the Quick start's first
# command on a configure that cannot see GoogleTest or Google Benchmark, the .deb and the tarball
# made from that build, the .deb installed into a scratch root and the program run from there on
# some of the README's recipes, the man page checked by man and lexgrog, the .deb's documents and
# Debian's package checker, the install and uninstall from the build, and the Windows .zip.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v man >/dev/null || need+=(man-db)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v pv >/dev/null || need+=(pv)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

jobs=${JOBS:-$(nproc)}
passed=0
failed=0
check() {  # check <what> <command...>: one verdict line per check
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
same_bytes() { cmp -s "$1" <(printf "$2"); }

work=$root/build-package
rm -rf "$work"
mkdir -p "$work"
hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

# The hiding must work, or the next check proves nothing: asking for the tests must then fail.
refused_with_tests() { ! cmake -S . -B "$work/control" -DMIRDAX_TESTS=ON "${hide[@]}" >"$work/control.log" 2>&1; }
check "a configure that asks for the tests fails while GoogleTest is hidden" refused_with_tests

build=$work/build
quick_start() {
  MIRDAX_BUILD_DIR="$build" JOBS=$jobs bash tools/quickstart.sh "${hide[@]}" >"$work/quickstart.log" 2>&1 ||
    { tail -n 30 "$work/quickstart.log"; return 1; }
}
check "the Quick start's first command builds and sorts with GoogleTest and Google Benchmark hidden" quick_start
check "its demo is sorted inside the build directory" same_bytes "$build/demo/fruit.sor" 'apple\r\nfig\r\npear\r\n'
check "it writes nothing into the source tree" test ! -e fruit.txt -a ! -e fruit.sor
check "its console ends with the sorted demo" \
  same_bytes <(tail -n 3 "$work/quickstart.log") 'apple\r\nfig\r\npear\r\n'

cmake --build "$build" -j"$jobs" --target package >"$work/package.log" 2>&1 || tail -n 30 "$work/package.log"
deb=$build/mirdax_1.71_amd64.deb
tarball=$build/mirdax-1.71-Linux.tar.gz
check "the .deb is made" test -f "$deb"
check "the tarball is made" test -f "$tarball"
depends_on_runtime() { dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6'; }
check "the .deb depends on the C++ runtime" depends_on_runtime
listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $NF }' | sort | tr '\n' ' '; }
check "the .deb holds the program, its man page, README, copyright file and changelog" same_bytes <(listing "$deb") \
  './usr/bin/mirdax ./usr/share/doc/mirdax/README.md ./usr/share/doc/mirdax/changelog.gz ./usr/share/doc/mirdax/copyright ./usr/share/man/man1/mirdax.1.gz '

# Install into a scratch root, as dpkg would, and use that copy from here on.
scratch=$work/root
dpkg -x "$deb" "$scratch"
mirdax=$scratch/usr/bin/mirdax
page=$scratch/usr/share/man/man1/mirdax.1.gz
docs=$scratch/usr/share/doc/mirdax
# grep reads to the end: one that stopped at its match could close the pipe before the second line.
shows_banner() { "$1" --version | grep '^Mirdax version 1.71 ' >/dev/null; }
check "the installed program runs" shows_banner "$mirdax"

# The documents as Debian's policy wants them: the licence in the machine-readable copyright
# format, the man page and the changelog compressed with gzip -9n (its header: deflate, no name,
# no time, the most compression, Unix).
copyright_format() {
  local file=$docs/copyright
  [ "$(head -n 1 "$file")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] &&
    grep -qx 'Files: \*' "$file" && grep -qx 'Copyright: 2026 The Mirdax developers' "$file" &&
    cmp -s <(sed -n '/^License: Expat$/,$p' "$file" | tail -n +2 | sed -e 's/^ \.$//' -e 's/^ //') \
      <(tail -n +5 LICENSE)
}
check "the copyright file holds the licence in the machine-readable format" copyright_format
gzip_9n() { [ "$(head -c 10 "$1" | od -An -tx1 | tr -d ' \n')" = 1f8b0800000000000203 ] && cmp -s <(gzip -dc "$1") "$2"; }
check "the man page is doc/mirdax.1 compressed with gzip -9n" gzip_9n "$page" doc/mirdax.1
check "the changelog is doc/changelog compressed with gzip -9n" gzip_9n "$docs/changelog.gz" doc/changelog
# Debian's package checker finds neither an error nor a warning.
package_checker_clean() {
  lintian --fail-on error,warning --info "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; return 1; }
}
check "lintian finds no error and no warning in the .deb" package_checker_clean
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
check "man --warnings renders the man page without a warning" test -z "$warnings" || echo "$warnings"
check "lexgrog finds the man page's NAME line" \
  same_bytes <(lexgrog "$page") "$page: \"mirdax - sort a text file of line or fixed-length records by column keys\"\n"
# Every switch of the help screen, and each request, has an entry of its own in the man page.
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
has_entry() { grep -q "^       $1" <<<"$text"; }
for switch in $("$mirdax" --help </dev/null | sed -n 's|^\(/[A-Z]\)\(=[^ ]*\)\{0,1\} .*|\1\2|p') --help --version /E; do
  check "the man page has an entry for $switch" has_entry "${switch%%<*}"
done

# Recipes of the README, run with the installed program in a directory of their own.
recipes=$work/recipes
mkdir -p "$recipes"
cd "$recipes"
printf '%s\n' 'Smith     anna      1984  120.50' 'brown     Bob       1975 1200.00' 'smith     carl      1990   99.95' \
  'Adams     dora      1984   10.00' 'brown     Bob       1975 1200.00' >people.txt
{ echo 'SURNAME   FIRST     YEAR  AMOUNT'; cat people.txt; } >people-h.txt
printf '%s\n' Oslo,Norway,709000 Lyon,France,522000 Bergen,Norway,291000 Paris,France,2103000 >cities.csv
printf '17 anna\n5 bob\n123 carl\n' >scores.txt
run() { "$mirdax" "$@" >console.txt; }
check "recipe: several keys" run /S=21,4 /N=25,8- people.txt by-year-amount.txt
check "recipe: several keys, output" same_bytes by-year-amount.txt \
  'brown     Bob       1975 1200.00\r\nbrown     Bob       1975 1200.00\r\nSmith     anna      1984  120.50\r\nAdams     dora      1984   10.00\r\nsmith     carl      1990   99.95\r\n'
check "recipe: numeric descending" run /N=25,8- people.txt by-amount.txt
check "recipe: numeric descending, output" same_bytes by-amount.txt \
  'brown     Bob       1975 1200.00\r\nbrown     Bob       1975 1200.00\r\nSmith     anna      1984  120.50\r\nsmith     carl      1990   99.95\r\nAdams     dora      1984   10.00\r\n'
check "recipe: case-insensitive" run /C=1,10 /C=11,10 people.txt by-name.txt
check "recipe: case-insensitive, output" same_bytes by-name.txt \
  'Adams     dora      1984   10.00\r\nbrown     Bob       1975 1200.00\r\nbrown     Bob       1975 1200.00\r\nSmith     anna      1984  120.50\r\nsmith     carl      1990   99.95\r\n'
check "recipe: duplicates kept in a file" run /D=dups.txt people.txt unique.txt
check "recipe: duplicates kept in a file, output" same_bytes unique.txt \
  'Adams     dora      1984   10.00\r\nSmith     anna      1984  120.50\r\nbrown     Bob       1975 1200.00\r\nsmith     carl      1990   99.95\r\n'
check "recipe: duplicates kept in a file, the file" same_bytes dups.txt 'brown     Bob       1975 1200.00\r\n'
check "recipe: a header line" run /H=1 /C=1,10 people-h.txt with-header.txt
check "recipe: a header line, output" same_bytes <(head -n 1 with-header.txt) 'SURNAME   FIRST     YEAR  AMOUNT\r\n'
printf 'b002XXXXa001YYYYc003ZZZZ' >codes.dat
check "recipe: fixed-length records" run /F=8 /S=2,3 codes.dat codes.sor
check "recipe: fixed-length records, output" same_bytes codes.sor 'a001YYYYb002XXXXc003ZZZZ'
mkdir scratch
seq 200000 -1 1 | awk '{ printf "%07d %s\n", $1 * 7919 % 200003, "row" }' >huge.txt
check "recipe: a small budget and another temporary directory" run /Q /M=1024 /T=scratch huge.txt huge.sor
check "recipe: a small budget, output" cmp -s huge.sor <(LC_ALL=C sort huge.txt | sed 's/$/\r/')
check "recipe: a small budget, nothing left in the temporary directory" test -z "$(ls -A scratch)"
pv_recipe() { pv huge.txt 2>/dev/null | "$mirdax" /Q - huge-pv.sor >pv.console 2>&1; }
check "recipe: a file fed through pv" pv_recipe
check "recipe: a file fed through pv, output" cmp -s huge-pv.sor huge.sor
check "recipe: a file fed through pv, the banner and the time alone" \
  test "$(grep -vc -e '^$' -e '^Mirdax version' -e '^Written by' -e '^Elapsed time' pv.console)" = 0
awk -F, '{ printf "%12s%s\n", $3, $0 }' cities.csv >keyed.txt
check "recipe: a CSV by a numeric field" run /Q /N=1,12- keyed.txt sorted.txt
cut -c13- sorted.txt | tr -d '\r' >cities-by-size.csv
check "recipe: a CSV by a numeric field, output" same_bytes cities-by-size.csv \
  'Paris,France,2103000\nOslo,Norway,709000\nLyon,France,522000\nBergen,Norway,291000\n'
awk '{ printf "%10s %s\n", $1, $0 }' scores.txt >keyed.txt
check "recipe: left-aligned numbers" run /Q /N=1,10- keyed.txt sorted.txt
cut -c12- sorted.txt | tr -d '\r' >scores-sorted.txt
check "recipe: left-aligned numbers, output" same_bytes scores-sorted.txt '123 carl\n17 anna\n5 bob\n'
cd "$root"

# The tarball holds the same files under one top directory.
mkdir -p "$work/tarball"
tar -xzf "$tarball" -C "$work/tarball" --strip-components=1
check "the tarball's program runs" shows_banner "$work/tarball/bin/mirdax"
check "the tarball holds the man page, README, copyright file and changelog" \
  same_bytes <(cd "$work/tarball" && find . -type f | sort | tr '\n' ' ') \
  './bin/mirdax ./share/doc/mirdax/README.md ./share/doc/mirdax/changelog.gz ./share/doc/mirdax/copyright ./share/man/man1/mirdax.1.gz '

# The README's removal of the tarball, in a prefix that held a program and a man page of another
# before: the tarball's files go, and of its directories those left empty.
tarball_removal() {
  local prefix=$work/tarball-prefix
  rm -rf "$prefix" && mkdir -p "$prefix/bin" "$prefix/share/man/man5" && : >"$prefix/bin/other" &&
    : >"$prefix/share/man/man5/other.5.gz" && tar -xzf "$tarball" -C "$prefix" --strip-components=1 &&
    (cd "$prefix" && rm -f bin/mirdax share/man/man1/mirdax.1.gz share/doc/mirdax/README.md \
      share/doc/mirdax/copyright share/doc/mirdax/changelog.gz &&
      rmdir --ignore-fail-on-non-empty share/doc/mirdax share/doc share/man/man1 share/man share bin) &&
    [ "$(cd "$prefix" && find . -mindepth 1 | sort | paste -sd ' ')" = \
      "./bin ./bin/other ./share ./share/man ./share/man/man5 ./share/man/man5/other.5.gz" ]
}
check "the README's removal of the tarball leaves what the prefix held before, and no empty directory of its own" \
  tarball_removal

# cmake --install puts the same files under a prefix; making the packages afterwards leaves its
# manifest alone, so that the README's uninstall removes them all.
prefix=$work/prefix
installed_files() { (cd "$prefix" && find . -type f | sort | tr '\n' ' '); }
cmake --install "$build" --prefix "$prefix" >/dev/null
check "cmake --install puts the program, the man page, README, copyright file and changelog under the prefix" \
  same_bytes <(installed_files) \
  './bin/mirdax ./share/doc/mirdax/README.md ./share/doc/mirdax/changelog.gz ./share/doc/mirdax/copyright ./share/man/man1/mirdax.1.gz '
cmake --build "$build" -j"$jobs" --target package >>"$work/package.log" 2>&1 || tail -n 30 "$work/package.log"
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 || tail -n 30 "$work/uninstall.log"
check "the uninstall after making the packages leaves no installed file" same_bytes <(installed_files) ''
check "the uninstall removes the package's doc directory" test ! -e "$prefix/share/doc/mirdax"
check "the uninstall removes the fresh prefix, which the install created" test ! -e "$prefix"

# What is left after an install and the uninstall, by what the prefix held before: the
# directories the install created go once empty, the prefix among them when it was missing;
# every one that was there before stays. Each case in a directory of its own, whose listing
# after the uninstall is compared.
prepare_nothing() { :; }
prepare_empty_share() { mkdir -p "$1/prefix/share"; }
prepare_other_page() { mkdir -p "$1/prefix/share/man/man1" && : >"$1/prefix/share/man/man1/other.1.gz"; }
prepare_own_doc() { mkdir -p "$1/prefix/share/doc/mirdax"; }
left_after_uninstall() {  # left_after_uninstall <case number> <prepare> <installs> <DESTDIR or ''> <expected listing>
  local base=$work/uninstall/$1 stage='' into i
  into=$base/prefix
  [ -z "$4" ] || { stage=$base/$4 && into=/usr/local; }
  mkdir -p "$base"
  "$2" "$base"
  for ((i = 0; i < $3; i++)); do
    DESTDIR=$stage cmake --install "$build" --prefix "$into" >>"$work/uninstall.log" 2>&1 || return 1
  done
  DESTDIR=$stage cmake --build "$build" --target uninstall >>"$work/uninstall.log" 2>&1 || return 1
  [ "$(cd "$base" && find . -mindepth 1 | sort | paste -sd ' ')" = "$5" ]
}
number=0
while IFS='|' read -r what prepare installs destdir expected; do
  number=$((number + 1))
  check "install and uninstall, $what" left_after_uninstall "$number" "$prepare" "$installs" "$destdir" "$expected"
done <<'CASES'
into a missing prefix: nothing is left|prepare_nothing|1||
into a missing prefix, installed twice: nothing is left|prepare_nothing|2||
into a prefix whose empty share/ existed: the prefix and share/ stay|prepare_empty_share|1||./prefix ./prefix/share
beside another man page: its directories and file stay|prepare_other_page|1||./prefix ./prefix/share ./prefix/share/man ./prefix/share/man/man1 ./prefix/share/man/man1/other.1.gz
into a prefix whose share/doc/mirdax existed: that directory stays|prepare_own_doc|1||./prefix ./prefix/share ./prefix/share/doc ./prefix/share/doc/mirdax
staged under DESTDIR: only the staging root is left|prepare_nothing|1|stage|./stage
CASES

# The Windows .zip, cross-built with the README's command into a directory of its own.
win=$work/win
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >"$work/win.log" 2>&1 &&
  cmake --build "$win" -j"$jobs" --target package >>"$work/win.log" 2>&1 || tail -n 30 "$work/win.log"
zip=$win/mirdax-1.71-win64.zip
check "the Windows .zip is made" test -f "$zip"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
unpacked=$work/zip/mirdax-1.71-win64
check "the .zip holds mirdax.exe, the man page as text, README and licence" \
  same_bytes <(cd "$unpacked" && find . -type f | sort | tr '\n' ' ') './LICENSE ./README.md ./mirdax.exe ./mirdax.txt '
system_dlls_only() {
  ! x86_64-w64-mingw32-objdump -p "$unpacked/mirdax.exe" | grep 'DLL Name' | grep -viE 'kernel32|user32|shell32|advapi32|msvcrt'
}
check "mirdax.exe needs no DLL beyond the system's" system_dlls_only
plain_text_page() {
  local page=$unpacked/mirdax.txt cr=$'\r'
  grep -q "^EXIT STATUS$cr\$" "$page" &&            # a section heading, as plain text
    ! grep -q -e "[^$cr]\$" -e '^$' "$page" &&      # every line ends in CR LF
    ! grep -q $'[\b\e]' "$page"                    # no overstrike or escape sequence
}
check "the man page text has its sections, CR LF line ends and no terminal codes" plain_text_page

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
