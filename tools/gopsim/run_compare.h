// Comparison of two run folders (`gopsim diff`, scripts/compare-traces): every file of either
// folder, text files line by line once what is run specific is set aside (run_specific.h),
// pictures by their size and decoded pixels. For each file that differs the first difference is
// printed, with the lines around it from both sides.
#pragma once

#include <stddef.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/gopsim/run_specific.h"

namespace gopsim {

enum class Comparison { kIdentical, kDifferent, kUnreadable };

// Lines of context printed before and after a difference.
constexpr size_t kDiffContextLines = 3;

// Compares the folders; the differences go to `out`, inputs that cannot be read to `err`.
Comparison CompareRunFolders(const std::string& folderA, const std::string& folderB,
                             std::ostream& out, std::ostream& err);

// The index of the first line where `a` and `b` differ (also where one ends before the other);
// none when they are the same.
std::optional<size_t> FirstDifferentLine(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b);

// Prints the lines around line `index` (0-based) of both sides, as they stand in the files,
// under the file's name and the line's number.
void PrintLineDifference(const std::string& file, const std::vector<std::string>& linesA,
                         const std::vector<std::string>& linesB, size_t index, std::ostream& out);

}  // namespace gopsim
