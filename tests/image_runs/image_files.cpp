/*
 * Loads driver images from paths fixed at build time and keeps each result in a function-local
 * static, so callers share one read-only object.
 */
#include "tests/image_runs/image_files.h"

#include <gtest/gtest.h>

#include <string>

namespace image_runs {
namespace {

std::shared_ptr<const image::DriverImageFile> ReadOnce(const char* path) {
  std::string error;
  std::shared_ptr<const image::DriverImageFile> file = image::DriverImageFile::Read(path, &error);
  // The failure lands on the test that asks first; later callers get the stored result, null
  // included, without another report.
  if (file == nullptr) ADD_FAILURE() << error;
  if (file != nullptr && !file->HasMap()) ADD_FAILURE() << file->MapPath() << " is missing";
  return file;
}

}  // namespace

std::shared_ptr<const image::DriverImageFile> ShippedImage() {
  static const std::shared_ptr<const image::DriverImageFile> file = ReadOnce(GOP_SHIPPED_IMAGE);
  return file;
}

std::shared_ptr<const image::DriverImageFile> PlantedImage() {
  static const std::shared_ptr<const image::DriverImageFile> file = ReadOnce(GOP_PLANTED_IMAGE);
  return file;
}

}  // namespace image_runs
