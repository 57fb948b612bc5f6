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

# shellcheck source=tests/package_common.sh
source "$(dirname "$0")/package_common.sh"
make_package "$cpack" "$build" ZIP zip
zip=$package

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
# The files sit in one folder, named as the zip is.
folder=$scratch/unpacked/$(basename "$zip" .zip)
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
