// Scan-out: what each display receives from its port, and the picture it shows.
//
// The pipe fetches its plane through the graphics page table from stolen memory (32-bit
// pixels blue, green, red, unused), places the plane at the top left of the pipe's source
// area, and hands the source area to its transcoder directly or, with the pipe scaler on,
// stretched into the scaler's window of the active area. A page without a valid entry (or one
// pointing outside stolen memory) reads as black.
//
// A DisplayPort stream is coherent when the link carries pixel data, the port function's lane
// count is the buffer's, the transfer unit is 64, the stream attributes give the function's
// colour depth, and data M/N equals depth x link M/N / (8 x lanes) within 0.5 % and fits the
// link. A TMDS stream needs its PLL in HDMI mode. The pixel clock comes from the PLL (TMDS) or
// from the link clock and link M/N (DisplayPort).
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

// The port function and the stream attributes number colour depths differently: code 0 means 24
// bits in the first table and 18 in the second. DecodeSignal therefore translates both to bits per
// pixel before comparing them. A zero entry marks a code it rejects.
constexpr uint32_t kBppByFunctionDepth[8] = {24, 30, 18, 36, 0, 0, 0, 0};
constexpr uint32_t kBppByStreamDepth[8] = {18, 24, 30, 36, 0, 0, 0, 0};
constexpr uint32_t kTransferUnit = 64;
constexpr uint8_t kAviType = 0x82;

// Register halves hold a count less one: 0x0897077F gives Lo 1920 and Hi 2200. Which half holds
// the width differs by register, so check each use.
uint32_t Lo(uint32_t v) { return (v & 0xFFFF) + 1; }
uint32_t Hi(uint32_t v) { return (v >> 16) + 1; }

// An AVI InfoFrame is sent when the buffer holds one with a good checksum (CTA-861 6.4).
bool ValidAviInfoFrame(const uint32_t* words) {
  // Words unpack lowest byte first. Byte 3 is left out of the sum, the checksum is byte 4, and the
  // payload follows it.
  uint8_t bytes[32];
  for (uint32_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  const uint32_t length = bytes[2];
  // The limit of 27 also keeps the last byte summed, 4 + 27 = 31, inside the array.
  if (bytes[0] != kAviType || length == 0 || length > 27) return false;
  uint32_t sum = bytes[0] + bytes[1] + bytes[2];
  for (uint32_t i = 0; i <= length; ++i) sum += bytes[4 + i];
  return (sum & 0xFF) == 0;
}

}  // namespace

// The lowest-numbered transcoder that feeds the port wins; -1 means none does.
int Engine::PortTranscoder(uint32_t port) {
  for (uint32_t t = 0; t < reg::kTranscoderCount; ++t) {
    if (TranscoderPort(t) == static_cast<int>(port)) return static_cast<int>(t);
  }
  return -1;
}

// Fills `video` from the transcoder's registers, then looks for a reason the port could not send
// it. `*problem` must be null on entry, because the result is just whether it is still null at the
// end. The timings are filled in even on failure, and ScanOut relies on that for the picture size.
bool Engine::DecodeSignal(uint32_t t, uint32_t port, VideoSignal* video, const char** problem) {
  const TranscoderUnit& tr = s_.transcoders[t];
  const uint32_t* timing = tr.timing;
  *video = VideoSignal{};
  video->hActive = Lo(timing[reg::kHTotal / 4]);
  video->hTotal = Hi(timing[reg::kHTotal / 4]);
  video->hSyncStart = Lo(timing[reg::kHSync / 4]);
  video->hSyncEnd = Hi(timing[reg::kHSync / 4]);
  video->vActive = Lo(timing[reg::kVTotal / 4]);
  video->vTotal = Hi(timing[reg::kVTotal / 4]);
  video->vSyncStart = Lo(timing[reg::kVSync / 4]);
  video->vSyncEnd = Hi(timing[reg::kVSync / 4]);
  video->interlaced = ((tr.config >> reg::kInterlaceShift) & 3) == 1;
  video->hSyncPositive = (tr.function & reg::kFunctionHSyncHigh) != 0;
  video->vSyncPositive = (tr.function & reg::kFunctionVSyncHigh) != 0;
  video->bitsPerPixel = kBppByFunctionDepth[(tr.function >> reg::kFunctionDepthShift) & 7];
  const uint32_t mode = (tr.function >> reg::kFunctionModeShift) & 7;
  const bool tmds = mode == reg::kModeHdmi || mode == reg::kModeDvi;
  video->hdmi = mode == reg::kModeHdmi;
  const int pipe = TranscoderPipe(t);
  video->aviInfoFrame = video->hdmi && pipe >= 0 && (s_.pipes[pipe].aviControl & reg::kAviSend) &&
                        ValidAviInfoFrame(s_.pipes[pipe].avi);
  video->pixelClockKhz = TranscoderPixelKhz(t, problem);
  // Stops here so that the checks below cannot replace the clock's problem with a later one.
  if (*problem != nullptr) return false;
  if (mode > reg::kModeDisplayPort) {
    *problem = "port function mode is not one the port knows";
  } else if (video->bitsPerPixel == 0) {
    *problem = "port function colour depth is not one the port knows";
  } else if (video->hTotal <= video->hActive || video->vTotal <= video->vActive ||
             video->hSyncEnd <= video->hSyncStart || video->vSyncEnd <= video->vSyncStart) {
    *problem = "timing totals or syncs are inconsistent";
  } else if (tmds) {
    if (!PortIsTmds(port)) *problem = "port is not driven as TMDS";
  } else {
    const uint32_t lanes = BufferLanes(port);
    // The field holds lanes less one, so 0, 1 and 3 mean 1, 2 and 4 lanes; other codes become 0.
    const uint32_t functionLanes = ((tr.function >> reg::kFunctionLaneShift) & 7) == 0   ? 1
                                   : ((tr.function >> reg::kFunctionLaneShift) & 7) == 1 ? 2
                                   : ((tr.function >> reg::kFunctionLaneShift) & 7) == 3 ? 4
                                                                                         : 0;
    const uint64_t dataM = timing[reg::kDataM / 4] & reg::kDataMMask;
    const uint64_t dataN = timing[reg::kDataN / 4] & reg::kDataMMask;
    const uint64_t linkM = timing[reg::kLinkM / 4] & reg::kDataMMask;
    const uint64_t linkN = timing[reg::kLinkN / 4] & reg::kDataMMask;
    const uint32_t tu = ((timing[reg::kDataM / 4] >> reg::kDataTuShift) & 0x3F) + 1;
    // Both sides are cross-multiplied so that no division rounds. With 24 bits, 4 lanes and link
    // M/N 1/2, data M/N should be 3/8: expected is 24 x 1 x 8 = 192 and actual is 3 x 2 x 8 x 4 =
    // 192. The 0.5 % tolerance is then tested in thousandths, 995 to 1005.
    const uint64_t expected = video->bitsPerPixel * linkM * dataN;  // x 1 / (8 lanes linkN)
    const uint64_t actual = dataM * linkN * 8 * (lanes ? lanes : 1);
    if (((s_.ports[port].link >> reg::kLinkPatternShift) & 7) != 3) {
      *problem = "the link does not carry pixel data";
    } else if (functionLanes != lanes) {
      *problem = "the port function's lane count differs from the buffer's";
    } else if (tu != kTransferUnit) {
      *problem = "transfer unit size is not 64";
    } else if (kBppByStreamDepth[(tr.stream >> 5) & 7] != video->bitsPerPixel) {
      *problem = "stream attributes give another colour depth than the port function";
    } else if (dataN == 0 || actual * 1000 < expected * 995 || actual * 1000 > expected * 1005) {
      *problem = "data M/N does not match the colour depth, lanes and link M/N";
    } else if (dataM > dataN) {
      *problem = "the stream needs more than the link carries";
    }
  }
  return *problem == nullptr;
}

// Collects what is known about the port in stages and returns at the first stage that rules out
// the rest, leaving later fields at their defaults. RenderPicture bases its decisions on this
// result.
ScanOutState Engine::ScanOut(uint32_t port) {
  const Path saved = path_;
  // Peek applies only while Sync brings the state up to the present; the caller's path is restored
  // before anything else runs.
  path_ = Path::Peek;
  Sync();
  path_ = saved;
  ScanOutState state = {};
  state.transcoder = state.pipe = -1;
  // Must come before the port is used as an index into the displays.
  if (port >= kPortCount) return state;
  Display* display = displays_[port];
  state.displayAttached = display != nullptr;
  state.panel = port == config_.panelPort;
  state.link = ComputeMainLink(port);
  if (state.panel) state.panelPower = ComputePanelPower();
  const int t = PortTranscoder(port);
  if (t < 0) {
    state.signalProblem = "no transcoder drives the port";
    return state;
  }
  state.transcoder = static_cast<int8_t>(t);
  state.pipe = static_cast<int8_t>(TranscoderPipe(static_cast<uint32_t>(t)));
  state.running = s_.transcoders[t].running;
  state.signalValid =
      DecodeSignal(static_cast<uint32_t>(t), port, &state.video, &state.signalProblem);
  // Registers can decode well while the transcoder stands still. The signal then counts as
  // invalid, and the reason is whatever keeps the transcoder from running or, failing that, that
  // it is not enabled.
  if (!state.running && state.signalValid) {
    state.signalValid = false;
    TranscoderCanRun(static_cast<uint32_t>(t), &state.signalProblem);
    if (state.signalProblem == nullptr) state.signalProblem = "the transcoder is not enabled";
  }
  // Set even for an invalid signal, because a panel's self test is drawn at this size without
  // needing valid video.
  state.width = state.video.hActive;
  state.height = state.video.vActive;
  if (display == nullptr) return state;
  state.lightPerMille = display->LightPerMille();
  // A panel's self test needs only panel power, not the video it is sent.
  state.selfTest = display->ShowsSelfTest();
  if (!state.signalValid) return state;
  // Only a DisplayPort display is asked about its link; TMDS has no link training to wait for.
  state.linkUp = PortIsTmds(port) || display->LinkUp();
  state.accepted = display->AcceptsVideo(state.video, &state.refusal);
  state.showing = state.linkUp && state.accepted;
  return state;
}

// Translates the address through the page table and reads one pixel as 0xRRGGBB. On failure
// `*pixel` is left untouched, so the caller chooses the colour.
bool Engine::ReadPixel(uint64_t graphicsAddress, uint32_t* pixel) {
  const uint64_t index = graphicsAddress >> reg::kPageShift;
  if (index >= pageTableEntries_) return false;
  const uint64_t entry = pageTable_[index];
  if ((entry & reg::kPageValid) == 0) return false;
  const uint64_t physical = (entry & ~0xFFFull) | (graphicsAddress & 0xFFF);
  const uint64_t base = config_.stolenBase & 0xFFF00000u;
  // The first test keeps the subtraction from wrapping below zero; the + 4 keeps the whole pixel
  // inside stolen memory.
  if (physical < base || physical - base + 4 > stolenBytes_) return false;
  const uint8_t* p = stolen_ + (physical - base);
  *pixel = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  return true;
}

// Counts the pages, over stride times height from the surface address, that have no usable entry.
// `*firstMissing` is written only when the count is not zero.
uint32_t Engine::MissingPages(uint32_t n, uint64_t* firstMissing) {
  const PlaneRegisters& plane = s_.planes[n].active;
  const uint64_t stride = static_cast<uint64_t>(plane.stride & 0x3FF) * 64;
  const uint64_t bytes = stride * Hi(plane.size);
  const uint64_t start = plane.surface & ~0xFFFu;
  uint32_t missing = 0;
  const uint64_t base = config_.stolenBase & 0xFFF00000u;
  // The - 1 makes the last page the one holding the final byte: 7680 bytes x 1080 rows fill
  // exactly 2025 pages, and without it a 2026th would be checked.
  for (uint64_t page = start >> 12; page <= (start + bytes - 1) >> 12; ++page) {
    // A page beyond the table reads as an entry without its valid bit and so counts as missing.
    const uint64_t entry = page < pageTableEntries_ ? pageTable_[page] : 0;
    const uint64_t physical = entry & ~0xFFFull;
    if ((entry & reg::kPageValid) && physical >= base && physical - base < stolenBytes_) continue;
    if (missing++ == 0) *firstMissing = page << 12;
  }
  return missing;
}

// Reports one violation for the whole plane, with the first bad address and the count, where
// ReadPixel just fails pixel by pixel.
void Engine::CheckPlanePages(uint32_t n) {
  if ((s_.planes[n].active.control & reg::kPlaneEnable) == 0) return;
  uint64_t first = 0;
  const uint32_t missing = MissingPages(n, &first);
  if (missing == 0) return;
  Reportf(reg::kPlaneBase + reg::kUnitStride * n + reg::kPlaneSurface,
          "plane scans out through a missing page-table entry at graphics address %x (%u pages)",
          first, missing);
}

// A panel's own self-test picture: eight vertical bars of full and half intensities.
bool Engine::RenderSelfTest(uint32_t w, uint32_t h, uint32_t* pixels, size_t capacity,
                            uint32_t* width, uint32_t* height) {
  if (capacity < static_cast<uint64_t>(w) * h) return false;
  static constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                        0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  for (uint32_t y = 0; y < h; ++y) {
    // Scales the column to a bar number: at width 1920 each bar is 240 wide, so x = 239 gives bar
    // 0 and x = 240 gives bar 1.
    for (uint32_t x = 0; x < w; ++x) pixels[static_cast<uint64_t>(y) * w + x] = kBars[x * 8 / w];
  }
  *width = w;
  *height = h;
  return true;
}

// Works backwards from each pixel of the active area, through the scaler window to the source area
// and then to the plane. Whatever falls outside on the way is black. Returns false when nothing is
// showing or `capacity`, counted in pixels, is too small.
bool Engine::RenderPicture(uint32_t port, uint32_t* pixels, size_t capacity, uint32_t* width,
                           uint32_t* height) {
  const ScanOutState state = ScanOut(port);
  // Comes before the `showing` test because the self test appears even when the video is invalid
  // or refused.
  if (state.selfTest && state.width > 0 && state.height > 0) {
    return RenderSelfTest(state.width, state.height, pixels, capacity, width, height);
  }
  if (!state.showing || state.pipe < 0) return false;
  const uint64_t w = state.width, h = state.height;
  if (capacity < w * h) return false;
  *width = state.width;
  *height = state.height;
  const PipeUnit& pipe = s_.pipes[state.pipe];
  const PlaneUnit& plane = s_.planes[state.pipe];
  // The active registers are what is scanned out; live ones may hold writes still waiting for a
  // vertical blank.
  const PlaneRegisters& regs = plane.active;
  // The pipe source keeps its width in the high half, while the plane size below keeps it in the
  // low half.
  const uint32_t sourceW = Hi(pipe.source), sourceH = Lo(pipe.source);
  const bool scaled = (pipe.scalerControl & reg::kScalerEnable) != 0;
  const uint32_t winX = pipe.scalerPosition & 0xFFFF, winY = pipe.scalerPosition >> 16;
  const uint32_t winW = pipe.scalerSize >> 16, winH = pipe.scalerSize & 0xFFFF;
  const bool planeOn =
      (regs.control & reg::kPlaneEnable) &&
      ((regs.control >> reg::kPlaneFormatShift) & 0xF) == reg::kPlaneFormatXrgb8888;
  const uint32_t planeW = Lo(regs.size), planeH = Hi(regs.size);
  // The stride field counts 64-byte units, so 120 means 7680 bytes, or 1920 pixels.
  const uint64_t stride = static_cast<uint64_t>(regs.stride & 0x3FF) * 64;
  const uint32_t offsetX = regs.offset & 0xFFFF, offsetY = regs.offset >> 16;
  if (planeOn) CheckPlanePages(static_cast<uint32_t>(state.pipe));
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      uint32_t value = 0;
      uint64_t sx = x, sy = y;
      bool inside = true;
      if (scaled) {
        inside =
            winW > 0 && winH > 0 && x >= winX && x < winX + winW && y >= winY && y < winY + winH;
        if (inside) {
          // Rounds down to a source pixel: with a 1280 source in a 1920 window, column 3 reads 3 x
          // 1280 / 1920 = 2, and the last column, 1919, reads 1279.
          sx = (x - winX) * sourceW / winW;
          sy = (y - winY) * sourceH / winH;
        }
      }
      inside = inside && sx < sourceW && sy < sourceH && planeOn && sx < planeW && sy < planeH;
      if (inside) {
        const uint64_t address =
            (regs.surface & ~0xFFFull) + (sy + offsetY) * stride + (sx + offsetX) * 4;
        // An unreadable page blackens only its own pixels; drawing goes on.
        if (!ReadPixel(address, &value)) value = 0;
      }
      pixels[y * w + x] = value;
    }
  }
  return true;
}

}  // namespace vhw
