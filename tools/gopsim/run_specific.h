// What differs between two runs of one board without the driver doing anything differently, and
// how a comparison of run folders sets it aside. The rules (1, 2 and 5 applied to the two
// reports, 3 and 4 to the trace; nothing else is excused):
//
// 1. The output folder. The report names the folder it was written to (report.json's "out_dir",
//    the readable report's last lines). That name, where it ends a text or a line (after a
//    space, a tab or a quote, before the line's end, a quote or a comma), reads as `<out-dir>`.
// 2. The bases of the graphics controller's two memory ranges, as the run's report gives them
//    (report.json's state.platform "register_base" and "aperture_base"). Where the board places
//    them is the firmware's choice, not the driver's (the aperture is host memory of the run).
//    A hexadecimal number of a report equal to a base reads as `<register-bar>` or
//    `<aperture-bar>`. (Not in the trace, where a register value may equal a base by chance.)
// 3. The same bases as the configuration space carries them, in the trace. A 32-bit read or
//    write of a base-address register (offsets 0x10 to 0x24) whose address bits equal the low
//    half of a base reads as `<aperture-bar.lo|0xC>` (the flag bits 3:0 stay visible); when that
//    register describes a 64-bit range, the next register's value, if it equals the base's high
//    half, reads as `<aperture-bar.hi>`. Registers are recognised per run, from that run's own
//    trace.
// 4. The data port of the configuration mechanism (0xCFC to 0xCFF): a port access traced beside
//    a configuration access of rule 3 (the line just before or after it, at the same time, with
//    the same value) reads as that access does.
// 5. What ran: the driver built into gopsim or a driver image (gopsim run --image), which the
//    readable report names on its line "Driver: ..." and report.json in its "driver" member.
//    That line reads as `Driver: <driver>` (`"driver": "<driver>",`), so that the real image's
//    run compares with the host build's.
// 6. The readable trace (trace-readable.txt) names the base-address registers ("BAR 2 (graphics
//    memory)", "BAR 2 high"): a value read from or written to one whose address bits equal the
//    low half of a base, or which equals its high half, reads as the tokens of rule 3.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gopsim {

// The files of a run folder (`gopsim run --out DIR`), beside a picture per display.
inline constexpr const char kReportTextFile[] = "report.txt";
inline constexpr const char kReportJsonFile[] = "report.json";
inline constexpr const char kTraceFile[] = "trace.txt";
inline constexpr const char kReadableTraceFile[] = "trace-readable.txt";

// The run-specific facts of one run, as its report names them.
struct RunSpecifics {
  std::string outDir;         // empty when the report names no folder
  uint64_t registerBase = 0;  // 0 when the report names none
  uint64_t apertureBase = 0;
};

// Reads the facts from a run's report.json; false with a message when it cannot be read or is not
// a run report.
bool ReadRunSpecifics(const std::string& reportJsonPath, RunSpecifics* specifics,
                      std::string* error);

// The lines of one text file of the run with the rules applied: 1 and 2 when the file is one of
// the reports, 3 and 4 otherwise (they touch only lines of the trace's form).
std::vector<std::string> NormaliseRunLines(const std::vector<std::string>& lines,
                                           const RunSpecifics& specifics, bool reportFile);
// Rule 5, for the lines of the readable trace.
std::vector<std::string> NormaliseReadableTraceLines(const std::vector<std::string>& lines,
                                                     const RunSpecifics& specifics);

}  // namespace gopsim
