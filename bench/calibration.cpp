// Landmark calibration accuracy on annotated real frames.
//
//   build/bench/calibration DIR
//
// For every frame of DIR (laid out like ../shared/data/dfl_pitch_keypoints):
// the annotated points that are catalogue landmarks are clicked with a seeded
// random offset of up to 4 px, snapped like a user click, and fitted. Each
// placed landmark is scored by the fit made without it (leave-one-out); the
// annotated points that are no catalogue landmark are scored by the full fit.
// The same is done with the unsnapped clicks for comparison, and the snap is
// counted as moving a click closer to or further from its annotation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "dfl_keypoints.hpp"
#include "interactive/landmarks.hpp"
#include "interactive/snapping.hpp"
#include "interactive/user_homography.hpp"
#include "spotgram/diagnostics.hpp"

namespace {

using interactive::LandmarkMap;

// Interpolates linearly between the two nearest sorted values. For four values and q = 0.9 the
// position is 2.7, so the result lies 70 % of the way from the third to the fourth. The cap on hi
// keeps q = 1 inside the list. An empty list gives NAN, which is then printed as such.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const std::size_t lo = std::size_t(std::floor(pos)), hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}

// Gives no value when the fit reports an error, yields nothing or is flagged as degenerate, so
// callers handle one kind of failure.
std::optional<cv::Matx33d> fit(const LandmarkMap& map, cv::Size size) {
    std::ostringstream sink;  // the fit's log lines are not wanted here
    spotgram::diag::set_stream(sink);
    const auto out = interactive::fit_user_homography(map, dfl::kPitchLength, dfl::kPitchWidth, size);
    // The log stream must be put back before this function returns, because sink is destroyed
    // then.
    spotgram::diag::set_stream(std::cout);
    if (out.error || !out.fit || out.fit->degenerate_error) return std::nullopt;
    return out.fit->H;
}

// Distance in metres between the projected image point and its annotated place. H leads to a plane
// with 12 units per metre and y pointing down, while the annotations have y pointing up. A
// projected point (120, 24) therefore becomes x = 10 and y = kPitchWidth - 2.
double field_error(const cv::Matx33d& H, const dfl::KeyPoint& k) {
    std::vector<cv::Point2d> in{k.image}, out;
    cv::perspectiveTransform(in, out, H);
    const cv::Point2d field(out[0].x / 12.0, dfl::kPitchWidth - out[0].y / 12.0);
    return cv::norm(field - k.field);
}

// One error in metres per scored point. Points whose fit failed are counted separately and do not
// enter the errors.
struct Scores {
    std::vector<double> errors;
    int failed_fits = 0;
};

// Leave-one-out over the placed landmarks, full fit for the other points.
Scores score(const LandmarkMap& placed, const std::vector<dfl::KeyPoint>& points, cv::Size size) {
    Scores s;
    const auto full = fit(placed, size);
    for (const auto& k : points) {
        // A landmark is judged by a fit that never saw it, since a fit that includes it would be
        // pulled towards it. A landmark that is annotated but not placed matches neither branch
        // and is skipped.
        if (k.landmark && placed.find(*k.landmark)) {
            LandmarkMap rest = placed;
            rest.erase(*k.landmark);
            // A homography needs four point pairs. With exactly four landmarks placed, each one is
            // skipped here without counting as a failed fit, and only the other points are scored.
            if (rest.size() < 4) continue;  // nothing left to fit without it
            const auto H = fit(rest, size);
            if (H) s.errors.push_back(field_error(*H, k));
            else ++s.failed_fits;
        } else if (!k.landmark) {
            if (full) s.errors.push_back(field_error(*full, k));
            else ++s.failed_fits;
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // The flag is recognised only as the second argument, after DIR.
    const bool verbose = argc == 3 && std::string(argv[2]) == "--verbose";
    if (argc != 2 && !verbose) {
        std::fprintf(stderr, "usage: %s DIR [--verbose]\n", argv[0]);
        return 2;
    }
    std::vector<dfl::Frame> frames;
    try {
        frames = dfl::load_frames(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calibration: %s\n", e.what());
        return 1;
    }

    // One seeded generator serves all frames in turn, so a run is repeatable for the same data. A
    // frame that cannot be read draws no numbers, which shifts the offsets of the frames after it.
    std::mt19937 rng(20261215u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> all_snapped, all_raw;
    int frames_scored = 0, closer = 0, further = 0, unchanged = 0, failed = 0;
    std::vector<double> snap_moves;

    for (const auto& f : frames) {
        const cv::Mat img = cv::imread(f.image_path.string(), cv::IMREAD_COLOR);
        if (img.empty()) {
            std::fprintf(stderr, "calibration: cannot read %s\n", f.image_path.c_str());
            continue;
        }
        const cv::Mat& work = img;
        LandmarkMap snapped, raw;
        int f_closer = 0, f_further = 0;
        for (const auto& k : f.points) {
            if (!k.landmark) continue;
            // Offsets are drawn from a square and redrawn until they fall in a disc of radius 4,
            // which spreads them evenly over it. For example (3, 3) gives 18 and is redrawn, while
            // (2, 3) gives 13 and is kept.
            double dx, dy;
            do {
                dx = 4.0 * unit(rng);
                dy = 4.0 * unit(rng);
            } while (dx * dx + dy * dy > 16.0);
            const cv::Point2d click = k.image + cv::Point2d(dx, dy);
            cv::Point2d where = click;
            // Spot landmarks keep the raw click; only the others go through the corner snap.
            if (!interactive::is_spot_name(*k.landmark))
                where = interactive::_snap_to_corner(work, click.x, click.y);
            const auto field = *interactive::field_landmark_point(dfl::kPitchLength,
                                                                  dfl::kPitchWidth, *k.landmark);
            // Both maps hold the same names and field points and differ only in the image point,
            // so the two scores compare like with like.
            snapped.set(*k.landmark, {field, where});
            raw.set(*k.landmark, {field, click});
            // Exact comparison is intended: a spot, or a snap that returns the click itself,
            // counts as unchanged. Those stay out of snap_moves, so its median describes only
            // clicks that moved.
            if (where == click) {
                ++unchanged;
                continue;
            }
            snap_moves.push_back(cv::norm(where - click));
            if (verbose)
                fmt::print("  snap {} {}: annotated ({:.1f},{:.1f}) click off {:.1f}px -> snapped "
                           "off {:.1f}px (moved {:.1f}px)\n",
                           f.image_path.filename().string(), *k.landmark, k.image.x, k.image.y,
                           cv::norm(click - k.image), cv::norm(where - k.image),
                           cv::norm(where - click));
            // A snap that ends at the same distance from the annotation as the click counts as
            // further.
            if (cv::norm(where - k.image) < cv::norm(click - k.image)) ++f_closer;
            else ++f_further;
        }
        // Added before the landmark check, so a frame with too few landmarks to fit still
        // contributes to the snap totals, though not to the errors.
        closer += f_closer;
        further += f_further;
        if (snapped.size() < 4) {
            fmt::print("{}: {} landmarks, not enough to fit\n", f.image_path.filename().string(),
                       snapped.size());
            continue;
        }
        const Scores s = score(snapped, f.points, img.size());
        const Scores r = score(raw, f.points, img.size());
        // Only failures of the snapped variant enter the total; those of the raw clicks are not
        // reported.
        failed += s.failed_fits;
        // Errors are pooled over all frames, so the overall quantiles weigh each point equally and
        // not each frame.
        all_snapped.insert(all_snapped.end(), s.errors.begin(), s.errors.end());
        all_raw.insert(all_raw.end(), r.errors.begin(), r.errors.end());
        ++frames_scored;
        fmt::print("{}: placed={} scored={} median_m={:.3f} p90_m={:.3f} unsnapped_median_m={:.3f} "
                   "snap_closer={} snap_further={}\n",
                   f.image_path.filename().string(), snapped.size(), s.errors.size(),
                   quantile(s.errors, 0.5), quantile(s.errors, 0.9), quantile(r.errors, 0.5),
                   f_closer, f_further);
    }

    fmt::print("overall: points={} failed_fits={} snapped clicks: closer={} further={} "
               "unchanged={} median_move_px={:.1f}\n",
               all_snapped.size(), failed, closer, further, unchanged, quantile(snap_moves, 0.5));
    fmt::print("without snapping: median_m={:.3f} p90_m={:.3f}\n", quantile(all_raw, 0.5),
               quantile(all_raw, 0.9));
    // Repeats the main figures on a single line. If no frame could be scored, the error quantiles
    // here are NAN and the status is still 0.
    fmt::print("calibration: frames={} median_m={:.3f} p90_m={:.3f} unsnapped_median_m={:.3f} "
               "unsnapped_p90_m={:.3f} snap_closer={} snap_further={} snap_unchanged={}\n",
               frames_scored, quantile(all_snapped, 0.5), quantile(all_snapped, 0.9),
               quantile(all_raw, 0.5), quantile(all_raw, 0.9), closer, further, unchanged);
    return 0;
}
