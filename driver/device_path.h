// Device paths of the graphics children: sizes and the appending of one path to another.
#pragma once

#include "uefi/device_path.h"

// Bytes of a path up to and including its end-of-entire-path node; 0 for a path whose nodes are
// malformed (a node shorter than its header) or that runs past kMaxDevicePathSize without an end.
constexpr UINTN kMaxDevicePathSize = 0x10000;
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);

// A new pool copy of `first` without its end node followed by the whole of `second`; with one
// of them missing a copy of the other, with both missing a lone end node. Null when the pool is
// exhausted or either path is malformed.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* first,
                                           const EFI_DEVICE_PATH_PROTOCOL* second);
