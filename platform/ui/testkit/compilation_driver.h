// Test support for the compilation page's windows: what the tests keep of
// what they drew.
#pragma once

#include <string>

#include "ui/testkit/input.h"

namespace qeluitest {

// Writes the picture as a PNG file at `path`; false when it could not be
// written.
bool SavePng(const Picture& picture, const std::string& path);

}  // namespace qeluitest
