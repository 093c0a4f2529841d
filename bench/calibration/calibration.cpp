// Landmark calibration accuracy on annotated real frames.
//
//   build/bench/calibration DIR [--app] [--verbose] [--draw OUT_DIR] [--frame NAME_PART]
//   build/bench/calibration VIDEO_DIR [--clicks N] [--draw OUT_DIR] [--verbose]
//
// DIR laid out like ../shared/data/dfl_pitch_keypoints: in every frame the
// annotated points that are catalogue landmarks are clicked at a seeded
// random offset of up to 4 px, and fitted with the application's fitting
// code in these variants: the clicks as they are (unsnapped); snapped to
// Harris corners (`snap_to_corner`); snapped to the crossing of the painted
// lines' centre lines; the latter fitted and refined to the painted lines
// (refined, what the application does); and, as the floor, the annotated
// pixels themselves, plain and refined. Each placed landmark is scored by the
// fit made without it (leave-one-out); the annotated points that are no
// catalogue landmark are scored by the full fit. Every snap is counted as
// moving its click closer to or further from the annotation. With --app the
// same clicks also go through the real application served headless
// (build/apps/spotgrammer --headless: `set_landmark`, then
// `compute_user_homography`, its homography read back from the ghost grid;
// a fit with a lens cannot be read back that way and counts as failed).
//
// VIDEO_DIR laid out like ../shared/data/video (amateur_annotations.json):
// per annotated frame, N well-spread annotated points (default 8, chosen by
// farthest-point order) are clicked with the same noise, and the error is
// measured in metres at all the other annotated points (with --verbose, each
// of them); the last line also gives how long the first frame's fit with the
// refinement took, and the annotation's leave-one-out error: how far from
// each point a fit through all the others puts it, the annotation's
// agreement with itself.
//
// --draw writes each frame with the pitch lines of the plain fit (red) and
// of the refined one (green) as PNG into OUT_DIR.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <sstream>

#include "calibration/lens_fit.hpp"
#include "calibration/line_snapping.hpp"
#include "calibration/snapping.hpp"
#include "calibration/user_homography.hpp"
#include "diagnostics/diagnostics.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "pitch/landmarks.hpp"
#include "pitch/pitch_line_model.hpp"
#include "support/corner_snapping.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using calibration::LandmarkMap;

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const std::size_t lo = std::size_t(std::floor(pos)), hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}

double rms(const std::vector<double>& v) {
    double s = 0;
    for (double e : v) s += e * e;
    return v.empty() ? NAN : std::sqrt(s / double(v.size()));
}

// In-process fit with the application's fitting code.
// With a photo the fit is refined to its painted lines, as in the application.
bool g_fit_log = false;  // --verbose: the fits' "[homog]" lines too

std::optional<pitch::CameraModel> fit(const LandmarkMap& map, cv::Size size,
                                      const cv::Mat& photo = cv::Mat()) {
    std::ostringstream sink;  // the fit's log lines are not wanted here
    if (!g_fit_log) diag::set_stream(sink);
    const auto out =
        calibration::fit_user_homography(map, dfl::kPitchLength, dfl::kPitchWidth, size, photo);
    diag::set_stream(std::cout);
    if (out.error || !out.fit || out.fit->degenerate_error) return std::nullopt;
    return out.fit->camera();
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
        if (k.landmark && used.count(*k.landmark))
            pts.emplace_back(float(k.image.x), float(k.image.y));
    if (pts.size() < 3) return false;
    cv::convexHull(pts, hull);
    return cv::pointPolygonTest(hull, cv::Point2f(float(at.x), float(at.y)), false) >= 0;
}

using FitFn =
    std::function<std::optional<pitch::CameraModel>(const std::optional<std::string>& left_out)>;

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
            if (H)
                add(dfl::field_error(*H, k), used, k);
            else
                ++s.failed_fits;
        } else if (!k.landmark) {
            if (full)
                add(dfl::field_error(*full, k), placed, k);
            else
                ++s.failed_fits;
        }
    }
    return s;
}

// The application's homography, recovered from the ghost grid it returned
// (59 exact projections of known pitch points). A fit with a lens draws the
// grid as curves, which no homography reproduces: nothing then.
std::optional<cv::Matx33d> homography_from_ghost_grid(const nlohmann::json& g) {
    if (!g.is_object() || g["center_circle"].size() != 48) return std::nullopt;
    const double L = dfl::kPitchLength, W = dfl::kPitchWidth, P = 16.5, E = 40.3, cr = 9.15;
    std::vector<cv::Point2d> field;
    std::vector<nlohmann::json> img;
    auto add = [&](cv::Point2d f, const nlohmann::json& p) {
        field.push_back(f);
        img.push_back(p);
    };
    add({L / 2, 0}, g["halfway"][0]);
    add({L / 2, W}, g["halfway"][1]);
    for (int i = 0; i < 48; ++i) {
        const double a = 2 * CV_PI * i / 48;
        add({L / 2 + cr * std::cos(a), W / 2 + cr * std::sin(a)}, g["center_circle"][i]);
    }
    const cv::Point2d left[] = {
        {0, (W + E) / 2}, {P, (W + E) / 2}, {P, (W - E) / 2}, {0, (W - E) / 2}};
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

// The pitch lines of the camera drawn over the photo.
void draw_lines(cv::Mat& canvas, const pitch::CameraModel& camera, const cv::Point2d& ground,
                const cv::Scalar& colour) {
    const cv::Matx33d H =
        pitch::orient_to_ground(camera.homography(), camera.lens().undistort(ground));
    const auto model = pitch::pitch_line_model({dfl::kPitchLength, dfl::kPitchWidth});
    const auto samples = pitch::sample_lines_in_image(model, dfl::kPitchWidth, H, canvas.size(),
                                                      3.0, 0.0, camera.lens());
    for (const auto& s : samples)
        cv::circle(canvas, camera.plane_to_image(s.plane), 1, colour, cv::FILLED);
}

void write_overlay(const std::filesystem::path& dir, const std::string& name, const cv::Mat& photo,
                   const LandmarkMap& clicks, const std::optional<pitch::CameraModel>& plain,
                   const std::optional<pitch::CameraModel>& refined) {
    cv::Mat canvas = photo.clone();
    const cv::Point2d ground = clicks.begin()->second.image;
    if (plain) draw_lines(canvas, *plain, ground, {0, 0, 255});
    if (refined) draw_lines(canvas, *refined, ground, {0, 255, 0});
    for (const auto& [n, lm] : clicks) cv::circle(canvas, lm.image, 6, {255, 0, 255}, 2);
    std::filesystem::create_directories(dir);
    cv::imwrite((dir / (std::filesystem::path(name).stem().string() + ".png")).string(), canvas);
}

struct Variant {
    explicit Variant(std::string name) : label(std::move(name)) {}
    std::string label;
    std::vector<double> errors;
    Scores split;
    int failed = 0;
    void add(const Scores& s) {
        errors.insert(errors.end(), s.errors.begin(), s.errors.end());
        split.inside.insert(split.inside.end(), s.inside.begin(), s.inside.end());
        split.outside.insert(split.outside.end(), s.outside.begin(), s.outside.end());
        failed += s.failed_fits;
    }
};

struct SnapCount {
    int closer = 0, further = 0, unchanged = 0;
    std::vector<double> moves;
};

using Snapper = std::function<cv::Point2d(const cv::Mat&, const cv::Point2d&)>;

LandmarkMap snapped_map(const std::vector<Click>& clicks, const cv::Mat& photo, const Snapper& snap,
                        const std::vector<dfl::KeyPoint>& points, SnapCount& count, bool verbose,
                        const std::string& frame, const std::string& label) {
    LandmarkMap m;
    for (const auto& k : clicks) {
        const cv::Point2d at = pitch::is_spot_name(k.landmark) ? k.point : snap(photo, k.point);
        m.set(
            k.landmark,
            {*pitch::field_landmark_point({dfl::kPitchLength, dfl::kPitchWidth}, k.landmark), at});
        if (at == k.point) {
            ++count.unchanged;
            continue;
        }
        const dfl::KeyPoint* ann = nullptr;
        for (const auto& p : points)
            if (p.landmark == k.landmark) ann = &p;
        const double before = cv::norm(k.point - ann->image), after = cv::norm(at - ann->image);
        count.moves.push_back(cv::norm(at - k.point));
        (after < before ? count.closer : count.further)++;
        if (verbose)
            fmt::print("  {} snap {} {}: click off {:.1f}px -> off {:.1f}px\n", label, frame,
                       k.landmark, before, after);
    }
    return m;
}

FitFn leave_out(const LandmarkMap& map, cv::Size size, const cv::Mat& photo) {
    return [map, size, photo](const std::optional<std::string>& left_out) {
        LandmarkMap m = map;
        if (left_out) m.erase(*left_out);
        return fit(m, size, photo);
    };
}

// Farthest-point order: the point nearest the picture's centre first, then
// always the one furthest from those already chosen.
std::vector<std::size_t> spread_points(const std::vector<cv::Point2d>& pts, cv::Size size,
                                       std::size_t n) {
    std::vector<std::size_t> chosen;
    std::vector<double> nearest(pts.size(), INFINITY);
    const cv::Point2d centre(size.width / 2.0, size.height / 2.0);
    std::size_t next = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (cv::norm(pts[i] - centre) < cv::norm(pts[next] - centre)) next = i;
    while (chosen.size() < std::min(n, pts.size())) {
        chosen.push_back(next);
        for (std::size_t i = 0; i < pts.size(); ++i)
            nearest[i] = std::min(nearest[i], cv::norm(pts[i] - pts[next]));
        next = std::size_t(std::max_element(nearest.begin(), nearest.end()) - nearest.begin());
    }
    return chosen;
}

// The folder of a video's annotated frames: clicks at a few spread points,
// errors at the others.
int run_video(const std::filesystem::path& dir, std::size_t n_clicks,
              const std::optional<std::filesystem::path>& draw, bool verbose) {
    std::vector<dfl::Frame> frames;
    try {
        frames = dfl::load_video_frames(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calibration: %s\n", e.what());
        return 1;
    }
    std::mt19937 rng(20261215u);
    std::vector<double> first_plain, first_refined;
    std::string first_name;
    double first_fit_ms = 0;       // the fit with the refinement to the lines
    double first_alone_rms = NAN;  // the annotation against itself (see below)
    for (const auto& frame : frames) {
        const std::string name = frame.image_path.filename().string();
        const auto photo = imaging::read_image(frame.image_path, imaging::MAX_IMAGE_DIM);
        if (!photo) continue;
        const double sx = double(photo->cols) / frame.size.width;
        std::vector<cv::Point2d> image_pts, field_pts;
        for (const auto& k : frame.points) {
            image_pts.push_back(k.image * sx);
            field_pts.push_back(k.field);
        }
        const auto chosen = spread_points(image_pts, photo->size(), n_clicks);
        LandmarkMap clicks;
        std::set<std::size_t> clicked(chosen.begin(), chosen.end());
        for (std::size_t i : chosen)
            clicks.set(fmt::format("point {}", i),
                       {field_pts[i], image_pts[i] + dfl::click_noise(rng)});
        const auto plain = fit(clicks, photo->size());
        const auto started = std::chrono::steady_clock::now();
        const auto refined = fit(clicks, photo->size(), *photo);
        const double fit_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        // The annotated point i, at this photo's scale.
        auto point = [&](std::size_t i) {
            return dfl::KeyPoint{"", image_pts[i], field_pts[i], std::nullopt};
        };
        auto errors = [&](const std::optional<pitch::CameraModel>& H) {
            std::vector<double> e;
            if (!H) return e;
            for (std::size_t i = 0; i < image_pts.size(); ++i)
                if (!clicked.count(i)) e.push_back(dfl::field_error(*H, point(i)));
            return e;
        };
        const auto ep = errors(plain), er = errors(refined);
        if (verbose && plain && refined) {
            // Each point's error, and where the refined fit puts it (field metres).
            for (std::size_t i = 0; i < image_pts.size(); ++i)
                if (!clicked.count(i)) {
                    const dfl::KeyPoint k = point(i);
                    const cv::Point2d at = refined->image_to_plane(image_pts[i]) * (1.0 / 12.0);
                    fmt::print(
                        "  {:>14} plain {:.3f} m refined {:.3f} m off by ({:+.2f}, {:+.2f})\n",
                        frame.points[i].name, dfl::field_error(*plain, k),
                        dfl::field_error(*refined, k), at.x - field_pts[i].x,
                        (dfl::kPitchWidth - at.y) - field_pts[i].y);
                }
        }
        fmt::print(
            "{}: clicked={} scored={} plain_rms_m={:.3f} plain_median_m={:.3f} "
            "refined_rms_m={:.3f} "
            "refined_median_m={:.3f} refined_p90_m={:.3f}\n",
            name, chosen.size(), ep.size(), rms(ep), quantile(ep, 0.5), rms(er), quantile(er, 0.5),
            quantile(er, 0.9));
        if (draw) write_overlay(*draw, name, *photo, clicks, plain, refined);
        double alone_rms = NAN;
        {
            // What a lens term can explain at best: fitted through all points.
            std::vector<cv::Point2d> all_plane;
            for (const auto& f : field_pts)
                all_plane.push_back(pitch::field_to_plane(f, dfl::kPitchWidth));
            const auto all =
                calibration::fit_homography_with_lens(image_pts, all_plane, photo->size());
            fmt::print("  all {} points: {} (rms_m {:.3f}, plain {:.3f}); fitted k={:.3f}\n",
                       image_pts.size(), all.reason, all.rms_px / 12.0, all.plain_rms_px / 12.0,
                       refined ? refined->lens().k : NAN);
            // How well the annotation agrees with itself: each point where a
            // fit through all the others (exact, with a lens when they call
            // for one) puts it. A fit from a few clicks can hardly beat this.
            std::vector<double> alone;
            for (std::size_t i = 0; i < image_pts.size(); ++i) {
                std::vector<cv::Point2d> img = image_pts, pl = all_plane;
                img.erase(img.begin() + long(i));
                pl.erase(pl.begin() + long(i));
                const auto others = calibration::fit_homography_with_lens(img, pl, photo->size());
                alone.push_back(dfl::field_error(
                    pitch::CameraModel(others.plane_from_image, others.lens), point(i)));
            }
            alone_rms = rms(alone);
            fmt::print("  each point from a fit through the other {}: rms_m {:.3f}\n",
                       image_pts.size() - 1, alone_rms);
        }
        if (first_name.empty()) {
            first_name = name;
            first_plain = ep;
            first_refined = er;
            first_fit_ms = fit_ms;
            first_alone_rms = alone_rms;
        }
    }
    fmt::print(
        "calibration_video: frame={} clicks={} plain_rms_m={:.3f} refined_rms_m={:.3f} "
        "refined_median_m={:.3f} refined_max_m={:.3f} refined_fit_ms={:.0f} "
        "annotation_loo_rms_m={:.3f}\n",
        first_name, n_clicks, rms(first_plain), rms(first_refined), quantile(first_refined, 0.5),
        quantile(first_refined, 1.0), first_fit_ms, first_alone_rms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false, with_app = false;
    std::size_t n_clicks = 8;
    std::optional<std::filesystem::path> draw;
    std::optional<std::filesystem::path> dir;
    std::string only;  // --frame: just the frames whose file name contains this
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose")
            verbose = g_fit_log = true;
        else if (a == "--app")
            with_app = true;
        else if (a == "--frame" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--draw" && i + 1 < argc)
            draw = argv[++i];
        else if (a == "--clicks" && i + 1 < argc)
            n_clicks = std::size_t(std::max(4, std::atoi(argv[++i])));
        else if (!dir && a.rfind("--", 0) != 0)
            dir = a;
        else
            dir.reset(), i = argc;
    }
    if (!dir) {
        std::fprintf(stderr, "usage: %s DIR [--app] [--verbose] [--draw OUT_DIR] [--clicks N]\n",
                     argv[0]);
        return 2;
    }
    if (std::filesystem::exists(*dir / "amateur_annotations.json"))
        return run_video(*dir, n_clicks, draw, verbose);

    std::vector<dfl::Frame> frames;
    try {
        frames = dfl::load_frames(*dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calibration: %s\n", e.what());
        return 1;
    }
    const std::filesystem::path app =
        std::filesystem::absolute(argv[0]).parent_path().parent_path() / "apps" / "spotgrammer";
    if (with_app && !std::filesystem::exists(app)) {
        std::fprintf(stderr, "calibration: %s is not built\n", app.c_str());
        return 1;
    }

    std::mt19937 rng(20261215u);
    Variant unsnapped{"unsnapped"}, harris{"harris snapped"}, centre{"line-centre snapped"},
        refined{"refined"}, exact{"exact clicks"}, exact_refined{"exact clicks refined"},
        via_app{"application"};
    SnapCount harris_count, centre_count;
    int frames_scored = 0, enhanced_tried = 0, enhanced_moved = 0;
    const Snapper harris_snap = [](const cv::Mat& img, const cv::Point2d& p) {
        return test_support::snap_to_corner(img, p.x, p.y);
    };
    const Snapper centre_snap = [](const cv::Mat& img, const cv::Point2d& p) {
        return calibration::snap_to_line_crossing(img, p.x, p.y).value_or(p);
    };

    for (const auto& f : frames) {
        const std::string name = f.image_path.filename().string();
        if (name.find(only) == std::string::npos) continue;
        std::vector<Click> clicks;
        for (const auto& k : f.points)
            if (k.landmark) clicks.push_back({*k.landmark, k.image + dfl::click_noise(rng)});
        if (clicks.size() < 4) {
            fmt::print("{}: {} landmarks, not enough to fit\n", name, clicks.size());
            continue;
        }
        const auto photo = imaging::read_image(f.image_path, imaging::MAX_IMAGE_DIM);
        if (!photo) {
            std::fprintf(stderr, "calibration: %s: cannot read the photo\n", name.c_str());
            continue;
        }
        const cv::Size size = photo->size();
        std::set<std::string> names;
        LandmarkMap raw, exact_map;
        for (const auto& k : clicks) {
            names.insert(k.landmark);
            raw.set(k.landmark, {*pitch::field_landmark_point({dfl::kPitchLength, dfl::kPitchWidth},
                                                              k.landmark),
                                 k.point});
        }
        for (const auto& k : f.points)
            if (k.landmark)
                exact_map.set(*k.landmark, {*pitch::field_landmark_point(
                                                {dfl::kPitchLength, dfl::kPitchWidth}, *k.landmark),
                                            k.image});
        const LandmarkMap by_harris = snapped_map(clicks, *photo, harris_snap, f.points,
                                                  harris_count, verbose, name, "harris");
        const LandmarkMap by_centre = snapped_map(clicks, *photo, centre_snap, f.points,
                                                  centre_count, verbose, name, "centre");

        const Scores r = score(leave_out(raw, size, {}), names, f.points);
        const Scores h = score(leave_out(by_harris, size, {}), names, f.points);
        const Scores c = score(leave_out(by_centre, size, {}), names, f.points);
        const Scores rf = score(leave_out(by_centre, size, *photo), names, f.points);
        const Scores x = score(leave_out(exact_map, size, {}), names, f.points);
        const Scores xr = score(leave_out(exact_map, size, *photo), names, f.points);
        unsnapped.add(r), harris.add(h), centre.add(c), refined.add(rf), exact.add(x),
            exact_refined.add(xr);

        if (with_app) {
            try {
                test_support::TempDir home;
                test_support::HeadlessClient client(app, home.path() / "home",
                                                    home.path() / "stderr.txt");
                client.call("update_settings",
                            nlohmann::json::array(
                                {{{"pitch_w", 105}, {"pitch_h", 68}, {"enhance", false}}}));
                const auto state =
                    client.call("load_image", nlohmann::json::array({f.image_path.string()}));
                if (state.contains("error")) throw std::runtime_error(state["error"].dump());
                client.call("add_player",
                            nlohmann::json::array({size.width / 2, size.height / 2, "red"}));
                FitFn app_fit = [&](const std::optional<std::string>& left_out)
                    -> std::optional<pitch::CameraModel> {
                    for (const auto& k : clicks)
                        client.call("remove_landmark", nlohmann::json::array({k.landmark}));
                    for (const auto& k : clicks)
                        if (!left_out || *left_out != k.landmark)
                            client.call("set_landmark",
                                        nlohmann::json::array({k.landmark, k.point.x, k.point.y}));
                    const auto res =
                        client.call("compute_user_homography", nlohmann::json::array());
                    if (res.contains("error")) return std::nullopt;
                    return homography_from_ghost_grid(res["ghost_grid"]);
                };
                via_app.add(score(app_fit, names, f.points));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "calibration: %s: %s\n", name.c_str(), e.what());
            }
        }
        // With enhancement on (the default setting) Harris snapping would
        // run on the enhanced analysis image: count how many clicks move.
        const cv::Mat enhanced = imaging::enhance_image(*photo);
        for (const auto& k : clicks) {
            if (pitch::is_spot_name(k.landmark)) continue;
            ++enhanced_tried;
            enhanced_moved +=
                test_support::snap_to_corner(enhanced, k.point.x, k.point.y) != k.point;
        }
        if (draw) {
            // All annotated points are marked, the clicks' fits drawn.
            LandmarkMap marks = by_centre;
            for (const auto& k : f.points)
                if (!k.landmark) marks.set(k.name, {k.field, k.image});
            write_overlay(*draw, name, *photo, marks, fit(by_centre, size),
                          fit(by_centre, size, *photo));
        }
        ++frames_scored;
        fmt::print(
            "{}: placed={} scored={} unsnapped_median_m={:.3f} harris_median_m={:.3f} "
            "centre_median_m={:.3f} refined_median_m={:.3f} refined_p90_m={:.3f} "
            "exact_median_m={:.3f} "
            "exact_refined_median_m={:.3f}\n",
            name, clicks.size(), rf.errors.size(), quantile(r.errors, 0.5), quantile(h.errors, 0.5),
            quantile(c.errors, 0.5), quantile(rf.errors, 0.5), quantile(rf.errors, 0.9),
            quantile(x.errors, 0.5), quantile(xr.errors, 0.5));
        std::fflush(stdout);
    }

    for (const auto& [label, n] :
         {std::pair{"harris", &harris_count}, std::pair{"line-centre", &centre_count}})
        fmt::print("{} snapping: closer={} further={} unchanged={} median_move_px={:.1f}\n", label,
                   n->closer, n->further, n->unchanged, quantile(n->moves, 0.5));
    std::vector<const Variant*> all{&unsnapped, &harris, &centre, &refined, &exact, &exact_refined};
    if (with_app) all.push_back(&via_app);
    for (const Variant* v : all)
        fmt::print(
            "{}: n={} failed_fits={} median_m={:.3f} p90_m={:.3f}; interpolated median_m={:.3f} "
            "p90_m={:.3f}; extrapolated median_m={:.3f} p90_m={:.3f}\n",
            v->label, v->errors.size(), v->failed, quantile(v->errors, 0.5),
            quantile(v->errors, 0.9), quantile(v->split.inside, 0.5),
            quantile(v->split.inside, 0.9), quantile(v->split.outside, 0.5),
            quantile(v->split.outside, 0.9));
    fmt::print(
        "on the enhanced analysis image (enhance on): {} of {} corner clicks would Harris-snap\n",
        enhanced_moved, enhanced_tried);
    fmt::print(
        "calibration: frames={} median_m={:.3f} p90_m={:.3f} unsnapped_median_m={:.3f} "
        "unsnapped_p90_m={:.3f} harris_median_m={:.3f} centre_median_m={:.3f} "
        "exact_click_median_m={:.3f} "
        "exact_refined_median_m={:.3f} harris_closer={} harris_further={} centre_closer={} "
        "centre_further={}\n",
        frames_scored, quantile(refined.errors, 0.5), quantile(refined.errors, 0.9),
        quantile(unsnapped.errors, 0.5), quantile(unsnapped.errors, 0.9),
        quantile(harris.errors, 0.5), quantile(centre.errors, 0.5), quantile(exact.errors, 0.5),
        quantile(exact_refined.errors, 0.5), harris_count.closer, harris_count.further,
        centre_count.closer, centre_count.further);
    return 0;
}
