/*
 * Decides whether two run folders hold the same run and prints where they part. CompareRunFolders
 * lists both folders, reads each side's run specifics from its JSON report, then walks the union
 * of the file names and sends each shared file to the picture or the text comparison. Text is
 * compared in normalised form but printed from the raw lines, so the two must match index for
 * index. Differences gather into a closing summary, while an unreadable input ends the comparison
 * at once.
 */
#include "tools/gopsim/run_compare.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "sim/board/png_writer.h"

namespace gopsim {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps a carriage return as part of its line, so files that differ in line endings
// compare as different. A newline missing at the very end goes unnoticed, since getline yields the
// same lines either way.
bool ReadLines(const fs::path& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path.string() + ": cannot be read";
    return false;
  }
  lines->clear();
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  // getline stops in the same way at the end of the file and on a failed read; bad() picks out the
  // failure, so that a half-read file is not compared as a short one.
  if (in.bad()) {
    *error = path.string() + ": read error";
    return false;
  }
  return true;
}

// Every regular file under `folder`, as paths relative to it.
bool ListFiles(const fs::path& folder, std::set<std::string>* files, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = folder.string() + ": not a folder";
    return false;
  }
  // The error_code overloads report failure without throwing: a failed increment makes the
  // iterator equal to `end`, and the check after the loop tells that from a finished walk.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files->insert(fs::relative(it->path(), folder, ec).string());
  }
  if (ec) {
    *error = folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool IsPicture(const std::string& file) { return fs::path(file).extension() == ".png"; }

// The run's reports and trace first, then the rest by name.
std::vector<std::string> InOrder(const std::set<std::string>& files) {
  std::vector<std::string> ordered;
  for (const char* first : {kReportTextFile, kReportJsonFile, kTraceFile, kReadableTraceFile}) {
    if (files.count(first)) ordered.push_back(first);
  }
  for (const std::string& f : files) {
    if (std::find(ordered.begin(), ordered.end(), f) == ordered.end()) ordered.push_back(f);
  }
  return ordered;
}

std::string Rgb(uint32_t pixel) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", pixel & 0xFFFFFF);
  return text;
}

// Pictures: size first, then the first pixel that differs and how many do.
Comparison ComparePictures(const std::string& file, const fs::path& a, const fs::path& b,
                           std::ostream& out, std::ostream& err) {
  board::Picture pa;
  board::Picture pb;
  std::string error;
  if (!board::ReadPng(a.string(), &pa, &error) || !board::ReadPng(b.string(), &pb, &error)) {
    err << "gopsim diff: " << error << "\n";
    return Comparison::kUnreadable;
  }
  if (pa.width != pb.width || pa.height != pb.height) {
    out << file << ": the pictures differ in size: " << pa.width << " x " << pa.height << " in A, "
        << pb.width << " x " << pb.height << " in B\n";
    return Comparison::kDifferent;
  }
  size_t first = pa.pixels.size();
  size_t count = 0;
  for (size_t i = 0; i < pa.pixels.size(); i++) {
    if (pa.pixels[i] == pb.pixels[i]) continue;
    // The count is still 0 at the first mismatch alone, so `first` keeps that index while later
    // ones just raise the count.
    if (count++ == 0) first = i;
  }
  if (count == 0) return Comparison::kIdentical;
  // Pixels are indexed row by row, so index 3850 in a picture 1920 wide is x 10, y 2.
  out << file << ": " << count << " of " << pa.pixels.size() << " pixels differ; the first at x "
      << first % pa.width << ", y " << first / pa.width << ": " << Rgb(pa.pixels[first])
      << " in A, " << Rgb(pb.pixels[first]) << " in B\n";
  return Comparison::kDifferent;
}

Comparison CompareText(const std::string& file, const fs::path& a, const fs::path& b,
                       const RunSpecifics& sa, const RunSpecifics& sb, std::ostream& out,
                       std::ostream& err) {
  std::vector<std::string> la;
  std::vector<std::string> lb;
  std::string error;
  if (!ReadLines(a, &la, &error) || !ReadLines(b, &lb, &error)) {
    err << "gopsim diff: " << error << "\n";
    return Comparison::kUnreadable;
  }
  // The file's name picks the normalisation. Each one returns a line for each line it is given,
  // which is what lets the index found in the normalised text point into `la` and `lb` for
  // printing.
  const bool report = file == kReportTextFile || file == kReportJsonFile;
  const bool readable = file == kReadableTraceFile;
  const std::optional<size_t> line = readable
                                         ? FirstDifferentLine(NormaliseReadableTraceLines(la, sa),
                                                              NormaliseReadableTraceLines(lb, sb))
                                         : FirstDifferentLine(NormaliseRunLines(la, sa, report),
                                                              NormaliseRunLines(lb, sb, report));
  if (!line) return Comparison::kIdentical;
  PrintLineDifference(file, la, lb, *line, out);
  return Comparison::kDifferent;
}

void PrintSide(const char* side, const std::vector<std::string>& lines, size_t index,
               std::ostream& out) {
  const size_t from = index > kDiffContextLines ? index - kDiffContextLines : 0;
  const size_t to = std::min(lines.size(), index + kDiffContextLines + 1);
  // Taken for the side that ended first: it has no line to mark, so its last lines are followed by
  // a note of where it stopped.
  if (index >= lines.size()) {
    for (size_t i = from; i < to; i++) {
      out << "  " << side << "   " << i + 1 << "  " << lines[i] << "\n";
    }
    out << "  " << side << " > (ends after line " << lines.size() << ")\n";
    return;
  }
  for (size_t i = from; i < to; i++) {
    out << "  " << side << (i == index ? " > " : "   ") << i + 1 << "  " << lines[i] << "\n";
  }
}

}  // namespace

std::optional<size_t> FirstDifferentLine(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; i++) {
    if (a[i] != b[i]) return i;
  }
  // One side is the start of the other: 2 lines against 3 gives index 2, which is past the end of
  // the shorter one.
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

void PrintLineDifference(const std::string& file, const std::vector<std::string>& linesA,
                         const std::vector<std::string>& linesB, size_t index, std::ostream& out) {
  out << file << ":" << index + 1 << ": first difference\n";
  PrintSide("A", linesA, index, out);
  PrintSide("B", linesB, index, out);
}

Comparison CompareRunFolders(const std::string& folderA, const std::string& folderB,
                             std::ostream& out, std::ostream& err) {
  std::set<std::string> filesA;
  std::set<std::string> filesB;
  std::string error;
  if (!ListFiles(folderA, &filesA, &error) || !ListFiles(folderB, &filesB, &error)) {
    err << "gopsim diff: " << error << "\n";
    return Comparison::kUnreadable;
  }
  RunSpecifics specificsA;
  RunSpecifics specificsB;
  // Needed before any text is compared, as the bases and the output folder to set aside come from
  // here; a folder without a usable JSON report is therefore refused, whatever else it holds.
  if (!ReadRunSpecifics((fs::path(folderA) / kReportJsonFile).string(), &specificsA, &error) ||
      !ReadRunSpecifics((fs::path(folderB) / kReportJsonFile).string(), &specificsB, &error)) {
    err << "gopsim diff: " << error << " (a run folder is written by gopsim run --out)\n";
    return Comparison::kUnreadable;
  }

  std::set<std::string> all = filesA;
  all.insert(filesB.begin(), filesB.end());
  out << "A: " << folderA << "\nB: " << folderB << "\n";
  std::vector<std::string> differing;
  for (const std::string& file : InOrder(all)) {
    const bool inA = filesA.count(file) != 0;
    const bool inB = filesB.count(file) != 0;
    Comparison c = Comparison::kIdentical;
    if (!inA || !inB) {
      out << file << ": only in " << (inA ? "A" : "B") << "\n";
      c = Comparison::kDifferent;
    } else if (IsPicture(file)) {
      c = ComparePictures(file, fs::path(folderA) / file, fs::path(folderB) / file, out, err);
    } else {
      c = CompareText(file, fs::path(folderA) / file, fs::path(folderB) / file, specificsA,
                      specificsB, out, err);
    }
    if (c == Comparison::kUnreadable) return c;
    if (c == Comparison::kDifferent) differing.push_back(file);
  }
  if (differing.empty()) {
    out << "identical: " << all.size() << " files\n";
    return Comparison::kIdentical;
  }
  out << differing.size() << " of " << all.size() << " files differ:";
  for (const std::string& f : differing) out << " " << f;
  out << "\n";
  return Comparison::kDifferent;
}

}  // namespace gopsim
