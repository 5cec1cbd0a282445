#!/usr/bin/env bash
# Builds the driver image a second time, from the same sources in a build folder of another name
# and depth, and requires the image and its symbol file to be the same bytes as the first build's.
#
#   check_reproducible.sh SOURCE_DIR GENERATOR IMAGE WORKDIR [CMAKE ARGS...]
#
# The CMAKE ARGS (the first build's settings that reach the image) configure the second build.
set -uo pipefail

source_dir=$1
generator=$2
image=$3
work=$4
shift 4
pdb=${image%.efi}.pdb
[ -f "$image" ] && [ -f "$pdb" ] || { echo "FAIL: $image or $pdb is missing; build first"; exit 1; }

rm -rf "$work"
other=$work/another/build/folder
mkdir -p "$other"
echo "second build in $other"
if ! cmake -S "$source_dir" -B "$other" -G "$generator" -DGOP_SANITIZE=OFF -DGOP_QEMU_TESTS=OFF \
  "$@" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: the second build folder could not be configured"
  exit 1
fi
if ! cmake --build "$other" --target efi_QueltGop -j 2 >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "FAIL: the second build of the image failed"
  exit 1
fi

failed=0
for file in "$image" "$pdb"; do
  copy=$other/efi/$(basename "$file")
  if cmp -s "$file" "$copy"; then
    echo "PASS $(basename "$file") is the same bytes from both build folders"
  else
    echo "FAIL $(basename "$file") differs between the build folders: $(cmp "$file" "$copy")"
    failed=$((failed + 1))
  fi
done
echo "$((2 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
