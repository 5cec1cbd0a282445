#!/usr/bin/env bash
# Has an independent parser, UEFIExtract (Debian package uefitool-cli), read the driver's firmware
# file inside a firmware volume written for the purpose: the volume and both checksums of the
# file valid, the file a DXE driver named by its GUID, its sections exactly PE32, user interface
# and version (no dependency section) with the expected name and version, and the PE32 section's
# bytes those of the image.
#
#   check_firmware_file.sh PACK_FFS FFS IMAGE GUID NAME VERSION BUILD_NUMBER WORKDIR
#
# Exits 0 when every check holds, 1 when one fails, 77 (a skip) when UEFIExtract is not installed.
set -uo pipefail  # no -e: a failing condition is a check result, not the end

pack_ffs=$1
ffs=$2
image=$3
guid=$4
name=$5
version=$6
build_number=$7
work=$8

extract=$(command -v UEFIExtract || true)
if [ -z "$extract" ]; then
  echo "SKIP: UEFIExtract is not installed (Debian package uefitool-cli)"
  exit 77
fi
[ -f "$ffs" ] && [ -f "$image" ] || { echo "FAIL: $ffs or $image is missing; build first"; exit 1; }

passed=0
failed=0
check() {  # check TITLE CONDITION-STATUS [NOTE]
  if [ "$2" -eq 0 ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1${3:+: $3}"
    failed=$((failed + 1))
  fi
}

rm -rf "$work"
mkdir -p "$work"
volume=$work/QueltGop.fv
"$pack_ffs" volume "$volume" "$ffs"
check "pack-ffs writes a firmware volume holding the file" $?

# The report lists every element as "Type | Subtype | Base | Size | CRC32 | Name", the nesting
# shown by the dashes before the name.
(cd "$work" && "$extract" QueltGop.fv report >/dev/null 2>&1)
report=$work/QueltGop.fv.report.txt
[ -f "$report" ]
check "UEFIExtract reports the volume" $?
echo "---- UEFIExtract report ----"
cat "$report" 2>/dev/null
echo "---- end of report ----"

field() { awk -F'|' -v n="$1" '{ gsub(/^ +| +$/, "", $n); print $n }'; }
files=$(grep -E '^ File +\|' "$report" 2>/dev/null)
[ "$(wc -l <<<"$files")" -eq 1 ] && [ "$(field 2 <<<"$files")" = "DXE driver" ] &&
  grep -qF -- "-- $guid | $name" <<<"$files"
check "the volume holds one DXE driver file $guid named $name" $? "${files:-no file}"

sections=$(grep -E '^ Section +\|' "$report" 2>/dev/null | field 2 | tr '\n' ',')
[ "$sections" = "PE32 image,UI,Version," ]
check "its sections are PE32, user interface and version, in that order" $? "$sections"

# The dump holds each element's header, body and an info.txt of the fields as parsed.
(cd "$work" && "$extract" QueltGop.fv >/dev/null 2>&1)
dump=$work/QueltGop.fv.dump
file_dir=$(find "$dump" -mindepth 2 -maxdepth 2 -type d -name "* $name" | head -n 1)
info() { cat "$1/info.txt" 2>/dev/null; }
volume_info=$(info "$(dirname "${file_dir:-$dump/none/none}")")
file_info=$(info "${file_dir:-$dump/none}")
grep -qE '^Checksum: [0-9A-F]+h, valid$' <<<"$volume_info"
check "volume header checksum valid" $?
grep -qE '^Header checksum: [0-9A-F]+h, valid$' <<<"$file_info" &&
  grep -qE '^Data checksum: [0-9A-F]+h, valid$' <<<"$file_info"
check "file header and data checksums valid" $? "$(grep -i checksum <<<"$file_info" | tr '\n' ' ')"
# In a volume of erase polarity 1 the finished state (header and data valid) reads 0xF8.
grep -qE '^State: F8h$' <<<"$file_info"
check "file state: header and data valid" $? "$(grep '^State' <<<"$file_info")"

section_dir() { find "${file_dir:-$dump/none}" -mindepth 1 -maxdepth 1 -type d -name "* $1"; }
pe32=$(section_dir "PE32 image section")
cmp -s "$pe32/body.bin" "$image"
check "the PE32 section's bytes are the image's" $?

ui_info=$(info "$(section_dir "UI section")")
grep -qxF "Text: $name" <<<"$ui_info"
check "user-interface section reads $name" $? "$(grep '^Text' <<<"$ui_info")"

version_info=$(info "$(section_dir "Version section")")
grep -qxF "Version string: $version" <<<"$version_info" &&
  grep -qxF "Build number: $build_number" <<<"$version_info"
check "version section reads $version, build $build_number" $? \
  "$(grep -E '^(Version string|Build number)' <<<"$version_info" | tr '\n' ' ')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
