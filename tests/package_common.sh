# What the package tests share, sourced by each: `fail`, which names the
# test; a scratch folder, removed at the end; and make_package, which makes
# the one package of a CPack generator from a build folder.

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kobrat-$(basename "$0" .sh).XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# make_package CPACK BUILD_DIR GENERATOR EXTENSION: makes the package into
# $scratch/out and sets `package` to its path; fails unless cpack makes
# exactly one file of that extension.
make_package() {
  local cpack=$1 build=$2 generator=$3 extension=$4
  "$cpack" --config "$build/CPackConfig.cmake" -G "$generator" \
    -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    fail "cpack failed"
  }
  local made=("$scratch"/out/*."$extension")
  if [ ${#made[@]} -ne 1 ] || [ ! -f "${made[0]}" ]; then
    fail "cpack made no single .$extension: ${made[*]}"
  fi
  package=${made[0]}
  echo "package: ${package##*/}"
}
