#include "calibration/sidecar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace calibration {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    throw std::runtime_error(fmt::format("{}: {}", path.string(), what));
}

bool is_finite_number(const json& v) {
    return v.is_number() && std::isfinite(v.get<double>());
}

std::vector<double> numbers(const std::filesystem::path& path, const json& doc, const char* key,
                            size_t count) {
    if (!doc.contains(key)) fail(path, fmt::format("missing key \"{}\"", key));
    const json& v = doc.at(key);
    const auto shape_error = [&] {
        fail(path, fmt::format("{} must hold exactly {} numbers", key, count));
    };
    if (!v.is_array() || v.size() != count) shape_error();
    std::vector<double> out;
    for (const json& x : v) {
        if (!is_finite_number(x)) shape_error();
        out.push_back(x.get<double>());
    }
    return out;
}

}  // namespace

Calibration homography_from_points_json(const std::filesystem::path& points_path) {
    std::ifstream in(points_path, std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(points_path, ec))
        fail(points_path, "cannot be opened");
    std::stringstream buf;
    buf << in.rdbuf();
    const json doc = json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded()) fail(points_path, "not valid JSON");
    if (!doc.is_object()) fail(points_path, "not a JSON object");

    const std::vector<double> size = numbers(points_path, doc, "pitch_size_m", 2);
    const std::vector<double> rect = numbers(points_path, doc, "landmark_rect_m", 4);
    if (!doc.contains("image_points")) fail(points_path, "missing key \"image_points\"");

    const json& ip = doc.at("image_points");
    const auto bad_points = [&] { fail(points_path, "image_points must be 4x2"); };
    if (!ip.is_array() || ip.size() != 4) bad_points();
    std::vector<cv::Point2f> image_pts;
    for (const json& p : ip) {
        if (!p.is_array() || p.size() != 2 || !is_finite_number(p[0]) || !is_finite_number(p[1]))
            bad_points();
        image_pts.emplace_back(p[0].get<float>(), p[1].get<float>());
    }

    const double length = size[0], width = size[1];
    const double x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    const double s = pitch::SCALE_PX_PER_M;
    // Field metres -> plane pixels: far-left, far-right, near-right, near-left.
    const auto plane = [&](double mx, double my) {
        return cv::Point2f(static_cast<float>(mx * s), static_cast<float>((width - my) * s));
    };
    const std::vector<cv::Point2f> plane_pts{plane(x, y + h), plane(x + w, y + h), plane(x + w, y),
                                             plane(x, y)};

    cv::Mat H;
    try {
        H = cv::findHomography(image_pts, plane_pts, 0);
    } catch (const cv::Exception&) {
        H.release();
    }
    // Four points give an exact map; anything that does not reproduce them
    // (coincident or collinear points, an empty rectangle) is no homography.
    bool ok = !H.empty() && cv::checkRange(H) && std::abs(cv::determinant(H)) > 1e-12;
    if (ok) {
        std::vector<cv::Point2f> back;
        cv::perspectiveTransform(image_pts, back, H);
        for (size_t i = 0; i < 4 && ok; ++i)
            ok = std::isfinite(back[i].x) && std::isfinite(back[i].y) &&
                 cv::norm(back[i] - plane_pts[i]) < 0.5;
    }
    if (!ok) fail(points_path, "image_points give no homography (degenerate points)");

    Calibration c;
    c.H = cv::Matx33d(H);
    c.plane_size = cv::Size2d(length * s, width * s);
    c.pitch_size_m = cv::Size2d(length, width);
    c.scale = s;
    return c;
}

}  // namespace calibration
