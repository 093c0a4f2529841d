/*
 * Chooses the wording by the exception's dynamic type, with what() as the fallback for types that
 * get no special text.
 */
#include "io/error_text.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <opencv2/core.hpp>

namespace io {

std::string reason_of(const std::exception& e) {
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing.
    if (const auto* cv_error = dynamic_cast<const cv::Exception*>(&e)) {
        // "OpenCV(4.6.0) /build/…/resize.cpp:4052: error: (-215:Assertion failed) …"
        return fmt::format("the image could not be analysed ({} in {})", cv_error->err,
                           cv_error->func.empty() ? std::string("OpenCV") : cv_error->func);
    }
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        std::string where = fs_error->path1().string();
        // Operations on two paths, such as a rename, name both: "a -> b: Permission denied".
        if (!fs_error->path2().empty()) where += " -> " + fs_error->path2().string();
        return where.empty() ? fs_error->code().message()
                             : fmt::format("{}: {}", where, fs_error->code().message());
    }
    return e.what();
}

}  // namespace io
