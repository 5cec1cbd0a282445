// The host console: its driver binding, its image entry and unload, the name lookup through the
// driver that made the display's handle, and the Blt canvas the test card is drawn on.
#include "sim/firmware/console_driver.h"

#include <algorithm>
#include <map>

#include "sim/firmware/firmware_core.h"

namespace fakefw {

namespace {

char kLanguage[] = "en-US";
// Bounds the copy in DisplayName should a driver return a name without a terminator.
constexpr size_t kMaxNameUnits = 256;

struct BindingRecord {
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first: the binding functions find the record from This
  ConsoleDriver::State* state;
};

// UnloadImage is given nothing but an image handle and finds its State here. Entry adds the pair,
// and a completed unload removes it.
std::map<EFI_HANDLE, ConsoleDriver::State*>& ConsolesByImage() {
  static std::map<EFI_HANDLE, ConsoleDriver::State*> consoles;
  return consoles;
}

}  // namespace

// The driver proper: the firmware reaches it through the static callbacks, the host through
// ConsoleDriver. Entry must fill bs, image and record before the binding is published, because the
// callbacks rely on them. Start and Stop keep bound in step with the open protocols, while cards
// is a history that Stop does not shorten.
struct ConsoleDriver::State {
  Firmware* firmware = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_HANDLE image = nullptr;
  BindingRecord record{};
  std::vector<EFI_HANDLE> bound;
  std::vector<ConsoleCard> cards;
  uint64_t starts = 0;
  uint64_t stops = 0;

  // Works only for a binding embedded in a BindingRecord, such as the one Entry installs.
  static State* Of(EFI_DRIVER_BINDING_PROTOCOL* self) {
    return reinterpret_cast<BindingRecord*>(self)->state;
  }

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL* remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                 EFI_DEVICE_PATH_PROTOCOL* remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                UINTN count, EFI_HANDLE* children);
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE image);

  EFI_STATUS Entry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* table);
  std::string DisplayName(EFI_HANDLE child);
  bool FindParent(EFI_HANDLE child, EFI_HANDLE* parent, EFI_HANDLE* agent);
};

namespace {

// Draws through the Graphics Output Protocol's Blt, counting calls and reporting failures.
class BltCanvas : public CardCanvas {
 public:
  BltCanvas(Firmware& firmware, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, ConsoleCard& card)
      : firmware_(firmware), gop_(gop), card_(card) {}

  void Fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pixel) override {
    // Pixel 0x00112233 splits into blue 0x33, green 0x22 and red 0x11.
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL color = {static_cast<UINT8>(pixel),
                                           static_cast<UINT8>(pixel >> 8),
                                           static_cast<UINT8>(pixel >> 16), 0};
    Check("VideoFill", x, y, width, height,
          gop_->Blt(gop_, &color, EfiBltVideoFill, 0, 0, x, y, width, height, 0));
  }

  void Put(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* pixels,
           uint32_t stride) override {
    // 0x00RRGGBB in memory is blue, green, red, reserved: the Blt pixel layout.
    auto* buffer = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(const_cast<uint32_t*>(pixels));
    // The stride counts pixels but Blt wants bytes per row, so 100 becomes 400. This transfer only
    // reads the buffer; the const is cast away to fit Blt's signature.
    Check("BufferToVideo", x, y, width, height,
          gop_->Blt(gop_, buffer, EfiBltBufferToVideo, 0, 0, x, y, width, height,
                    static_cast<UINTN>(stride) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  }

 private:
  // Runs after the Blt, whose status is its last argument. A failure is counted and reported but
  // not returned, so the drawing carries on and one card can collect several failures.
  void Check(const char* operation, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
             EFI_STATUS status) {
    card_.bltCalls++;
    if (!EFI_ERROR(status)) return;
    card_.bltFailures++;
    firmware_.ReportMisuse(
        "console: Blt " + std::string(operation) + " of " + std::to_string(width) + " x " +
        std::to_string(height) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ") on " +
        firmware_.DescribeHandle(card_.handle) + " failed with " + detail::StatusName(status));
  }

  Firmware& firmware_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_;
  ConsoleCard& card_;
};

}  // namespace

EFI_STATUS EFIAPI ConsoleDriver::State::Supported(EFI_DRIVER_BINDING_PROTOCOL* self,
                                                  EFI_HANDLE controller,
                                                  EFI_DEVICE_PATH_PROTOCOL*) {
  State* s = Of(self);
  void* gop = nullptr;
  // Opening BY_DRIVER is the test itself: it fails when the protocol is missing or a driver
  // already holds it, and that status goes back to the firmware.
  EFI_STATUS status = s->bs->OpenProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop,
                                          s->image, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // The probe must leave nothing open, or the same open in Start would fail.
  s->bs->CloseProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, s->image, controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleDriver::State::Start(EFI_DRIVER_BINDING_PROTOCOL* self,
                                              EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  State* s = Of(self);
  void* interface = nullptr;
  // This open stays in place after a successful Start and marks the console as the handle's driver
  // until Stop closes it.
  EFI_STATUS status =
      s->bs->OpenProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface, s->image,
                          controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) {
    s->firmware->ReportMisuse("console: the Graphics Output Protocol on " +
                              s->firmware->DescribeHandle(controller) + " offers no Mode");
    // A failed Start must release the protocol itself, because the handle never enters bound and
    // the firmware has nothing to stop.
    s->bs->CloseProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, s->image, controller);
    return EFI_DEVICE_ERROR;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop->Mode->Info;
  // The name is looked up before drawing because it is part of the card's text. The two zeros are
  // the Blt call and failure counters.
  ConsoleCard card{
      controller, info.HorizontalResolution, info.VerticalResolution, s->DisplayName(controller), 0,
      0};
  BltCanvas canvas(*s->firmware, gop, card);
  DrawTestCard(canvas, card.width, card.height,
               TestCardLines(card.width, card.height, card.displayName));
  // The canvas counts into the local card by reference, so the copy has to be made after the
  // drawing to carry the final counts. Failed Blts do not fail Start.
  s->cards.push_back(card);
  s->bound.push_back(controller);
  s->starts++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleDriver::State::Stop(EFI_DRIVER_BINDING_PROTOCOL* self,
                                             EFI_HANDLE controller, UINTN count, EFI_HANDLE*) {
  State* s = Of(self);
  // A call that lists children leaves the protocol open; the call with a count of zero is the one
  // that releases the controller.
  if (count != 0) return EFI_SUCCESS;  // the console makes no children
  s->bs->CloseProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, s->image, controller);
  s->bound.erase(std::remove(s->bound.begin(), s->bound.end(), controller), s->bound.end());
  s->stops++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleDriver::State::UnloadImage(EFI_HANDLE image) {
  auto it = ConsolesByImage().find(image);
  if (it == ConsolesByImage().end()) return EFI_INVALID_PARAMETER;
  State* s = it->second;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = s->bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles);
  if (EFI_ERROR(status)) return status;
  // Every handle is tried, including those this image does not drive, so the individual results
  // are ignored. It has to happen while the binding is still installed, since disconnecting goes
  // through its Stop.
  for (UINTN i = 0; i < count; i++) s->bs->DisconnectController(handles[i], image, nullptr);
  s->bs->FreePool(handles);
  status = s->bs->UninstallMultipleProtocolInterfaces(image, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                      &s->record.binding, nullptr);
  // On failure the map entry stays, so a later unload can still find the State and try again.
  if (EFI_ERROR(status)) return status;
  ConsolesByImage().erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleDriver::State::Entry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* table) {
  bs = table->BootServices;
  image = imageHandle;
  // The record must be complete before it is installed, as the firmware may call the binding from
  // then on.
  record.state = this;
  record.binding = {Supported, Start, Stop, kConsoleDriverVersion, imageHandle, imageHandle};
  void* loaded = nullptr;
  EFI_STATUS status = bs->OpenProtocol(imageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded,
                                       imageHandle, imageHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  // UEFI unloads a started driver image only through this hook.
  static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->Unload = UnloadImage;
  ConsolesByImage()[imageHandle] = this;
  // The handle passed in is not null, so the binding goes onto the image handle itself instead of
  // a new one.
  status = bs->InstallMultipleProtocolInterfaces(&imageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                 &record.binding, nullptr);
  // Undoes the registration, so the map keeps no State for an image that failed to start.
  if (EFI_ERROR(status)) ConsolesByImage().erase(imageHandle);
  return status;
}

// The driver that made `child` opened a protocol of its parent BY_CHILD_CONTROLLER for it.
bool ConsoleDriver::State::FindParent(EFI_HANDLE child, EFI_HANDLE* parent, EFI_HANDLE* agent) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) {
    return false;
  }
  bool found = false;
  // Searches handle by handle, protocol by protocol and open record by open record, and the first
  // match wins. The loops test found instead of returning, so that the buffers of all three levels
  // are still freed.
  for (UINTN h = 0; h < count && !found; h++) {
    EFI_GUID** guids = nullptr;
    UINTN guidCount = 0;
    // A handle or protocol that cannot be queried is skipped and does not end the search.
    if (EFI_ERROR(bs->ProtocolsPerHandle(handles[h], &guids, &guidCount))) continue;
    for (UINTN g = 0; g < guidCount && !found; g++) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
      UINTN entryCount = 0;
      if (EFI_ERROR(bs->OpenProtocolInformation(handles[h], guids[g], &entries, &entryCount))) {
        continue;
      }
      for (UINTN e = 0; e < entryCount && !found; e++) {
        if (entries[e].ControllerHandle == child &&
            (entries[e].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
          *parent = handles[h];
          *agent = entries[e].AgentHandle;
          found = true;
        }
      }
      bs->FreePool(entries);
    }
    bs->FreePool(guids);
  }
  bs->FreePool(handles);
  return found;
}

// Asks the driver that FindParent names as agent for the child's name. Each missing link, from no
// parent to a null name, gives an empty string, so Start can still draw a card for a display
// without a name.
std::string ConsoleDriver::State::DisplayName(EFI_HANDLE child) {
  EFI_HANDLE parent = nullptr;
  EFI_HANDLE agent = nullptr;
  if (!FindParent(child, &parent, &agent)) return "";
  void* interface = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(agent, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &interface))) {
    return "";
  }
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(interface);
  CHAR16* name = nullptr;
  if (names->GetControllerName == nullptr ||
      EFI_ERROR(names->GetControllerName(names, parent, child, kLanguage, &name)) ||
      name == nullptr) {
    return "";
  }
  std::string text;
  for (size_t i = 0; i < kMaxNameUnits && name[i] != 0; i++) {
    // Units from 0x80 up become a question mark each, so a surrogate pair shows as two.
    text += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  }
  return text;
}

// ---- The host's side ---------------------------------------------------------------------------

ConsoleDriver::ConsoleDriver(Firmware& firmware) : state_(std::make_unique<State>()) {
  state_->firmware = &firmware;
}

ConsoleDriver::~ConsoleDriver() {
  // Unloading must come before state_ is destroyed, because the callbacks work on it. The Firmware
  // is held by plain pointer and must still be alive here.
  if (state_->image != nullptr) Unload();
}

EFI_STATUS ConsoleDriver::Load() {
  State* s = state_.get();
  EFI_HANDLE image = nullptr;
  // The entry lambda holds the raw State pointer, and Entry stores the image handle there.
  EFI_STATUS status = s->firmware->LoadHostImage(
      [s](EFI_HANDLE handle, EFI_SYSTEM_TABLE* table) { return s->Entry(handle, table); },
      "console", &image);
  // Entry may have stored the handle before it failed; clearing it keeps the destructor from
  // unloading an image that did not start.
  if (EFI_ERROR(status)) s->image = nullptr;
  return status;
}

EFI_STATUS ConsoleDriver::Unload() {
  if (state_->image == nullptr) return EFI_NOT_STARTED;
  EFI_STATUS status = state_->firmware->UnloadImage(state_->image);
  // After a failed unload the handle is kept, so the call can be repeated and the destructor tries
  // again.
  if (!EFI_ERROR(status)) state_->image = nullptr;
  return status;
}

EFI_HANDLE ConsoleDriver::Image() const { return state_->image; }
std::vector<EFI_HANDLE> ConsoleDriver::BoundHandles() const { return state_->bound; }

bool ConsoleDriver::IsBound(EFI_HANDLE handle) const {
  return std::find(state_->bound.begin(), state_->bound.end(), handle) != state_->bound.end();
}

uint64_t ConsoleDriver::StartCount() const { return state_->starts; }
uint64_t ConsoleDriver::StopCount() const { return state_->stops; }
const std::vector<ConsoleCard>& ConsoleDriver::Cards() const { return state_->cards; }

const ConsoleCard* ConsoleDriver::LastCard() const {
  // The pointer leads into the vector, so the next Start, which appends a card, may invalidate it.
  return state_->cards.empty() ? nullptr : &state_->cards.back();
}

}  // namespace fakefw
