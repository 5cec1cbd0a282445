#!/usr/bin/env bash
# Checks that the records of include/ (the UEFI definitions and the driver's shared records,
# which the fake firmware, the consoles and gopsim read inside the real image) have the same
# size, alignment and field offsets in the image's ABI (x86_64-unknown-windows, LLP64, the MS
# record layout) as in the host build's (x86-64 System V, LP64; gcc lays records out by the same
# ABI as clang's x86_64-linux-gnu target, which stands for it here).
#
#   record_layouts.sh CLANGXX SOURCE_DIR [EXTRA_HEADER]
#
# EXTRA_HEADER, when given, is included and checked too (the test that proves a difference is
# found plants one there). Exit 0 when every record agrees, 1 with the records that differ.
set -euo pipefail
clangxx=$1
source_dir=$2
extra=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

headers=("$source_dir"/include/*.h "$source_dir"/include/uefi/*.h)
[ -z "$extra" ] || headers+=("$extra")
{
  for h in "${headers[@]}"; do echo "#include \"$h\""; done
  # Every record a header defines, so that its layout is computed and dumped.
  echo "extern const unsigned long long kRecordSizes[] = {"
  grep -ho '^struct [A-Za-z_][A-Za-z_0-9]* {' "${headers[@]}" | awk '{print "  sizeof(" $2 "),"}'
  echo "};"
} >"$work/records.cpp"

# One line per record (type, size, alignment, field offsets), sorted. The data size is an
# Itanium-only figure and is left out.
dump() {
  "$clangxx" --target="$1" -std=c++20 -ffreestanding -nostdlibinc -fsyntax-only \
    -I"$source_dir/include" -I"$source_dir" -Xclang -fdump-record-layouts-simple \
    "$work/records.cpp" |
    grep -v 'DataSize:' |
    awk '/^\*\*\* Dumping/ { if (r) print r; r = ""; next } NF { r = r " " $0 } END { if (r) print r }' |
    sort
}
dump x86_64-linux-gnu >"$work/host.txt"
dump x86_64-unknown-windows >"$work/image.txt"

records=$(wc -l <"$work/host.txt")
if [ "$records" -lt 20 ]; then
  echo "record_layouts: only $records records were dumped; the check would prove nothing" >&2
  exit 1
fi
if ! diff <(sed 's/^/  /' "$work/host.txt") <(sed 's/^/  /' "$work/image.txt") >"$work/diff.txt"; then
  echo "record layouts differ between the host build (<) and the image (>):"
  grep '^[<>]' "$work/diff.txt"
  exit 1
fi
echo "record layouts: $records records alike in both builds"
