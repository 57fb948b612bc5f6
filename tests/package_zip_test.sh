#!/usr/bin/env bash
# The Windows zip: makes it with cpack from the Windows build's folder and
# unpacks it into a scratch folder. It holds the two programs and, beside
# them, README.txt, copyright.txt and changelog.txt, the last two the texts
# of the Debian package's, all three with CR LF line ends for Notepad.
#
# Usage: package_zip_test.sh CPACK WINDOWS_BUILD_DIR SOURCE_DIR
set -euo pipefail
cpack=$1
build=$2
source=$3

fail() {
  echo "package_zip_test: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kobrat-zip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
zips=("$scratch"/out/*.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
  fail "cpack made no single .zip: ${zips[*]}"
fi
echo "package: ${zips[0]##*/}"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "${zips[0]}")
# The files sit in one folder, named as the zip is.
folder=$scratch/unpacked/$(basename "${zips[0]}" .zip)
ls -A "$folder" | sort >"$scratch/files"
printf '%s\n' README.txt changelog.txt copyright.txt kobrat-check.exe \
  kobrat.exe >"$scratch/expected"
cmp -s "$scratch/expected" "$scratch/files" ||
  fail "the zip holds $(tr '\n' ' ' <"$scratch/files")," \
    "not $(tr '\n' ' ' <"$scratch/expected")"

for document in README copyright changelog; do
  file=$folder/$document.txt
  lines=$(wc -l <"$file")
  crlf=$(grep -c $'\r$' "$file" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] ||
    fail "$document.txt: $crlf of its $lines lines end in CR LF"
done
for document in copyright changelog; do
  tr -d '\r' <"$folder/$document.txt" | cmp -s - "$source/docs/$document" ||
    fail "$document.txt is not the text of docs/$document"
done
echo "the zip holds: $(tr '\n' ' ' <"$scratch/files")"
