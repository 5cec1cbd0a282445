// Blt and its row copy against the C library's memset, memcpy and memmove of the same bytes, in
// the same run: whole screens and text-cell rectangles at 1920 x 1080 and 3840 x 2160.
//
// The driver's real Blt runs on a Graphics Output instance whose mode describes a plain memory
// frame buffer (cached memory, not a write-combining aperture), with the fake firmware serving
// the task priority and the pool as it does in every host test.
//
//   bench_blt [--markdown=FILE] [--goals=FILE] [Google Benchmark flags]
//
// writes the comparison tables (and the goals with their verdicts) to FILE as well as the usual
// console output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_report.h"
#include "driver_globals.h"
#include "gop/block_transfer.h"
#include "sim/firmware/firmware.h"

namespace {

constexpr size_t kPixelBytes = 4;
constexpr size_t kFrameBufferAlignment = 4096;
constexpr size_t kScrollRows = 16;  // rows a scroll moves the picture by
constexpr size_t kCellWidth = 8;    // text cell of the consoles' font
constexpr size_t kCellHeight = 19;
constexpr size_t kLineColumns = 80;  // one console line of 80 cells

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, AlignedFree>;

AlignedBytes AllocateAligned(size_t bytes) {
  size_t rounded =
      (bytes + kFrameBufferAlignment - 1) / kFrameBufferAlignment * kFrameBufferAlignment;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kFrameBufferAlignment, rounded));
  if (p == nullptr) {
    std::fprintf(stderr, "bench_blt: out of memory\n");
    std::exit(1);
  }
  std::memset(p, 0x11, rounded);  // touch every page before measuring
  return AlignedBytes(p);
}

// The fake firmware and the driver's globals pointing at it, for the process's lifetime.
class FirmwareWorld {
 public:
  FirmwareWorld() : firmware_(clock_) {
    ResetDriverGlobals();
    gFirmware.SystemTable = firmware_.SystemTable();
    gFirmware.BootServices = firmware_.BootServices();
  }
  fakefw::Firmware& Firmware() { return firmware_; }

 private:
  vhw::VirtualClock clock_;
  fakefw::Firmware firmware_;
};

// A graphics child record carrying the driver's Blt, its mode describing a frame buffer of
// `width` x `height` with the driver's stride (the width raised to a multiple of 16 pixels), and
// a caller buffer the size of the screen.
class Screen {
 public:
  Screen(uint32_t width, uint32_t height) : width_(width), height_(height) {
    uint32_t pixelsPerLine = (width + 15) / 16 * 16;
    stride_ = pixelsPerLine * kPixelBytes;
    frameBuffer_ = AllocateAligned(stride_ * height);
    buffer_ = AllocateAligned(size_t{width} * height * kPixelBytes);
    info_.HorizontalResolution = width;
    info_.VerticalResolution = height;
    info_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    info_.PixelsPerScanLine = pixelsPerLine;
    mode_.MaxMode = 1;
    mode_.Info = &info_;
    mode_.SizeOfInfo = sizeof(info_);
    mode_.FrameBufferBase = reinterpret_cast<uintptr_t>(frameBuffer_.get());
    mode_.FrameBufferSize = stride_ * height;
    child_.Signature = kGraphicsChildSignature;
    child_.GraphicsOutput.Blt = Blt;
    child_.GraphicsOutput.Mode = &mode_;
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return &child_.GraphicsOutput; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  size_t Stride() const { return stride_; }
  uint8_t* At(size_t x, size_t y) { return frameBuffer_.get() + y * stride_ + x * kPixelBytes; }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer() {
    return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer_.get());
  }
  uint8_t* BufferBytes() { return buffer_.get(); }

 private:
  uint32_t width_;
  uint32_t height_;
  size_t stride_ = 0;
  AlignedBytes frameBuffer_;
  AlignedBytes buffer_;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  GraphicsChild child_{};
};

// A rectangle of the screen: the whole screen, one text cell or one 80-column text line, placed
// where a centred 80-column console would draw it.
struct Shape {
  const char* Name;
  size_t X, Y, Width, Height;
};

std::vector<Shape> ShapesOf(const Screen& screen) {
  size_t left = (screen.Width() - kLineColumns * kCellWidth) / 2;
  size_t top = kCellHeight * 20;
  return {
      {"screen", 0, 0, screen.Width(), screen.Height()},
      {"cell 8x19", left, top, kCellWidth, kCellHeight},
      {"line 640x19", left, top, kLineColumns * kCellWidth, kCellHeight},
  };
}

void Check(EFI_STATUS status, benchmark::State& state) {
  if (status != EFI_SUCCESS) state.SkipWithError("Blt failed");
}

void CountBytes(benchmark::State& state, size_t bytesPerCall) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerCall));
}

// ---- The bound: the structure every Blt row keeps, with nothing around it ----------------------

// One row moved with 16-byte non-temporal stores and a full fence, as the row copy must move it
// (the rows measured here start 16-byte aligned and are whole 16-byte blocks long).
void NonTemporalRowCopy(uint8_t* destination, const uint8_t* source, size_t bytes) {
  for (size_t k = 0; k + 16 <= bytes; k += 16) {
    __asm__ volatile("movdqu (%1), %%xmm0\n\tmovntdq %%xmm0, (%0)"
                     :
                     : "r"(destination + k), "r"(source + k)
                     : "xmm0", "memory");
  }
  __asm__ volatile("mfence" : : : "memory");
}

struct Rows {
  uint8_t* Destination;
  size_t DestinationStride;
  const uint8_t* Source;
  size_t SourceStride;  // 0: every row from the same line
  size_t RowBytes;
  size_t Count;
  bool BottomUp;
};

void BoundRows(const Rows& r) {
  for (size_t n = 0; n < r.Count; n++) {
    size_t i = r.BottomUp ? r.Count - 1 - n : n;
    NonTemporalRowCopy(r.Destination + i * r.DestinationStride, r.Source + i * r.SourceStride,
                       r.RowBytes);
  }
}

// ---- The operations and their baselines ---------------------------------------------------------

struct Context {
  Screen* S;
  Shape Rect;
};

void FillBlt(benchmark::State& state, Context c) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = {0x40, 0x80, 0xC0, 0};
  for (auto _ : state) {
    Check(c.S->Gop()->Blt(c.S->Gop(), &colour, EfiBltVideoFill, 0, 0, c.Rect.X, c.Rect.Y,
                          c.Rect.Width, c.Rect.Height, 0),
          state);
    benchmark::ClobberMemory();
  }
  CountBytes(state, c.Rect.Width * c.Rect.Height * kPixelBytes);
}

// A whole screen whose lines have no padding is one contiguous block: the baseline is then a
// single call over it; a rectangle is one call per row.
bool Contiguous(Context c) { return c.Rect.X == 0 && c.Rect.Width * kPixelBytes == c.S->Stride(); }

void FillMemset(benchmark::State& state, Context c) {
  size_t rowBytes = c.Rect.Width * kPixelBytes;
  for (auto _ : state) {
    if (Contiguous(c)) {
      std::memset(c.S->At(0, c.Rect.Y), 0x5A, rowBytes * c.Rect.Height);
    } else {
      for (size_t i = 0; i < c.Rect.Height; i++) {
        std::memset(c.S->At(c.Rect.X, c.Rect.Y + i), 0x5A, rowBytes);
      }
    }
    benchmark::ClobberMemory();
  }
  CountBytes(state, rowBytes * c.Rect.Height);
}

// The fill's line is prepared on every call, as Blt prepares it (the pool that holds it is a fixed
// cost of its own, measured apart).
void FillBound(benchmark::State& state, Context c) {
  std::vector<uint32_t> line(c.Rect.Width);
  size_t rowBytes = c.Rect.Width * kPixelBytes;
  for (auto _ : state) {
    for (uint32_t& pixel : line) pixel = 0x00C08040;
    benchmark::ClobberMemory();
    BoundRows({c.S->At(c.Rect.X, c.Rect.Y), c.S->Stride(),
               reinterpret_cast<const uint8_t*>(line.data()), 0, rowBytes, c.Rect.Height, false});
  }
  CountBytes(state, rowBytes * c.Rect.Height);
}

void BufferToVideoBlt(benchmark::State& state, Context c) {
  for (auto _ : state) {
    Check(c.S->Gop()->Blt(c.S->Gop(), c.S->Buffer(), EfiBltBufferToVideo, 0, 0, c.Rect.X, c.Rect.Y,
                          c.Rect.Width, c.Rect.Height, 0),
          state);
    benchmark::ClobberMemory();
  }
  CountBytes(state, c.Rect.Width * c.Rect.Height * kPixelBytes);
}

void BufferToVideoMemcpy(benchmark::State& state, Context c) {
  size_t rowBytes = c.Rect.Width * kPixelBytes;
  for (auto _ : state) {
    if (Contiguous(c)) {
      std::memcpy(c.S->At(0, c.Rect.Y), c.S->BufferBytes(), rowBytes * c.Rect.Height);
    } else {
      for (size_t i = 0; i < c.Rect.Height; i++) {
        std::memcpy(c.S->At(c.Rect.X, c.Rect.Y + i), c.S->BufferBytes() + i * rowBytes, rowBytes);
      }
    }
    benchmark::ClobberMemory();
  }
  CountBytes(state, rowBytes * c.Rect.Height);
}

void BufferToVideoBound(benchmark::State& state, Context c) {
  size_t rowBytes = c.Rect.Width * kPixelBytes;
  for (auto _ : state) {
    BoundRows({c.S->At(c.Rect.X, c.Rect.Y), c.S->Stride(), c.S->BufferBytes(), rowBytes, rowBytes,
               c.Rect.Height, false});
  }
  CountBytes(state, rowBytes * c.Rect.Height);
}

void VideoToBufferBlt(benchmark::State& state, Context c) {
  for (auto _ : state) {
    Check(c.S->Gop()->Blt(c.S->Gop(), c.S->Buffer(), EfiBltVideoToBltBuffer, c.Rect.X, c.Rect.Y, 0,
                          0, c.Rect.Width, c.Rect.Height, 0),
          state);
    benchmark::ClobberMemory();
  }
  CountBytes(state, c.Rect.Width * c.Rect.Height * kPixelBytes);
}

void VideoToBufferMemcpy(benchmark::State& state, Context c) {
  size_t rowBytes = c.Rect.Width * kPixelBytes;
  for (auto _ : state) {
    if (Contiguous(c)) {
      std::memcpy(c.S->BufferBytes(), c.S->At(0, c.Rect.Y), rowBytes * c.Rect.Height);
    } else {
      for (size_t i = 0; i < c.Rect.Height; i++) {
        std::memcpy(c.S->BufferBytes() + i * rowBytes, c.S->At(c.Rect.X, c.Rect.Y + i), rowBytes);
      }
    }
    benchmark::ClobberMemory();
  }
  CountBytes(state, rowBytes * c.Rect.Height);
}

void VideoToBufferBound(benchmark::State& state, Context c) {
  size_t rowBytes = c.Rect.Width * kPixelBytes;
  for (auto _ : state) {
    BoundRows({c.S->BufferBytes(), rowBytes, c.S->At(c.Rect.X, c.Rect.Y), c.S->Stride(), rowBytes,
               c.Rect.Height, false});
  }
  CountBytes(state, rowBytes * c.Rect.Height);
}

// Scrolling moves the rectangle's content by kScrollRows: up copies rows Y + 16 ... to Y ...,
// down copies rows Y ... to Y + 16 .... A whole screen moves all but the rows scrolled off.
Shape ScrolledPart(Shape rect, const Screen& screen) {
  if (rect.Y + rect.Height + kScrollRows > screen.Height()) rect.Height -= kScrollRows;
  return rect;
}

void ScrollBlt(benchmark::State& state, Context c, bool up) {
  Shape r = ScrolledPart(c.Rect, *c.S);
  size_t fromY = up ? r.Y + kScrollRows : r.Y;
  size_t toY = up ? r.Y : r.Y + kScrollRows;
  for (auto _ : state) {
    Check(c.S->Gop()->Blt(c.S->Gop(), nullptr, EfiBltVideoToVideo, r.X, fromY, r.X, toY, r.Width,
                          r.Height, 0),
          state);
    benchmark::ClobberMemory();
  }
  CountBytes(state, r.Width * r.Height * kPixelBytes);
}

void ScrollMemmove(benchmark::State& state, Context c, bool up) {
  Shape r = ScrolledPart(c.Rect, *c.S);
  size_t fromY = up ? r.Y + kScrollRows : r.Y;
  size_t toY = up ? r.Y : r.Y + kScrollRows;
  size_t rowBytes = r.Width * kPixelBytes;
  for (auto _ : state) {
    if (Contiguous(c)) {
      std::memmove(c.S->At(0, toY), c.S->At(0, fromY), rowBytes * r.Height);
    } else {
      for (size_t n = 0; n < r.Height; n++) {
        size_t i = up ? n : r.Height - 1 - n;
        std::memmove(c.S->At(r.X, toY + i), c.S->At(r.X, fromY + i), rowBytes);
      }
    }
    benchmark::ClobberMemory();
  }
  CountBytes(state, rowBytes * r.Height);
}

void ScrollBound(benchmark::State& state, Context c, bool up) {
  Shape r = ScrolledPart(c.Rect, *c.S);
  size_t fromY = up ? r.Y + kScrollRows : r.Y;
  size_t toY = up ? r.Y : r.Y + kScrollRows;
  size_t rowBytes = r.Width * kPixelBytes;
  for (auto _ : state) {
    BoundRows({c.S->At(r.X, toY), c.S->Stride(), c.S->At(r.X, fromY), c.S->Stride(), rowBytes,
               r.Height, !up});
  }
  CountBytes(state, rowBytes * r.Height);
}

// ---- The row copy on its own ----------------------------------------------------------------

struct CopyCase {
  const char* Name;
  size_t Length;
  size_t DestinationOffset;  // from a 16-byte aligned address
  ptrdiff_t Distance;        // destination minus source; small positive distances overlap
};

void CopyOurs(benchmark::State& state, Screen* s, CopyCase c) {
  uint8_t* source = s->At(0, 100);
  uint8_t* destination = source + c.Distance + c.DestinationOffset;
  source += c.DestinationOffset;
  for (auto _ : state) {
    CopyOverlapSafe(destination, source, c.Length);
    benchmark::ClobberMemory();
  }
  CountBytes(state, c.Length);
}

void CopyLibrary(benchmark::State& state, Screen* s, CopyCase c, bool overlapping) {
  uint8_t* source = s->At(0, 100);
  uint8_t* destination = source + c.Distance + c.DestinationOffset;
  source += c.DestinationOffset;
  for (auto _ : state) {
    if (overlapping) {
      std::memmove(destination, source, c.Length);
    } else {
      std::memcpy(destination, source, c.Length);
    }
    benchmark::ClobberMemory();
  }
  CountBytes(state, c.Length);
}

// ---- Fixed costs that every Blt call or every row pays ------------------------------------------

void TaskPriorityPair(benchmark::State& state) {
  EFI_BOOT_SERVICES* bs = gFirmware.BootServices;
  for (auto _ : state) bs->RestoreTPL(bs->RaiseTPL(TPL_NOTIFY));
}

void PoolPair(benchmark::State& state, size_t bytes) {
  EFI_BOOT_SERVICES* bs = gFirmware.BootServices;
  for (auto _ : state) {
    void* p = nullptr;
    bs->AllocatePool(EfiBootServicesData, bytes, &p);
    benchmark::DoNotOptimize(p);
    bs->FreePool(p);
  }
}

void FullFence(benchmark::State& state) {
  for (auto _ : state) __asm__ volatile("mfence" : : : "memory");
}

// 16-byte non-temporal stores of one cell row (32 bytes) and the fence, as the copy does them.
void NonTemporalCellRow(benchmark::State& state, Screen* s) {
  uint8_t* destination = s->At(640, 380);
  for (auto _ : state) {
    __asm__ volatile(
        "movdqu (%1), %%xmm0\n\tmovntdq %%xmm0, (%0)\n\t"
        "movdqu 16(%1), %%xmm0\n\tmovntdq %%xmm0, 16(%0)\n\tmfence"
        :
        : "r"(destination), "r"(s->BufferBytes())
        : "xmm0", "memory");
  }
  CountBytes(state, 32);
}

// ---- Registration ---------------------------------------------------------------------------

constexpr double kScreenGoal = 0.95;        // whole-screen fill and buffer to video
constexpr double kScrollGoal = 0.9;         // whole-screen scrolling against memmove
constexpr double kRectangleGoal = 1 / 1.5;  // small rectangles: within 1.5 x the time

std::string Resolution(const Screen& s) {
  return std::to_string(s.Width()) + "x" + std::to_string(s.Height());
}

constexpr char kBoundLabel[] = "non-temporal rows";

template <typename Ours, typename Baseline, typename Bound>
void RegisterCase(bench::PairedReporter& reporter, const std::string& caseName,
                  const std::string& table, const std::string& baselineLabel, double goal,
                  Ours ours, Baseline baseline, Bound bound) {
  reporter.Describe(caseName, {table, baselineLabel, kBoundLabel, goal});
  benchmark::RegisterBenchmark((caseName + "|Blt").c_str(), ours)->UseRealTime();
  benchmark::RegisterBenchmark((caseName + "|" + baselineLabel).c_str(), baseline)->UseRealTime();
  benchmark::RegisterBenchmark((caseName + "|" + kBoundLabel).c_str(), bound)->UseRealTime();
}

void RegisterScreen(bench::PairedReporter& reporter, Screen* s) {
  std::string table = "Blt at " + std::to_string(s->Width()) + " × " + std::to_string(s->Height());
  for (const Shape& shape : ShapesOf(*s)) {
    Context c = {s, shape};
    bool whole = std::string(shape.Name) == "screen";
    std::string suffix = std::string(" ") + shape.Name + " " + Resolution(*s);
    // Goals: whole-screen fill and buffer to video, whole-screen scrolling, and every small
    // rectangle; a whole screen read back into a buffer has none.
    double screenGoal = whole ? kScreenGoal : kRectangleGoal;
    double readGoal = whole ? 0 : kRectangleGoal;
    double scrollGoal = whole ? kScrollGoal : kRectangleGoal;
    RegisterCase(
        reporter, "fill" + suffix, table, "memset", screenGoal,
        [c](benchmark::State& st) { FillBlt(st, c); },
        [c](benchmark::State& st) { FillMemset(st, c); },
        [c](benchmark::State& st) { FillBound(st, c); });
    RegisterCase(
        reporter, "buffer to video" + suffix, table, "memcpy", screenGoal,
        [c](benchmark::State& st) { BufferToVideoBlt(st, c); },
        [c](benchmark::State& st) { BufferToVideoMemcpy(st, c); },
        [c](benchmark::State& st) { BufferToVideoBound(st, c); });
    RegisterCase(
        reporter, "video to buffer" + suffix, table, "memcpy", readGoal,
        [c](benchmark::State& st) { VideoToBufferBlt(st, c); },
        [c](benchmark::State& st) { VideoToBufferMemcpy(st, c); },
        [c](benchmark::State& st) { VideoToBufferBound(st, c); });
    for (bool up : {true, false}) {
      RegisterCase(
          reporter, std::string(up ? "scroll up" : "scroll down") + suffix, table, "memmove",
          scrollGoal, [c, up](benchmark::State& st) { ScrollBlt(st, c, up); },
          [c, up](benchmark::State& st) { ScrollMemmove(st, c, up); },
          [c, up](benchmark::State& st) { ScrollBound(st, c, up); });
    }
  }
}

void RegisterCopies(bench::PairedReporter& reporter, Screen* s) {
  const std::string table = "The row copy (CopyOverlapSafe)";
  const size_t line = s->Width() * kPixelBytes;
  const CopyCase cases[] = {
      {"whole line", line, 0, static_cast<ptrdiff_t>(s->Stride() * 200)},
      {"32 bytes", 32, 0, static_cast<ptrdiff_t>(s->Stride() * 200)},
      {"32 bytes, destination 4 bytes past alignment", 32, 4,
       static_cast<ptrdiff_t>(s->Stride() * 200)},
      {"whole line moved 16 pixels right (overlapping)", line - 64, 0, 64},
  };
  for (const CopyCase& c : cases) {
    bool overlapping = c.Distance > 0 && static_cast<size_t>(c.Distance) < c.Length;
    std::string name = std::string(c.Name) + " " + Resolution(*s);
    std::string baseline = overlapping ? "memmove" : "memcpy";
    reporter.Describe(name, {table, baseline, "", 0});
    benchmark::RegisterBenchmark((name + "|CopyOverlapSafe").c_str(), [s, c](benchmark::State& st) {
      CopyOurs(st, s, c);
    })->UseRealTime();
    benchmark::RegisterBenchmark((name + "|" + baseline).c_str(), [s, c, overlapping](
                                                                      benchmark::State& st) {
      CopyLibrary(st, s, c, overlapping);
    })->UseRealTime();
  }
}

void RegisterFixedCosts(bench::PairedReporter& reporter, Screen* s) {
  const std::string table = "Fixed costs inside each call";
  auto figure = [&](const std::string& name, const std::string& what, auto function) {
    reporter.Describe(name, {table, "", "", 0});
    benchmark::RegisterBenchmark((name + "|" + what).c_str(), function)->UseRealTime();
  };
  figure("task priority", "RaiseTPL(TPL_NOTIFY) and RestoreTPL of the fake firmware",
         TaskPriorityPair);
  figure("pool", "AllocatePool and FreePool of one 1920-pixel line (fake firmware)",
         [](benchmark::State& st) { PoolPair(st, 1920 * kPixelBytes); });
  figure("fence", "one mfence with no store pending", FullFence);
  figure("non-temporal cell row", "two 16-byte non-temporal stores and the fence",
         [s](benchmark::State& st) { NonTemporalCellRow(st, s); });
}

// Takes --NAME=VALUE off the command line.
std::string TakeOption(const std::string& name, int* argc, char** argv) {
  const std::string prefix = "--" + name + "=";
  std::string value;
  int kept = 1;
  for (int i = 1; i < *argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind(prefix, 0) == 0) {
      value = arg.substr(prefix.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return value;
}

bool WriteFile(const std::string& path, const std::string& text) {
  if (path.empty()) return true;
  std::ofstream out(path);
  out << text;
  if (out) return true;
  std::fprintf(stderr, "bench_blt: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string markdown = TakeOption("markdown", &argc, argv);
  std::string goals = TakeOption("goals", &argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  FirmwareWorld world;
  Screen full(1920, 1080);
  Screen ultra(3840, 2160);
  bench::PairedReporter reporter;
  RegisterScreen(reporter, &full);
  RegisterScreen(reporter, &ultra);
  RegisterCopies(reporter, &full);
  RegisterCopies(reporter, &ultra);
  RegisterFixedCosts(reporter, &full);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (!world.Firmware().Misuses().empty()) {
    std::fprintf(stderr, "bench_blt: firmware misuse:\n%s\n",
                 world.Firmware().MisuseReport().c_str());
    return 1;
  }
  const std::vector<bench::CaseResult> results = reporter.Results();
  bool written = WriteFile(markdown, bench::MarkdownTables(results));
  written = WriteFile(goals, bench::GoalTable(results)) && written;
  return written ? 0 : 1;
}
