#!/usr/bin/env bash
# The Debian package: makes it with cpack from the build folder, checks its
# metadata and file list, unpacks it into a scratch root and converts the
# example with the kobrat inside it. Its records must be the ones the
# build's own kobrat makes, and the packaged kobrat-check must find them
# sound.
#
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR READLINE
#   CPACK     the cpack program
#   READLINE  ON when the build uses readline, so the package must depend
#             on its runtime package
set -euo pipefail
cpack=$1
build=$2
source=$3
readline=$4

fail() {
  echo "package_test: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kobrat-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
debs=("$scratch"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single .deb: ${debs[*]}"
fi
deb=${debs[0]}
echo "package: ${deb##*/}"

# --- metadata and the file list ---------------------------------------------
name=$(dpkg-deb -f "$deb" Package)
[ "$name" = kobrat ] || fail "the package is named $name, not kobrat"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if [ "$readline" = ON ]; then
  [[ $depends =~ (^|, )libreadline[0-9]+( |,|$) ]] ||
    fail "Depends does not name the readline runtime: $depends"
fi
dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/files"
for file in ./usr/bin/kobrat ./usr/bin/kobrat-check \
  ./usr/share/man/man1/kobrat.1.gz ./usr/share/man/man1/kobrat-check.1.gz; do
  grep -qxF "$file" "$scratch/files" || {
    cat "$scratch/files" >&2
    fail "the package lacks $file"
  }
done

# --- the programs inside it -------------------------------------------------
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for page in kobrat:KOBRAT kobrat-check:KOBRAT-CHECK; do
  title=$(zcat "$root/usr/share/man/man1/${page%:*}.1.gz" | sed -n 1p)
  [[ $title == ".TH ${page#*:} 1 "* ]] ||
    fail "${page%:*}.1.gz is not ${page%:*}'s man page: $title"
done

sample=$source/examples/sample.txt
status=0
"$root/usr/bin/kobrat" "$sample" "$scratch/packaged.out" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "the packaged kobrat ended with status $status, not 1"
status=0
"$build/kobrat" "$sample" "$scratch/built.out" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "the build's kobrat ended with status $status, not 1"
cmp "$scratch/built.out" "$scratch/packaged.out" ||
  fail "the packaged kobrat's records differ from the build's"

report=$("$root/usr/bin/kobrat-check" "$scratch/packaged.out") ||
  fail "the packaged kobrat-check rejects the records: $report"
echo "$report"
[[ $report == *": ok, 8 records, "* ]] ||
  fail "expected 8 records from examples/sample.txt: $report"
