// Wrappers around the driver functions whose calls mark the phases of Start. The benchmark links
// with --wrap=SYMBOL for each (bench.cmake lists the same symbols): the driver's calls reach
// __wrap_SYMBOL here, which opens the phase and calls the driver's own __real_SYMBOL. A symbol
// that changes its signature fails the link instead of being measured wrongly.
#include "bench/boot_phases.h"
#include "display_output.h"
#include "hw/link_training.h"
#include "mode_set_state.h"

namespace bench {
namespace {
// Shared by all scopes and null until SetPhaseListener stores a pointer. Nothing here deletes the
// listener, so its owner must keep it alive until another pointer or null takes its place.
PhaseListener* gListener = nullptr;
}

// Passing null stops the reporting, and wrapped calls then go straight through to the driver.
// Change the listener only while no phase is open: the constructor and the destructor each read
// the pointer anew, so a swap in between would send Open to one listener and the matching Close to
// another.
void SetPhaseListener(PhaseListener* listener) { gListener = listener; }

// WRAP declares the scope ahead of the real call, so Open runs before any of the driver function's
// own work. The output is null for phases that do not belong to a single one, such as "video
// table", so a listener has to accept null there.
PhaseScope::PhaseScope(const char* phase, const DisplayOutput* output) {
  if (gListener != nullptr) gListener->Open(phase, output);
}

// The return expression in WRAP is evaluated before the scope is destroyed, so Close runs once the
// real function has finished, and its status passes through unchanged. This also works for the
// void functions, since C++ allows returning a void call.
PhaseScope::~PhaseScope() {
  // Close names no phase. Scopes end in reverse order of construction, so when one wrapped
  // function calls another, each Close belongs to the most recent phase still open.
  if (gListener != nullptr) gListener->Close();
}

}  // namespace bench

// WRAP(symbol, phase, return type, (parameters), (arguments), output expression)
#define WRAP(symbol, phase, type, parameters, arguments, output) \
  extern "C" type __real_##symbol parameters;                    \
  extern "C" type __wrap_##symbol parameters {                   \
    bench::PhaseScope scope(phase, output);                      \
    return __real_##symbol arguments;                            \
  }

// Engine bring-up.
WRAP(_Z18InitializePlatformv, "platform identification", EFI_STATUS, (), (), nullptr)
WRAP(_Z23InitializeDisplayEnginev, "engine power-up", EFI_STATUS, (), (), nullptr)
WRAP(_Z22InitializeDisplayClockv, "core display clock bring-up", EFI_STATUS, (), (), nullptr)
WRAP(_Z15ParseVideoTablev, "video table", void, (), (), nullptr)

// Detection.
WRAP(_Z14MakeCandidatesv, "candidate outputs", void, (), (), nullptr)
WRAP(_Z13DetectOutputsv, "detection", void, (), (), nullptr)
WRAP(_Z17DetectDisplayPortP13DisplayOutput, "DisplayPort detection", EFI_STATUS,
     (DisplayOutput * o), (o), o)
WRAP(_Z13DetectHdmiDviP13DisplayOutput, "HDMI/DVI detection", EFI_STATUS, (DisplayOutput * o), (o),
     o)
WRAP(_Z12PowerUpPanelP13DisplayOutput, "panel power-up", EFI_STATUS, (DisplayOutput * o), (o), o)
WRAP(_Z8ReadEdidP13DisplayOutputPPhPj, "EDID read", EFI_STATUS,
     (DisplayOutput * o, UINT8** edid, UINT32* size), (o, edid, size), o)
WRAP(_Z11ProbeDpLinkP13DisplayOutput, "link probe", EFI_STATUS, (DisplayOutput * o), (o), o)
WRAP(_Z16MakeOutputGroupsv, "output groups", void, (), (), nullptr)

// Children and the mode set.
WRAP(_Z17CreateAllChildrenPv, "children", EFI_STATUS, (void* controller), (controller), nullptr)
WRAP(_Z9ApplyModeP11OutputGroupPK11ModeRequest, "mode set", EFI_STATUS,
     (OutputGroup * group, const ModeRequest* request), (group, request), nullptr)
WRAP(_Z22AdjustCoreDisplayClockbPKj, "core display clock change", EFI_STATUS,
     (bool raise, const UINT32* pixelClockKhz), (raise, pixelClockKhz), nullptr)
WRAP(_Z15EnableEdpOutputP13DisplayOutputRK12DisplayUnitsPK11ModeRequestP13DisplayTiming,
     "eDP enable", EFI_STATUS,
     (DisplayOutput * o, const DisplayUnits& u, const ModeRequest* r, DisplayTiming* t),
     (o, u, r, t), o)
WRAP(_Z14EnableDpOutputP13DisplayOutputRK12DisplayUnitsPK11ModeRequestP13DisplayTiming,
     "DisplayPort enable", EFI_STATUS,
     (DisplayOutput * o, const DisplayUnits& u, const ModeRequest* r, DisplayTiming* t),
     (o, u, r, t), o)
WRAP(_Z16EnableHdmiOutputP13DisplayOutputRK12DisplayUnitsPK11ModeRequestP13DisplayTiming,
     "HDMI/DVI enable", EFI_STATUS,
     (DisplayOutput * o, const DisplayUnits& u, const ModeRequest* r, DisplayTiming* t),
     (o, u, r, t), o)
WRAP(_Z9TrainLinkP13DisplayOutputhhhRK17DriveSettingQuery, "link training", EFI_STATUS,
     (DisplayOutput * o, UINT8 channel, UINT8 rate, UINT8 lanes, const DriveSettingQuery& query),
     (o, channel, rate, lanes, query), o)
WRAP(_Z10ProgramPllP13DisplayOutputjj, "PLL", EFI_STATUS,
     (DisplayOutput * o, UINT32 pixelKhz, UINT32 linkKhz), (o, pixelKhz, linkKhz), o)
WRAP(_Z12PanelPowerOnP13DisplayOutput, "panel power-on", EFI_STATUS, (DisplayOutput * o), (o), o)
WRAP(_Z11BacklightOnP13DisplayOutputj, "backlight on", void, (DisplayOutput * o, UINT32 pipe),
     (o, pipe), o)
