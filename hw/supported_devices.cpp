// The supported hardware, in one table for the platform integrator to edit.
//
// - kVendorId: the PCI vendor ID of the graphics controllers (configuration word 0x00 of 0:2.0).
//   It is chosen so that no device that QEMU emulates carries it: the image must never bind to
//   an emulated display adapter.
// - kGpuClass2/3/4: the graphics device IDs (configuration word 0x02 of 0:2.0) of each GPU class;
//   their union is exactly the set of controllers the driver binds to. The lists must stay
//   disjoint.
// - kChipsetKind1..6: the LPC bridge device IDs (configuration word 0x02 of 0:31.0) of each
//   chipset kind. Kind 2 runs its reference clock at 125 MHz, every other kind at 24 MHz. The lists
//   must stay disjoint.
#include "hw/supported_devices.h"

#include "helpers.h"

namespace {

constexpr UINT16 kVendorId = 0x5A1E;

constexpr UINT16 kGpuClass2[23] = {
    0x2100, 0x2101, 0x2102, 0x2103, 0x2104, 0x2105, 0x2106, 0x2107, 0x2108, 0x2109, 0x210A, 0x210B,
    0x210C, 0x210D, 0x210E, 0x210F, 0x2110, 0x2111, 0x2112, 0x2113, 0x2114, 0x2115, 0x2116,
};
constexpr UINT16 kGpuClass3[12] = {
    0x2200, 0x2201, 0x2202, 0x2203, 0x2204, 0x2205, 0x2206, 0x2207, 0x2208, 0x2209, 0x220A, 0x220B,
};
constexpr UINT16 kGpuClass4[5] = {0x2300, 0x2301, 0x2302, 0x2303, 0x2304};

constexpr UINT16 kChipsetKind1[5] = {0x3100, 0x3101, 0x3102, 0x3103, 0x3104};
constexpr UINT16 kChipsetKind2[38] = {
    0x3200, 0x3201, 0x3202, 0x3203, 0x3204, 0x3205, 0x3206, 0x3207, 0x3208, 0x3209,
    0x320A, 0x320B, 0x320C, 0x320D, 0x320E, 0x320F, 0x3210, 0x3211, 0x3212, 0x3213,
    0x3214, 0x3215, 0x3216, 0x3217, 0x3218, 0x3219, 0x321A, 0x321B, 0x321C, 0x321D,
    0x321E, 0x321F, 0x3220, 0x3221, 0x3222, 0x3223, 0x3224, 0x3225,
};
constexpr UINT16 kChipsetKind3[9] = {0x3300, 0x3301, 0x3302, 0x3303, 0x3304,
                                     0x3305, 0x3306, 0x3307, 0x3308};
constexpr UINT16 kChipsetKind4[9] = {0x3400, 0x3401, 0x3402, 0x3403, 0x3404,
                                     0x3405, 0x3406, 0x3407, 0x3408};
constexpr UINT16 kChipsetKind5[17] = {0x3500, 0x3501, 0x3502, 0x3503, 0x3504, 0x3505,
                                      0x3506, 0x3507, 0x3508, 0x3509, 0x350A, 0x350B,
                                      0x350C, 0x350D, 0x350E, 0x350F, 0x3510};
constexpr UINT16 kChipsetKind6[25] = {
    0x3600, 0x3601, 0x3602, 0x3603, 0x3604, 0x3605, 0x3606, 0x3607, 0x3608,
    0x3609, 0x360A, 0x360B, 0x360C, 0x360D, 0x360E, 0x360F, 0x3610, 0x3611,
    0x3612, 0x3613, 0x3614, 0x3615, 0x3616, 0x3617, 0x3618,
};

bool ListContains(const DeviceIdList& list, UINT16 id) {
  for (UINT32 i = 0; i < list.Count; i++) {
    if (list.Ids[i] == id) return true;
  }
  return false;
}

}  // namespace

const SupportedDevices kSupportedDevices = {
    kVendorId,
    {
        {kGpuClass2, CountOf(kGpuClass2)},
        {kGpuClass3, CountOf(kGpuClass3)},
        {kGpuClass4, CountOf(kGpuClass4)},
    },
    {
        {kChipsetKind1, CountOf(kChipsetKind1)},
        {kChipsetKind2, CountOf(kChipsetKind2)},
        {kChipsetKind3, CountOf(kChipsetKind3)},
        {kChipsetKind4, CountOf(kChipsetKind4)},
        {kChipsetKind5, CountOf(kChipsetKind5)},
        {kChipsetKind6, CountOf(kChipsetKind6)},
    },
};

UINT32 GpuClassOfDevice(UINT16 deviceId) {
  for (UINT32 c = 0; c < 3; c++) {
    if (ListContains(kSupportedDevices.GpuClass[c], deviceId)) return c + 2;
  }
  return 0;
}

UINT32 ChipsetKindOfDevice(UINT16 deviceId) {
  for (UINT32 k = 0; k < 6; k++) {
    if (ListContains(kSupportedDevices.ChipsetKind[k], deviceId)) return k + 1;
  }
  return 0;
}

bool IsSupportedGraphicsDevice(UINT16 deviceId) { return GpuClassOfDevice(deviceId) != 0; }
