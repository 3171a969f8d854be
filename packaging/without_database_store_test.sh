#!/usr/bin/env bash
# Configures and builds travel_agency as on a machine without PostgreSQL's
# client library, and checks what its user meets: the configure says that
# the database store is left out, cpack refuses to package the build with
# one line that names libpq-dev and makes no package, and --help offers
# only what the build can do.
#
# Usage: without_database_store_test.sh CMAKE CPACK SOURCE_DIR CXX_COMPILER
set -euo pipefail
cmake=$1
cpack=$2
source_dir=$3
compiler=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# find_package(PostgreSQL) is not even tried: as if libpq-dev were missing.
if ! "$cmake" -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_PostgreSQL=ON >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  fail "the configure without libpq-dev"
fi
# The warning is wrapped by CMake; joined up again it must say it.
configure_text=$(tr -s ' \n' ' ' <"$scratch/configure.log")
for said in "travel_agency is built without its database store" \
  "package libpq-dev" "cpack will refuse to package this build"; do
  [[ "$configure_text" == *"$said"* ]] || {
    cat "$scratch/configure.log" >&2
    fail "the configure does not say '$said'"
  }
done
[[ "$configure_text" != *"Tests left out"* ]] ||
  fail "a build without tests says that tests are left out"

status=0
"$cpack" -G DEB --config "$scratch/build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "cpack packaged a build without the database store"
line="This build of travel_agency has no database store; install libpq-dev first"
grep -qxF "  $line" "$scratch/cpack.log" || {
  cat "$scratch/cpack.log" >&2
  fail "cpack does not say, on one line: $line"
}
! compgen -G "$scratch/out/*.deb" >/dev/null || fail "cpack left a package behind"

"$cmake" --build "$scratch/build" --target travel_agency --parallel >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log" >&2
  fail "building travel_agency without libpq-dev"
}
program=$scratch/build/travel_agency/travel_agency

expected='Usage: travel_agency
       travel_agency --help | --version

The seats are kept in kratiseis.dat in the working directory.

  --help               show this text
  --version            show the version

This build has no database store: --database, --import and --export, which
share the seats of several offices in a PostgreSQL database, need a build
made with PostgreSQL'"'"'s client library (the Debian package libpq-dev).'
status=0
"$program" --help >"$scratch/help" || status=$?
[ "$status" -eq 0 ] || fail "--help ended with status $status"
printf '%s\n' "$expected" | cmp - "$scratch/help" || {
  diff <(printf '%s\n' "$expected") "$scratch/help" >&2 || true
  fail "--help of a build without the database store"
}

mkdir "$scratch/work"
status=0
(cd "$scratch/work" && "$program" --database 'dbname=agency' </dev/null >"$scratch/output") ||
  status=$?
[ "$status" -eq 1 ] || fail "--database ended with status $status"
printf 'ERROR: This build of travel_agency has no database support\n' | cmp - "$scratch/output" ||
  fail "--database says: $(cat "$scratch/output")"
[ -z "$(ls -A "$scratch/work")" ] || fail "--database left files behind"

echo "a build without libpq-dev says so, is not packaged, and offers no --database"
