#!/usr/bin/env bash
# Builds the Debian package of a build tree, checks what it holds and what
# it declares, has lintian check it, unpacks it and runs the unpacked
# programs as a user would: in a fresh directory, answers on standard input,
# output compared byte for byte.
#
# Usage: package_test.sh CPACK BUILD_DIR LINTIAN
set -euo pipefail
cpack=$1
build_dir=$2
lintian=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The package, built into the scratch directory rather than the build tree.
if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB"
fi
packages=("$scratch"/out/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "not one .deb in ${packages[*]}"
package=${packages[0]}

# Both programs, executable, both manual pages compressed, and the files
# that Debian asks of every package.
dpkg-deb -c "$package" >"$scratch/contents"
doc='\./usr/share/doc/travel-agency-and-array-sort'
for expected in \
  '-rwxr-xr-x .* \./usr/bin/travel_agency$' \
  '-rwxr-xr-x .* \./usr/bin/array_sort$' \
  ' \./usr/share/man/man1/travel_agency\.1\.gz$' \
  ' \./usr/share/man/man1/array_sort\.1\.gz$' \
  " $doc/copyright\$" \
  " $doc/changelog\.gz\$"; do
  grep -q -e "$expected" "$scratch/contents" || {
    cat "$scratch/contents" >&2
    fail "no entry matching '$expected'"
  }
done

# The libraries found by dpkg-shlibdeps: every program needs the C and C++
# runtimes, and travel_agency's database store the database's client
# library (a build without it is never packaged).
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 libstdc++6 libpq5; do
  [[ "$depends" == *"$library "* ]] || fail "Depends lacks $library: '$depends'"
done
[ -n "$(dpkg-deb -f "$package" Maintainer)" ] || fail "no Maintainer field"

# Debian's own checker: no error and no warning. (It says on standard error
# that it runs as root, which CI does; that is no finding about the package.)
# lintian leaves files of its own in the temporary directory: it gets the
# scratch folder as its temporary directory, so that they go with it.
mkdir "$scratch/tmp"
if ! TMPDIR="$scratch/tmp" "$lintian" --fail-on error,warning "$package" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  fail "lintian found errors or warnings"
fi

dpkg -x "$package" "$scratch/root"
mkdir "$scratch/work"
cd "$scratch/work"

# A reset, a B-class seat on boat route 1, a confirmed exit.
menu=$'\n\t--MENU--\n1. Make a reservation\n2. Cancel a reservation\n'
menu+=$'3. Print the status of a specific route of\n   a specific transporting system\n'
menu+=$'4. Exit from the data base\n5. For RESET or initialization\n'
expected=$'--WELCOME TO THE DATA BASE OF OUR TRAVEL AGENT--\n'"$menu$menu"
expected+=$'\nWhich is the transporting system that u want to deal with?\n'
expected+=$'1. TRAIN\n2. BOAT\n3. AIRPLANE\n'
expected+=$'\nSelect the route that you are interested about:\n'
expected+=$'1. PATRA-ANKONA\n2. PATRA-VENETIA\n3. PATRA-BRINTEZI\n'
expected+=$'\nWhat class would you like to reserve? A, B or C\n'
expected+=$'\nYour reservation was registered\n'"$menu"
expected+=$'\nAre you sure that you want to exit from the data base?  [y/n]\n--GOODBYE--\n'

status=0
printf '5\n1 2 1 B\n4 y\n' | "$scratch/root/usr/bin/travel_agency" >"$scratch/output" || status=$?
[ "$status" -eq 0 ] || fail "travel_agency ended with status $status"
printf '%s' "$expected" | cmp - "$scratch/output" || {
  diff <(printf '%s' "$expected") "$scratch/output" >&2 || true
  fail "travel_agency's output differs"
}
# Slot 5 (the first boat route) starts at byte 280; its B count is the
# second 32-bit field.
[ "$(stat -c %s kratiseis.dat)" -eq 672 ] || fail "kratiseis.dat is not 672 bytes"
[ "$(od -An -t d4 -j 284 -N 4 kratiseis.dat | tr -d ' ')" = 1 ] ||
  fail "boat route 1 does not hold one B-class reservation"

# No element: the prompt, a listing of four ends of line, the verdict.
expected=$'Please type the number of the elements that you\nwant to have the array\n'
expected+=$'\n\n\n\nThe array is already sorted\nPlease insert any number to finish:\n'
status=0
printf '0 0\n' | "$scratch/root/usr/bin/array_sort" >"$scratch/output" || status=$?
[ "$status" -eq 0 ] || fail "array_sort ended with status $status"
printf '%s' "$expected" | cmp - "$scratch/output" || fail "array_sort's output differs"

echo "package $(basename "$package") holds both programs and both pages, and they run"
