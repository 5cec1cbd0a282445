#!/usr/bin/env bash
# The size of an EFI image: the file, each section, and the code and data each object brings
# (from the linker's map: every symbol's span up to the next one in its section). Prints a short
# report; with a fourth argument also writes it as Markdown.
#
#   image_size.sh IMAGE MAP GOAL_BYTES [MARKDOWN]
set -euo pipefail

image=$1
map=$2
goal=$3
markdown=${4:-}

readobj=$(command -v llvm-readobj || command -v llvm-readobj-14 || true)
[ -n "$readobj" ] || { echo "image size: llvm-readobj is not installed (Debian package llvm)"; exit 1; }

file_bytes=$(stat -c %s "$image")
name=$(basename "$image")

# name virtual-size file-size, one line per section.
sections=$("$readobj" --sections "$image" | awk '
  $1 == "Name:" { name = $2 }
  $1 == "VirtualSize:" { vsize = $2 }
  $1 == "RawDataSize:" { print name, vsize, $2 }')

# object section bytes, summed over the symbols the map places in each section (1 code,
# 2 read-only data, 3 data), largest first.
objects=$(awk '
  function hex(s,   i, n) {
    n = 0
    for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
    return n
  }
  $1 ~ /^000[123]:[0-9a-fA-F]+$/ && $NF ~ /\.obj$/ {
    split($1, at, ":")
    print at[1] + 0, hex(at[2]), $NF
  }' "$map" | sort -k1,1n -k2,2n | awk '
  { section[NR] = $1; offset[NR] = $2; object[NR] = $3 }
  END {
    for (i = 1; i <= NR; i++) {
      # The last symbol of a section has no end in the map: it is counted as empty.
      size = (i < NR && section[i + 1] == section[i]) ? offset[i + 1] - offset[i] : 0
      bytes[object[i] " " section[i]] += size
    }
    for (key in bytes) print key, bytes[key]
  }' | awk '{ sub(/\.cpp\.obj$/, "", $1); print }' | sort -k3,3nr)

code_of() { awk -v s="$1" '$2 == s' <<<"$objects"; }

over=$((file_bytes - goal))
if [ "$over" -gt 0 ]; then
  verdict="$over bytes over the goal of $goal"
else
  verdict="$((-over)) bytes under the goal of $goal"
fi

echo "image size: $name $file_bytes bytes ($verdict)"
while read -r section vsize raw; do
  printf '  %-8s %8d bytes in memory, %8d in the file\n' "$section" "$((vsize))" "$raw"
done <<<"$sections"
echo "  largest code by object:"
code_of 1 | head -8 | while read -r object _ bytes; do
  printf '    %-40s %6d\n' "$object" "$bytes"
done

[ -n "$markdown" ] || exit 0
{
  echo "| image | file bytes | goal | |"
  echo "|---|---:|---:|---|"
  echo "| $name | $file_bytes | $goal | $([ "$over" -gt 0 ] && echo "**$over over**" || echo "$((-over)) under") |"
  echo
  echo "| section | in memory | in the file |"
  echo "|---|---:|---:|"
  while read -r section vsize raw; do
    echo "| $section | $((vsize)) | $raw |"
  done <<<"$sections"
  echo
  echo "Code (.text) by object, largest first:"
  echo
  echo "| object | code bytes | read-only data bytes |"
  echo "|---|---:|---:|"
  code_of 1 | while read -r object _ bytes; do
    rdata=$(awk -v o="$object" '$1 == o && $2 == 2 { print $3 }' <<<"$objects")
    echo "| $object | $bytes | ${rdata:-0} |"
  done
} >"$markdown"
