// The image files the image-run tests use: the shipped image as the build made it, and the
// test-only planted image (one constant changed, tests.cmake), each read once with its map.
#pragma once

#include <memory>

#include "sim/image/driver_image_file.h"

namespace image_runs {

std::shared_ptr<const image::DriverImageFile> ShippedImage();
std::shared_ptr<const image::DriverImageFile> PlantedImage();

}  // namespace image_runs
