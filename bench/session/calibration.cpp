// Landmark calibration accuracy on annotated real frames.
//
//   build/bench/calibration DIR
//
// For every frame of DIR (laid out like ../shared/data/dfl_pitch_keypoints),
// through the real application served headless (build/apps/spotgrammer
// --headless, found beside this program's folder): the photo is loaded, one
// player is added (so the fit keeps it and runs no detection), the annotated
// points that are catalogue landmarks are clicked with `set_landmark` at a
// seeded random offset of up to 4 px (so the application snaps them; the
// setting "enhance" is turned off, since on the enhanced analysis image no
// pixel is whitish enough to snap to, which the bench also counts) and
// fitted with `compute_user_homography`. Each placed landmark is scored by
// the fit made without it (leave-one-out); the annotated points that are no
// catalogue landmark are scored by the full fit. The fitted homography is
// read back from the returned ghost grid. For comparison the unsnapped
// clicks are fitted with the same fitting code in-process, and every snap is
// counted as moving its click closer to or further from the annotation.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"
#include "session/landmarks.hpp"
#include "session/snapping.hpp"
#include "session/user_homography.hpp"
#include "spotgram/core.hpp"
#include "spotgram/intake.hpp"
#include "spotgram/diagnostics.hpp"

namespace {

using interactive::LandmarkMap;

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const std::size_t lo = std::size_t(std::floor(pos)), hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}

// In-process fit of raw clicks, for the comparison without snapping.
std::optional<cv::Matx33d> fit(const LandmarkMap& map, cv::Size size) {
    std::ostringstream sink;  // the fit's log lines are not wanted here
    spotgram::diag::set_stream(sink);
    const auto out = interactive::fit_user_homography(map, dfl::kPitchLength, dfl::kPitchWidth, size);
    spotgram::diag::set_stream(std::cout);
    if (out.error || !out.fit || out.fit->degenerate_error) return std::nullopt;
    return out.fit->H;
}

double field_error(const cv::Matx33d& H, const dfl::KeyPoint& k) {
    std::vector<cv::Point2d> in{k.image}, out;
    cv::perspectiveTransform(in, out, H);
    const cv::Point2d field(out[0].x / 12.0, dfl::kPitchWidth - out[0].y / 12.0);
    return cv::norm(field - k.field);
}

struct Scores {
    std::vector<double> errors;
    // The same errors split by where the point lies: inside the convex hull
    // of the annotated landmarks the fit used (interpolated) or outside it
    // (extrapolated).
    std::vector<double> inside, outside;
    int failed_fits = 0;
};

bool inside_hull(const std::vector<dfl::KeyPoint>& points, const std::set<std::string>& used,
                 const cv::Point2d& at) {
    std::vector<cv::Point2f> pts, hull;
    for (const auto& k : points)
        if (k.landmark && used.count(*k.landmark)) pts.emplace_back(float(k.image.x), float(k.image.y));
    if (pts.size() < 3) return false;
    cv::convexHull(pts, hull);
    return cv::pointPolygonTest(hull, cv::Point2f(float(at.x), float(at.y)), false) >= 0;
}

using FitFn = std::function<std::optional<cv::Matx33d>(const std::optional<std::string>& left_out)>;

// Leave-one-out over the placed landmarks, full fit for the other points.
Scores score(const FitFn& fit_without, const std::set<std::string>& placed,
             const std::vector<dfl::KeyPoint>& points) {
    Scores s;
    const auto full = fit_without(std::nullopt);
    auto add = [&](double e, const std::set<std::string>& used, const dfl::KeyPoint& k) {
        s.errors.push_back(e);
        (inside_hull(points, used, k.image) ? s.inside : s.outside).push_back(e);
    };
    for (const auto& k : points) {
        if (k.landmark && placed.count(*k.landmark)) {
            if (placed.size() < 5) continue;  // four would be left: nothing to check against
            const auto H = fit_without(*k.landmark);
            std::set<std::string> used = placed;
            used.erase(*k.landmark);
            if (H) add(field_error(*H, k), used, k);
            else ++s.failed_fits;
        } else if (!k.landmark) {
            if (full) add(field_error(*full, k), placed, k);
            else ++s.failed_fits;
        }
    }
    return s;
}

// The application's homography, recovered from the ghost grid it returned
// (59 exact projections of known pitch points).
std::optional<cv::Matx33d> homography_from_ghost_grid(const nlohmann::json& g) {
    if (!g.is_object()) return std::nullopt;
    const double L = dfl::kPitchLength, W = dfl::kPitchWidth, P = 16.5, E = 40.3, cr = 9.15;
    std::vector<cv::Point2d> field;
    std::vector<nlohmann::json> img;
    auto add = [&](cv::Point2d f, const nlohmann::json& p) { field.push_back(f); img.push_back(p); };
    add({L / 2, 0}, g["halfway"][0]);
    add({L / 2, W}, g["halfway"][1]);
    for (int i = 0; i < 48; ++i) {
        const double a = 2 * CV_PI * i / 48;
        add({L / 2 + cr * std::cos(a), W / 2 + cr * std::sin(a)}, g["center_circle"][i]);
    }
    const cv::Point2d left[] = {{0, (W + E) / 2}, {P, (W + E) / 2}, {P, (W - E) / 2}, {0, (W - E) / 2}};
    for (int i = 0; i < 4; ++i) {
        add(left[i], g["left_pa"][i]);
        add({L - left[i].x, left[i].y}, g["right_pa"][i]);
    }
    add({L / 2, W / 2}, g["center_spot"]);
    std::vector<cv::Point2d> src, dst;
    for (std::size_t i = 0; i < field.size(); ++i) {
        src.emplace_back(img[i][0].get<double>(), img[i][1].get<double>());
        dst.emplace_back(12 * field[i].x, 12 * (W - field[i].y));
    }
    const cv::Mat H = cv::findHomography(src, dst, 0);
    if (H.empty()) return std::nullopt;
    return cv::Matx33d(H);
}

struct Click {
    std::string landmark;
    cv::Point2d point;
};

}  // namespace

int main(int argc, char** argv) {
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
    const std::filesystem::path app =
        std::filesystem::absolute(argv[0]).parent_path().parent_path() / "apps" / "spotgrammer";
    fmt::print("placing and fitting through: {}\n", app.string() + " --headless");

    std::mt19937 rng(20261215u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> all_snapped, all_raw, all_exact, snap_moves;
    Scores split_snapped, split_raw, split_exact;
    std::vector<cv::Point2d> snap_offsets;  // snapped point minus annotated point, pixels
    int frames_scored = 0, closer = 0, further = 0, unchanged = 0, failed = 0;
    int enhanced_tried = 0, enhanced_moved = 0;

    for (const auto& f : frames) {
        const std::string name = f.image_path.filename().string();
        std::vector<Click> clicks;
        for (const auto& k : f.points) {
            if (!k.landmark) continue;
            double dx, dy;
            do {
                dx = 4.0 * unit(rng);
                dy = 4.0 * unit(rng);
            } while (dx * dx + dy * dy > 16.0);
            clicks.push_back({*k.landmark, k.image + cv::Point2d(dx, dy)});
        }
        if (clicks.size() < 4) {
            fmt::print("{}: {} landmarks, not enough to fit\n", name, clicks.size());
            continue;
        }

        Scores s, r, x;
        int f_closer = 0, f_further = 0;
        try {
            test_support::TempDir home;
            test_support::HeadlessClient client(app, home.path() / "home", home.path() / "stderr.txt");
            client.call("update_settings", nlohmann::json::array({{{"pitch_w", 105}, {"pitch_h", 68}, {"enhance", false}}}));
            const auto state = client.call("load_image", nlohmann::json::array({f.image_path.string()}));
            if (state.contains("error")) throw std::runtime_error(state["error"].dump());
            const cv::Size size(state["image_width"].get<int>(), state["image_height"].get<int>());
            client.call("add_player", nlohmann::json::array({size.width / 2, size.height / 2, "red"}));

            // Places every click but `left_out` (in annotation order).
            std::map<std::string, cv::Point2d> placed_at;
            auto place = [&](const std::optional<std::string>& left_out) {
                for (const auto& k : clicks) client.call("remove_landmark", nlohmann::json::array({k.landmark}));
                for (const auto& k : clicks) {
                    if (left_out && *left_out == k.landmark) continue;
                    const auto res =
                        client.call("set_landmark", nlohmann::json::array({k.landmark, k.point.x, k.point.y}));
                    for (const auto& rec : res["landmarks"])
                        if (rec["name"] == k.landmark)
                            placed_at[k.landmark] = {rec["img_x"].get<double>(), rec["img_y"].get<double>()};
                }
            };
            FitFn via_app = [&](const std::optional<std::string>& left_out) -> std::optional<cv::Matx33d> {
                place(left_out);
                const auto res = client.call("compute_user_homography", nlohmann::json::array());
                if (res.contains("error")) return std::nullopt;
                return homography_from_ghost_grid(res["ghost_grid"]);
            };
            LandmarkMap raw;
            std::set<std::string> names;
            for (const auto& k : clicks) {
                raw.set(k.landmark, {*interactive::field_landmark_point(dfl::kPitchLength, dfl::kPitchWidth, k.landmark), k.point});
                names.insert(k.landmark);
            }
            FitFn in_process = [&](const std::optional<std::string>& left_out) {
                LandmarkMap m = raw;
                if (left_out) m.erase(*left_out);
                return fit(m, size);
            };
            // The floor: the annotated pixels themselves, no offset, no snapping.
            LandmarkMap exact_map;
            for (const auto& k : f.points)
                if (k.landmark)
                    exact_map.set(*k.landmark, {*interactive::field_landmark_point(dfl::kPitchLength,
                                                                                   dfl::kPitchWidth, *k.landmark),
                                                k.image});
            FitFn exact_fit = [&](const std::optional<std::string>& left_out) {
                LandmarkMap m = exact_map;
                if (left_out) m.erase(*left_out);
                return fit(m, size);
            };

            s = score(via_app, names, f.points);
            place(std::nullopt);
            for (const auto& k : clicks) {
                const cv::Point2d where = placed_at.at(k.landmark);
                const dfl::KeyPoint* ann = nullptr;
                for (const auto& p : f.points)
                    if (p.landmark == k.landmark) ann = &p;
                if (where == k.point) {
                    ++unchanged;
                    continue;
                }
                const double before = cv::norm(k.point - ann->image), after = cv::norm(where - ann->image);
                snap_moves.push_back(cv::norm(where - k.point));
                snap_offsets.push_back(where - ann->image);
                (after < before ? f_closer : f_further)++;
                if (verbose)
                    fmt::print("  snap {} {}: annotated ({:.1f},{:.1f}) click off {:.1f}px -> snapped to "
                               "({:.0f},{:.0f}) off {:.1f}px\n",
                               name, k.landmark, ann->image.x, ann->image.y, before, where.x, where.y, after);
            }
            r = score(in_process, names, f.points);
            x = score(exact_fit, names, f.points);

            // With enhancement on (the default setting) clicks snap on the
            // enhanced analysis image instead: count how many would move.
            if (const auto img = spotgram::read_image(f.image_path, spotgram::MAX_IMAGE_DIM)) {
                const cv::Mat enhanced = spotgram::enhance_image(*img);
                for (const auto& k : clicks) {
                    if (interactive::is_spot_name(k.landmark)) continue;
                    ++enhanced_tried;
                    enhanced_moved += interactive::snap_to_corner(enhanced, k.point.x, k.point.y) != k.point;
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "calibration: %s: %s\n", name.c_str(), e.what());
            continue;
        }
        closer += f_closer;
        further += f_further;
        failed += s.failed_fits;
        all_snapped.insert(all_snapped.end(), s.errors.begin(), s.errors.end());
        all_raw.insert(all_raw.end(), r.errors.begin(), r.errors.end());
        all_exact.insert(all_exact.end(), x.errors.begin(), x.errors.end());
        for (auto [from, to] : {std::pair{&s, &split_snapped}, std::pair{&r, &split_raw}, std::pair{&x, &split_exact}}) {
            to->inside.insert(to->inside.end(), from->inside.begin(), from->inside.end());
            to->outside.insert(to->outside.end(), from->outside.begin(), from->outside.end());
        }
        ++frames_scored;
        fmt::print("{}: placed={} scored={} median_m={:.3f} p90_m={:.3f} unsnapped_median_m={:.3f} "
                   "exact_click_median_m={:.3f} snap_closer={} snap_further={}\n",
                   name, clicks.size(), s.errors.size(), quantile(s.errors, 0.5),
                   quantile(s.errors, 0.9), quantile(r.errors, 0.5), quantile(x.errors, 0.5), f_closer,
                   f_further);
        std::fflush(stdout);
    }

    fmt::print("overall: points={} failed_fits={} snapped clicks: closer={} further={} "
               "unchanged={} median_move_px={:.1f}\n",
               all_snapped.size(), failed, closer, further, unchanged, quantile(snap_moves, 0.5));
    fmt::print("without snapping: median_m={:.3f} p90_m={:.3f}\n", quantile(all_raw, 0.5),
               quantile(all_raw, 0.9));
    {
        cv::Point2d mean(0, 0);
        std::vector<double> dist;
        for (const auto& d : snap_offsets) {
            mean += d;
            dist.push_back(cv::norm(d));
        }
        if (!snap_offsets.empty()) mean /= double(snap_offsets.size());
        fmt::print("snapped points from their annotation: median_px={:.2f} mean_offset_px=({:.2f}, {:.2f})\n",
                   quantile(dist, 0.5), mean.x, mean.y);
    }
    for (const auto& [label, sc] : {std::pair{"snapped", &split_snapped}, std::pair{"unsnapped", &split_raw},
                                    std::pair{"exact clicks", &split_exact}})
        fmt::print("{}: interpolated n={} median_m={:.3f} p90_m={:.3f}; extrapolated n={} median_m={:.3f} "
                   "p90_m={:.3f}\n",
                   label, sc->inside.size(), quantile(sc->inside, 0.5), quantile(sc->inside, 0.9),
                   sc->outside.size(), quantile(sc->outside, 0.5), quantile(sc->outside, 0.9));
    fmt::print("exact annotated clicks, no offset, no snapping: median_m={:.3f} p90_m={:.3f}\n",
               quantile(all_exact, 0.5), quantile(all_exact, 0.9));
    fmt::print("on the enhanced analysis image (enhance on): {} of {} corner clicks would snap\n",
               enhanced_moved, enhanced_tried);
    fmt::print("calibration: frames={} median_m={:.3f} p90_m={:.3f} unsnapped_median_m={:.3f} "
               "unsnapped_p90_m={:.3f} exact_click_median_m={:.3f} snap_closer={} snap_further={} "
               "snap_unchanged={}\n",
               frames_scored, quantile(all_snapped, 0.5), quantile(all_snapped, 0.9),
               quantile(all_raw, 0.5), quantile(all_raw, 0.9), quantile(all_exact, 0.5), closer, further,
               unchanged);
    return 0;
}
