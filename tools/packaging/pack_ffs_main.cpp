// pack-ffs: packs an EFI driver image into a PI firmware file, and firmware files into a firmware
// volume (for tools that read whole volumes).
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/packaging/firmware_file.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns the exit code, so that a caller can report and leave `main` in one statement.
int Fail(const std::string& message) {
  std::cerr << "pack-ffs: " << message << "\n";
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pack-ffs: PI firmware files and volumes for an EFI driver"};
  // Exactly one subcommand must be given. The code after parsing relies on this: if `driver` was
  // not chosen, `volume` was.
  app.require_subcommand(1);

  std::string guidText, uiName, version, imagePath, outPath;
  unsigned buildNumber = 0;
  CLI::App* driver = app.add_subcommand(
      "driver",
      "A firmware file: PE32 section with the image, user-interface and version sections");
  driver->add_option("--guid", guidText, "The file's name, a GUID in registry form")->required();
  driver->add_option("--ui", uiName, "The user-interface section's name")->required();
  driver->add_option("--version", version, "The version section's string")->required();
  // The limit keeps the value within 16 bits, so the later cast to `uint16_t` drops nothing.
  driver->add_option("--build-number", buildNumber, "The version section's build number")
      ->check(CLI::Range(0u, 0xFFFFu));
  driver->add_option("image", imagePath, "The PE32+ EFI image")->required();
  driver->add_option("out", outPath, "The firmware file to write (.ffs)")->required();

  std::string volumePath;
  std::vector<std::string> filePaths;
  CLI::App* volume =
      app.add_subcommand("volume", "A firmware volume (erase polarity 1) holding firmware files");
  // Positional arguments fill in the order they are declared, so the output path has to come
  // before `files`, which takes all the remaining arguments.
  volume->add_option("out", volumePath, "The volume to write (.fv)")->required();
  volume->add_option("files", filePaths, "Firmware files (.ffs), in order")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives here as an exception. `exit` prints the help or the error
    // message and returns 0 for help; every other code becomes the single usage code.
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  std::string error;
  // A subcommand tests true once it has been parsed from the command line.
  if (*driver) {
    packaging::DriverFileSpec spec;
    if (!packaging::ParseGuid(guidText, &spec.FileGuid)) return Fail("not a GUID: " + guidText);
    if (!packaging::Utf16FromAscii(uiName, &spec.UiName) ||
        !packaging::Utf16FromAscii(version, &spec.Version)) {
      return Fail("the name and version must be printable ASCII");
    }
    spec.BuildNumber = static_cast<uint16_t>(buildNumber);
    packaging::Bytes file;
    // The chain stops at the first step that fails, leaving its message in `error`. The output is
    // therefore opened for writing only after the image was read and the firmware file built.
    if (!packaging::ReadFile(imagePath, &spec.Image, &error) ||
        !packaging::BuildDriverFile(spec, &file, &error) ||
        !packaging::WriteFile(outPath, file, &error)) {
      return Fail(error);
    }
    return 0;
  }

  // One slot per path, filled by index, keeps the files in command-line order, which is also their
  // order in the volume.
  std::vector<packaging::Bytes> files(filePaths.size());
  for (size_t i = 0; i < filePaths.size(); i++) {
    if (!packaging::ReadFile(filePaths[i], &files[i], &error)) return Fail(error);
  }
  packaging::Bytes bytes;
  if (!packaging::BuildVolume(files, &bytes, &error) ||
      !packaging::WriteFile(volumePath, bytes, &error)) {
    return Fail(error);
  }
  return 0;
}
