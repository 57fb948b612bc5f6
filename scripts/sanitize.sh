#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++, -O1 -g) in build-asan/ and runs the whole suite there (the asan
# presets): the tests run the sanitized kobrat and kobrat-check built beside
# them. The cases that run the Windows build under wine are left out: no
# sanitized code runs in them. Then the same with ThreadSanitizer in
# build-tsan/ (the tsan presets), for the tests that convert files (where
# the writer thread runs beside the encoder), fail their calls, or
# interrupt them.
#
# A sanitizer report ends the program with status 99 (status 1 is kobrat's
# success), so every report fails the test that ran it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"

# The binary under test is the one built here, run directly. The test
# preset sets ASAN_OPTIONS and UBSAN_OPTIONS and leaves the wine cases out.
unset KOBRAT_UNDER_TEST KOBRAT_RUNNER
ctest --preset asan

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$(nproc)"
ctest --preset tsan
