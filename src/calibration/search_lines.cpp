#include "calibration/search_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "calibration/centre_circle.hpp"
#include "calibration/line_refinement.hpp"

namespace calibration {

namespace {

void refit(ImageLine& line) {
    cv::Vec4f f;
    std::vector<cv::Point2f> pts(line.points.begin(), line.points.end());
    cv::fitLine(pts, f, cv::DIST_HUBER, 0, 0.01, 0.01);
    const cv::Point2d u(f[0], f[1]), o(f[2], f[3]);
    line.l = line_through(o, o + u);
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : line.points) {
        const double t = (p - o).dot(u);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    line.p0 = o + u * lo;
    line.p1 = o + u * hi;
}

}  // namespace

double scoring_scale(cv::Size size) {
    const int longer = std::max(size.width, size.height);
    if (longer <= 0) return 1.0;
    return std::min(1.0, double(kScoringSide) / longer);
}

cv::Vec3d line_through(const cv::Point2d& a, const cv::Point2d& b) {
    cv::Vec3d l = cv::Vec3d(a.x, a.y, 1).cross(cv::Vec3d(b.x, b.y, 1));
    const double n = std::hypot(l[0], l[1]);
    return n > 0 ? l / n : l;
}

// Collinear segments joined into lines, the longest first.
std::vector<ImageLine> merge_segments(const std::vector<cv::Vec4i>& segments, double unit) {
    std::vector<cv::Vec4i> segs = segments;
    auto len = [](const cv::Vec4i& s) { return std::hypot(s[2] - s[0], s[3] - s[1]); };
    std::sort(segs.begin(), segs.end(),
              [&](const cv::Vec4i& a, const cv::Vec4i& b) { return len(a) > len(b); });
    std::vector<ImageLine> lines;
    const double tol = 6.0 * unit, cos_tol = std::cos(2.5 * CV_PI / 180.0);
    for (const auto& s : segs) {
        const cv::Point2d a(s[0], s[1]), b(s[2], s[3]);
        const double n = len(s);
        if (n < 1) continue;
        const cv::Point2d u = (b - a) * (1.0 / n);
        ImageLine* home = nullptr;
        for (auto& line : lines) {
            const cv::Point2d d = line.direction();
            if (std::abs(d.dot(u)) < cos_tol) continue;
            const double da = std::abs(line.l.dot(cv::Vec3d(a.x, a.y, 1)));
            const double db = std::abs(line.l.dot(cv::Vec3d(b.x, b.y, 1)));
            if (da < tol && db < tol) {
                home = &line;
                break;
            }
        }
        if (!home) {
            lines.emplace_back();
            home = &lines.back();
        }
        const int steps = std::max(1, int(n / (4.0 * unit)));
        for (int k = 0; k <= steps; ++k) home->points.push_back(a + (b - a) * (double(k) / steps));
        home->length += n;
        refit(*home);
    }
    std::sort(lines.begin(), lines.end(),
              [](const ImageLine& a, const ImageLine& b) { return a.length > b.length; });
    return lines;
}

namespace {

// The hue band of this pitch's grass: 14 steps either side of its median
// hue, widened to take in a second clear peak of the greenish hues nearby.
// Mown or laid stripes of two shades (artificial turf above all) give two
// peaks with a valley between them; a single shade gives one.
std::pair<int, int> grass_hue_band(const std::vector<int>& hue_hist, int median_hue) {
    std::vector<double> smooth(hue_hist.size(), 0.0);
    for (int h = 2; h + 2 < int(hue_hist.size()); ++h)
        for (int d = -2; d <= 2; ++d) {
            const int at = h + d;
            smooth[std::size_t(h)] += hue_hist[std::size_t(at)] / 5.0;
        }
    int lo = std::max(0, median_hue - 14), hi = std::min(179, median_hue + 14);
    const int main_peak = int(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
    if (std::abs(main_peak - median_hue) > 10) return {lo, hi};
    int second = -1;
    for (int h = main_peak - 25; h <= main_peak + 25; ++h) {
        if (h < 1 || h + 1 >= int(smooth.size()) || std::abs(h - main_peak) < 10) continue;
        const bool peak = smooth[h] >= smooth[h - 1] && smooth[h] >= smooth[h + 1];
        if (peak && smooth[h] >= 0.4 * smooth[main_peak] &&
            (second < 0 || smooth[h] > smooth[second]))
            second = h;
    }
    if (second < 0) return {lo, hi};
    // A valley between the two: two shades, not one broad one.
    double valley = smooth[main_peak];
    for (int h = std::min(main_peak, second); h <= std::max(main_peak, second); ++h)
        valley = std::min(valley, smooth[h]);
    if (valley > 0.5 * smooth[second]) return {lo, hi};
    lo = std::min(lo, second - 8);
    hi = std::max(hi, second + 8);
    return {std::max(0, lo), std::min(179, hi)};
}

}  // namespace

// Where painted lines may be: green grass, closed over the width of a line
// so that the paint on it counts as inside, without the small green patches
// of the stands (shirts, seats).
cv::Mat grass_region(const cv::Mat& small_bgr) {
    cv::Mat hsv, grass;
    cv::cvtColor(small_bgr, hsv, cv::COLOR_BGR2HSV);
    // This pitch's green: the median of the greenish pixels, then a band
    // around it, so grey or blue stands with a green cast stay out.
    std::vector<int> hue_hist(180, 0), sat_hist(256, 0), val_hist(256, 0);
    int count = 0;
    for (int y = 0; y < hsv.rows; y += 2)
        for (int x = 0; x < hsv.cols; x += 2) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            if (p[0] < 28 || p[0] > 95 || p[1] < 40 || p[2] < 25) continue;
            ++hue_hist[p[0]];
            ++sat_hist[p[1]];
            ++val_hist[p[2]];
            ++count;
        }
    auto median_of = [&](const std::vector<int>& h) {
        int acc = 0;
        for (std::size_t k = 0; k < h.size(); ++k)
            if ((acc += h[k]) * 2 >= count) return int(k);
        return int(h.size()) / 2;
    };
    if (count == 0) return cv::Mat::zeros(small_bgr.size(), CV_8U);
    const int hue = median_of(hue_hist), sat = median_of(sat_hist), val = median_of(val_hist);
    const int sat_lo = std::max(25, sat / 2), val_lo = val / 3;
    const auto [hue_lo, hue_hi] = grass_hue_band(hue_hist, hue);
    cv::inRange(hsv, cv::Scalar(hue_lo, sat_lo, val_lo), cv::Scalar(hue_hi, 255, 255), grass);
    cv::morphologyEx(grass, grass, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9}));
    cv::morphologyEx(grass, grass, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(grass, labels, stats, centroids, 8, CV_32S);
    cv::Mat out = cv::Mat::zeros(grass.size(), CV_8U);
    const int min_area = grass.rows * grass.cols / 100;
    for (int k = 1; k < n; ++k)
        if (stats.at<int>(k, cv::CC_STAT_AREA) >= min_area) out.setTo(255, labels == k);
    return out;
}

int largest_piece_label(const cv::Mat& mask, cv::Mat& labels) {
    cv::Mat stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int k = 1; k < n; ++k)
        if (largest == 0 ||
            stats.at<int>(k, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
            largest = k;
    return largest;
}

namespace {

// The 90th percentile of `tophat` over the grass; nothing without grass.
std::optional<int> grey_p90(const cv::Mat& tophat, const cv::Mat& grass) {
    std::array<int, 256> hist{};
    int count = 0;
    for (int y = 0; y < tophat.rows; ++y) {
        const uchar* t = tophat.ptr<uchar>(y);
        const uchar* g = grass.ptr<uchar>(y);
        for (int x = 0; x < tophat.cols; ++x)
            if (g[x]) {
                ++hist[t[x]];
                ++count;
            }
    }
    if (count == 0) return std::nullopt;
    int acc = 0;
    for (int v = 0; v < 256; ++v)
        if ((acc += hist[std::size_t(v)]) >= 0.9 * count) return v;
    return 255;
}

// Three times what the grass varies by, between 8 and `most`.
int paint_bar(int p90, int most) {
    return std::clamp(3 * p90, 8, most);
}

// How much paler and brighter than the grass around it each pixel is: a
// top-hat of the mean of grey and of the lack of colour.
cv::Mat whiteness_tophat(const cv::Mat& img_bgr, double max_half_width) {
    cv::Mat hsv, grey, pale, tophat;
    cv::cvtColor(img_bgr, hsv, cv::COLOR_BGR2HSV);
    cv::cvtColor(img_bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat channels[3];
    cv::split(hsv, channels);
    cv::addWeighted(grey, 0.5, cv::Scalar::all(255) - channels[1], 0.5, 0, pale);
    const int k = 2 * int(std::ceil(max_half_width)) + 3;
    cv::morphologyEx(pale, tophat, cv::MORPH_TOPHAT,
                     cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
    return tophat;
}

}  // namespace

int photo_paint_contrast(const cv::Mat& img_bgr) {
    const cv::Size size = img_bgr.size();
    if (size.empty()) return 18;
    const double unit = std::max(1.0, std::max(size.width, size.height) / 1920.0);
    const double sc = scoring_scale(size);
    cv::Mat small;
    cv::resize(img_bgr, small, cv::Size(), sc, sc, cv::INTER_AREA);
    const std::optional<int> p90 =
        grey_p90(line_tophat(small, 3.0 * unit * sc * 2.0), grass_region(small));
    return p90 ? paint_bar(*p90, 18) : 18;
}

namespace {

// Painted on the grass, with grass on both sides: not the edge of a board
// or of the stands beyond it.
bool painted_on_grass(const ImageLine& line, const cv::Mat& small_mask, double sc) {
    const cv::Point2d side = cv::Point2d(line.l[0], line.l[1]) * (2.5 / sc);
    const cv::Rect frame(0, 0, small_mask.cols, small_mask.rows);
    auto grass_at = [&](const cv::Point2d& p) {
        const cv::Point q(int(p.x * sc), int(p.y * sc));
        return q.inside(frame) && small_mask.at<uchar>(q) > 0;
    };
    // The far touchline is the grass's far edge: grass only below it.
    const cv::Point2d below = side.y > 0 ? side : -side;
    int on_grass = 0, flanked = 0;
    for (const auto& p : line.points) {
        on_grass += grass_at(p);
        flanked += grass_at(p + below) &&
                   (grass_at(p - below) || std::abs(below.y) > 0.9 * cv::norm(below));
    }
    const double n = double(line.points.size());
    return on_grass >= 0.8 * n && flanked >= 0.6 * n;
}

// A chance alignment in texture (foliage, a crowd, a net) rather than a
// painted line on plain grass: paint-like centres crowd both sides of it, 3
// to 8 px off at the scoring size. A line beside a parallel line has them on
// one side only.
bool in_texture(const ImageLine& line, const cv::Mat& centres, double sc) {
    const cv::Rect frame(0, 0, centres.cols, centres.rows);
    const cv::Point2d normal(line.l[0], line.l[1]);
    int busy[2] = {0, 0}, seen = 0;
    for (const auto& p : line.points) {
        const cv::Point2d q = p * sc;
        ++seen;
        for (int side = 0; side < 2; ++side) {
            int hits = 0;
            for (int d = 3; d <= 8; ++d) {
                const cv::Point2d r = q + normal * (side ? -d : d);
                const cv::Point c(int(std::lround(r.x)), int(std::lround(r.y)));
                hits += c.inside(frame) && centres.at<uchar>(c) > 0;
            }
            busy[side] += hits >= 1;
        }
    }
    return seen > 0 && busy[0] > 0.35 * seen && busy[1] > 0.35 * seen;
}

// Whether the paint along `line` (its centres at full size, `centres`) bends
// away from it: its offsets across the line, where paint is found within
// eight pixels (of a 1920-wide frame) of it, follow a parabola whose sagitta
// is beyond two pixels and a hundredth of the line's extent. A straight
// line's paint keeps to it within the pixel or two a lens leaves.
bool bends(const ImageLine& line, const cv::Mat& centres, double unit) {
    const cv::Point2d d = line.direction(), n(line.l[0], line.l[1]);
    const double span = cv::norm(line.p1 - line.p0);
    const int reach = int(std::ceil(8 * unit));
    const cv::Rect frame(0, 0, centres.cols, centres.rows);
    // Least squares for offset = a + b t + c t^2, t in [-1, 1] along the line.
    cv::Matx33d N = cv::Matx33d::zeros();
    cv::Vec3d rhs(0, 0, 0);
    int found = 0, tried = 0;
    const cv::Point2d mid = line.middle();
    for (double s = -span / 2; s <= span / 2; s += 4 * unit) {
        ++tried;
        const cv::Point2d on = mid + d * s;
        int best = reach + 1;
        for (int o = 0; o <= reach && best > reach; ++o)
            for (const int sign : {1, -1}) {
                const cv::Point2d q = on + n * double(sign * o);
                const cv::Point c(int(std::lround(q.x)), int(std::lround(q.y)));
                if (c.inside(frame) && centres.at<uchar>(c)) {
                    best = sign * o;
                    break;
                }
            }
        if (best > reach) continue;
        ++found;
        const double t = 2 * s / span;
        const cv::Vec3d f(1, t, t * t);
        N += f * f.t();
        rhs += f * double(best);
    }
    if (found < 12 || found < tried / 3) return false;
    cv::Vec3d abc;
    if (!cv::solve(N, rhs, abc, cv::DECOMP_CHOLESKY)) return false;
    return std::abs(abc[2]) > std::max(2.0 * unit, 0.01 * span);
}

// `line` refitted to the paint centres (full size) along it: those within
// six pixels (of a 1920-wide frame), then within three of the first fit.
void refit_to_paint(ImageLine& line, const cv::Mat& centres, double unit) {
    const cv::Rect frame(0, 0, centres.cols, centres.rows);
    for (const double band : {6.0 * unit, 3.0 * unit}) {
        const double span = cv::norm(line.p1 - line.p0);
        if (!(span > 0)) return;
        const cv::Point2d d = (line.p1 - line.p0) * (1.0 / span), n(line.l[0], line.l[1]);
        const cv::Point2d start = line.p0 - d * (4 * unit);
        std::vector<cv::Point2f> near;
        const int reach = int(std::ceil(band));
        for (double s = 0; s <= span + 8 * unit; s += 1.0)
            for (int o = -reach; o <= reach; ++o) {
                const cv::Point2d q = start + d * s + n * double(o);
                const cv::Point c(int(std::lround(q.x)), int(std::lround(q.y)));
                if (c.inside(frame) && centres.at<uchar>(c) &&
                    std::abs(line.l.dot(cv::Vec3d(c.x, c.y, 1))) <= band)
                    near.emplace_back(float(c.x), float(c.y));
            }
        if (near.size() < 20) return;
        cv::Vec4f f;
        cv::fitLine(near, f, cv::DIST_HUBER, 0, 0.01, 0.01);
        const cv::Point2d u(f[0], f[1]), o(f[2], f[3]);
        const cv::Vec3d l = line_through(o, o + u);
        // Not a different line: the fit keeps to the one it started from.
        if (std::abs(u.dot(d)) < std::cos(2.0 * CV_PI / 180.0)) return;
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& p : near) {
            const double t = (cv::Point2d(p.x, p.y) - o).dot(u);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        line.l = l;
        line.p0 = o + u * lo;
        line.p1 = o + u * hi;
    }
}

// Lines that are the same line (within a degree, their ends within three
// pixels of each other's line) made one, the longer kept with both extents.
std::vector<ImageLine> distinct_lines(std::vector<ImageLine> lines, double unit) {
    std::vector<ImageLine> out;
    for (auto& line : lines) {
        ImageLine* same = nullptr;
        for (auto& kept : out) {
            if (std::abs(kept.direction().dot(line.direction())) < std::cos(CV_PI / 180.0))
                continue;
            auto off = [&](const cv::Point2d& p) {
                return std::abs(kept.l.dot(cv::Vec3d(p.x, p.y, 1)));
            };
            if (off(line.p0) <= 3 * unit && off(line.p1) <= 3 * unit) {
                same = &kept;
                break;
            }
        }
        if (!same) {
            out.push_back(std::move(line));
            continue;
        }
        const cv::Point2d d = same->direction();
        double lo = std::min(0.0, (same->p1 - same->p0).dot(d)),
               hi = std::max(0.0, (same->p1 - same->p0).dot(d));
        for (const auto& p : {line.p0, line.p1}) {
            lo = std::min(lo, (p - same->p0).dot(d));
            hi = std::max(hi, (p - same->p0).dot(d));
        }
        const cv::Point2d base = same->p0;
        same->p0 = base + d * lo;
        same->p1 = base + d * hi;
        same->length += line.length;
        same->points.insert(same->points.end(), line.points.begin(), line.points.end());
    }
    return out;
}

// The photo at the scoring size and its grass.
PhotoLines scoring_photo(const cv::Mat& img_bgr, int contrast) {
    PhotoLines photo;
    photo.contrast = contrast;
    const cv::Size size = img_bgr.size();
    photo.size = size;
    photo.unit = std::max(1.0, std::max(size.width, size.height) / 1920.0);
    photo.sc = scoring_scale(size);
    cv::resize(img_bgr, photo.small, cv::Size(), photo.sc, photo.sc, cv::INTER_AREA);
    photo.small_mask = grass_region(photo.small);
    return photo;
}

// The photo's lines and circle from the paint's centres at the scoring size.
void lines_from_centres(PhotoLines& photo, const cv::Mat& centres) {
    const cv::Size size = photo.size;
    const double unit = photo.unit, sc = photo.sc;
    const cv::Mat& small_mask = photo.small_mask;
    // Lines of the photo: Hough segments of the paint's centre lines, at the
    // scoring size (the paint mask of the line refinement keeps the faint
    // lines of shaded or striped grass that a fixed whiteness test loses).
    std::vector<cv::Vec4i> segments, small_segments;
    {
        cv::Mat ridges;
        cv::dilate(centres, ridges, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
        cv::HoughLinesP(ridges, small_segments, 1, CV_PI / 360, 40, 30, 6);
        for (const auto& v : small_segments)
            segments.emplace_back(
                static_cast<int>(std::lround(v[0] / sc)), static_cast<int>(std::lround(v[1] / sc)),
                static_cast<int>(std::lround(v[2] / sc)), static_cast<int>(std::lround(v[3] / sc)));
    }
    const std::vector<ImageLine> all_lines = merge_segments(segments, unit);
    std::optional<cv::RotatedRect> circle;
    {
        std::vector<cv::Vec4i> long_lines;
        for (const auto& line : all_lines)
            if (cv::norm(line.p1 - line.p0) >= 0.2 * size.width)
                long_lines.emplace_back(static_cast<int>(std::lround(line.p0.x * sc)),
                                        static_cast<int>(std::lround(line.p0.y * sc)),
                                        static_cast<int>(std::lround(line.p1.x * sc)),
                                        static_cast<int>(std::lround(line.p1.y * sc)));
        circle = centre_circle(centres, long_lines);
    }
    // Hypotheses are scored against the straight paint only: crowds, boards
    // and shirts leave paint-like texture everywhere, but few long segments.
    cv::Mat dist;
    {
        cv::Mat straight(photo.small.size(), CV_8U, cv::Scalar(255));
        for (const auto& v : segments)
            cv::line(straight,
                     cv::Point(static_cast<int>(std::lround(v[0] * sc)),
                               static_cast<int>(std::lround(v[1] * sc))),
                     cv::Point(static_cast<int>(std::lround(v[2] * sc)),
                               static_cast<int>(std::lround(v[3] * sc))),
                     cv::Scalar(0), 1);
        cv::distanceTransform(straight, dist, cv::DIST_L2, 3);
    }
    std::vector<ImageLine> lines;
    for (const auto& line : all_lines) {
        if (lines.size() >= 14) break;
        if (cv::norm(line.p1 - line.p0) < 0.06 * size.width) continue;
        // Mostly painted, not a chance alignment of short bits far apart.
        if (line.length < 0.4 * cv::norm(line.p1 - line.p0)) continue;
        if (painted_on_grass(line, small_mask, sc) && !in_texture(line, centres, sc))
            lines.push_back(line);
    }
    if (circle) {
        // Chords of the circle are no lines of the pitch.
        std::vector<ImageLine> kept;
        for (auto& line : lines) {
            int on = 0;
            for (const auto& p : line.points)
                on += ellipse_distance(*circle, cv::Point(int(std::lround(p.x * sc)),
                                                          int(std::lround(p.y * sc)))) <= 2.5;
            if (on < 0.6 * double(line.points.size())) kept.push_back(std::move(line));
        }
        lines = std::move(kept);
    }
    photo.dist = std::move(dist);
    photo.lines = std::move(lines);
    photo.circle = circle;
}

}  // namespace

PhotoLines find_photo_lines(const cv::Mat& img_bgr, int contrast, bool paler) {
    PhotoLines photo = scoring_photo(img_bgr, contrast);
    const double half_width = 3.0 * photo.unit * photo.sc * 2.0;
    // Paint is brighter than the grass around it, and paler: soft lines on
    // strongly coloured grass stand out more in their loss of colour than in
    // their brightness, while under floodlight the dark grass's colour is
    // noise and brightness tells them. Each measure counts against its own
    // bar, set by how much the grass itself varies in it.
    const cv::Mat grey_tophat = line_tophat(photo.small, half_width);
    if (!paler) {
        lines_from_centres(photo, line_centres(line_paint_mask(photo.small, photo.small_mask,
                                                               grey_tophat >= contrast, half_width),
                                               half_width));
        return photo;
    }
    const cv::Mat pale_tophat = whiteness_tophat(photo.small, half_width);
    const int grey_bar = paint_bar(grey_p90(grey_tophat, photo.small_mask).value_or(0), 18);
    const int pale_bar = paint_bar(grey_p90(pale_tophat, photo.small_mask).value_or(0), 30);
    const double ratio = double(contrast) / grey_bar;
    const int pale_contrast = std::max(6, int(std::lround(pale_bar * ratio)));
    const cv::Mat bright = (grey_tophat >= contrast) | (pale_tophat >= pale_contrast);
    lines_from_centres(
        photo, line_centres(line_paint_mask(photo.small, photo.small_mask, bright, half_width),
                            half_width));
    return photo;
}

PhotoLines find_photo_lines_at_full_size(const cv::Mat& img_bgr, const cv::Mat& centres,
                                         const cv::Mat& grass, int contrast) {
    PhotoLines photo = scoring_photo(img_bgr, contrast);
    cv::resize(grass, photo.small_mask, photo.small.size(), 0, 0, cv::INTER_AREA);
    photo.small_mask = photo.small_mask > 127;
    // Every scoring-size pixel that holds a centre, however thin its line.
    cv::Mat pooled;
    cv::resize(centres, pooled, photo.small.size(), 0, 0, cv::INTER_AREA);
    pooled = (pooled > 0) & photo.small_mask;
    lines_from_centres(photo, pooled);
    // At this size the paint shows its shape: a line through the arc of a
    // circle is no line of the pitch.
    std::erase_if(photo.lines,
                  [&](const ImageLine& line) { return bends(line, centres, photo.unit); });
    // The scoring size leaves the lines a few full-size pixels off: refitted
    // to the paint itself, and pieces of one line found twice made one.
    for (ImageLine& line : photo.lines) refit_to_paint(line, centres, photo.unit);
    photo.lines = distinct_lines(std::move(photo.lines), photo.unit);
    photo.small_paint.emplace(pooled);
    photo.full_paint.emplace(centres);
    return photo;
}

}  // namespace calibration
