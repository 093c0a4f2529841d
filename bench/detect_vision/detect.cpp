// Person-detection accuracy and speed on annotated broadcast frames.
//
//   build/bench/detect DIR [--frames SUBSTR,...] [--sweep] [--pose-scale S]
//                          [--rect-scale S] [--pose-min P] [--rect-min R]
//                          [--measured-stretch]
//
// DIR is laid out like ../shared/data/dfl_players (annotations.json +
// images/). Each frame goes through detect_players exactly as the interactive
// detection run calls it (the photo's rectangle grown by 20 pixels as the
// pitch polygon). Each detected foot is matched to at most one annotated
// person (within half that person's box height, nearest pairs first).
// Reported: recall, false people per frame (unmatched detections whose foot
// lies inside the convex hull of the annotated feet: everyone in there is
// annotated, while people beyond the touchlines are not), the median foot
// error as a fraction of box height, and seconds per frame.
// --sweep first runs every working-size choice listed below on the frames
// and prints recall and time of each, so the trade-off is visible.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "detect_vision/combined_detector.hpp"
#include "detect_vision/person_models.hpp"
#include "diagnostics/diagnostics.hpp"
#include "people/extraction.hpp"

namespace fs = std::filesystem;

namespace {

struct Person {
    cv::Point2d foot;
    double height;
};

struct FrameData {
    std::string name;
    fs::path path;
    std::vector<Person> people;
};

struct FrameScore {
    int people = 0, matched = 0, false_people = 0, detections = 0;
    int duplicates = 0;       // false people standing on an annotated person's foot
    std::vector<int> status;  // per detection: 0 matched, 1 duplicate, 2 other false, 3 outside
    std::vector<double> foot_err;
    std::vector<cv::Point2d> missed;  // feet of the annotated people nobody matched
    double seconds = 0, cpu = 0;
};

FrameScore score_frame(const FrameData& fr, const std::vector<people::Player>& players) {
    FrameScore s;
    s.people = static_cast<int>(fr.people.size());
    s.detections = static_cast<int>(players.size());
    struct Pair {
        double d;
        size_t det, ann;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < players.size(); ++i)
        for (size_t j = 0; j < fr.people.size(); ++j) {
            const double d = cv::norm(cv::Point2d(players[i].foot) - fr.people[j].foot);
            if (d <= 0.5 * fr.people[j].height) pairs.push_back({d, i, j});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<bool> det_used(players.size()), ann_used(fr.people.size());
    s.status.assign(players.size(), 3);
    for (const auto& p : pairs) {
        if (det_used[p.det] || ann_used[p.ann]) continue;
        det_used[p.det] = ann_used[p.ann] = true;
        ++s.matched;
        s.status[p.det] = 0;
        s.foot_err.push_back(p.d / fr.people[p.ann].height);
    }
    for (size_t j = 0; j < fr.people.size(); ++j)
        if (!ann_used[j]) s.missed.push_back(fr.people[j].foot);
    std::vector<cv::Point2f> feet, hull;
    for (const auto& p : fr.people) feet.emplace_back(p.foot);
    if (feet.size() >= 3) cv::convexHull(feet, hull);
    for (size_t i = 0; i < players.size(); ++i) {
        if (det_used[i] || hull.empty()) continue;
        if (cv::pointPolygonTest(hull, cv::Point2f(players[i].foot), false) < 0) continue;
        ++s.false_people;
        s.status[i] = 2;
        for (const auto& p : fr.people)
            if (cv::norm(cv::Point2d(players[i].foot) - p.foot) <= 0.5 * p.height) {
                ++s.duplicates;
                s.status[i] = 1;
                break;
            }
    }
    return s;
}

// Processor seconds of the whole process (every thread): a figure that stays
// meaningful when other work shares the machine.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Totals {
    int frames = 0, people = 0, matched = 0, false_people = 0;
    std::vector<double> foot_err;
    double seconds = 0, cpu = 0;
    void add(const FrameScore& s) {
        cpu += s.cpu;
        ++frames;
        people += s.people;
        matched += s.matched;
        false_people += s.false_people;
        foot_err.insert(foot_err.end(), s.foot_err.begin(), s.foot_err.end());
        seconds += s.seconds;
    }
    double recall() const { return people ? static_cast<double>(matched) / people : 0; }
    double fp() const { return frames ? static_cast<double>(false_people) / frames : 0; }
    double spf() const { return frames ? seconds / frames : 0; }
    double cpf() const { return frames ? cpu / frames : 0; }
};

// Detections (green matched, magenta duplicate, red other false, orange
// beyond the annotated area) and
// annotated feet (blue) drawn over the frame, for looking at failures.
void draw(const fs::path& out, const cv::Mat& img, const FrameData& fr,
          const std::vector<people::Player>& players) {
    cv::Mat canvas = img.clone();
    const FrameScore s = score_frame(fr, players);
    std::vector<cv::Point2f> feet, hull;
    for (const auto& p : fr.people) feet.emplace_back(p.foot);
    if (feet.size() >= 3) cv::convexHull(feet, hull);
    for (const auto& p : fr.people) cv::circle(canvas, cv::Point(p.foot), 4, {255, 0, 0}, -1);
    for (size_t i = 0; i < players.size(); ++i) {
        const auto& pl = players[i];
        const cv::Scalar colours[4] = {{0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {0, 160, 255}};
        const cv::Scalar colour = colours[s.status[i]];
        if (pl.bbox) {
            const auto& b = *pl.bbox;
            cv::rectangle(canvas, cv::Point(b[0], b[1]), cv::Point(b[2], b[3]), colour, 1);
            cv::putText(canvas, fmt::format("{:.2f}", pl.conf.value_or(0)),
                        cv::Point(b[0], b[1] - 2), cv::FONT_HERSHEY_PLAIN, 0.8, colour);
        }
    }
    (void)s;
    cv::imwrite(out.string(), canvas);
}

fs::path g_draw_dir;

Totals run(const std::vector<FrameData>& frames, const detect_vision::BackendOptions& opt,
           bool per_frame) {
    auto backend = detect_vision::make_backend(opt);
    detect_vision::VisionCombinedDetector det(backend, true);
    Totals t;
    double s_cpu = 0;
    for (const auto& fr : frames) {
        const cv::Mat img = cv::imread(fr.path.string(), cv::IMREAD_COLOR);
        if (img.empty()) {
            std::cerr << "cannot read " << fr.path << "\n";
            continue;
        }
        const int w = img.cols, h = img.rows;
        // Padded image rectangle, as the interactive detection run passes it;
        // with a polygon the mask is never read.
        const people::Quad quad{
            {-20.f, -20.f}, {w + 20.f, -20.f}, {w + 20.f, h + 20.f}, {-20.f, h + 20.f}};
        const cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(255));
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto players = people::detect_players(det, img, mask, quad);
        const auto t1 = std::chrono::steady_clock::now();
        s_cpu = cpu_seconds() - c0;
        FrameScore s = score_frame(fr, players);
        if (!g_draw_dir.empty()) draw(g_draw_dir / (fr.name + ".png"), img, fr, players);
        s.seconds = std::chrono::duration<double>(t1 - t0).count();
        s.cpu = s_cpu;
        t.add(s);
        if (per_frame)
            std::cout << fmt::format(
                "frame {}: people={} detected={} recall={:.3f} false={} (duplicates "
                "{}) foot_err={:.3f} s={:.2f} cpu_s={:.2f}\n",
                fr.name, s.people, s.detections, s.people ? double(s.matched) / s.people : 0.0,
                s.false_people, s.duplicates, median(s.foot_err), s.seconds, s.cpu);
        if (per_frame && !g_draw_dir.empty())
            for (const auto& m : s.missed)
                std::cout << fmt::format("  missed ({:.0f}, {:.0f})\n", m.x, m.y);
        if (per_frame) std::cout << std::flush;
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr
            << "usage: detect DIR [--frames SUBSTR,...] [--sweep] [--pose-scale S] [--rect-scale S]"
               " [--pose-min P] [--rect-min R] [--measured-stretch]\n";
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<std::string> filters;
    bool sweep = false;
    detect_vision::BackendOptions opt;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--frames") {
            std::stringstream ss(next());
            for (std::string f; std::getline(ss, f, ',');) filters.push_back(f);
        } else if (a == "--sweep")
            sweep = true;
        else if (a == "--draw")
            g_draw_dir = next();
        else if (a == "--pose-needs-ankle")
            opt.pose_needs_ankle = true;
        else if (a == "--no-pose")
            opt.run_pose = false;
        else if (a == "--serial")
            opt.parallel = false;
        else if (a == "--measured-stretch")
            opt.rect_full_height_factor.reset();
        else if (a == "--crops")
            opt.pose_from_crops = true;
        else if (a == "--edge-factor")
            opt.edge_factor = std::stod(next());
        else if (a == "--crop-min")
            opt.crop_min_score = std::stod(next());
        else if (a == "--pose-scale")
            opt.pose_scale = std::stod(next());
        else if (a == "--rect-scale")
            opt.rect_scale = std::stod(next());
        else if (a == "--pose-min")
            opt.pose_min_score = std::stod(next());
        else if (a == "--rect-min")
            opt.rect_min_score = std::stod(next());
        else {
            std::cerr << "unknown option " << a << "\n";
            return 2;
        }
    }

    std::ifstream f(dir / "annotations.json");
    const auto ann = nlohmann::json::parse(f, nullptr, false);
    if (ann.is_discarded()) {
        std::cerr << "cannot read " << dir / "annotations.json"
                  << "\n";
        return 1;
    }
    std::vector<FrameData> frames;
    for (const auto& im : ann["images"]) {
        const std::string name = im["image"];
        if (!filters.empty() && std::none_of(filters.begin(), filters.end(), [&](const auto& s) {
                return name.find(s) != std::string::npos;
            }))
            continue;
        FrameData fr{fs::path(name).stem().string(), dir / name, {}};
        for (const auto& p : im["players"]) {
            const auto& b = p["bbox"];
            fr.people.push_back({{p["foot"][0].get<double>(), p["foot"][1].get<double>()},
                                 b[3].get<double>() - b[1].get<double>()});
        }
        frames.push_back(std::move(fr));
    }
    if (frames.empty()) {
        std::cerr << "no frames\n";
        return 1;
    }
    // The detector's own lines would drown the figures.
    std::ostringstream sink;
    diag::set_stream(sink);

    if (sweep) {
        // The choices measured while tuning: working scale of each network
        // relative to the request image (the tiled passes hand over tiles
        // enlarged two to four times), which poses are reported, the
        // top-down alternative, and the border penalty.
        using O = detect_vision::BackendOptions;
        auto with = [&](auto f) {
            O o = opt;
            f(o);
            return o;
        };
        auto plain = [](O& o, double ps, double rs) {
            o.pose_scale = ps;
            o.rect_scale = rs;
            o.pose_min_score = 0.15;
            o.pose_needs_ankle = false;
            o.edge_factor = 1.0;
        };
        const std::vector<std::pair<std::string, O>> choices = {
            {"pose 0.5 rect 0.5", with([&](O& o) { plain(o, 0.5, 0.5); })},
            {"pose 0.35 rect 0.35", with([&](O& o) { plain(o, 0.35, 0.35); })},
            {"pose 0.25 rect 0.25", with([&](O& o) { plain(o, 0.25, 0.25); })},
            {"rect only 0.25", with([&](O& o) {
                 plain(o, 0.25, 0.25);
                 o.run_pose = false;
             })},
            {"rect only 0.25, border 0.5", with([&](O& o) {
                 plain(o, 0.25, 0.25);
                 o.run_pose = false;
                 o.edge_factor = 0.5;
             })},
            {"pose 0.35 rect 0.25, pose>=0.4", with([&](O& o) {
                 plain(o, 0.35, 0.25);
                 o.pose_min_score = 0.4;
             })},
            {"pose 0.35 rect 0.25, pose>=0.3 with ankle", with([&](O& o) {
                 plain(o, 0.35, 0.25);
                 o.pose_min_score = 0.3;
                 o.pose_needs_ankle = true;
             })},
            {"top-down: rect 0.25 + Lightning crops, pose>=0.3", with([&](O& o) {
                 plain(o, 0.5, 0.25);
                 o.pose_from_crops = true;
                 o.pose_min_score = 0.3;
             })},
            {"pose 0.35 rect 0.25, pose>=0.3 with ankle, border 0.5", with([&](O& o) {
                 plain(o, 0.35, 0.25);
                 o.pose_min_score = 0.3;
                 o.pose_needs_ankle = true;
                 o.edge_factor = 0.5;
             })},
        };
        for (const auto& [label, o] : choices) {
            const Totals t = run(frames, o, false);
            std::cout << fmt::format(
                             "choice {}: recall={:.3f} fp_per_frame={:.2f} foot_err={:.3f} "
                             "s_per_frame={:.2f} cpu_s_per_frame={:.2f}\n",
                             label, t.recall(), t.fp(), median(t.foot_err), t.spf(), t.cpf())
                      << std::flush;
        }
    }
    const Totals t = run(frames, opt, true);
    std::cout << fmt::format(
        "settings: pose_scale={} rect_scale={} pose_min={} rect_min={} pose_needs_ankle={} "
        "run_pose={} parallel={} pose_from_crops={} crop_min={} edge_factor={}\n",
        opt.pose_scale, opt.rect_scale, opt.pose_min_score, opt.rect_min_score,
        opt.pose_needs_ankle, opt.run_pose, opt.parallel, opt.pose_from_crops, opt.crop_min_score,
        opt.edge_factor);
    std::cout << fmt::format(
        "detect: frames={} people={} recall={:.3f} fp_per_frame={:.2f} foot_err={:.3f} "
        "s_per_frame={:.2f} cpu_s_per_frame={:.2f}\n",
        t.frames, t.people, t.recall(), t.fp(), median(t.foot_err), t.spf(), t.cpf());
    return 0;
}
