#!/usr/bin/env bash
# Runs the image checks on the deliberately faulty image and requires each fault to be reported,
# so that a check which can no longer fail does not pass unnoticed.
#   expect_faults.sh CHECK_SCRIPT IMAGE MAP OBJECT
set -uo pipefail

output=$(bash "$1" 11 _ModuleEntryPoint "$2" "$3" "$4")
status=$?
echo "$output"
[ "$status" -ne 0 ] || { echo "FAIL: the faulty image passed the checks"; exit 1; }

missing=0
for title in "subsystem 11" "entry point is _ModuleEntryPoint" "base relocation directory present" \
  "relocations not stripped" "no thread-local storage" "section alignment 4 KiB" \
  "no section both writable and executable" \
  "debug directory names the symbol file faulty.pdb without a folder" \
  "symbol file beside the image has the image's GUID and age" \
  "no static constructors, destructors or thread-local data in the 1 objects"; do
  if ! grep -qF "FAIL $title" <<<"$output"; then
    echo "FAIL: the checks did not report: $title"
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "every planted fault was reported"
exit "$missing"
