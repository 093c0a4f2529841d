// The pitch search without clicks on annotated real frames.
//
//   build/bench/autocal DIR... [--verbose] [--draw OUT_DIR] [--lines DIR] [--frame NAME_PART]
//                       [--match NAME] [--every N --offset K] [--clip N [--clip-offset K]]
//                       [--mirror] [--scale F]
//
// Each DIR laid out like ../shared/data/dfl_pitch_keypoints (annotations.json:
// the DFL keypoint folders, wc2022_pitch_keypoints, dfl_players) or like
// ../shared/data/video (amateur_annotations.json). Every frame is searched
// with no clicks, as "Find the pitch" and the batch converter search it;
// where the search claims a pitch, its error is the median distance in metres
// between where its camera (with its lens) puts the annotated points and
// their annotated positions.
// "right": median <= 1 m; "wrong": a claimed pitch with median > 3 m; a claim
// on a frame without pitch points (dfl_players has few), or whose points are
// labelled mirrored (far and near swapped), is "unscored".
// Figures per match (the annotation's `match`, else the frame name up to its
// first '_'), per folder and in total, the last line `autocal: ...`.
// --every N --offset K takes every Nth frame from the Kth; --match keeps one
// match (to tune on some and measure on the others). --clip N also searches
// every Nth frame (from the Kth) of each clip a video folder's annotations
// name, scored against the points of the annotated picture that is the
// clip's own frame (a static camera), one line per frame and a `clip` line
// per clip. --mirror flips every frame and its points left to right (a view
// of the other half, as the other camera of a pair sees it); --scale F < 1
// shrinks every frame (a smaller camera of the same view). --draw writes each
// frame with the found pitch's lines (green when claimed, red when refused)
// as PNG into OUT_DIR; --lines DIR the lines the search found in the photo
// (its first look, and the look that also counts paint paler than the grass).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/line_refinement.hpp"
#include "calibration/pitch_search.hpp"
#include "calibration/search_lines.hpp"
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

void draw(const std::filesystem::path& out, const cv::Mat& photo, const pitch::CameraModel& camera,
          bool claimed, const dfl::Frame& frame, double sx) {
    cv::Mat img = photo.clone();
    const auto model = pitch::pitch_line_model({dfl::kPitchLength, dfl::kPitchWidth});
    const cv::Scalar colour = claimed ? cv::Scalar(60, 230, 60) : cv::Scalar(40, 40, 240);
    const auto samples = pitch::sample_lines_in_image(model, dfl::kPitchWidth, camera.homography(),
                                                      img.size(), 3, 2.0, camera.lens());
    for (const auto& s : samples) {
        const cv::Point2d p = camera.plane_to_image(s.plane);
        cv::circle(img, cv::Point(int(p.x), int(p.y)), 2 + photo.cols / 640, colour, cv::FILLED);
    }
    for (const auto& p : frame.points)
        cv::drawMarker(img, cv::Point(int(p.image.x * sx), int(p.image.y * sx)),
                       cv::Scalar(255, 200, 0), cv::MARKER_CROSS, 14, 2);
    cv::Mat half;
    const double f = img.cols > 1280 ? 0.5 : 1.0;
    cv::resize(img, half, cv::Size(), f, f, cv::INTER_AREA);
    cv::imwrite(out.string(), half);
}

// The search's first stage on the photo: its grass darkened outside, the
// lines it found in yellow and the centre circle in magenta, at the scoring size.
void draw_lines(const std::filesystem::path& out, const cv::Mat& photo, bool paler) {
    const int contrast = calibration::photo_paint_contrast(photo);
    const calibration::PhotoLines lines = calibration::find_photo_lines(
        photo, paler ? std::max(6, contrast * 2 / 3) : contrast, paler);
    cv::Mat img = lines.small.clone();
    img.setTo(cv::Scalar(0, 0, 0), lines.small_mask == 0);
    cv::addWeighted(img, 0.6, lines.small, 0.4, 0, img);
    for (const auto& l : lines.lines)
        cv::line(img, l.p0 * lines.sc, l.p1 * lines.sc, cv::Scalar(0, 230, 255), 1);
    if (lines.circle) cv::ellipse(img, *lines.circle, cv::Scalar(255, 0, 255), 1);
    cv::imwrite(out.string(), img);
    const double half_width = 3.0 * lines.unit * lines.sc * 2.0;
    const cv::Mat paint =
        calibration::line_paint_mask(lines.small, lines.small_mask, half_width, contrast);
    std::string paint_name = out.string();
    paint_name.replace(paint_name.size() - 4, 4, "_paint.png");
    cv::imwrite(paint_name, paint);
}

// An annotation whose points are labelled as if seen from the far side (its
// far and near names swapped): the fit through them maps the photo onto the
// pitch mirrored, which no camera does. Such a frame cannot score a search.
bool mirrored_annotation(const dfl::Frame& frame) {
    if (frame.points.size() < 4) return false;
    std::vector<cv::Point2d> image, plane;
    for (const auto& p : frame.points) {
        image.push_back(p.image);
        plane.emplace_back(p.field.x, dfl::kPitchWidth - p.field.y);
    }
    const cv::Mat H = cv::findHomography(image, plane, 0);
    if (H.empty()) return false;
    const cv::Matx33d G(H);
    cv::Point2d c(0, 0);
    for (const auto& q : image) c += q * (1.0 / double(image.size()));
    auto at = [&](const cv::Point2d& q) {
        const cv::Vec3d v = G * cv::Vec3d(q.x, q.y, 1);
        return cv::Point2d(v[0] / v[2], v[1] / v[2]);
    };
    const cv::Point2d o = at(c), dx = at(c + cv::Point2d(1, 0)) - o,
                      dy = at(c + cv::Point2d(0, 1)) - o;
    return dx.x * dy.y - dx.y * dy.x < 0;
}

// For each clip named by the annotations of a video folder, the annotated
// picture that is the clip's own frame (a static camera's points hold for
// every frame): of the pictures naming the clip, the one closest to the
// frame it names (an undistorted copy of it is not).
std::vector<std::pair<std::string, dfl::Frame>> clip_annotations(
    const std::filesystem::path& dir, const std::vector<dfl::Frame>& frames) {
    std::map<std::string, std::pair<double, const dfl::Frame*>> best;
    for (const auto& f : frames) {
        if (f.video.empty() || f.video_frame_index < 0 || f.points.empty()) continue;
        cv::VideoCapture cap((dir / f.video).string());
        cap.set(cv::CAP_PROP_POS_FRAMES, f.video_frame_index);
        cv::Mat own;
        const cv::Mat picture = cv::imread(f.image_path.string());
        if (!cap.read(own) || picture.empty() || own.size() != picture.size()) continue;
        const double diff = cv::norm(own, picture, cv::NORM_L1) / double(own.total());
        auto& slot = best[f.video];
        if (!slot.second || diff < slot.first) slot = {diff, &f};
    }
    std::vector<std::pair<std::string, dfl::Frame>> out;
    out.reserve(best.size());
    for (const auto& [clip, found] : best) out.emplace_back(clip, *found.second);
    return out;
}

struct Tally {
    int frames = 0, claimed = 0, right = 0, wrong = 0, unscored = 0;
    std::vector<double> medians;  // of the scored claims
    double seconds = 0, slowest = 0;

    void add(bool found, bool scored, double med, double s) {
        ++frames;
        seconds += s;
        slowest = std::max(slowest, s);
        if (!found) return;
        ++claimed;
        if (!scored) {
            ++unscored;
            return;
        }
        medians.push_back(med);
        right += med <= 1.0;
        wrong += med > 3.0;
    }
    std::string figures() const {
        return fmt::format(
            "frames={} claimed={} right={} wrong={} unscored={} median_m={:.3f} "
            "s_per_frame={:.2f} s_max={:.2f}",
            frames, claimed, right, wrong, unscored, median(medians),
            frames ? seconds / frames : 0.0, slowest);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> dirs;
    std::optional<std::filesystem::path> draw_dir, lines_dir;
    std::string only, only_match;
    bool verbose = false, mirror = false;
    double scale = 1.0;
    int every = 1, offset = 0, clip_every = 0, clip_offset = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose")
            verbose = true;
        else if (a == "--draw" && i + 1 < argc)
            draw_dir = argv[++i];
        else if (a == "--lines" && i + 1 < argc)
            lines_dir = argv[++i];
        else if (a == "--frame" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--match" && i + 1 < argc)
            only_match = argv[++i];
        else if (a == "--every" && i + 1 < argc)
            every = std::max(1, std::atoi(argv[++i]));
        else if (a == "--offset" && i + 1 < argc)
            offset = std::atoi(argv[++i]);
        else if (a == "--mirror")
            mirror = true;
        else if (a == "--scale" && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (a == "--clip" && i + 1 < argc)
            clip_every = std::max(1, std::atoi(argv[++i]));
        else if (a == "--clip-offset" && i + 1 < argc)
            clip_offset = std::max(0, std::atoi(argv[++i]));
        else
            dirs.emplace_back(a);
    }
    if (dirs.empty()) {
        std::cerr << "usage: autocal DIR... [--verbose] [--draw OUT_DIR] [--lines DIR] [--frame "
                     "NAME_PART] "
                     "[--match NAME] [--every N --offset K] [--clip N [--clip-offset K]] "
                     "[--mirror] [--scale F]\n";
        return 2;
    }
    if (draw_dir) std::filesystem::create_directories(*draw_dir);
    if (lines_dir) std::filesystem::create_directories(*lines_dir);

    Tally total;
    std::vector<std::pair<std::string, Tally>> sets, clip_sets;
    std::ostringstream sink;
    // One frame searched and scored against `frame`'s points (annotated on a
    // picture `sx` times smaller than `photo`), counted in `tallies`.
    auto evaluate = [&](const dfl::Frame& seen, const cv::Mat& seen_photo, const std::string& name,
                        std::initializer_list<Tally*> tallies) {
        // Mirrored left to right, a view of one half of the pitch is one of
        // the other half from a camera on the other side of the halfway line.
        const dfl::Frame frame = mirror ? dfl::mirrored(seen) : seen;
        cv::Mat photo = seen_photo;
        if (mirror) cv::flip(seen_photo, photo, 1);
        // A smaller camera of the same view.
        if (scale > 0 && scale < 1)
            cv::resize(photo, photo, cv::Size(), scale, scale, cv::INTER_AREA);
        const double sx = double(photo.cols) / frame.size.width;
        if (!verbose) diag::set_stream(sink);
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = calibration::find_pitch(photo);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        diag::set_stream(std::cout);
        sink.str("");

        std::vector<double> errors;
        const pitch::CameraModel camera = result.camera();
        if (result.has_candidate)
            for (const auto& p : frame.points) {
                const cv::Point2d plane = camera.image_to_plane(p.image * sx);
                const cv::Point2d field(plane.x / pitch::SCALE_PX_PER_M,
                                        dfl::kPitchWidth - plane.y / pitch::SCALE_PX_PER_M);
                errors.push_back(cv::norm(field - p.field));
                if (verbose) fmt::print("  {} {:.2f}\n", p.name, errors.back());
            }
        const double med = median(errors);
        // dfl_pitch_keypoints_train's 42ba34_9_2 is one such.
        const bool mirrored = mirrored_annotation(frame);
        const bool scored = !frame.points.empty() && !mirrored;
        for (Tally* t : tallies) t->add(result.found, scored, med, s);
        fmt::print(
            "{}: {}{} median_m={:.2f} conf={:.2f} on_paint={:.2f} lines={}/{} explained={:.2f} "
            "grass={:.2f} on_grass={:.2f} rival={:.2f} spread={:.2f} pitch_grass={:.2f} "
            "image_lines={} "
            "lens_k={:.3f} s={:.2f}\n",
            name, result.found ? "claimed" : (result.has_candidate ? "refused" : "none"),
            mirrored ? " (mirrored annotation, unscored)" : "", med, result.confidence,
            result.evidence.on_paint, result.evidence.lines_on_paint, result.evidence.lines_in_view,
            result.evidence.explained, result.evidence.grass_inside, result.evidence.model_on_grass,
            result.evidence.rival, result.evidence.spread, result.evidence.pitch_on_grass,
            result.image_lines, result.lens.k, s);
        if (verbose) fmt::print("  {}\n", result.summary);
        if (lines_dir) {
            draw_lines(*lines_dir / (name + "_lines.png"), photo, false);
            draw_lines(*lines_dir / (name + "_paler_lines.png"), photo, true);
        }
        if (draw_dir && result.has_candidate)
            draw(*draw_dir / (name + ".png"), photo, camera, result.found, frame, sx);
    };
    for (const auto& dir : dirs) {
        const bool video = std::filesystem::exists(dir / "amateur_annotations.json");
        const auto all = video ? dfl::load_video_frames(dir) : dfl::load_frames(dir);
        std::filesystem::path named = dir.lexically_normal();
        if (named.filename().empty()) named = named.parent_path();
        const std::string set = named.filename().string();
        Tally in_set;
        std::map<std::string, Tally> by_match;
        for (std::size_t idx = 0; idx < all.size(); ++idx) {
            const dfl::Frame& frame = all[idx];
            if (int(idx % std::size_t(every)) != offset % every) continue;
            if (!only.empty() && frame.image_path.string().find(only) == std::string::npos)
                continue;
            if (!only_match.empty() && frame.match != only_match) continue;
            const auto photo = imaging::read_image(frame.image_path, imaging::MAX_IMAGE_DIM);
            if (!photo) continue;
            evaluate(frame, *photo, frame.image_path.stem().string(),
                     {&total, &in_set, &by_match[frame.match]});
        }
        for (const auto& [match, t] : by_match)
            fmt::print("match {} {}: {}\n", set, match, t.figures());
        fmt::print("set {}: {}\n", set, in_set.figures());
        sets.emplace_back(set, in_set);
        if (clip_every <= 0) continue;
        // The clips of a static camera: every Nth frame, scored against the
        // points of the annotated picture that is the clip's own frame.
        for (const auto& [clip, points] : clip_annotations(dir, all)) {
            Tally in_clip;
            cv::VideoCapture cap((dir / clip).string());
            const int count = int(cap.get(cv::CAP_PROP_FRAME_COUNT));
            const std::string stem = std::filesystem::path(clip).stem().string();
            for (int index = clip_offset; index < count; index += clip_every) {
                cap.set(cv::CAP_PROP_POS_FRAMES, index);
                cv::Mat picture;
                if (!cap.read(picture)) break;
                evaluate(points, picture, fmt::format("{}@{:04d}", stem, index), {&in_clip});
            }
            const std::string clip_set = fmt::format("{}/{}", set, clip);
            fmt::print("set {}: {}\n", clip_set, in_clip.figures());
            clip_sets.emplace_back(clip_set, in_clip);
        }
    }
    for (const auto& [set, t] : sets) fmt::print("set {}: {}\n", set, t.figures());
    for (const auto& [set, t] : clip_sets) fmt::print("clip {}: {}\n", set, t.figures());
    fmt::print("autocal: sets={} {}\n", sets.size(), total.figures());
    return 0;
}
