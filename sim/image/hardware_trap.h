// The real image's side of the hardware seam, in the host process: its own instructions. The
// image is loaded by the fake firmware (pe_loader.h) and runs natively; what it does to hardware
// arrives here as faults and is carried out on the hardware seam (hw/raw_io.h, which the host
// build forwards to the virtual engine), the same functions the host build's driver calls:
//
// - register and page-table loads and stores go to the register BAR, which the board world maps
//   with no access, so each faults (SIGSEGV, SEGV_ACCERR, with the address);
// - in, out, cli and sti are privileged and fault in user mode (SIGSEGV, SI_KERNEL, no address:
//   the instruction is decoded at the faulting rip);
// - pushfq does not fault and would read the host's interrupt flag, always set: its sites are
//   found by disassembling the loaded copy's code (the file is not touched) and given a byte
//   that faults, so that flag reads see the seam's virtual flag.
//
// The fault handler decodes the instruction (instruction_forms.h), performs the access, writes
// the result register (or pushes the flags), and resumes after the instruction. It runs on an
// alternate signal stack; it never calls into the image and nothing unwinds through the image's
// frames. The faults are synchronous (the image's own instruction, never host code interrupted
// at random), so the engine and a trace sink may do there what they do on any call of the seam,
// allocating memory and writing files included. Only faults at instruction addresses inside an
// image's code are handled; any other fault goes to the handler that was there before
// (AddressSanitizer's in a sanitized build, or the default action), a crash as before. An
// instruction of the image that faults and is not one of the forms stops the program with its
// address.
//
// Under AddressSanitizer: ASAN_OPTIONS must leave allow_user_segv_handler at its default (1), so
// that this handler, installed after AddressSanitizer's own, is the one the kernel calls; the
// faults it does not take are handed to AddressSanitizer's, which reports them as it always does.
// The image itself is not instrumented.
//
// One HardwareTrap may be alive at a time (the board world that runs an image owns it).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/image/instruction_forms.h"

namespace image {

class HardwareTrap final : public fakefw::ImageObserver {
 public:
  // Loads and stores in [mmioBase, mmioBase + mmioBytes) are register accesses.
  HardwareTrap(uint64_t mmioBase, uint64_t mmioBytes);
  ~HardwareTrap();
  HardwareTrap(const HardwareTrap&) = delete;
  HardwareTrap& operator=(const HardwareTrap&) = delete;

  // fakefw::ImageObserver: registers the image's code, gives its flag reads a trapping byte, and
  // refuses an image whose code reads processor state without faulting (popf, cpuid, ...).
  bool ImageMapped(const std::string& name, fakefw::MappedImage& image,
                   std::string* error) override;
  void ImageUnmapping(const fakefw::MappedImage& image) override;

  // Instructions carried out so far, by form.
  uint64_t Count(Form form) const;
  // What the scan of each image found: the privileged instructions of its code, as text.
  const std::vector<std::string>& PrivilegedInstructions() const { return privileged_; }
  // Offsets from the image base of the flag reads given a trapping byte.
  const std::vector<uint64_t>& FlagReadSites() const { return flagReadSites_; }

 private:
  std::vector<std::string> privileged_;
  std::vector<uint64_t> flagReadSites_;
};

}  // namespace image
