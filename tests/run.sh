#!/usr/bin/env bash
# Builds everything and runs every test. The Windows build comes first, so
# that the tests also run against it under wine (cli_test, and the tests of
# its dialog, question and Ctrl-C); where its tools cannot be installed,
# only the Linux tests run. Then the checks of scripts/checks.sh
# (clang-format, the build with warnings as errors, clang-tidy); the tests
# run whatever they found, and a finding fails the run at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=0
bash scripts/build-windows.sh || windows=$?
if [ "$windows" -eq 2 ]; then
  echo "note: MinGW-w64, wine, Xvfb or tmux could not be installed; the" \
    "Windows build and its tests are skipped."
elif [ "$windows" -ne 0 ]; then
  exit "$windows"
fi
checks=0
bash scripts/checks.sh || checks=$?
bash scripts/build.sh
status=0
ctest --preset release || status=$?
# The tests of the Windows dialog, question and Ctrl-C need wine, Xvfb,
# tmux and the exe; their set-up says what was missing.
if [ -f build/tests/windows-dialog/skip ]; then
  echo "note: the Windows dialog tests were skipped:" \
    "$(cat build/tests/windows-dialog/skip)"
fi
[ "$status" -eq 0 ] || exit "$status"
# Then the whole suite again under AddressSanitizer and UndefinedBehavior-
# Sanitizer, and the encoder fuzzer for a bounded time (60 s).
bash scripts/sanitize.sh
bash scripts/fuzz.sh
if [ "$checks" -ne 0 ]; then
  echo "tests/run.sh: the tests passed; the checks found what" \
    "scripts/checks.sh showed above (its last line names them)" >&2
  exit "$checks"
fi
