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

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

const std::filesystem::path& scratch_file() {
    static const std::filesystem::path p =
        std::filesystem::temp_directory_path() /
        ("spotgram-sidecar-fuzz-" + std::to_string(::getpid()) + ".points.json");
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const calibration::Calibration c = calibration::homography_from_points_json(scratch_file());
        check(c.pitch_size_m.width >= 20 && c.pitch_size_m.width <= 130);
        check(c.pitch_size_m.height >= 15 && c.pitch_size_m.height <= 90);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) check(std::isfinite(c.H(r, k)));
        check(std::abs(cv::determinant(c.H)) > 0);
    } catch (const std::runtime_error& e) {
        check(e.what()[0] != '\0');
    }
    std::error_code ec;
    std::filesystem::remove(scratch_file(), ec);
    return 0;
}
