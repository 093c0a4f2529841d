// Pitch analysis on real broadcast frames with hand-annotated pitch points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calibration/sidecar.hpp"
#include "imaging/intake.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace imaging;

namespace {

const fs::path kDir = test_support::data_dir() / "dfl_pitch_keypoints";

json annotations() {
    std::ifstream in(kDir / "annotations.json");
    return json::parse(in);
}

// Annotated points by name: image pixel and plane-orientation metres
// (origin far-left, y towards the near touchline).
struct Point {
    cv::Point2d image, metres;
};
std::map<std::string, Point> points_of(const json& frame) {
    std::map<std::string, Point> out;
    for (const json& p : frame["pitch_points"])
        out[p["name"].get<std::string>()] = {
            {p["image"][0].get<double>(), p["image"][1].get<double>()},
            {p["field_m"][0].get<double>(), p["field_m"][1].get<double>()}};
    return out;
}

}  // namespace

TEST(RealFrames, FarTouchlineClipCutsAtTheAnnotatedTouchline) {
    const json doc = annotations();
    int frames = 0, points = 0, at_touchline = 0, pitch_lost = 0, refused_half = 0;
    for (const json& frame : doc["images"]) {
        std::vector<cv::Point2d> far;
        for (const auto& [name, p] : points_of(frame))
            if (p.metres.y == 0) far.push_back(p.image);  // on the far touchline
        if (far.empty()) continue;
        const auto img =
            imaging::read_image(kDir / frame["image"].get<std::string>(), imaging::MAX_IMAGE_DIM);
        ASSERT_TRUE(img);
        const cv::Mat analysis = imaging::enhance_image(*img);
        const cv::Mat grass = imaging::grass_mask(analysis);
        const cv::Mat clipped = imaging::clip_mask_by_far_touchline(analysis, grass);
        ++frames;
        if (cv::countNonZero(clipped) * 2 < cv::countNonZero(grass)) ++refused_half;
        // In the column of each annotated point of the far touchline: the
        // first grass the clipped mask keeps, and the row below the last it
        // took away.
        for (const auto& p : far) {
            const int x = int(std::lround(p.x));
            if (x < 0 || x >= grass.cols) continue;
            ++points;
            int first_kept = grass.rows, cut = 0;
            for (int y = 0; y < grass.rows; ++y) {
                if (clipped.at<uchar>(y, x)) first_kept = std::min(first_kept, y);
                if (grass.at<uchar>(y, x) && !clipped.at<uchar>(y, x)) cut = y + 1;
            }
            pitch_lost += cut > p.y;
            at_touchline += cut <= p.y && first_kept >= p.y - 8;
        }
    }
    // 44 frames annotate the far touchline at 83 points inside the photo.
    // Measured: the clip keeps every row of pitch below the touchline at 81
    // of them, and keeps nothing more than 8 rows beyond it at 33; a cut
    // along a row, not the touchline's slant, lost pitch at 26 (and met the
    // touchline at 15).
    EXPECT_EQ(frames, 44);
    EXPECT_EQ(points, 83);
    EXPECT_LE(pitch_lost, 2) << "of " << points;
    EXPECT_GE(at_touchline, 33) << "of " << points;
    EXPECT_EQ(refused_half, 0) << "no clip may take more than half the grass";
}

TEST(RealFrames, PenaltyAreaSidecarMapsTheFramesOtherPoints) {
    // Corners of each penalty area in sidecar order: far-left, far-right,
    // near-right, near-left as seen from the camera.
    const std::map<std::string, std::array<std::string, 4>> areas{
        {"left",
         {"left_goal_line_x_penbox_far", "left_penbox_far_front", "left_penbox_near_front",
          "left_goal_line_x_penbox_near"}},
        {"right",
         {"right_penbox_far_front", "right_goal_line_x_penbox_far", "right_goal_line_x_penbox_near",
          "right_penbox_near_front"}}};
    test_support::TempDir dir;
    int frames = 0, checked = 0;
    double worst = 0, total = 0;
    const json doc = annotations();
    for (const json& frame : doc["images"]) {
        const auto pts = points_of(frame);
        for (const auto& [side, corners] : areas) {
            if (!std::all_of(corners.begin(), corners.end(),
                             [&](const std::string& n) { return pts.count(n); }))
                continue;
            // Field metres of the rectangle: near-left corner, length, depth.
            const double x0 = side == "left" ? 0.0 : 105.0 - 16.5;
            const double y_near = 68.0 - pts.at(corners[3]).metres.y;
            const double depth = pts.at(corners[3]).metres.y - pts.at(corners[0]).metres.y;
            json sidecar = {{"pitch_size_m", {105, 68}},
                            {"landmark_rect_m", {x0, y_near, 16.5, depth}}};
            for (const auto& n : corners)
                sidecar["image_points"].push_back({pts.at(n).image.x, pts.at(n).image.y});
            const fs::path file = dir.path() / (side + ".points.json");
            std::ofstream(file) << sidecar.dump();
            const calibration::Calibration c = calibration::homography_from_points_json(file);
            ++frames;
            // Points on or inside the area (goal-area corners, penalty spot,
            // where the arc meets the area): near the rectangle, so the
            // annotation error (0.3-0.6 m) is not magnified by extrapolation.
            for (const auto& [name, p] : pts) {
                const bool corner = name.find("penbox") != std::string::npos &&
                                    name.find("arc") == std::string::npos;
                if (name.rfind(side, 0) != 0 || corner) continue;
                const cv::Vec3d v = c.plane_from_image * cv::Vec3d(p.image.x, p.image.y, 1);
                const cv::Point2d metres(v[0] / v[2] / 12.0, v[1] / v[2] / 12.0);
                const double err = cv::norm(metres - p.metres);
                worst = std::max(worst, err);
                ++checked;
                total += err;
                // Each of the five points involved carries 0.3-0.6 m of
                // annotation error; measured worst 1.24 m, mean 0.44 m.
                EXPECT_LT(err, 1.3) << frame["image"] << " " << name << " off by " << err << " m";
            }
        }
    }
    EXPECT_GE(frames, 10);
    EXPECT_GE(checked, 40);
    EXPECT_LT(total / checked, 0.6) << "mean error over " << checked << " points";
    std::cout << "penalty-area sidecars: " << frames << " frames, " << checked << " points, mean "
              << total / checked << " m, worst " << worst << " m\n";
}
