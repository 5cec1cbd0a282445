// Transcoders and pipes: the timing blocks of transcoders 0 to 2 and of the eDP transcoder,
// their configuration and clock selects, the pipe source size, colour, line time and event
// registers, and the AVI InfoFrame of each pipe.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kUnitStride = 0x1000;  // pipes, planes and transcoders 0 to 2

// Timing blocks: transcoders 0 to 2 at 0x60000 + 0x1000 x t, the eDP transcoder at 0x6F000.
constexpr UINT32 kTranscoderBlock0 = 0x60000;
constexpr UINT32 kEdpTranscoderBlock = 0x6F000;
// Offsets inside a timing block: each timing word holds end << 16 | start.
constexpr UINT32 kTranscoderHTotal = 0x00;
constexpr UINT32 kTranscoderHBlank = 0x04;
constexpr UINT32 kTranscoderHSync = 0x08;
constexpr UINT32 kTranscoderVTotal = 0x0C;
constexpr UINT32 kTranscoderVBlank = 0x10;
constexpr UINT32 kTranscoderVSync = 0x14;
constexpr UINT32 kTranscoderVSyncShift = 0x28;
constexpr UINT32 kTranscoderDataM = 0x30;
constexpr UINT32 kTranscoderDataN = 0x34;
constexpr UINT32 kTranscoderLinkM = 0x40;
constexpr UINT32 kTranscoderLinkN = 0x44;
constexpr UINT32 kTranscoderFunctionControl = 0x400;
constexpr UINT32 kTranscoderStreamAttributes = 0x410;

// Data M carries the transfer unit size - 1 (63) in bits 30:25; data N and link N are fixed.
constexpr UINT32 kDataMTransferUnit = 0x7E000000;
constexpr UINT32 kDataNValue = 0x800000;
constexpr UINT32 kLinkNValue = 0x80000;

// Function control: bit 31 enable, bits 30:28 port, bits 26:24 mode, bits 22:20 depth, bit 17
// vertical and bit 16 horizontal sync high, bits 14:12 input pipe (eDP transcoder only), bits
// 3:1 lanes.
constexpr UINT32 kFunctionEnable = 1u << 31;
constexpr UINT32 kFunctionEnableAndPort = 0xF0000000;
constexpr UINT32 kFunctionPortShift = 28;
constexpr UINT32 kFunctionPortMask = 7u << kFunctionPortShift;
constexpr UINT32 kFunctionModeShift = 24;
constexpr UINT32 kFunctionModeMask = 7u << kFunctionModeShift;
constexpr UINT32 kFunctionDepthShift = 20;
constexpr UINT32 kFunctionDepthMask = 7u << kFunctionDepthShift;
constexpr UINT32 kFunctionVSyncHigh = 1u << 17;
constexpr UINT32 kFunctionHSyncHigh = 1u << 16;
constexpr UINT32 kFunctionInputPipeShift = 12;
constexpr UINT32 kFunctionInputPipeMask = 7u << kFunctionInputPipeShift;
constexpr UINT32 kFunctionLaneShift = 1;
constexpr UINT32 kFunctionLaneMask = 7u << kFunctionLaneShift;
// Mode field values.
constexpr UINT32 kFunctionModeHdmi = 0;
constexpr UINT32 kFunctionModeDvi = 1;
constexpr UINT32 kFunctionModeDisplayPort = 2;
// Input pipe field of the eDP transcoder, by pipe 0 to 2.
constexpr UINT32 kFunctionInputPipeOfPipe[3] = {0, 5, 6};

// Stream attributes: bits 7:5 depth, bit 0 stream enable.
constexpr UINT32 kStreamDepthShift = 5;
constexpr UINT32 kStreamDepthMask = 7u << kStreamDepthShift;
constexpr UINT32 kStreamEnable = 1;

// Transcoder configuration, by transcoder 0 to 2 and the eDP transcoder: bit 31 enable, bit 30
// running, bits 22:21 interlace (1 = interlaced).
constexpr UINT32 kTranscoderConfig[] = {0x70008, 0x71008, 0x72008, 0x7F008};
constexpr UINT32 kTranscoderConfigEnable = 1u << 31;
constexpr UINT32 kTranscoderConfigRunning = 1u << 30;
constexpr UINT32 kTranscoderInterlaceMask = 3u << 21;
constexpr UINT32 kTranscoderInterlaced = 1u << 21;

// Transcoder clock selects (transcoders 0 to 2, one word each): bits 31:29 = port + 1, 0 none.
constexpr UINT32 kTranscoderClockSelect0 = 0x46140;
constexpr UINT32 kTranscoderClockSelectShift = 29;
constexpr UINT32 kTranscoderClockSelectMask = 7u << kTranscoderClockSelectShift;

// Pipe registers: source size (width - 1) << 16 | (height - 1); colour control bits 7:5 depth,
// bits 3:2 dither, bit 4 set for a depth other than 24 bits.
constexpr UINT32 kPipeSourceSize0 = 0x6001C;
constexpr UINT32 kPipeColorControl0 = 0x70030;
constexpr UINT32 kPipeDepthShift = 5;
constexpr UINT32 kPipeDepthMask = 7u << kPipeDepthShift;
constexpr UINT32 kPipeDitherMask = 3u << 2;
constexpr UINT32 kPipeNot24Bpp = 1u << 4;

// Line time of pipe p at 0x45270 + 4 x p, bits 8:0 in units of 1/8 us.
constexpr UINT32 kLineTime0 = 0x45270;
constexpr UINT32 kLineTimeMask = 0x1FF;

// Pipe events: mask and status of pipe p at + 0x10 x p; bit 0 the vertical blank.
constexpr UINT32 kPipeEventMask0 = 0x44404;
constexpr UINT32 kPipeEventStatus0 = 0x44408;
constexpr UINT32 kPipeEventStride = 0x10;
constexpr UINT32 kVerticalBlankEvent = 1;

// AVI InfoFrame of pipe p at 0x60200 + 0x1000 x p: bit 12 of the control sends it, the eight
// data words follow from + 0x20.
constexpr UINT32 kAviControl0 = 0x60200;
constexpr UINT32 kAviSend = 1u << 12;
constexpr UINT32 kAviData = 0x20;
