// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/buffer_translation.h"

#include "driver_globals.h"

UINT32 TranslationSelect([[maybe_unused]] UINT32 row, [[maybe_unused]] UINT32 swing, [[maybe_unused]] UINT32 preEmphasis) { return {}; }
const DriveLimit* DriveLimitsOf([[maybe_unused]] UINT32 row) { return {}; }
void LoadEdpDriveLevels([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32 firstEntryRegister) {}
void LoadDisplayPortTranslationEntries([[maybe_unused]] DisplayOutput* output) {}
EFI_STATUS LoadHdmiTranslationEntry([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
