#!/usr/bin/env bash
# Boots the real driver image under QEMU (q35, TCG) with OVMF and judges the serial console.
#
#   run_firmware_test.sh app   DRIVER APP WORKDIR
#     The boot disk holds the test application as EFI/BOOT/BOOTX64.EFI with the driver beside
#     it; the application loads, checks and unloads the driver and prints "N passed, M failed".
#   run_firmware_test.sh shell DRIVER APP WORKDIR
#     The boot disk holds no boot loader, so the firmware falls through to its built-in UEFI
#     Shell, whose startup.nsh loads the driver with "load -nc" and lists it with "drivers -sfo".
#   run_firmware_test.sh rom ROM TOOL WORKDIR
#     A PCI test device at 0:3.0 carries ROM (the driver in an option ROM built for that device's
#     IDs) as its expansion ROM; nothing loads the driver but the firmware's PCI bus driver. The
#     Shell lists it with "drivers -sfo" and shows its handle with "dh -d -v"; then TOOL withdraws
#     Component Name 2 from the driver's handle and "drivers -sfo" must still name the driver,
#     through the legacy Component Name protocol.
#
# Exits 0 when every check holds, 1 when one fails or the machine does not power off in time,
# and 77 (a skip) only when QEMU or the OVMF firmware files are not installed.
set -euo pipefail

mode=$1
driver=$2
app=$3
work=$4
limit=${GOP_QEMU_TIME_LIMIT:-90}

fail() {
  echo "FAIL: $*"
  exit 1
}

# ---- The emulator and the firmware --------------------------------------------------------------
qemu=$(command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "SKIP: qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
  exit 77
fi
# GOP_OVMF_CODE and GOP_OVMF_VARS name other firmware files; a named file must exist.
code=${GOP_OVMF_CODE:-}
vars=${GOP_OVMF_VARS:-}
if [ -n "$code" ] || [ -n "$vars" ]; then
  [ -f "$code" ] && [ -f "$vars" ] || fail "GOP_OVMF_CODE/GOP_OVMF_VARS name no firmware files"
else
  for pair in /usr/share/OVMF/OVMF_CODE_4M.fd:/usr/share/OVMF/OVMF_VARS_4M.fd \
              /usr/share/OVMF/OVMF_CODE.fd:/usr/share/OVMF/OVMF_VARS.fd; do
    if [ -f "${pair%%:*}" ] && [ -f "${pair##*:}" ]; then
      code=${pair%%:*}
      vars=${pair##*:}
      break
    fi
  done
  if [ -z "$code" ]; then
    echo "SKIP: no OVMF firmware found in /usr/share/OVMF (Debian package ovmf)"
    exit 77
  fi
fi
[ -f "$driver" ] || fail "driver image $driver is missing; build first"

# ---- The boot disk: a host directory that QEMU presents as a FAT drive --------------------------
versioned_names_guid=651B7EBD-CE13-41D0-82E5-A063ABBE9BB6
devices=()
rm -rf "$work"
mkdir -p "$work/disk"
cp "$vars" "$work/vars.fd"
case "$mode" in
  app)
    [ -f "$app" ] || fail "test application $app is missing; build first"
    mkdir -p "$work/disk/EFI/BOOT"
    cp "$app" "$work/disk/EFI/BOOT/BOOTX64.EFI"
    cp "$driver" "$work/disk/EFI/BOOT/QueltGop.efi"
    ;;
  shell)
    cp "$driver" "$work/disk/QueltGop.efi"
    printf '%s\r\n' '@echo -off' 'fs0:' 'load -nc QueltGop.efi' 'drivers -sfo' 'reset -s' \
      >"$work/disk/startup.nsh"
    ;;
  rom)
    [ -f "$app" ] || fail "Shell tool $app is missing; build first"
    cp "$app" "$work/disk/WithdrawCn2.efi"
    # The echoed words mark where each step's output starts. The versioned name protocol's GUID
    # is carried by the driver's image handle alone.
    printf '%s\r\n' '@echo -off' 'echo QueltStepDrivers' 'drivers -sfo' 'echo QueltStepHandle' \
      "dh -d -v -p $versioned_names_guid" 'fs0:' 'WithdrawCn2.efi' 'echo QueltStepLegacyNames' \
      'drivers -sfo' 'reset -s' >"$work/disk/startup.nsh"
    devices+=(-device "pci-testdev,addr=03.0,romfile=$(realpath "$driver")")
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

# ---- The run ------------------------------------------------------------------------------------
echo "firmware: $code"
echo "running QEMU ($mode), at most ${limit}s"
start=$(date +%s)
status=0
# The standard VGA adapter sits at 0:2.0, where the supported controllers live: a display
# controller of another vendor in that very slot, which the driver must leave alone. The boot
# disk is read-only, on a virtio block device.
timeout --kill-after=10 "$limit" "$qemu" \
  -machine q35 -accel tcg -m 256 -smp 1 \
  -nodefaults -display none -no-reboot \
  -device VGA,addr=02.0 "${devices[@]}" \
  -serial "file:$work/serial.log" \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$code" \
  -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd" \
  -drive "if=none,id=boot,format=raw,readonly=on,file=fat:$work/disk" \
  -device virtio-blk-pci,drive=boot \
  </dev/null >"$work/qemu.log" 2>&1 || status=$?
echo "QEMU ended with status $status after $(($(date +%s) - start))s"

# The console speaks a terminal protocol: drop its escape sequences and carriage returns.
sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' -e 's/\r//g' "$work/serial.log" >"$work/console.txt" || true
echo "---- console ----"
cat "$work/console.txt"
echo
echo "---- end of console ----"
if [ -s "$work/qemu.log" ]; then
  echo "---- QEMU messages ----"
  cat "$work/qemu.log"
fi
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  fail "the machine did not power off within ${limit}s"
fi
[ "$status" -eq 0 ] || fail "QEMU exited with status $status"

# ---- The verdict --------------------------------------------------------------------------------
case "$mode" in
  app)
    summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/console.txt" | tail -n 1 || true)
    [ -n "$summary" ] || fail "the application printed no closing \"N passed, M failed\" line"
    passed=${summary%% passed*}
    failed=${summary##*, }
    failed=${failed%% failed}
    [ "$failed" -eq 0 ] || fail "$failed of the firmware checks failed"
    [ "$passed" -gt 0 ] || fail "no firmware check ran"
    echo "all $passed firmware checks passed"
    ;;
  shell)
    grep -qE "^Image 'FS0:\\\\QueltGop.efi' loaded at [0-9A-F]+ - Success" "$work/console.txt" \
      || fail "the Shell did not load the driver"
    # Standard-format lines read: DriversInfo,"handle","version in hex","type","configurable",
    # "diagnostics","devices","children","name","image path".
    line=$(grep -E '^DriversInfo,' "$work/console.txt" \
      | grep -F '"Quelt(R) GOP Driver [9.0.1033]","FS0:\QueltGop.efi"' || true)
    [ -n "$line" ] || fail "\"drivers -sfo\" does not list Quelt(R) GOP Driver [9.0.1033]"
    echo "listed: $line"
    echo "$line" | grep -qE '^DriversInfo,"[0-9A-F]+","0*9000409",' \
      || fail "the listed driver version is not 9000409 (9.0.1033)"
    echo "the Shell lists the driver by name and version"
    ;;
  rom)
    # The console between one step's marker and the next.
    step() { awk -v from="$1" -v to="$2" '$0 == from { on = 1; next } $0 == to { on = 0 } on' \
      "$work/console.txt"; }
    drivers=$(step QueltStepDrivers QueltStepHandle)
    handle=$(step QueltStepHandle QueltStepLegacyNames)
    legacy=$(step QueltStepLegacyNames "")
    ! grep -qE "^Image '.*' loaded at" "$work/console.txt" || fail "something loaded an image"
    rom_path='PciRoot\(0x0\)/Pci\(0x3,0x0\)/Offset\(0x0,0x[0-9A-F]+\)'
    line=$(grep -E '^DriversInfo,' <<<"$drivers" | grep -F '"Quelt(R) GOP Driver [9.0.1033]"' || true)
    [ -n "$line" ] || fail "\"drivers -sfo\" does not list Quelt(R) GOP Driver [9.0.1033]"
    echo "listed: $line"
    grep -qE "^DriversInfo,\"[0-9A-F]+\",\"0*9000409\",.*,\"$rom_path\"\$" <<<"$line" ||
      fail "the driver is not version 9000409 loaded from the test device's option ROM"
    echo "the firmware dispatched the driver from the option ROM of the device at 0:3.0"
    grep -qE "ComponentName\(" <<<"$handle" && grep -qE "ComponentName2\(" <<<"$handle" ||
      fail "\"dh -d -v\" does not show both name protocols on the driver's handle"
    grep -qE "ImageDevicePath\([0-9A-F]+\) +$rom_path" <<<"$handle" ||
      fail "\"dh -d -v\" does not show the ROM as the image's device path"
    grep -qE '^ +PdbFileName\.+: QueltGop\.pdb$' <<<"$handle" ||
      fail "\"dh -d -v\" does not show the symbol file QueltGop.pdb"
    echo "dh shows Component Name and Component Name 2, the ROM path and QueltGop.pdb"
    grep -qF "withdrew component name 2 from one driver image" <<<"$handle" ||
      fail "the Shell tool did not withdraw Component Name 2 from the driver's handle"
    line=$(grep -E '^DriversInfo,' <<<"$legacy" | grep -F '"Quelt(R) GOP Driver [9.0.1033]"' || true)
    [ -n "$line" ] ||
      fail "without Component Name 2, \"drivers -sfo\" no longer names the driver"
    echo "listed through the legacy Component Name protocol: $line"
    ;;
esac
