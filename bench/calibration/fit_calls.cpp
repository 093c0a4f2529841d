// What the fit report says about careful clicks on annotated real frames:
// every catalogue landmark of a frame is clicked at its annotated pixel (or
// `--jitter` pixels off it in a seeded random direction), snapped as a click
// is, fitted on a 105 x 68 m pitch with the photo's painted lines, and the
// report's verdicts counted: clicks called off (they are not: the annotation
// is good to a few decimetres) and pitch sizes suggested (none is due).
//
//   build/bench/fit_calls DIR... [--jitter PX] [--size L W] [--verbose]
//
// DIRs laid out like ../shared/data/dfl_pitch_keypoints; a folder holding
// amateur_annotations.json (../shared/data/video) is fitted on its first frame
// with the annotated points that are catalogue landmarks. Prints per folder and
// per match the clicks called off and the frames given a size suggestion, then
// the worst frames; the last line sums every folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "calibration/fit_report.hpp"
#include "imaging/intake.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/frame_clicks.hpp"

namespace fs = std::filesystem;

namespace {

// The pitch the clicks are fitted on (--size L W).
double L = 105, W = 68;

struct Tally {
    int frames = 0, clicks = 0, off = 0, off_by_metres = 0, suggested = 0, suggested_right = 0;
    void add(const Tally& t) {
        frames += t.frames;
        clicks += t.clicks;
        off += t.off;
        off_by_metres += t.off_by_metres;
        suggested += t.suggested;
        suggested_right += t.suggested_right;
    }
};

// The frame's points that are catalogue landmarks of a 105 x 68 m pitch (by
// name, or for the amateur clip by their field point), as clicked.
std::string match_of(const fs::path& image) {
    const std::string name = image.filename().string();
    return name.substr(0, name.find('_'));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> dirs;
    double jitter = 0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jitter") == 0 && i + 1 < argc)
            jitter = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--size") == 0 && i + 2 < argc) {
            L = std::atof(argv[++i]);
            W = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            dirs.emplace_back(argv[i]);
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: fit_calls DIR... [--jitter PX] [--size L W] [--verbose]\n");
        return 2;
    }
    std::mt19937 rng(7);
    Tally all;
    std::vector<double> off_px;  // pixel residuals of clicks called off
    std::vector<double> far_px;  // pixel residuals of clicks more than a metre off
    for (const auto& dir : dirs) {
        const bool video = fs::exists(dir / "amateur_annotations.json");
        std::vector<dfl::Frame> frames =
            video ? std::vector<dfl::Frame>{dfl::load_video_frames(dir).at(0)}
                  : dfl::load_frames(dir);
        std::map<std::string, Tally> per_match;
        for (const auto& f : frames) {
            const auto photo = imaging::read_image(f.image_path, imaging::MAX_IMAGE_DIM);
            if (!photo) continue;
            const calibration::LandmarkMap clicks =
                test_support::snapped_clicks_of(f, *photo, L, W, jitter, video ? 1.01 : 0.05, rng);
            if (clicks.size() < 4) continue;
            const auto judged = test_support::judge_clicks(clicks, *photo, L, W);
            if (!judged) continue;
            const nlohmann::ordered_json& report = judged->report;
            Tally t;
            t.frames = 1;
            t.clicks = int(clicks.size());
            std::string offs;
            const auto& rows = report["residuals"];
            for (std::size_t i = 0; i < judged->fit.residuals.size(); ++i) {
                const auto& r = judged->fit.residuals[i];
                if (r.metres > calibration::kDisagreeMetres) far_px.push_back(r.pixels);
                t.off_by_metres += r.metres > calibration::kDisagreeMetres;
                if (rows[i]["agrees"].get<bool>()) continue;
                ++t.off;
                off_px.push_back(r.pixels);
                offs += fmt::format(" {} ({:.1f} m, {:.1f} px)", r.name, r.metres, r.pixels);
            }
            t.suggested = report["size_suggestion"].is_object() ? 1 : 0;
            // Within 2 m of the annotation's pitch.
            t.suggested_right =
                t.suggested &&
                std::abs(report["size_suggestion"]["pitch_w"].get<int>() - dfl::kPitchLength) <=
                    2 &&
                std::abs(report["size_suggestion"]["pitch_h"].get<int>() - dfl::kPitchWidth) <= 2;
            if (verbose || t.off || t.suggested)
                std::printf("  %-22s %2d clicks, %d off%s%s\n",
                            f.image_path.filename().string().c_str(), t.clicks, t.off, offs.c_str(),
                            t.suggested
                                ? fmt::format("; suggests {} x {} m",
                                              report["size_suggestion"]["pitch_w"].get<int>(),
                                              report["size_suggestion"]["pitch_h"].get<int>())
                                      .c_str()
                                : "");
            per_match[video ? std::string("amateur") : match_of(f.image_path)].add(t);
        }
        Tally set;
        for (const auto& [match, t] : per_match) {
            std::printf(
                "%s %-8s frames=%3d clicks=%4d off=%3d (%.1f%%; %d by metres alone) suggested=%d "
                "(%d within 2 m of 105 x 68)\n",
                dir.filename().string().c_str(), match.c_str(), t.frames, t.clicks, t.off,
                t.clicks ? 100.0 * t.off / t.clicks : 0.0, t.off_by_metres, t.suggested,
                t.suggested_right);
            set.add(t);
        }
        std::printf(
            "%s all      frames=%3d clicks=%4d off=%3d (%.1f%%; %d by metres alone) "
            "suggested=%d (%d within 2 m of 105 x 68)\n\n",
            dir.filename().string().c_str(), set.frames, set.clicks, set.off,
            set.clicks ? 100.0 * set.off / set.clicks : 0.0, set.off_by_metres, set.suggested,
            set.suggested_right);
        all.add(set);
    }
    std::sort(off_px.begin(), off_px.end());
    std::sort(far_px.begin(), far_px.end());
    if (!far_px.empty())
        std::printf(
            "pixels of the clicks over a metre off: 50%% %.1f, 90%% %.1f, 95%% %.1f, "
            "max %.1f\n",
            far_px[far_px.size() / 2], far_px[far_px.size() * 9 / 10],
            far_px[far_px.size() * 19 / 20], far_px.back());
    std::printf(
        "fit_calls: jitter_px=%.1f frames=%d clicks=%d off=%d off_percent=%.2f "
        "off_by_metres=%d suggested=%d suggested_right=%d median_off_px=%.1f\n",
        jitter, all.frames, all.clicks, all.off, all.clicks ? 100.0 * all.off / all.clicks : 0.0,
        all.off_by_metres, all.suggested, all.suggested_right,
        off_px.empty() ? 0.0 : off_px[off_px.size() / 2]);
    return 0;
}
