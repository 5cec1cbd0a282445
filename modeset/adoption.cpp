// Taking over outputs an earlier boot stage left lit: the display scratch register says which
// output codes are lit, the port clock routing which PLL runs each port.
#include "modeset/adoption.h"

#include "driver_globals.h"
#include "hw/register_access.h"
#include "hw/registers/scratch.h"
#include "modeset/display_pll.h"

namespace {

constexpr UINT8 kShownBitsPerPixel = 32;

// The output codes the display scratch register records as lit, over all planes.
OutputCode LitOutputCodes() {
  const UINT32 lit = MmioRead32(kDisplayScratchRegister) & kDisplayScratchLitMask;
  return static_cast<OutputCode>(lit | (lit >> kDisplayScratchBitsPerPlane) |
                                 (lit >> (2 * kDisplayScratchBitsPerPlane)));
}

void AdoptOutputResources(DisplayOutput* output, UINT32 slot) {
  OutputResources* resources = ResourcesOf(output);
  resources->PipeIndex = slot;
  resources->PlaneIndex = slot;
  resources->TranscoderIndex = output->Port == 0 ? kTranscoderEdp : slot;
  resources->PllIndex = PllRoutedToPort(output->Port);
}

}  // namespace

void AdoptLitOutputs(DisplayOutput* const (&outputs)[kDisplaySlotCount]) {
  const OutputCode lit = LitOutputCodes();
  for (UINT32 slot = 0; slot < kDisplaySlotCount; slot++) {
    DisplayOutput* output = outputs[slot];
    const bool adopt =
        output != nullptr && output->Config != nullptr && (OutputCodeOf(output) & lit);
    gModeSet.ActiveOutput[slot] = adopt ? output : nullptr;
    if (adopt) AdoptOutputResources(output, slot);
  }
}

void AdoptShownSize(UINT32 width, UINT32 height) {
  gModeSet.ShownBitsPerPixel = kShownBitsPerPixel;
  gModeSet.ShownWidth = width;
  gModeSet.ShownHeight = height;
}
