#include "calibration/wide_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "calibration/line_refinement.hpp"
#include "calibration/search_lines.hpp"

namespace calibration {

namespace {

// Photo pixels per pixel of a 1920-wide frame, at least 1.
double unit_of(cv::Size size) {
    return std::max(1.0, std::max(size.width, size.height) / 1920.0);
}

// A lens this strong bends the picture's corners by a quarter or more: a
// wide-angle lens, not a broadcast zoom (whose lines the ordinary search
// takes as straight).
constexpr double kWideLens = -0.2;

// The paint points the bend is measured on, at most about.
constexpr std::size_t kPaintPoints = 6000;

// Foliage and other busy green beside the pitch: wide patches where the
// grey level varies far more than over the grass itself (two and a half
// times its median local spread, in 9 x 9 windows at the scoring size).
// Lines, players and the edges of stripes are narrow, and the opening drops
// them from it.
cv::Mat foliage(const cv::Mat& small_bgr, const cv::Mat& grass) {
    cv::Mat grey, mean, mean_sq, spread;
    cv::cvtColor(small_bgr, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_32F);
    cv::boxFilter(grey, mean, CV_32F, {9, 9});
    cv::boxFilter(grey.mul(grey), mean_sq, CV_32F, {9, 9});
    cv::sqrt(cv::max(mean_sq - mean.mul(mean), 0), spread);
    std::vector<float> on_grass;
    for (int y = 0; y < spread.rows; y += 2)
        for (int x = 0; x < spread.cols; x += 2)
            if (grass.at<uchar>(y, x)) on_grass.push_back(spread.at<float>(y, x));
    if (on_grass.empty()) return cv::Mat::zeros(grass.size(), CV_8U);
    std::nth_element(on_grass.begin(), on_grass.begin() + long(on_grass.size() / 2),
                     on_grass.end());
    cv::Mat busy = spread > 2.5 * std::max(2.0f, on_grass[on_grass.size() / 2]);
    cv::morphologyEx(busy, busy, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, {15, 15}));
    return busy;
}

// The largest piece of grass once the narrow bridges between pieces are
// cut (trees and banks beyond the pitch touch it along a few strips),
// with the grass of that piece in full.
cv::Mat largest_piece(const cv::Mat& grass) {
    cv::Mat core, labels;
    cv::erode(grass, core, cv::getStructuringElement(cv::MORPH_ELLIPSE, {15, 15}));
    const int largest = largest_piece_label(core, labels);
    if (largest == 0) return grass;
    cv::Mat piece = labels == largest;
    cv::dilate(piece, piece, cv::getStructuringElement(cv::MORPH_ELLIPSE, {17, 17}));
    return piece & grass;
}

// The 90th percentile of the top-hat over the grass in `r` (every second
// pixel each way), -1 with too little grass there.
int grass_p90(const cv::Mat& tophat, const cv::Mat& grass, const cv::Rect& r) {
    std::array<int, 256> hist{};
    int count = 0;
    for (int y = r.y; y < r.y + r.height; y += 2) {
        const uchar* t = tophat.ptr<uchar>(y);
        const uchar* g = grass.ptr<uchar>(y);
        for (int x = r.x; x < r.x + r.width; x += 2)
            if (g[x]) {
                ++hist[t[x]];
                ++count;
            }
    }
    if (count < 64) return -1;
    for (int v = 0, acc = 0; v < 256; ++v)
        if ((acc += hist[std::size_t(v)]) >= 0.9 * count) return v;
    return 255;
}

}  // namespace

FullSizePaint full_size_paint(const cv::Mat& img_bgr) {
    FullSizePaint out;
    const cv::Size size = img_bgr.size();
    if (size.empty()) return out;
    const double unit = unit_of(size), sc = scoring_scale(size);
    // The grass is judged at the scoring size, where its closing spans even
    // the near lines' width.
    cv::Mat small;
    cv::resize(img_bgr, small, cv::Size(), sc, sc, cv::INTER_AREA);
    cv::Mat grass = grass_region(small);
    grass.setTo(0, foliage(small, grass));
    grass = largest_piece(grass);
    cv::resize(grass, out.grass, size, 0, 0, cv::INTER_NEAREST);
    const double half_width = 6.0 * unit;
    const cv::Mat tophat = line_tophat(img_bgr, half_width);
    out.contrast = std::clamp(3 * grass_p90(tophat, out.grass, cv::Rect({0, 0}, size)), 18, 60);
    // The bar is set by the grass nearby: far off the turf's grain is fine
    // and its lines faint, near the camera both are coarse.
    const int tile = int(std::lround(64 * unit));
    const cv::Size tiles((size.width + tile - 1) / tile, (size.height + tile - 1) / tile);
    cv::Mat bars(tiles, CV_32F);
    for (int ty = 0; ty < tiles.height; ++ty)
        for (int tx = 0; tx < tiles.width; ++tx) {
            const cv::Rect r = cv::Rect(tx * tile, ty * tile, tile, tile) & cv::Rect({0, 0}, size);
            const int p90 = grass_p90(tophat, out.grass, r);
            bars.at<float>(ty, tx) = float(p90 < 0 ? out.contrast : std::clamp(3 * p90, 18, 60));
        }
    cv::Mat bar;
    cv::resize(bars, bar, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat tophat_f;
    tophat.convertTo(tophat_f, CV_32F);
    // The far touchline is the grass's far edge: paint just beyond the
    // grass counts.
    cv::Mat near_grass;
    const int margin = 2 * int(std::ceil(half_width)) + 1;
    cv::dilate(out.grass, near_grass,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, {margin, margin}));
    out.centres = line_centres(line_paint_mask(img_bgr, near_grass, tophat_f >= bar), half_width);
    return out;
}

namespace {

// The centres of long pieces of paint: specks of turf, crowds and shirts
// stay short.
std::vector<cv::Point2d> long_paint(const cv::Mat& centres, double min_extent) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(centres, labels, stats, centroids, 8, CV_32S);
    std::vector<char> keep(std::size_t(std::max(n, 1)), 0);
    for (int c = 1; c < n; ++c)
        keep[std::size_t(c)] = std::hypot(stats.at<int>(c, cv::CC_STAT_WIDTH),
                                          stats.at<int>(c, cv::CC_STAT_HEIGHT)) >= min_extent;
    std::vector<cv::Point2d> out;
    for (int y = 0; y < labels.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (keep[std::size_t(l[x])]) out.emplace_back(x, y);
    }
    // Every few points of thick or plentiful paint do as well as all.
    const std::size_t stride = out.size() / kPaintPoints + 1;
    if (stride > 1) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < out.size(); i += stride) out[k++] = out[i];
        out.resize(k);
    }
    return out;
}

// How much of the paint lies on few long straight lines once `lens` is
// taken out: the lines found in the undistorted points, each taking the
// points within a pixel and a half of it (measured in the photo's pixels),
// scored by the square of its share. A curved line cut into pieces scores
// far less than the same paint on one line; counting points, not lengths,
// keeps the stretch of the undistortion from paying.
double straightness(const std::vector<cv::Point2d>& paint, cv::Size size,
                    const pitch::LensDistortion& lens,
                    std::vector<std::vector<cv::Point2d>>* on_lines = nullptr) {
    const double unit = unit_of(size);
    const double s = 0.5;  // the raster the lines are found on, per photo pixel
    const double k = lens.k;
    const double reach = 1.0 / (1.0 + std::min(0.0, k) * 0.8);
    const cv::Size raster(int(size.width * reach * s) + 8, int(size.height * reach * s) + 8);
    const cv::Point2d mid(raster.width / 2.0, raster.height / 2.0);
    cv::Mat canvas = cv::Mat::zeros(raster, CV_8U);
    std::vector<cv::Point2d> u(paint.size());
    std::vector<double> stretch(paint.size());
    for (std::size_t i = 0; i < paint.size(); ++i) {
        u[i] = lens.undistort(paint[i]);
        const cv::Point2d d = (paint[i] - lens.centre) * (1.0 / lens.radius);
        stretch[i] = 1.0 / (1.0 + k * d.dot(d));
        const cv::Point q(int(std::lround((u[i].x - lens.centre.x) * s + mid.x)),
                          int(std::lround((u[i].y - lens.centre.y) * s + mid.y)));
        if (q.inside(cv::Rect(0, 0, raster.width, raster.height))) canvas.at<uchar>(q) = 255;
    }
    std::vector<cv::Vec4i> segments, full;
    cv::HoughLinesP(canvas, segments, 1, CV_PI / 360, 30, 20, 4);
    for (const auto& v : segments)
        full.emplace_back(int(std::lround((v[0] - mid.x) / s + lens.centre.x)),
                          int(std::lround((v[1] - mid.y) / s + lens.centre.y)),
                          int(std::lround((v[2] - mid.x) / s + lens.centre.x)),
                          int(std::lround((v[3] - mid.y) / s + lens.centre.y)));
    const std::vector<ImageLine> lines = merge_segments(full, unit);
    std::vector<char> used(paint.size(), 0);
    std::vector<std::size_t> near;
    double score = 0;
    for (const auto& line : lines) {
        near.clear();
        for (std::size_t i = 0; i < u.size(); ++i)
            if (!used[i] &&
                std::abs(line.l.dot(cv::Vec3d(u[i].x, u[i].y, 1))) <= 1.5 * unit * stretch[i])
                near.push_back(i);
        if (near.size() < 2) continue;
        const cv::Point2d d = line.direction();
        double lo = INFINITY, hi = -INFINITY, mean_stretch = 0;
        for (std::size_t i : near) {
            const double t = (u[i] - line.p0).dot(d);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
            mean_stretch += stretch[i];
        }
        mean_stretch /= double(near.size());
        if ((hi - lo) / mean_stretch < 0.1 * size.width) continue;
        for (std::size_t i : near) used[i] = 1;
        if (on_lines) {
            on_lines->emplace_back();
            for (std::size_t i : near) on_lines->back().push_back(paint[i]);
        }
        const double share = double(near.size()) / double(paint.size());
        score += share * share;
    }
    return score;
}

// How far, in photo pixels, points keep from their best straight line once
// `lens` is taken out (the root mean square; the lens's stretch there
// divided out).
double off_straight(const std::vector<cv::Point2d>& points, const pitch::LensDistortion& lens) {
    std::vector<cv::Point2f> u;
    double stretch = 0;
    for (const auto& p : points) {
        const cv::Point2d q = lens.undistort(p);
        u.emplace_back(float(q.x), float(q.y));
        const cv::Point2d d = (p - lens.centre) * (1.0 / lens.radius);
        stretch += 1.0 / (1.0 + lens.k * d.dot(d));
    }
    stretch /= double(points.size());
    cv::Vec4f f;
    cv::fitLine(u, f, cv::DIST_L2, 0, 0.01, 0.01);
    double ss = 0;
    for (const auto& q : u) {
        const double r = (q.x - f[2]) * f[1] - (q.y - f[3]) * f[0];
        ss += r * r;
    }
    return std::sqrt(ss / double(u.size())) / stretch;
}

}  // namespace

std::optional<pitch::LensDistortion> lens_from_line_bend(const cv::Mat& centres, cv::Size size) {
    if (centres.empty() || size.empty()) return std::nullopt;
    const std::vector<cv::Point2d> paint = long_paint(centres, 0.04 * size.width);
    if (paint.size() < 200) return std::nullopt;
    auto at = [&](double k) {
        return straightness(paint, size, pitch::LensDistortion::for_image(size, k));
    };
    const double plain = at(0.0);
    double best_k = 0, best = plain;
    for (int i = -12; i <= 2; ++i) {
        if (i == 0) continue;
        const double k = 0.05 * i, s = at(k);
        if (s > best) {
            best = s;
            best_k = k;
        }
    }
    for (const double step : {0.025, 0.0125}) {
        const double centre = best_k;
        for (const double k : {centre - step, centre + step}) {
            const double s = at(k);
            if (s > best) {
                best = s;
                best_k = k;
            }
        }
    }
    if (!(best_k <= kWideLens && best > plain)) return std::nullopt;
    // The long lines the lens straightens must be clearly bent without it:
    // their paint keeps within a pixel or so of a straight line once the
    // lens is out, and bends away from one by three times that as it is,
    // and by four pixels (of a 1920-wide frame) or more: the bend of a
    // wide-angle lens, not the wobble of soft paint.
    const pitch::LensDistortion lens = pitch::LensDistortion::for_image(size, best_k);
    std::vector<std::vector<cv::Point2d>> lines;
    straightness(paint, size, lens, &lines);
    double bent = 0, straight = 0, weight = 0;
    for (const auto& points : lines) {
        const double n = double(points.size());
        bent += n * off_straight(points, {});
        straight += n * off_straight(points, lens);
        weight += n;
    }
    if (!(weight > 0 && bent > 3 * straight && bent > 4 * unit_of(size) * weight))
        return std::nullopt;
    return lens;
}

UndistortedView undistorted_view(const cv::Mat& img_bgr, const pitch::LensDistortion& lens) {
    UndistortedView out;
    const cv::Size size = img_bgr.size();
    // How far the middles of the photo's edges move out once undistorted.
    const double rx = size.width / 2.0 / lens.radius, ry = size.height / 2.0 / lens.radius;
    const double ex = std::clamp(1.0 / (1.0 + lens.k * rx * rx), 1.0, 1.6);
    const double ey = std::clamp(1.0 / (1.0 + lens.k * ry * ry), 1.0, 1.6);
    const cv::Size canvas(int(std::ceil(size.width * ex)), int(std::ceil(size.height * ey)));
    const cv::Point2d shift(canvas.width / 2.0 - lens.centre.x,
                            canvas.height / 2.0 - lens.centre.y);
    out.canvas_from_undistorted = cv::Matx33d(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
    cv::Mat map(canvas, CV_32FC2);
    cv::parallel_for_(cv::Range(0, canvas.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec2f* m = map.ptr<cv::Vec2f>(y);
            for (int x = 0; x < canvas.width; ++x) {
                const cv::Point2d p = lens.distort(cv::Point2d(x, y) - shift);
                m[x] = cv::Vec2f(float(p.x), float(p.y));
            }
        }
    });
    cv::remap(img_bgr, out.image, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0, 0, 0));
    return out;
}

}  // namespace calibration
