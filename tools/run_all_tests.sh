#!/usr/bin/env bash
# Installs what the test suite needs and this machine lacks, then runs every
# test: the optimised build with its benchmarks, the same tests under
# AddressSanitizer and UBSan, array_sort's tests under ThreadSanitizer and a
# bounded run of the fuzzer.
#
# Only Debian packages that are not installed yet are installed, without
# questions, through sudo when not run as root. Where they cannot be
# installed (no apt-get, or neither root nor sudo), it names them and stops
# with status 1 rather than run part of the suite. It then builds the
# programs again as the README's first command does (build/programs), now
# with every part that the installed packages allow.
set -euo pipefail
cd "$(dirname "$0")/.."

# Compilers and build tools; the manual page lint; the package test; the
# README check; the fuzzer's compiler and runtime; the test and benchmark
# libraries; PostgreSQL server and client library for the store's tests;
# nftables and iproute2 for the network tests' faults and addresses, and
# openssl for their certificates; the failover managers whose failovers are
# tested (Patroni with etcd, its store, and HAProxy, through which the
# offices reach the primary on docs/patroni.md).
packages=(
  g++ cmake make
  mandoc groff-base
  dpkg-dev file lintian
  python3
  clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev
  postgresql-15 libpq-dev
  nftables iproute2 openssl
  postgresql-15-auto-failover pg-auto-failover-cli
  patroni python3-idna etcd-server etcd-client haproxy
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    as_root=(none)
  fi
  if ! command -v apt-get >/dev/null || [ "${as_root[*]}" = none ]; then
    echo "The tests need these Debian packages, which are not installed: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), then run $0 again." >&2
    exit 1
  fi
  echo "Installing the missing packages that the tests need: ${missing[*]}"
  [ ${#as_root[@]} -eq 0 ] || echo "(through sudo, which may ask for your password)"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The programs' own build first (the README's first command): it may have
# been made before libpq-dev was installed, and a configure run again finds
# the library, so that build/programs, and a package made from it, has the
# database store.
for preset in programs default sanitize tsan fuzz; do
  echo "=== cmake --workflow --preset $preset"
  cmake --workflow --preset "$preset"
done
