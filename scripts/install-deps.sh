#!/usr/bin/env bash
# Installs what building, testing and packaging need, where the machine
# lacks it:
#   cmake make g++    the build (CMake's default generator is Makefiles)
#   pkg-config        finds readline
#   libgtest-dev      the test programs (GoogleTest; GoogleMock is not used)
#   libreadline-dev   line editing in the dialog
#   dpkg-dev          dpkg-shlibdeps, which finds the Debian package's
#                     dependencies (cpack --preset deb, the package test)
# and with
#   --checks   clang-format and clang-tidy (scripts/checks.sh), and lintian,
#              which the package test runs over the Debian package
#   --bench    Google Benchmark (encoder_bench) and GNU time (peak memory in
#              bench/compare.sh)
#   --fuzz     clang and its runtimes (libFuzzer, the sanitizers)
#   --windows  the MinGW-w64 cross compiler, and wine with its 64-bit
#              loader (wine64), which runs kobrat.exe for the tests; for the
#              tests of its dialog, question and Ctrl-C a virtual X display
#              (xvfb) and tmux
# Exits non-zero when a missing package cannot be installed.
set -euo pipefail
needed=(cmake make g++ pkg-config libgtest-dev libreadline-dev dpkg-dev)
for option in "$@"; do
  case $option in
  --checks) needed+=(clang-format clang-tidy lintian) ;;
  --bench) needed+=(libbenchmark-dev time) ;;
  --fuzz) needed+=(clang libclang-rt-dev) ;;
  --windows) needed+=(g++-mingw-w64-x86-64 wine wine64 xvfb tmux) ;;
  *) echo "install-deps.sh: unknown option $option" >&2 && exit 2 ;;
  esac
done
missing=()
for package in "${needed[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
    >/dev/null
fi
