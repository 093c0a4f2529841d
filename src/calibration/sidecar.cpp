/*
 * Turns a JSON sidecar of four image points, and the pitch rectangle they outline, into a
 * Calibration. Control runs one way: read the file, check its shapes, check the metres and the
 * outline, solve, then map the points forward to prove the result. The order matters, since later
 * steps index and compute with values the earlier ones have vetted. A failed check ends in fail,
 * which throws std::runtime_error with the file's path in front.
 */
#include "calibration/sidecar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include "calibration/fit_report.hpp"
#include "io/user_file.hpp"

namespace calibration {

namespace {

using json = nlohmann::ordered_json;

// The pitch sizes a sidecar may give, in metres: those the settings allow.
constexpr SizeLimits PITCH_SIZES;
// How far the landmark rectangle may reach past the pitch's lines.
constexpr double RECT_SLACK_M = 1.0;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    throw std::runtime_error(fmt::format("{}: {}", path.string(), what));
}

bool is_finite_number(const json& v) {
    // is_number comes first because get<double> throws nlohmann's own exception on a string, and
    // that would escape without the file's path.
    return v.is_number() && std::isfinite(v.get<double>());
}

std::vector<double> numbers(const std::filesystem::path& path, const json& doc, const char* key,
                            size_t count) {
    if (!doc.contains(key)) fail(path, fmt::format("missing key \"{}\"", key));
    const json& v = doc.at(key);
    // The lambda leaves by fail's throw, so nothing after a failed check runs and out receives
    // finite numbers only.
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

// True when the four points, in order, outline a convex quadrilateral: every
// turn goes the same way. A crossed (bow-tie) or folded outline is no view
// of a rectangle.
bool is_convex_outline(const std::vector<cv::Point2f>& q) {
    int positive = 0, negative = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        const cv::Point2d a(q[i]), b(q[(i + 1) % q.size()]), c(q[(i + 2) % q.size()]);
        // Positive or negative by the side the outline bends to at b. The rectangle (0,0), (2,0),
        // (2,1), (0,1) gives 2 four times; the crossed order (0,0), (2,1), (2,0), (0,1) gives -2,
        // -2, 2, 2 and is refused.
        const double turn = (b - a).cross(c - b);
        if (turn > 0) ++positive;
        if (turn < 0) ++negative;
    }
    // A turn of zero, from three points in line or a repeated point, counts on neither side and so
    // fails both tests. Either winding passes.
    return positive == 4 || negative == 4;
}

}  // namespace

Calibration homography_from_points_json(const std::filesystem::path& points_path) {
    json doc;
    try {
        doc = io::read_json_file(points_path);
    } catch (const io::UserFileError& e) {
        fail(points_path, e.what());
    }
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
    if (length < PITCH_SIZES.min_length || length > PITCH_SIZES.max_length ||
        width < PITCH_SIZES.min_width || width > PITCH_SIZES.max_width)
        fail(points_path,
             fmt::format("pitch_size_m {} x {} m is no pitch (length {} to {} m, width {} to {} m)",
                         length, width, PITCH_SIZES.min_length, PITCH_SIZES.max_length,
                         PITCH_SIZES.min_width, PITCH_SIZES.max_width));
    const double x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    if (!(w > 0 && h > 0) || x < -RECT_SLACK_M || y < -RECT_SLACK_M ||
        x + w > length + RECT_SLACK_M || y + h > width + RECT_SLACK_M)
        fail(points_path, "landmark_rect_m must be a rectangle of positive size on the pitch");
    // This must be tested apart from the round trip below: a crossed outline with no three points
    // in line still has an exact homography, which would reproduce its points and pass.
    if (!is_convex_outline(image_pts))
        fail(points_path,
             "image_points must outline a convex quadrilateral in the order far-left, "
             "far-right, near-right, near-left");
    const double s = pitch::SCALE_PX_PER_M;
    // Field metres -> plane pixels: far-left, far-right, near-right, near-left.
    const auto plane = [&](double mx, double my) {
        // Field y grows towards the far touchline while plane y grows downwards, hence the flip.
        // On a 68 m wide pitch at 12 px per metre, my = 68 lands on row 0 and my = 0 on row 816.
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
        // Half a plane pixel is about 4 cm at 12 px per metre, enough for float rounding but not
        // for a collapsed solution.
        for (size_t i = 0; i < 4 && ok; ++i)
            ok = std::isfinite(back[i].x) && std::isfinite(back[i].y) &&
                 cv::norm(back[i] - plane_pts[i]) < 0.5;
    }
    if (!ok) fail(points_path, "image_points give no homography (degenerate points)");

    Calibration c;
    c.plane_from_image = cv::Matx33d(H);
    c.plane_size = cv::Size2d(length * s, width * s);
    c.pitch_size = pitch::PitchSize{length, width};
    c.scale = s;
    return c;
}

}  // namespace calibration
