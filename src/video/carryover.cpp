// ORB alignment of consecutive frames and the carry-over built on it.
#include "video/carryover.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "diagnostics/diagnostics.hpp"
#include "io/data_url.hpp"
#include "people/jersey.hpp"
#include "render/diagram.hpp"

namespace video {

namespace {

// Fewer keypoints than this give no meaningful fit.
constexpr int kMinKeypoints = 20;
// A match passes when its best distance is below 0.75 times the second best: 30 against 50 passes
// (30 < 37.5), 40 against 50 does not. Near ties come from repeated texture and would pair the
// wrong points.
constexpr float kRatio = 0.75f;
// Measured in pixels of the shrunk new picture, because the fit runs on shrunk coordinates: at a
// factor of 0.5 it allows 6 px of the picture as loaded.
constexpr double kRansacThresholdPx = 3.0;
// Ghosts are kept this far outside the picture.
constexpr double kGhostMarginPx = 40.0;

// The grey picture the features are found on, and the factor it was shrunk by: a loaded pixel
// times s is a pixel of grey.
struct Prepared {
    cv::Mat grey;
    double s = 1.0;
};

// Shrinks only, since s is capped at 1: 1920x1080 with max_side 1280 gives s = 0.667 and 1280x720,
// while an 800x600 picture keeps its size.
Prepared prepare(const cv::Mat& bgr, int max_side) {
    Prepared p;
    const int longest = std::max(bgr.cols, bgr.rows);
    p.s = std::min(1.0, static_cast<double>(max_side) / longest);
    cv::Mat src = bgr;
    // Until here src shares its pixels with bgr. The target size differs, so resize allocates a
    // new buffer and the caller's picture stays as it was.
    if (p.s < 1.0) cv::resize(bgr, src, cv::Size(), p.s, p.s, cv::INTER_AREA);
    if (src.channels() == 3) {
        cv::cvtColor(src, p.grey, cv::COLOR_BGR2GRAY);
    } else if (src.channels() == 4) {
        cv::cvtColor(src, p.grey, cv::COLOR_BGRA2GRAY);
    } else {
        // Without shrinking this still shares the caller's pixels, so grey must only be read.
        p.grey = src;
    }
    return p;
}

}  // namespace

// Every stage that can fail returns nothing: empty pictures, too few keypoints, too few matches,
// too few inliers. A returned matrix is therefore backed by at least min_inliers matches.
std::optional<cv::Matx33d> estimate_frame_homography(const cv::Mat& prev_bgr,
                                                     const cv::Mat& new_bgr, int max_side,
                                                     int min_inliers,
                                                     const pitch::LensDistortion& lens) {
    if (prev_bgr.empty() || new_bgr.empty()) return std::nullopt;
    const Prepared a = prepare(prev_bgr, max_side);
    const Prepared b = prepare(new_bgr, max_side);

    cv::Ptr<cv::ORB> orb = cv::ORB::create(3000);
    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    orb->detectAndCompute(a.grey, cv::noArray(), ka, da);
    orb->detectAndCompute(b.grey, cv::noArray(), kb, db);
    if (da.empty() || db.empty() || static_cast<int>(ka.size()) < kMinKeypoints ||
        static_cast<int>(kb.size()) < kMinKeypoints) {
        diag::line("[align] too few ORB keypoints");
        return std::nullopt;
    }

    std::vector<std::vector<cv::DMatch>> knn;
    try {
        // ORB descriptors are bit strings, hence the Hamming distance. Cross-checking has to stay
        // off because it does not work with the two neighbours per query that the ratio test
        // needs.
        cv::BFMatcher matcher(cv::NORM_HAMMING, false);
        matcher.knnMatch(da, db, knn, 2);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    std::vector<cv::Point2f> src, dst;
    for (const auto& m : knn) {
        if (m.size() < 2) continue;
        if (m[0].distance < kRatio * m[1].distance) {
            // da was the query side and db the train side, so queryIdx belongs to ka and trainIdx
            // to kb. Both points are pushed together, which keeps src[i] and dst[i] a pair.
            src.push_back(ka[m[0].queryIdx].pt);
            dst.push_back(kb[m[0].trainIdx].pt);
        }
    }
    if (!lens.none()) {
        // Matched on the photos as they are, fitted where the lines are straight.
        auto straighten = [&](std::vector<cv::Point2f>& pts, double s) {
            for (auto& p : pts) {
                // The lens works on pixels of the picture as loaded, so each point is scaled up,
                // straightened and scaled down again: at s = 0.5 the point (320, 180) is
                // undistorted as (640, 360).
                const cv::Point2d u = lens.undistort(cv::Point2d(p.x / s, p.y / s));
                p = cv::Point2f(static_cast<float>(u.x * s), static_cast<float>(u.y * s));
            }
        };
        straighten(src, a.s);
        straighten(dst, b.s);
    }
    const int kept = static_cast<int>(src.size());
    // Fewer matches than this could never reach the inlier count asked for below, so the fit is
    // not tried.
    if (kept < min_inliers) {
        diag::print("[align] only {} good matches (need \u2265{})", kept, min_inliers);
        return std::nullopt;
    }

    cv::Mat mask, H_fit;
    try {
        H_fit = cv::findHomography(src, dst, cv::RANSAC, kRansacThresholdPx, mask);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    if (H_fit.empty() || mask.empty()) return std::nullopt;
    // The mask holds one entry per match, nonzero where the match agrees with the fitted
    // homography.
    const int inliers = cv::countNonZero(mask);
    if (inliers < min_inliers) {
        diag::print("[align] RANSAC inliers {} (need \u2265{})", inliers, min_inliers);
        return std::nullopt;
    }

    // Back from the shrunk pictures to the pictures as loaded.
    const cv::Matx33d fit(H_fit);
    // Applied from right to left: a loaded previous pixel is shrunk by a.s, moved by the fit, then
    // enlarged by 1 / b.s. The two factors differ when the pictures have different sizes.
    const cv::Matx33d undo_new(1.0 / b.s, 0, 0, 0, 1.0 / b.s, 0, 0, 0, 1);
    const cv::Matx33d shrink_prev(a.s, 0, 0, 0, a.s, 0, 0, 0, 1);
    const cv::Matx33d H = undo_new * fit * shrink_prev;
    diag::print("[align] ORB homography fit: {}/{} inliers", inliers, kept);
    return H;
}

// Each image point is undistorted, moved by H and distorted again, so lens must be the one H was
// estimated with. Points that land outside the new picture are kept.
calibration::LandmarkMap align_landmarks(const calibration::LandmarkMap& landmarks,
                                         const cv::Matx33d& H, const pitch::LensDistortion& lens) {
    calibration::LandmarkMap out;
    for (const auto& [name, lm] : landmarks) {
        const cv::Point2d u = lens.undistort(lm.image);
        std::vector<cv::Point2f> in{cv::Point2f(static_cast<float>(u.x), static_cast<float>(u.y))},
            moved;
        cv::perspectiveTransform(in, moved, cv::Mat(H));
        out.set(name,
                calibration::Landmark{lm.field, lens.distort(cv::Point2d(moved[0].x, moved[0].y))});
    }
    return out;
}

std::optional<people::Player> make_carryover(const PrevPlayerRecord& rec, cv::Size img,
                                             const FieldToImage& project) {
    if (img.width <= 0 || img.height <= 0) return std::nullopt;
    const auto xy = project(rec.field_xy);
    if (!xy) return std::nullopt;
    // Written as a negated range test so that a NaN coordinate also fails it and yields no player.
    if (!(xy->x >= 0 && xy->x <= img.width && xy->y >= 0 && xy->y <= img.height))
        return std::nullopt;
    const int fx = static_cast<int>(xy->x), fy = static_cast<int>(xy->y);
    people::Player p;
    p.foot = cv::Point(fx, fy);
    // No detection stands behind these boxes; they have a fixed size built up from the foot point.
    // A foot at (400, 300) gives a body box from (385, 240) to (415, 300) and a torso from (390,
    // 250) to (410, 280). Near the top or sides they can reach past the picture, as nothing here
    // clips them.
    p.bbox = people::Box{fx - 15, fy - 60, fx + 15, fy};
    p.torso = people::Box{fx - 10, fy - 50, fx + 10, fy - 20};
    p.conf = 0.5;
    p.team_color = rec.team_color;
    p.color_label = "carried";
    p.role = rec.role;
    if (rec.label) p.label = rec.label;
    p.carried_over = true;
    return p;
}

std::vector<model::Ghost> build_ghosts(const std::vector<PrevPlayerRecord>& prev_players,
                                       cv::Size img, const FieldToImage& project) {
    std::vector<model::Ghost> out;
    for (const auto& rec : prev_players) {
        const auto xy = project(rec.field_xy);
        if (!xy) continue;
        // In a picture 1920 wide, x from -40 to 1960 is kept, so a player who has just left the
        // view still gets a ghost.
        if (xy->x < -kGhostMarginPx || xy->x > img.width + kGhostMarginPx ||
            xy->y < -kGhostMarginPx || xy->y > img.height + kGhostMarginPx)
            continue;
        model::Ghost g;
        g.label = rec.label;
        g.role = rec.role;
        g.color_hex = people::bgr_to_hex(rec.team_color);
        g.img_x = xy->x;
        g.img_y = xy->y;
        g.field_x = rec.field_xy.x;
        g.field_y = rec.field_xy.y;
        out.push_back(std::move(g));
    }
    return out;
}

namespace {

// The previous picture resampled onto the new one through the lens: each new
// pixel is undistorted, taken back through `H_img` and distorted again. The
// map is smooth, so it is computed every 8 pixels and interpolated between.
cv::Mat warp_through_lens(const cv::Mat& prev_bgr, const cv::Matx33d& H_img, cv::Size size,
                          const pitch::LensDistortion& lens) {
    constexpr int kStep = 8;
    // Remapping asks, for each new pixel, where to read in the previous picture, so the homography
    // is needed in the new-to-previous direction.
    const cv::Matx33d back = H_img.inv();
    // The two extra samples cover the remainder of the division and give the last pixel a
    // neighbour to interpolate with: width 1927 gives 242 samples, and its last pixel, 1926, falls
    // between samples 240 and 241.
    const cv::Size coarse(size.width / kStep + 2, size.height / kStep + 2);
    cv::Mat map_x(coarse, CV_32F), map_y(coarse, CV_32F);
    for (int gy = 0; gy < coarse.height; ++gy)
        for (int gx = 0; gx < coarse.width; ++gx) {
            const cv::Point2d u = lens.undistort(cv::Point2d(gx * kStep, gy * kStep));
            const cv::Vec3d v = back * cv::Vec3d(u.x, u.y, 1);
            // Dividing by v[2] turns the homogeneous result into pixels; distort then leads to the
            // place in the photo where that straightened point was recorded.
            const cv::Point2d q = lens.distort(cv::Point2d(v[0] / v[2], v[1] / v[2]));
            map_x.at<float>(gy, gx) = static_cast<float>(q.x);
            map_y.at<float>(gy, gx) = static_cast<float>(q.y);
        }
    // Coarse sample (gx, gy) belongs at pixel (gx * kStep, gy * kStep): an
    // exact scale of the grid by kStep.
    const cv::Matx23d scale(kStep, 0, 0, 0, kStep, 0);
    cv::Mat fx, fy;
    // warpAffine inverts the matrix itself, so pixel 20 reads the grid at 2.5, halfway between
    // samples 2 and 3. cv::resize would align pixel centres instead and shift the map by a
    // fraction of a sample.
    cv::warpAffine(map_x, fx, scale, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::warpAffine(map_y, fy, scale, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat out;
    cv::remap(prev_bgr, out, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    return out;
}

}  // namespace

std::optional<std::string> build_prev_overlay(const cv::Mat& prev_bgr,
                                              const std::optional<cv::Matx33d>& H_img,
                                              const std::vector<PrevPlayerRecord>& prev_players,
                                              const cv::Mat& new_bgr, const FieldToImage& project,
                                              const pitch::LensDistortion& lens) {
    if (prev_bgr.empty() || new_bgr.empty()) return std::nullopt;
    // cv::Exception derives from std::exception, so an OpenCV failure and the encoding error
    // thrown below both end in the one handler, and the caller just gets no overlay.
    try {
        cv::Mat base;
        if (H_img && !lens.none()) {
            base = warp_through_lens(prev_bgr, *H_img, new_bgr.size(), lens);
        } else if (H_img) {
            cv::warpPerspective(prev_bgr, base, cv::Mat(*H_img), new_bgr.size(), cv::INTER_LINEAR,
                                cv::BORDER_CONSTANT, cv::Scalar());
        } else {
            // Shares the pixels of prev_bgr, which is fine because base is only read; the dots go
            // onto overlay, which has its own buffer.
            base = prev_bgr;
        }
        cv::Mat grey, dimmed, overlay;
        cv::cvtColor(base, grey, cv::COLOR_BGR2GRAY);
        cv::convertScaleAbs(grey, dimmed, 0.85, 0.0);
        // Back to three channels so that the dots can carry team colours on the grey picture.
        cv::cvtColor(dimmed, overlay, cv::COLOR_GRAY2BGR);
        for (const auto& rec : prev_players) {
            const auto xy = project(rec.field_xy);
            if (!xy) continue;
            if (!(xy->x >= 0 && xy->x < overlay.cols && xy->y >= 0 && xy->y < overlay.rows))
                continue;
            const cv::Point c(static_cast<int>(xy->x), static_cast<int>(xy->y));
            if (rec.role == people::role_name(people::Role::ball)) {
                render::draw_ball_dot(overlay, c);
            } else {
                render::draw_player_dot(overlay, c, rec.team_color, rec.label, 16);
            }
        }
        // A dimmed guide under the photo: a screen's width of pixels is all it
        // shows, and every frame of the queue keeps one.
        const double shrink = kOverlayMaxSide / double(std::max(overlay.cols, overlay.rows));
        // Runs after the dots are drawn, so they shrink with the picture: 3200x1800 becomes
        // 1600x900 with dots half as large. Smaller overlays are not enlarged.
        if (shrink < 1) cv::resize(overlay, overlay, cv::Size(), shrink, shrink, cv::INTER_AREA);
        const std::string url = io::bgr_to_data_url(overlay, 80);
        if (url.empty()) throw std::runtime_error("JPEG encoding failed");
        return url;
    } catch (const std::exception& e) {
        diag::print("[prev-overlay] build failed: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace video
