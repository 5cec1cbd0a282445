#!/usr/bin/env bash
# Checks that an EFI image is what firmware loads and keeps sound, reading it with llvm-readobj:
# PE32+, x86-64, the given subsystem and entry symbol, base relocations and nothing but DIR64
# fix-ups, no imports, no thread-local storage, 4 KiB sections of which none is both writable and
# executable, no static constructors or destructors in any of its objects (the linker merges
# their .CRT$X* sections, so they are looked for in the objects), and a debug directory whose
# CodeView entry names the symbol file beside the image by file name alone, with the GUID and age
# that symbol file carries. Prints the image's size and its sections' sizes.
#
#   check_image.sh SUBSYSTEM ENTRY IMAGE MAP OBJECT...
#     SUBSYSTEM  11 for a boot-service driver, 10 for an application
#     MAP        the linker's map, which names the entry symbol's address
set -uo pipefail  # no -e: a failing condition is a check result, not the end

subsystem=$1
entry=$2
image=$3
map=$4
shift 4

readobj=$(command -v llvm-readobj || command -v llvm-readobj-14 || true)
[ -n "$readobj" ] || { echo "FAIL: llvm-readobj is not installed (Debian package llvm)"; exit 1; }
pdbutil=$(command -v llvm-pdbutil || command -v llvm-pdbutil-14 || true)
[ -n "$pdbutil" ] || { echo "FAIL: llvm-pdbutil is not installed (Debian package llvm)"; exit 1; }
[ -f "$image" ] || { echo "FAIL: $image is missing; build first"; exit 1; }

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

headers=$("$readobj" --file-headers "$image")
sections=$("$readobj" --sections "$image")

# The value of "Name: value" inside the named block of the header dump.
header() {
  awk -v block="$1" -v name="$2" '
    $1 == block " {" || $1 == block { inside = 1 }
    inside && $1 == name ":" { print $2; exit }
    inside && $1 == "}" { inside = 0 }' <<<"$headers"
}
hex() { printf '%d' "$1"; }

echo "image: $image"

# ---- Format and identity ------------------------------------------------------------------------
magic=$(header ImageOptionalHeader Magic)
[ "$magic" = 0x20B ]
check "PE32+ optional header (magic 0x20B)" $? "magic $magic"

machine=$(grep -oE 'Machine: .*\(0x[0-9A-F]+\)' <<<"$headers" | grep -oE '0x[0-9A-F]+' || true)
[ "$machine" = 0x8664 ]
check "machine x86-64 (0x8664)" $? "machine $machine"

sub=$(grep -oE 'Subsystem: .*\(0x[0-9A-F]+\)' <<<"$headers" | grep -oE '0x[0-9A-F]+' || true)
[ -n "$sub" ] && [ "$(hex "$sub")" -eq "$subsystem" ]
check "subsystem $subsystem" $? "subsystem $sub"

entry_rva=$(header ImageOptionalHeader AddressOfEntryPoint)
image_base=$(header ImageOptionalHeader ImageBase)
entry_va=$(awk -v sym="$entry" '$2 == sym { print $3; exit }' "$map" 2>/dev/null || true)
[ -n "$entry_va" ] && [ -n "$entry_rva" ] &&
  [ "$((16#$entry_va - image_base))" -eq "$((entry_rva))" ]
check "entry point is $entry" $? "AddressOfEntryPoint $entry_rva, $entry at ${entry_va:-nowhere}"

# ---- Relocation and linkage ---------------------------------------------------------------------
reloc_rva=$(header DataDirectory BaseRelocationTableRVA)
reloc_size=$(header DataDirectory BaseRelocationTableSize)
[ "$((reloc_rva))" -ne 0 ] && [ "$((reloc_size))" -ne 0 ]
check "base relocation directory present" $? "RVA $reloc_rva, size $reloc_size"

! grep -q IMAGE_FILE_RELOCS_STRIPPED <<<"$headers"
check "relocations not stripped" $?

other=$("$readobj" --coff-basereloc "$image" |
  awk '$1 == "Type:" && $2 != "DIR64" && $2 != "ABSOLUTE" { print $2 }' | sort -u | tr '\n' ' ')
[ -z "$other" ]
check "only DIR64 fix-ups" $? "$other"

import=$(($(header DataDirectory ImportTableRVA) + $(header DataDirectory ImportTableSize) +
  $(header DataDirectory IATRVA) + $(header DataDirectory DelayImportDescriptorRVA)))
[ "$import" -eq 0 ]
check "no import directory, import address table or delayed imports" $?

tls=$(($(header DataDirectory TLSTableRVA) + $(header DataDirectory TLSTableSize)))
! grep -qE 'Name: \.tls' <<<"$sections" && [ "$tls" -eq 0 ]
check "no thread-local storage" $?

# ---- Sections -----------------------------------------------------------------------------------
alignment=$(header ImageOptionalHeader SectionAlignment)
[ "$alignment" -eq 4096 ]
check "section alignment 4 KiB" $? "alignment $alignment"

table=$(awk '
  $1 == "Name:" { name = $2 }
  $1 == "VirtualSize:" { vsize = $2 }
  $1 == "VirtualAddress:" { va = $2 }
  $1 == "RawDataSize:" { raw = $2 }
  /IMAGE_SCN_MEM_EXECUTE/ { x = 1 }
  /IMAGE_SCN_MEM_WRITE/ { w = 1 }
  $1 == "}" && name != "" && vsize != "" { print name, vsize, va, raw, x + 0, w + 0;
                                            name = ""; vsize = ""; x = 0; w = 0 }' <<<"$sections")
misaligned=$(while read -r name _ va _; do
  [ $((va % 4096)) -eq 0 ] || echo "$name"; done <<<"$table" | tr '\n' ' ')
[ -z "$misaligned" ]
check "every section starts on a 4 KiB boundary" $? "$misaligned"

writable_code=$(while read -r name _ _ _ x w; do
  if [ "$x" -eq 1 ] && [ "$w" -eq 1 ]; then echo "$name"; fi; done <<<"$table" | tr '\n' ' ')
[ -z "$writable_code" ]
check "no section both writable and executable" $? "$writable_code"

# ---- Symbols ------------------------------------------------------------------------------------
# The CodeView entry must name only the symbol file's name: a debugger finds it beside the image or
# in a symbol store, and no build folder may show in the image (it must not depend on where it was
# built). The GUID and age must be those of the symbol file lying beside the image.
pdb_name=$(basename "${image%.*}").pdb
pdb=$(dirname "$image")/$pdb_name
codeview=$("$readobj" --coff-debug-directory "$image" | awk '
  $1 == "Type:" { type = $2 }
  type == "CodeView" && $1 == "PDBGUID:" { guid = $0; sub(/.*\(/, "", guid); sub(/\).*/, "", guid) }
  type == "CodeView" && $1 == "PDBAge:" { age = $2 }
  type == "CodeView" && $1 == "PDBFileName:" { name = $0; sub(/^ *PDBFileName: /, "", name) }
  END { if (name != "") print guid "|" age "|" name }')
cv_name=${codeview##*|}
[ -n "$codeview" ] && [ "$cv_name" = "$pdb_name" ]
check "debug directory names the symbol file $pdb_name without a folder" $? \
  "CodeView file name ${cv_name:-missing}"

# PDBGUID bytes as stored (Data1..Data3 little-endian) in the registry form that llvm-pdbutil shows.
cv_guid=$(awk -F'|' '{ split($1, b, " "); if (length(b) == 16)
  printf "{%s%s%s%s-%s%s-%s%s-%s%s-%s%s%s%s%s%s}", b[4], b[3], b[2], b[1], b[6], b[5], b[8], b[7],
         b[9], b[10], b[11], b[12], b[13], b[14], b[15], b[16] }' <<<"$codeview")
cv_age=$(cut -d'|' -f2 <<<"$codeview")
summary=$([ -f "$pdb" ] && "$pdbutil" dump --summary "$pdb" 2>/dev/null)
pdb_guid=$(awk '$1 == "GUID:" { print $2 }' <<<"$summary")
pdb_age=$(awk '$1 == "Age:" { print $2 }' <<<"$summary")
[ -n "$cv_guid" ] && [ "$cv_guid" = "$pdb_guid" ] && [ "$cv_age" = "$pdb_age" ]
check "symbol file beside the image has the image's GUID and age" $? \
  "image ${cv_guid:-no GUID} age ${cv_age:-none}, $pdb_name ${pdb_guid:-missing} age ${pdb_age:-none}"

# ---- Objects: static constructors and destructors, thread-local data ----------------------------
offenders=()
for object in "$@"; do
  if "$readobj" --sections "$object" | grep -qE 'Name: (\.CRT\$X|\.tls)'; then
    offenders+=("$(basename "$object")")
  fi
done
[ $# -gt 0 ] && [ ${#offenders[@]} -eq 0 ]
check "no static constructors, destructors or thread-local data in the $# objects" $? \
  "${offenders[*]:-no objects given}"

# ---- Sizes --------------------------------------------------------------------------------------
echo "image file size: $(stat -c %s "$image") bytes," \
  "SizeOfImage $(($(header ImageOptionalHeader SizeOfImage))) bytes"
printf '  %-8s %12s %12s\n' section virtual file
while read -r name vsize _ raw _ _; do
  printf '  %-8s %12d %12d\n' "$name" "$vsize" "$raw"
done <<<"$table"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
