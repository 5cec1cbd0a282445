// The translation select table and the drive limits of the two drive rows (an eDP panel drives
// the row its table names, every other connector row 1).
#include "hw/drive_levels.h"

#include "hw/registers/ports.h"

namespace {

constexpr UINT32 kSwingLevels = 4;
constexpr UINT32 kPreEmphasisLevels = 4;
constexpr UINT32 E(UINT32 entry) { return entry << kBufferTranslationShift; }
constexpr UINT32 kNone = kTranslationSelectNone;

// [row][swing][pre-emphasis]: the entry bits 27:24 of the port buffer control receive.
constexpr UINT32 kTranslationSelect[kDriveRowCount][kSwingLevels][kPreEmphasisLevels] = {
    {{E(0), E(1), E(2), E(3)},
     {E(4), E(5), E(6), kNone},
     {E(7), E(8), kNone, kNone},
     {E(9), kNone, kNone, kNone}},
    {{E(0), E(1), E(2), E(3)},
     {E(4), E(5), E(6), kNone},
     {E(7), E(8), kNone, kNone},
     {kNone, kNone, kNone, kNone}},
};

constexpr DriveLimit kDriveLimits[kDriveRowCount] = {
    {{3, 2, 1, 0}, 3, 3},
    {{2, 2, 1, 0}, 2, 3},
};

}  // namespace

UINT32 TranslationSelect(UINT32 row, UINT32 swing, UINT32 preEmphasis) {
  if (row >= kDriveRowCount || swing >= kSwingLevels || preEmphasis >= kPreEmphasisLevels) {
    return kTranslationSelectNone;
  }
  return kTranslationSelect[row][swing][preEmphasis];
}

const DriveLimit* DriveLimitsOf(UINT32 row) {
  return row < kDriveRowCount ? &kDriveLimits[row] : nullptr;
}
