// The reason of a failure in words for the user, without a library's raw
// text (OpenCV's version, source path and assertion codes, the file-system
// library's "filesystem error:" prefix).
#pragma once

#include <exception>
#include <string>

namespace io {

std::string reason_of(const std::exception& e);

}  // namespace io
