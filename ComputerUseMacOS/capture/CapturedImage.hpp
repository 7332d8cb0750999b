#pragma once

#include <string>

#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane {

/// A window image and the name of the engine that captured it ("screenCaptureKit" or "cgWindowList").
struct CapturedImage {
    Bitmap image;
    std::string engine;
};

}  // namespace corvane
