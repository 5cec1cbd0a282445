// Pictures of what the displays show: a word on what a picture is, and the black picture with a
// label that stands for a display showing nothing.
#pragma once

#include <string>

#include "sim/board/png_writer.h"
#include "sim/firmware/console_driver.h"

namespace gopsim {

// Size of the picture of a display that shows nothing.
constexpr uint32_t kNothingWidth = 640;
constexpr uint32_t kNothingHeight = 480;

// "test card", "test card, scaled from 1024 x 768", "self-test picture", "black" or "other
// picture": the picture compared with the last test card the console drew.
std::string DescribePicture(const board::Picture& picture, const fakefw::ConsoleCard* card,
                            bool selfTest);

// A black picture naming the display and why it shows nothing.
board::Picture NothingShown(const std::string& port, const std::string& name,
                            const std::string& reason);

}  // namespace gopsim
