#!/usr/bin/env bash
# The Debian package: makes it with cpack from the build folder, checks its
# metadata and file list, unpacks it into a scratch root and converts the
# example with the kobrat inside it. Its records must be the ones the
# build's own kobrat makes, and the packaged kobrat-check must find them
# sound. It carries its copyright and changelog where Debian keeps them,
# and lintian, where it is installed (scripts/install-deps.sh --checks),
# finds no error in it; its other findings are shown.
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

# shellcheck source=tests/package_common.sh
source "$(dirname "$0")/package_common.sh"
make_package "$cpack" "$build" DEB deb
deb=$package

# --- metadata and the file list ---------------------------------------------
name=$(dpkg-deb -f "$deb" Package)
[ "$name" = kobrat ] || fail "the package is named $name, not kobrat"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if [ "$readline" = ON ]; then
  [[ $depends =~ (^|, )libreadline[0-9]+( |,|$) ]] ||
    fail "Depends does not name the readline runtime: $depends"
fi
# Both programs carry the little of the C++ runtime they use.
if [[ $depends =~ libstdc\+\+|libgcc ]]; then
  fail "Depends names a C++ runtime package: $depends"
fi
dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/files"
for file in ./usr/bin/kobrat ./usr/bin/kobrat-check \
  ./usr/share/man/man1/kobrat.1.gz ./usr/share/man/man1/kobrat-check.1.gz \
  ./usr/share/doc/kobrat/copyright ./usr/share/doc/kobrat/changelog.gz; do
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

# Compressed as gzip -9 -n makes them: no name and no time in the header
# (flags 0, time 0), the most compression (extra flags 2).
for file in man/man1/kobrat.1.gz man/man1/kobrat-check.1.gz \
  doc/kobrat/changelog.gz; do
  header=$(od -An -tx1 -j3 -N6 "$root/usr/share/$file" | tr -d ' \n')
  [ "$header" = 000000000002 ] ||
    fail "$file is not compressed as gzip -9 -n does: header $header"
done

# The copyright in the machine-readable form, and the changelog's latest
# entry for the package's version.
format=https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
first=$(sed -n 1p "$root/usr/share/doc/kobrat/copyright")
[ "$first" = "Format: $format" ] ||
  fail "the copyright is not in the machine-readable format: $first"
zcat "$root/usr/share/doc/kobrat/changelog.gz" >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
version=$(dpkg-deb -f "$deb" Version)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is $changelog_version, the package $version"

if command -v lintian >/dev/null; then
  # As root lintian says that it would rather not be.
  status=0
  findings=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
  findings=$(grep -v 'running with root privileges' <<<"$findings" || true)
  [ "$status" -eq 0 ] || fail "lintian found errors:"$'\n'"$findings"
  echo "lintian: ${findings:-no findings}"
else
  echo "lintian is not installed (scripts/install-deps.sh --checks): skipped"
fi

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
