// Primary planes, their watermarks and plane-buffer split, and the pipe scalers.
#pragma once

#include "uefi/uefi_base.h"

// Plane p at 0x70180 + 0x1000 x p; offsets inside it.
constexpr UINT32 kPlaneBlock0 = 0x70180;
constexpr UINT32 kPlaneStride = 0x1000;
constexpr UINT32 kPlaneControl = 0x00;
constexpr UINT32 kPlaneOffset = 0x04;
constexpr UINT32 kPlaneStrideRegister = 0x08;  // bytes per line in 64-byte units
constexpr UINT32 kPlaneSize = 0x10;            // (height - 1) << 16 | (width - 1)
constexpr UINT32 kPlaneSurface = 0x1C;         // written to re-arm the plane
// Control: bit 31 enable, bits 27:24 pixel format.
constexpr UINT32 kPlaneEnable = 1u << 31;
constexpr UINT32 kPixelFormatMask = 0xFu << 24;
constexpr UINT32 kPixelFormatBgrx8888 = 4u << 24;

// Watermark of plane p at 0x70240 + 0x1000 x p: bit 31 enable, lines from bit 14, blocks below.
constexpr UINT32 kPlaneWatermark0 = 0x70240;
constexpr UINT32 kWatermarkEnable = 1u << 31;
constexpr UINT32 kWatermarkLinesShift = 14;

// Plane-buffer split of the first two pipes: consecutive block ranges 0-445 and 446-891.
constexpr UINT32 kPlaneBufferSplitPipe0 = 0x7027C;
constexpr UINT32 kPlaneBufferSplitPipe1 = 0x7127C;
constexpr UINT32 kPlaneBufferSplitPipe0Value = 0x01BD0000;
constexpr UINT32 kPlaneBufferSplitPipe1Value = 0x037B01BE;

// Scaler of pipe p: control at 0x68180 + 0x800 x p, the window position and size below it.
constexpr UINT32 kScalerControl0 = 0x68180;
constexpr UINT32 kScalerStride = 0x800;
constexpr UINT32 kScalerWindowPosition = 0x10;  // below the control register
constexpr UINT32 kScalerWindowSize = 0x0C;      // below the control register
constexpr UINT32 kScalerOnBits = 0x80800000;    // bits 31 and 23
constexpr UINT32 kScalerModeMask = 7u << 25;    // bits 27:25
constexpr UINT32 kScalerFilterMask = 3u << 28;  // bits 29:28
constexpr UINT32 kScalerFilter = 1u << 28;
