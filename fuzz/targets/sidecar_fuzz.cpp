// Points sidecars as they may lie beside a photo: any bytes give a
// calibration or a reason, never a crash, and an accepted calibration is a
// pitch of a sane size seen through a finite homography.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "calibration/sidecar.hpp"
#include "fuzz_input_file.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& file =
        fuzz_support::input_file("sidecar", ".points.json", data, size);
    try {
        const calibration::Calibration c = calibration::homography_from_points_json(file);
        check(c.pitch_size.length >= 20 && c.pitch_size.length <= 130);
        check(c.pitch_size.width >= 15 && c.pitch_size.width <= 90);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) check(std::isfinite(c.plane_from_image(r, k)));
        check(std::abs(cv::determinant(c.plane_from_image)) > 0);
    } catch (const std::runtime_error& e) {
        check(e.what()[0] != '\0');
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
