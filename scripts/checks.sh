#!/usr/bin/env bash
# The checks that keep the code as it is written:
#   format  every C++ source and header of the tree formatted by
#           .clang-format (`clang-format -i FILE` formats one);
#   werror  the whole Linux build, its tests and the encoder benchmark with
#           -Wall -Wextra and warnings as errors (the werror preset, in
#           build-werror/);
#   tidy    clang-tidy (.clang-tidy, and tests/.clang-tidy for the tests)
#           over every source of that build, through its
#           compile_commands.json, a file per processor at a time; and over
#           the Windows backend (platform/win32/) through the compile
#           commands of the windows preset (build-win/), where MinGW-w64 is
#           installed (scripts/build-windows.sh installs it). The logs are
#           build-werror/clang-tidy.log and build-win/clang-tidy.log.
# Each runs whatever the others found; the status is 1 when any of them
# found something, and the last line names them. Only clang with libFuzzer
# builds the fuzzer (tests/fuzz_encoder.cpp), and the Windows test driver
# (tests/windows/driver.cpp) is compiled outside CMake's compile commands:
# both are format-checked, not tidied.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --checks --bench
failed=()

# run_tidy BUILD_DIR FILES_REGEX [ARGUMENT...]: clang-tidy over the files
# of BUILD_DIR's compile commands that FILES_REGEX matches. On a finding it
# shows each one once (a header's comes from every file that includes it)
# with the lines that show it, and returns 1.
run_tidy() {
  local build=$1 files=$2
  shift 2
  if run-clang-tidy -quiet -j "$(nproc)" -p "$build" "$@" "$files" 2>&1 |
    sed -E 's/\x1b\[[0-9;]*m//g' >"$build/clang-tidy.log"; then
    return 0
  fi
  awk '/^\/.*: (warning|error): / { show = !seen[$0]++ }
       /^clang-tidy|^[0-9]+ warnings? / { show = 0 }
       show' "$build/clang-tidy.log" >&2
  echo "checks: clang-tidy found the above (the whole log:" \
    "$build/clang-tidy.log)" >&2
  return 1
}

# The -extra-arg options that let clang-tidy parse the Windows build's code
# as MinGW-w64's g++ compiles it: its target, and the folders of its C++
# library and of the Windows headers; not those of GCC's own intrinsics,
# for which clang has its own.
windows_arguments() {
  echo "-extra-arg=--target=x86_64-w64-mingw32"
  echo "-extra-arg=-nostdinc++"
  local folder
  echo | x86_64-w64-mingw32-g++-posix -x c++ -E -v - 2>&1 |
    sed -n '/^#include <\.\.\.>/,/^End of search/s/^ //p' |
    while read -r folder; do
      folder=$(realpath -m "$folder")
      [[ $folder == */lib/gcc/*/include || $folder == */include-fixed ]] ||
        echo "-extra-arg=-isystem$folder"
    done
}

echo "checks: clang-format"
find . \( -path ./.git -o -path './build*' \) -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror || failed+=(format)

echo "checks: the werror build"
cmake --preset werror >/dev/null
cmake --build --preset werror -j"$(nproc)" || failed+=(werror)

echo "checks: clang-tidy"
run_tidy build-werror "/(INCLUDE1|bench|check|platform|tests|tool)/" ||
  failed+=(tidy)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "checks: clang-tidy over the Windows backend"
  cmake --preset windows >/dev/null
  mapfile -t arguments < <(windows_arguments)
  run_tidy build-win "/platform/win32/" "${arguments[@]}" ||
    failed+=(tidy-windows)
else
  echo "note: MinGW-w64 is not installed (scripts/build-windows.sh installs" \
    "it): the Windows backend was not tidied."
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "checks: failed: ${failed[*]}" >&2
  exit 1
fi
echo "checks: clang-format, -Werror and clang-tidy found nothing"
