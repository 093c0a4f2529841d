// The pitch search without clicks on annotated real frames.
//
//   build/bench/autocal DIR [--verbose] [--draw OUT_DIR] [--frame NAME_PART] [--every N --offset K]
//
// DIR laid out like ../shared/data/dfl_pitch_keypoints (annotations.json) or
// like ../shared/data/video (amateur_annotations.json). Every frame is
// searched with no clicks; where the search claims a pitch, its error is the
// median distance in metres between where it puts the annotated points and
// their annotated positions. "right": median <= 1 m; "wrong": a claimed
// pitch with median > 3 m. --every N --offset K takes every Nth frame from
// the Kth (to tune on some frames and measure on the others). --draw writes
// each frame with the found pitch's lines (green when claimed, red when
// refused) as PNG into OUT_DIR.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/pitch_search.hpp"
#include "diagnostics/diagnostics.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "pitch/pitch_line_model.hpp"
#include "support/dfl_keypoints.hpp"

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void draw(const std::filesystem::path& out, const cv::Mat& photo, const cv::Matx33d& H,
          bool claimed, const dfl::Frame& frame, double sx) {
    cv::Mat img = photo.clone();
    const auto model = pitch::pitch_line_model(dfl::kPitchLength, dfl::kPitchWidth);
    const cv::Scalar colour = claimed ? cv::Scalar(60, 230, 60) : cv::Scalar(40, 40, 240);
    const auto samples = pitch::sample_lines_in_image(model, dfl::kPitchWidth, H, img.size(), 3);
    const cv::Matx33d inv = H.inv();
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        cv::circle(img, cv::Point(int(v[0] / v[2]), int(v[1] / v[2])), 2, colour, cv::FILLED);
    }
    for (const auto& p : frame.points)
        cv::drawMarker(img, cv::Point(int(p.image.x * sx), int(p.image.y * sx)),
                       cv::Scalar(255, 200, 0), cv::MARKER_CROSS, 14, 2);
    cv::Mat half;
    cv::resize(img, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::imwrite(out.string(), half);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> dir, draw_dir;
    std::string only;
    bool verbose = false;
    int every = 1, offset = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose")
            verbose = true;
        else if (a == "--draw" && i + 1 < argc)
            draw_dir = argv[++i];
        else if (a == "--frame" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--every" && i + 1 < argc)
            every = std::max(1, std::atoi(argv[++i]));
        else if (a == "--offset" && i + 1 < argc)
            offset = std::atoi(argv[++i]);
        else
            dir = a;
    }
    if (!dir) {
        std::cerr << "usage: autocal DIR [--verbose] [--draw OUT_DIR] [--frame NAME_PART] "
                     "[--every N --offset K]\n";
        return 2;
    }
    if (draw_dir) std::filesystem::create_directories(*draw_dir);
    const bool video = std::filesystem::exists(*dir / "amateur_annotations.json");
    const auto all = video ? dfl::load_video_frames(*dir) : dfl::load_frames(*dir);

    int frames = 0, claimed = 0, right = 0, wrong = 0;
    std::vector<double> claimed_medians;
    double seconds = 0;
    std::ostringstream sink;
    for (std::size_t idx = 0; idx < all.size(); ++idx) {
        const dfl::Frame& frame = all[idx];
        if (int(idx % std::size_t(every)) != offset % every) continue;
        if (!only.empty() && frame.image_path.string().find(only) == std::string::npos) continue;
        const auto photo = imaging::read_image(frame.image_path, imaging::MAX_IMAGE_DIM);
        if (!photo) continue;
        const double sx = double(photo->cols) / frame.size.width;
        ++frames;
        if (!verbose) diag::set_stream(sink);
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = calibration::find_pitch(*photo);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        diag::set_stream(std::cout);

        std::vector<double> errors;
        if (result.has_candidate)
            for (const auto& p : frame.points) {
                const cv::Vec3d v = result.H * cv::Vec3d(p.image.x * sx, p.image.y * sx, 1);
                const cv::Point2d plane(v[0] / v[2], v[1] / v[2]);
                const cv::Point2d field(plane.x / pitch::SCALE_PX_PER_M,
                                        dfl::kPitchWidth - plane.y / pitch::SCALE_PX_PER_M);
                errors.push_back(cv::norm(field - p.field));
                if (verbose) fmt::print("  {} {:.2f}\n", p.name, errors.back());
            }
        const double med = median(errors);
        if (result.found) {
            ++claimed;
            claimed_medians.push_back(med);
            right += med <= 1.0;
            wrong += med > 3.0;
        }
        const std::string name = frame.image_path.stem().string();
        fmt::print(
            "{}: {} median_m={:.2f} conf={:.2f} on_paint={:.2f} lines={}/{} explained={:.2f} "
            "grass={:.2f} on_grass={:.2f} rival={:.2f} image_lines={}\n",
            name, result.found ? "claimed" : (result.has_candidate ? "refused" : "none"), med,
            result.confidence, result.evidence.on_paint, result.evidence.lines_on_paint,
            result.evidence.lines_in_view, result.evidence.explained, result.evidence.grass_inside,
            result.evidence.model_on_grass, result.evidence.rival, result.image_lines);
        if (verbose) fmt::print("  {}\n", result.summary);
        if (draw_dir && result.has_candidate)
            draw(*draw_dir / (name + ".png"), *photo, result.H, result.found, frame, sx);
    }
    fmt::print(
        "autocal: frames={} claimed={} right={} wrong={} median_m={:.3f} s_per_frame={:.2f}\n",
        frames, claimed, right, wrong, median(claimed_medians), frames ? seconds / frames : 0.0);
    return 0;
}
