// Outputs an earlier boot stage left lit, taken over as the display slots' active outputs so
// that a first mode set of the same mode leaves them alone.
#pragma once

#include "display_output.h"
#include "mode_set_state.h"

// For each slot: the output becomes the slot's active output when the display scratch register
// records its output code as lit, with the pipe, plane and transcoder of the slot and the PLL
// the port runs on; any other slot has no active output (it is enabled in full by the first
// mode set).
void AdoptLitOutputs(DisplayOutput* const (&outputs)[kDisplaySlotCount]);
// Records the size an earlier stage shows, at 32 bits per pixel.
void AdoptShownSize(UINT32 width, UINT32 height);
