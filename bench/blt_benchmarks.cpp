// Blt against the C library's memset, memcpy and memmove of the same rows, in the same run, and
// against reference loops of our own that move the same rows with 16-byte stores and nothing
// around them: whole screens, text lines, text cells and a console's drawing at 1920 x 1080 and
// 3840 x 2160.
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
constexpr size_t kCellBytes = kCellWidth * kCellHeight * kPixelBytes;
constexpr size_t kLineColumns = 80;          // one console line of 80 cells
constexpr size_t kCellsPerIteration = 1000;  // cells drawn per measured iteration
constexpr size_t kAnyPositions = 1 << 16;    // cell positions drawn in turn, at random
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kColour = {0x40, 0x80, 0xC0, 0};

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
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode() { return &mode_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  size_t Stride() const { return stride_; }
  uint8_t* At(size_t x, size_t y) { return frameBuffer_.get() + y * stride_ + x * kPixelBytes; }
  uint8_t* BufferBytes() { return buffer_.get(); }
  std::string Resolution() const { return std::to_string(width_) + "x" + std::to_string(height_); }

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

// An implementation of Blt under measurement: its label in the tables and the protocol instance
// it is called through, whose Mode describes the screen's frame buffer. The driver's Blt as built
// into this program is one; another build of the same sources can be measured beside it on the
// same cases by adding an Implementation of its own.
struct Implementation {
  std::string Label;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop;
};

struct Rect {
  size_t X, Y, Width, Height;
  size_t RowBytes() const { return Width * kPixelBytes; }
  size_t Bytes() const { return RowBytes() * Height; }
};

// ---- The same drawing done three ways ----------------------------------------------------------
//
// Every case is written once against these operations: a fill, buffer to screen (rows `delta`
// bytes apart from `source`), screen to buffer, and a move on the screen by whole rows.

class BltOps {
 public:
  BltOps(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, benchmark::State& state) : gop_(gop), state_(state) {}
  void Fill(const Rect& r) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = kColour;
    Check(gop_->Blt(gop_, &colour, EfiBltVideoFill, 0, 0, r.X, r.Y, r.Width, r.Height, 0));
  }
  void ToVideo(const uint8_t* source, size_t delta, const Rect& r) {
    Check(gop_->Blt(gop_, Pixels(source), EfiBltBufferToVideo, 0, 0, r.X, r.Y, r.Width, r.Height,
                    delta));
  }
  void FromVideo(uint8_t* destination, size_t delta, const Rect& r) {
    Check(gop_->Blt(gop_, Pixels(destination), EfiBltVideoToBltBuffer, r.X, r.Y, 0, 0, r.Width,
                    r.Height, delta));
  }
  void Move(size_t fromY, size_t toY, const Rect& r) {
    Check(gop_->Blt(gop_, nullptr, EfiBltVideoToVideo, r.X, fromY, r.X, toY, r.Width, r.Height, 0));
  }

 private:
  static EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Pixels(const uint8_t* p) {
    return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(const_cast<uint8_t*>(p));
  }
  void Check(EFI_STATUS status) {
    if (status != EFI_SUCCESS) state_.SkipWithError("Blt failed");
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_;
  benchmark::State& state_;
};

// The C library's routines, called through pointers the compiler cannot see through: a copy of a
// size it knows (a text cell's 32-byte rows) would otherwise be compiled into a few moves of its
// own instead of a call of the library.
void* (*volatile gMemset)(void*, int, size_t) = std::memset;
void* (*volatile gMemcpy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile gMemmove)(void*, const void*, size_t) = std::memmove;

// memset, memcpy and memmove of the same rows: one call per row, or one call for the whole when
// the rows are contiguous on both sides (a whole screen whose lines have no padding).
class LibraryOps {
 public:
  explicit LibraryOps(Screen& screen) : s_(screen) {}
  void Fill(const Rect& r) {
    if (Contiguous(r, s_.Stride())) {
      gMemset(s_.At(r.X, r.Y), 0x5A, r.Bytes());
      return;
    }
    for (size_t i = 0; i < r.Height; i++) gMemset(s_.At(r.X, r.Y + i), 0x5A, r.RowBytes());
  }
  void ToVideo(const uint8_t* source, size_t delta, const Rect& r) {
    if (Contiguous(r, delta)) {
      gMemcpy(s_.At(r.X, r.Y), source, r.Bytes());
      return;
    }
    for (size_t i = 0; i < r.Height; i++) {
      gMemcpy(s_.At(r.X, r.Y + i), source + i * delta, r.RowBytes());
    }
  }
  void FromVideo(uint8_t* destination, size_t delta, const Rect& r) {
    if (Contiguous(r, delta)) {
      gMemcpy(destination, s_.At(r.X, r.Y), r.Bytes());
      return;
    }
    for (size_t i = 0; i < r.Height; i++) {
      gMemcpy(destination + i * delta, s_.At(r.X, r.Y + i), r.RowBytes());
    }
  }
  void Move(size_t fromY, size_t toY, const Rect& r) {
    if (Contiguous(r, s_.Stride())) {
      gMemmove(s_.At(r.X, toY), s_.At(r.X, fromY), r.Bytes());
      return;
    }
    for (size_t n = 0; n < r.Height; n++) {
      size_t i = toY > fromY ? r.Height - 1 - n : n;
      gMemmove(s_.At(r.X, toY + i), s_.At(r.X, fromY + i), r.RowBytes());
    }
  }

 private:
  bool Contiguous(const Rect& r, size_t otherStride) const {
    return r.X == 0 && r.RowBytes() == s_.Stride() && otherStride == s_.Stride();
  }
  Screen& s_;
};

// The reference loops: each row moved by 16-byte loads and stores, a cache line per step, cached
// or non-temporal (for rows that start 16-byte aligned), a fill from a line prepared on every
// call, a move down the screen from the bottom row up and through each row from its end, and one
// fence per call. This is the structure Blt keeps, with nothing around it: no checks, no task
// priority, no pool. (The rows measured are whole 16-byte blocks long.)
typedef long long Block __attribute__((vector_size(16)));
typedef long long UnalignedBlock __attribute__((vector_size(16), aligned(1), may_alias));

Block ReferenceLoad(const uint8_t* p) { return *reinterpret_cast<const UnalignedBlock*>(p); }

template <bool kNonTemporal>
void ReferenceStore(uint8_t* p, Block value) {
  if constexpr (kNonTemporal) {
    __asm__ volatile("movntdq %1, %0" : "=m"(*reinterpret_cast<Block*>(p)) : "x"(value));
  } else {
    __asm__ volatile("movdqu %1, %0" : "=m"(*reinterpret_cast<UnalignedBlock*>(p)) : "x"(value));
  }
}

// One cache line: four loads, then four stores.
template <bool kNonTemporal>
void ReferenceLine(uint8_t* d, const uint8_t* s) {
  Block b0 = ReferenceLoad(s);
  Block b1 = ReferenceLoad(s + 16);
  Block b2 = ReferenceLoad(s + 32);
  Block b3 = ReferenceLoad(s + 48);
  ReferenceStore<kNonTemporal>(d, b0);
  ReferenceStore<kNonTemporal>(d + 16, b1);
  ReferenceStore<kNonTemporal>(d + 32, b2);
  ReferenceStore<kNonTemporal>(d + 48, b3);
}

template <bool kNonTemporal>
void ReferenceRow(uint8_t* d, const uint8_t* s, size_t n, bool downwards) {
  if (!downwards) {
    size_t k = 0;
    for (; k + 64 <= n; k += 64) ReferenceLine<kNonTemporal>(d + k, s + k);
    for (; k < n; k += 16) ReferenceStore<kNonTemporal>(d + k, ReferenceLoad(s + k));
    return;
  }
  size_t k = n;
  for (; k >= 64; k -= 64) ReferenceLine<kNonTemporal>(d + k - 64, s + k - 64);
  for (; k > 0; k -= 16) ReferenceStore<kNonTemporal>(d + k - 16, ReferenceLoad(s + k - 16));
}

void ReferenceFence() { __asm__ volatile("sfence" : : : "memory"); }

template <bool kNonTemporal>
class ReferenceOps {
 public:
  explicit ReferenceOps(Screen& screen) : s_(screen), line_(screen.Width()) {}
  void Fill(const Rect& r) {
    for (size_t x = 0; x < r.Width; x++) line_[x] = 0x00C08040;
    benchmark::ClobberMemory();
    const auto* line = reinterpret_cast<const uint8_t*>(line_.data());
    for (size_t i = 0; i < r.Height; i++) Row(s_.At(r.X, r.Y + i), line, r.RowBytes(), false);
    ReferenceFence();
  }
  void ToVideo(const uint8_t* source, size_t delta, const Rect& r) {
    for (size_t i = 0; i < r.Height; i++) {
      Row(s_.At(r.X, r.Y + i), source + i * delta, r.RowBytes(), false);
    }
    ReferenceFence();
  }
  void FromVideo(uint8_t* destination, size_t delta, const Rect& r) {
    for (size_t i = 0; i < r.Height; i++) {
      Row(destination + i * delta, s_.At(r.X, r.Y + i), r.RowBytes(), false);
    }
    ReferenceFence();
  }
  void Move(size_t fromY, size_t toY, const Rect& r) {
    const bool bottomUp = toY > fromY;
    for (size_t n = 0; n < r.Height; n++) {
      size_t i = bottomUp ? r.Height - 1 - n : n;
      Row(s_.At(r.X, toY + i), s_.At(r.X, fromY + i), r.RowBytes(), bottomUp);
    }
    ReferenceFence();
  }

 private:
  static void Row(uint8_t* d, const uint8_t* s, size_t n, bool downwards) {
    ReferenceRow<kNonTemporal>(d, s, n, downwards);
  }
  Screen& s_;
  std::vector<uint32_t> line_;
};

// ---- The cases ----------------------------------------------------------------------------------

// A case: what it draws through any of the operations, and the bytes it moves per iteration.
struct Drawing {
  virtual ~Drawing() = default;
  virtual void Run(BltOps& ops) = 0;
  virtual void Run(LibraryOps& ops) = 0;
  virtual void Run(ReferenceOps<false>& ops) = 0;
  virtual void Run(ReferenceOps<true>& ops) = 0;
  virtual size_t Bytes() const = 0;
};

// Implements Drawing's Run overloads with one template `Draw(Ops&)` of the derived class.
template <typename Derived>
struct DrawingOf : Drawing {
  void Run(BltOps& ops) override { Self().Draw(ops); }
  void Run(LibraryOps& ops) override { Self().Draw(ops); }
  void Run(ReferenceOps<false>& ops) override { Self().Draw(ops); }
  void Run(ReferenceOps<true>& ops) override { Self().Draw(ops); }
  Derived& Self() { return static_cast<Derived&>(*this); }
};

struct FillRect : DrawingOf<FillRect> {
  explicit FillRect(Rect r) : R(r) {}
  template <typename Ops>
  void Draw(Ops& ops) {
    ops.Fill(R);
  }
  size_t Bytes() const override { return R.Bytes(); }
  Rect R;
};

// Buffer rows as many as the screen's, at the rectangle's width.
struct BufferToVideoRect : DrawingOf<BufferToVideoRect> {
  BufferToVideoRect(Screen& s, Rect r) : S(s), R(r) {}
  template <typename Ops>
  void Draw(Ops& ops) {
    ops.ToVideo(S.BufferBytes(), R.RowBytes(), R);
  }
  size_t Bytes() const override { return R.Bytes(); }
  Screen& S;
  Rect R;
};

struct VideoToBufferRect : DrawingOf<VideoToBufferRect> {
  VideoToBufferRect(Screen& s, Rect r) : S(s), R(r) {}
  template <typename Ops>
  void Draw(Ops& ops) {
    ops.FromVideo(S.BufferBytes(), R.RowBytes(), R);
  }
  size_t Bytes() const override { return R.Bytes(); }
  Screen& S;
  Rect R;
};

// Moves the rectangle's content by kScrollRows: up copies rows Y + 16 ... to Y ..., down copies
// rows Y ... to Y + 16 .... A whole screen moves all but the rows scrolled off.
struct Scroll : DrawingOf<Scroll> {
  Scroll(const Screen& s, Rect r, bool up) : Up(up), R(r) {
    if (R.Y + R.Height + kScrollRows > s.Height()) R.Height -= kScrollRows;
  }
  template <typename Ops>
  void Draw(Ops& ops) {
    ops.Move(Up ? R.Y + kScrollRows : R.Y, Up ? R.Y : R.Y + kScrollRows, R);
  }
  size_t Bytes() const override { return R.Bytes(); }
  bool Up;
  Rect R;
};

// kCellsPerIteration text cells per iteration, each one buffer-to-video of 8 x 19 pixels from the
// same glyph buffer, at positions taken in turn from a list: every cell of the screen's character
// grid in reading order, or random positions anywhere on the screen. Over the iterations the
// drawing goes round the whole list.
struct Cells : DrawingOf<Cells> {
  Cells(Screen& s, bool grid) : Glyph(AllocateAligned(kCellBytes)) {
    if (grid) {
      for (size_t y = 0; y + kCellHeight <= s.Height(); y += kCellHeight) {
        for (size_t x = 0; x + kCellWidth <= s.Width(); x += kCellWidth)
          Positions.push_back({x, y});
      }
    } else {
      uint64_t state = 0x243F6A8885A308D3ull;  // a fixed sequence, alike for every run
      for (size_t i = 0; i < kAnyPositions; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        size_t x = (state >> 33) % (s.Width() - kCellWidth + 1);
        size_t y = (state >> 13) % (s.Height() - kCellHeight + 1);
        Positions.push_back({x, y});
      }
    }
  }
  template <typename Ops>
  void Draw(Ops& ops) {
    for (size_t n = 0; n < kCellsPerIteration; n++) {
      const Position& p = Positions[Next];
      Next = Next + 1 == Positions.size() ? 0 : Next + 1;
      ops.ToVideo(Glyph.get(), kCellWidth * kPixelBytes, {p.X, p.Y, kCellWidth, kCellHeight});
    }
  }
  size_t Bytes() const override { return kCellsPerIteration * kCellBytes; }
  struct Position {
    size_t X, Y;
  };
  AlignedBytes Glyph;
  std::vector<Position> Positions;
  size_t Next = 0;
};

// The console's drawing: a full screen of text cell by cell on the character grid, then as many
// lines again, each scrolling the text up by one line (a screen-to-screen move of all lines but
// the first), clearing the last line and drawing its cells.
struct Console : DrawingOf<Console> {
  explicit Console(const Screen& s)
      : Columns(s.Width() / kCellWidth),
        Lines(s.Height() / kCellHeight),
        Glyph(AllocateAligned(kCellBytes)) {}
  template <typename Ops>
  void Draw(Ops& ops) {
    for (size_t line = 0; line < Lines; line++) DrawLine(ops, line);
    const Rect text = {0, kCellHeight, Columns * kCellWidth, (Lines - 1) * kCellHeight};
    const Rect last = {0, (Lines - 1) * kCellHeight, Columns * kCellWidth, kCellHeight};
    for (size_t n = 0; n < Lines; n++) {
      ops.Move(kCellHeight, 0, text);
      ops.Fill(last);
      DrawLine(ops, Lines - 1);
    }
  }
  template <typename Ops>
  void DrawLine(Ops& ops, size_t line) {
    for (size_t c = 0; c < Columns; c++) {
      ops.ToVideo(Glyph.get(), kCellWidth * kPixelBytes,
                  {c * kCellWidth, line * kCellHeight, kCellWidth, kCellHeight});
    }
  }
  size_t Bytes() const override {
    size_t line = Columns * kCellBytes;
    return Lines * line + Lines * ((Lines - 1) * line + line + line);
  }
  size_t Columns;
  size_t Lines;
  AlignedBytes Glyph;
};

template <typename Ops>
void Measure(benchmark::State& state, Drawing& drawing, Ops& ops) {
  for (auto _ : state) {
    drawing.Run(ops);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * drawing.Bytes()));
}

// ---- The row copy on its own ------------------------------------------------------------------

struct CopyCase {
  const char* Name;
  size_t Length;
  size_t DestinationOffset;  // from a 16-byte aligned address
  ptrdiff_t Distance;        // destination minus source; small positive distances overlap
  RowStores Stores;
};

void CopyOurs(benchmark::State& state, Screen* s, CopyCase c) {
  uint8_t* source = s->At(0, 100);
  uint8_t* destination = source + c.Distance + c.DestinationOffset;
  source += c.DestinationOffset;
  for (auto _ : state) {
    CopyOverlapSafe(destination, source, c.Length, c.Stores);
    if (c.Stores == RowStores::NonTemporal) ReferenceFence();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Length));
}

void CopyLibrary(benchmark::State& state, Screen* s, CopyCase c, bool overlapping) {
  uint8_t* source = s->At(0, 100);
  uint8_t* destination = source + c.Distance + c.DestinationOffset;
  source += c.DestinationOffset;
  for (auto _ : state) {
    if (overlapping) {
      gMemmove(destination, source, c.Length);
    } else {
      gMemcpy(destination, source, c.Length);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Length));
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

void StoreFence(benchmark::State& state) {
  for (auto _ : state) __asm__ volatile("sfence" : : : "memory");
}

void FullFence(benchmark::State& state) {
  for (auto _ : state) __asm__ volatile("mfence" : : : "memory");
}

// One text cell's row (32 bytes) stored with two 16-byte stores, then fenced.
template <bool kNonTemporal>
void CellRowAndFence(benchmark::State& state, Screen* s, const char* fence) {
  uint8_t* destination = s->At(640, 380);
  const bool full = std::strcmp(fence, "mfence") == 0;
  for (auto _ : state) {
    ReferenceStore<kNonTemporal>(destination, ReferenceLoad(s->BufferBytes()));
    ReferenceStore<kNonTemporal>(destination + 16, ReferenceLoad(s->BufferBytes() + 16));
    if (full) {
      __asm__ volatile("mfence" : : : "memory");
    } else {
      __asm__ volatile("sfence" : : : "memory");
    }
  }
}

// The whole cost of a call that moves next to nothing: one pixel from a buffer to the screen.
void OnePixelCall(benchmark::State& state, Implementation impl) {
  uint32_t pixel = 0x00123456;
  for (auto _ : state) {
    EFI_STATUS status =
        impl.Gop->Blt(impl.Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(&pixel),
                      EfiBltBufferToVideo, 0, 0, 5, 5, 1, 1, 0);
    if (status != EFI_SUCCESS) state.SkipWithError("Blt failed");
  }
}

// ---- Registration ---------------------------------------------------------------------------

constexpr double kScreenGoal = 0.95;        // whole-screen fill and transfers
constexpr double kScrollGoal = 0.9;         // whole-screen scrolling against memmove
constexpr double kRectangleGoal = 1 / 1.5;  // text lines: within 1.5 x the time
constexpr double kCellGoalFullHd = 0.8;     // text cells at 1920 x 1080
constexpr double kCellGoalUltraHd = 0.9;    // text cells at 3840 x 2160

constexpr char kCachedLoop[] = "cached 16-byte rows";
constexpr char kNonTemporalLoop[] = "non-temporal 16-byte rows";

// Keeps every drawing for the process's lifetime (the registered benchmarks refer to them).
std::vector<std::unique_ptr<Drawing>>& Drawings() {
  static std::vector<std::unique_ptr<Drawing>> drawings;
  return drawings;
}

// Registers one case: each implementation, the library baseline and the reference loops (the
// non-temporal one only where every destination row starts 16-byte aligned).
void RegisterCase(bench::PairedReporter& reporter, const std::vector<Implementation>& impls,
                  Screen* s, const std::string& caseName, const std::string& baselineLabel,
                  double goal, bool alignedRows, std::unique_ptr<Drawing> owned) {
  Drawing* drawing = owned.get();
  Drawings().push_back(std::move(owned));
  std::vector<std::string> references = {kCachedLoop};
  if (alignedRows) references.push_back(kNonTemporalLoop);
  std::string table = "Blt at " + std::to_string(s->Width()) + " × " + std::to_string(s->Height());
  reporter.Describe(caseName, {table, baselineLabel, references, goal});
  auto add = [&](const std::string& label, auto function) {
    benchmark::RegisterBenchmark((caseName + "|" + label).c_str(), function)->UseRealTime();
  };
  for (const Implementation& impl : impls) {
    add(impl.Label, [drawing, impl](benchmark::State& st) {
      BltOps ops(impl.Gop, st);
      Measure(st, *drawing, ops);
    });
  }
  add(baselineLabel, [drawing, s](benchmark::State& st) {
    LibraryOps ops(*s);
    Measure(st, *drawing, ops);
  });
  add(kCachedLoop, [drawing, s](benchmark::State& st) {
    ReferenceOps<false> ops(*s);
    Measure(st, *drawing, ops);
  });
  if (alignedRows) {
    add(kNonTemporalLoop, [drawing, s](benchmark::State& st) {
      ReferenceOps<true> ops(*s);
      Measure(st, *drawing, ops);
    });
  }
}

// A whole screen and one centred 80-column text line (640 x 19, where a centred console draws
// it): fill, both transfers and both scrolls; then text cells and the console's drawing.
void RegisterScreen(bench::PairedReporter& reporter, const std::vector<Implementation>& impls,
                    Screen* s) {
  const size_t left = (s->Width() - kLineColumns * kCellWidth) / 2;
  struct Shape {
    const char* Name;
    Rect R;
    bool Whole;
  } shapes[] = {
      {"screen", {0, 0, s->Width(), s->Height()}, true},
      {"line 640x19", {left, kCellHeight * 20, kLineColumns * kCellWidth, kCellHeight}, false},
  };
  for (const Shape& shape : shapes) {
    const std::string suffix = std::string(" ") + shape.Name + " " + s->Resolution();
    const bool aligned = shape.R.X * kPixelBytes % 16 == 0;
    const double screenGoal = shape.Whole ? kScreenGoal : kRectangleGoal;
    const double scrollGoal = shape.Whole ? kScrollGoal : kRectangleGoal;
    RegisterCase(reporter, impls, s, "fill" + suffix, "memset", screenGoal, aligned,
                 std::make_unique<FillRect>(shape.R));
    RegisterCase(reporter, impls, s, "buffer to video" + suffix, "memcpy", screenGoal, aligned,
                 std::make_unique<BufferToVideoRect>(*s, shape.R));
    RegisterCase(reporter, impls, s, "video to buffer" + suffix, "memcpy", screenGoal, aligned,
                 std::make_unique<VideoToBufferRect>(*s, shape.R));
    for (bool up : {true, false}) {
      RegisterCase(reporter, impls, s, std::string(up ? "scroll up" : "scroll down") + suffix,
                   "memmove", scrollGoal, aligned, std::make_unique<Scroll>(*s, shape.R, up));
    }
  }
  const double cellGoal = s->Width() >= 3840 ? kCellGoalUltraHd : kCellGoalFullHd;
  RegisterCase(reporter, impls, s, "1000 cells on the character grid " + s->Resolution(), "memcpy",
               cellGoal, true, std::make_unique<Cells>(*s, true));
  RegisterCase(reporter, impls, s, "1000 cells at any position " + s->Resolution(), "memcpy",
               cellGoal, false, std::make_unique<Cells>(*s, false));
  RegisterCase(reporter, impls, s,
               "console: a screen of text, then scrolled line by line " + s->Resolution(), "libc",
               0, true, std::make_unique<Console>(*s));
}

void RegisterCopies(bench::PairedReporter& reporter, Screen* s) {
  const std::string table = "The row copy (CopyOverlapSafe)";
  const size_t line = s->Width() * kPixelBytes;
  const ptrdiff_t apart = static_cast<ptrdiff_t>(s->Stride() * 200);
  const CopyCase cases[] = {
      {"whole line", line, 0, apart, RowStores::Cached},
      {"whole line, non-temporal", line, 0, apart, RowStores::NonTemporal},
      {"32 bytes", 32, 0, apart, RowStores::Cached},
      {"32 bytes, destination 4 bytes past alignment", 32, 4, apart, RowStores::Cached},
      {"whole line moved 16 pixels right (overlapping)", line - 64, 0, 64, RowStores::Cached},
  };
  for (const CopyCase& c : cases) {
    bool overlapping = c.Distance > 0 && static_cast<size_t>(c.Distance) < c.Length;
    std::string name = std::string(c.Name) + " " + s->Resolution();
    std::string baseline = overlapping ? "memmove" : "memcpy";
    reporter.Describe(name, {table, baseline, {}, 0});
    benchmark::RegisterBenchmark((name + "|CopyOverlapSafe").c_str(), [s, c](benchmark::State& st) {
      CopyOurs(st, s, c);
    })->UseRealTime();
    benchmark::RegisterBenchmark((name + "|" + baseline).c_str(), [s, c, overlapping](
                                                                      benchmark::State& st) {
      CopyLibrary(st, s, c, overlapping);
    })->UseRealTime();
  }
}

void RegisterFixedCosts(bench::PairedReporter& reporter, const std::vector<Implementation>& impls,
                        Screen* s) {
  const std::string table = "Fixed costs inside each call";
  auto figure = [&](const std::string& name, const std::string& what, auto function) {
    reporter.Describe(name, {table, "", {}, 0});
    benchmark::RegisterBenchmark((name + "|" + what).c_str(), function)->UseRealTime();
  };
  for (const Implementation& impl : impls) {
    figure("call of " + impl.Label,
           "one pixel from a buffer to the screen: the checks, the task priority, the fence",
           [impl](benchmark::State& st) { OnePixelCall(st, impl); });
  }
  figure("task priority", "RaiseTPL(TPL_NOTIFY) and RestoreTPL of the fake firmware",
         TaskPriorityPair);
  figure("pool", "AllocatePool and FreePool of one 1920-pixel line (fake firmware)",
         [](benchmark::State& st) { PoolPair(st, 1920 * kPixelBytes); });
  figure("sfence", "one sfence with no store pending", StoreFence);
  figure("mfence", "one mfence with no store pending", FullFence);
  figure("cell row, sfence", "two cached 16-byte stores and an sfence",
         [s](benchmark::State& st) { CellRowAndFence<false>(st, s, "sfence"); });
  figure("cell row, mfence", "two cached 16-byte stores and an mfence",
         [s](benchmark::State& st) { CellRowAndFence<false>(st, s, "mfence"); });
  figure("non-temporal cell row, mfence", "two 16-byte non-temporal stores and an mfence",
         [s](benchmark::State& st) { CellRowAndFence<true>(st, s, "mfence"); });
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
  // The implementations measured on each screen: the driver's Blt as built here (another build of
  // it is added beside it in the same way, with its own protocol instance on the same mode).
  const std::vector<Implementation> onFull = {{"Blt", full.Gop()}};
  const std::vector<Implementation> onUltra = {{"Blt", ultra.Gop()}};
  bench::PairedReporter reporter;
  RegisterScreen(reporter, onFull, &full);
  RegisterScreen(reporter, onUltra, &ultra);
  RegisterCopies(reporter, &full);
  RegisterCopies(reporter, &ultra);
  RegisterFixedCosts(reporter, onFull, &full);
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
