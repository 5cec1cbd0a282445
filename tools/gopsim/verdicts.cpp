/*
 * Combines what the hardware engine says about a port with what the driver's own lists say. The
 * engine decides lit or dark; the driver's state adds whether it claims the output is active,
 * which child shows it and, for a display nothing drives, how far the driver got with it. The
 * lists are walked live through pointers into driver state, so they must not change during a call.
 */
#include "tools/gopsim/verdicts.h"

#include "driver_globals.h"
#include "tools/gopsim/names.h"
#include "tools/gopsim/snapshot.h"
#include "uefi/protocols.h"

namespace gopsim {
namespace {

bool OnPort(const DisplayOutput* output, uint32_t port) {
  return output != nullptr && output->Port == port;
}

bool Detected(const board::DriverState& d, uint32_t port) {
  LIST_ENTRY* head = &d.display->DetectedList;
  // A null forward link means the list head was not set up and counts as empty. Otherwise the list
  // is circular and the walk ends back at the head.
  if (head->ForwardLink == nullptr) return false;
  for (LIST_ENTRY* link = head->ForwardLink; link != head; link = link->ForwardLink) {
    if (OnPort(OutputFromLink(link), port)) return true;
  }
  return false;
}

// The children whose group holds an output on the port: the one with the Graphics Output
// Protocol first, else any.
const GraphicsChild* ChildShowing(board::BoardWorld& world, const board::DriverState& d,
                                  uint32_t port, bool* graphics) {
  *graphics = false;
  const GraphicsChild* any = nullptr;
  LIST_ENTRY* head = &d.display->ChildList;
  if (head->ForwardLink == nullptr) return nullptr;
  for (LIST_ENTRY* link = head->ForwardLink; link != head; link = link->ForwardLink) {
    const GraphicsChild* child = ChildFromLink(link);
    const OutputGroup* group = child->OutputGroup;
    if (group == nullptr) continue;
    // The secondary output counts only while the group is cloned.
    if (!OnPort(group->Primary, port) && !(group->Cloned && OnPort(group->Secondary, port))) {
      continue;
    }
    if (child->Handle != nullptr &&
        world.Firmware().HasProtocol(child->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) {
      *graphics = true;
      return child;
    }
    // Remembers the first match but keeps looking, since a later child on the same port may have
    // the protocol.
    if (any == nullptr) any = child;
  }
  return any;
}

std::string ConsoleName(board::BoardWorld& world, const board::DriverState& d) {
  const GraphicsChild* owner = d.display->GopOwner;
  return owner != nullptr && owner->Handle != nullptr ? ChildName(world, owner->Handle) : "";
}

}  // namespace

Json DisplayVerdictJson(board::BoardWorld& world, uint32_t port) {
  const vhw::DisplayVerdict v = world.Engine().Verdict(port);
  std::string reason = vhw::VerdictReasonCode(v.reason);
  std::string text = v.text;

  const board::DriverState d = world.DriverGlobals();
  bool reportedLit = false;
  for (UINT32 slot = 0; d.modeSet != nullptr && slot < kDisplaySlotCount; slot++) {
    if (OnPort(d.modeSet->ActiveOutput[slot], port)) reportedLit = true;
  }
  bool graphics = false;
  const GraphicsChild* child =
      d.display != nullptr ? ChildShowing(world, d, port, &graphics) : nullptr;
  const std::string childName =
      child != nullptr && child->Handle != nullptr ? ChildName(world, child->Handle) : "";

  // Other reasons already name a hardware cause and stay as the engine gave them.
  if (v.reason == vhw::VerdictReason::NotDriven) {
    const bool started = world.DriverLoaded() && d.display != nullptr &&
                         d.display->ManagedController != nullptr &&
                         !world.Firmware().DriversManaging(world.Controller()).empty();
    // The tests run from the earliest stage to the latest, so the first one that fails explains
    // the display. Detected dereferences d.display, which `started` has shown to be non-null.
    if (!started) {
      text = "the driver does not run on the graphics controller; " + text;
    } else if (!Detected(d, port)) {
      // Replaces the reason code as well; the other branches change just the text and keep the
      // engine's code.
      reason = kDroppedAtDetection;
      text = "dropped at detection: " + text;
    } else if (child == nullptr) {
      text = "detected, but no graphics child shows it; " + text;
    } else if (!graphics) {
      const std::string console = ConsoleName(world, d);
      text = "its child " + (childName.empty() ? std::string("(unnamed)") : childName) +
             " has no Graphics Output Protocol" +
             (console.empty() ? std::string() : " (the console shows " + console + ")") + "; " +
             text;
    }
  }
  Json json = {{"lit", v.lit}, {"reason", reason}, {"text", text}, {"reported_lit", reportedLit}};
  // Without a child name the value is JSON null, not an empty string.
  json["shown_by"] = childName.empty() ? Json() : Json(childName);
  return json;
}

// Expects an object with the keys DisplayVerdictJson writes; "lit" must be a boolean.
std::string VerdictLine(const Json& verdict) {
  if (verdict["lit"].get<bool>()) return "lit: " + verdict["text"].get<std::string>();
  return "dark (" + verdict["reason"].get<std::string>() +
         "): " + verdict["text"].get<std::string>();
}

}  // namespace gopsim
