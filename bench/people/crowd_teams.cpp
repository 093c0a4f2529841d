// The roster on the people the detector finds, on the user path's frames:
// the broadcast frames with pitch points and a kit (tests/fixtures/e2e_kits.json)
// and the labelled frames of the amateur clip (tests/fixtures/amateur_people.json).
//
//   build/bench/crowd_teams [--draw DIR [--clip N]] [--people]
//
// Each frame is read, enhanced and detected once, as a detection run does it,
// calibrated by its annotation (the broadcast frames' fitted homography; for
// the amateur clip a plain homography through its pitch points), and the
// roster is then chosen under every kit setting of the sweep. Dots are scored
// as bench/e2e scores them (tests/support/user_path.hpp): missed, false and in
// the wrong team, per match. Leave one match out: each match is scored with
// the setting that needs the fewest corrections on the other matches;
// lomo_edits_per_frame is the corrections per frame when every match is
// scored that way. The frames are also scored with every person the detector
// found on an annotated official taken out, as when the referee is hidden or
// missed: ref_dots_unrefereed counts the referee dots then given to someone
// else, which must not happen. --draw writes each frame's dots, coloured by
// role, for looking at (also with the officials taken out; with --clip, also
// N unlabelled frames spread over the amateur clip); --people lists everyone
// found with the roster's verdict.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "detect_vision/combined_detector.hpp"
#include "diagnostics/diagnostics.hpp"
#include "imaging/intake.hpp"
#include "people/find_people.hpp"
#include "support/json_file.hpp"
#include "support/kit_rules_grid.hpp"
#include "support/user_path.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::user_path::Dot;
using test_support::user_path::Person;

namespace {

// One picture with all that is needed to score it, filled in stages: the loaders set the names,
// kit and truth and call prepare for the photo and scene, then main adds the crowd from the
// detector. Scoring, drawing and listing read the crowd, so they come after that step. Copies are
// cheap in pixels, because cv::Mat copies share their data.
struct Frame {
    std::string stem, match;
    // Decides the unit in dots_of. The positions and radii in truth must be in the same unit, or
    // no distance between a dot and a person means anything.
    bool in_pixels = false;  // amateur: dots and people in photo pixels
    cv::Mat photo;
    people::PhotoScene scene;
    people::FormatSpec spec;
    people::SceneCrowd crowd;
    std::vector<Person> truth;
};

// Both sources go through here, so every frame is judged as eleven a side with one referee. All
// three keys must be present, since operator[] on a const json adds nothing for a missing key.
people::FormatSpec spec_of(const json& kit) {
    people::FormatSpec spec;
    spec.team_a = kit["team_a"];
    spec.team_b = kit["team_b"];
    spec.ref_color = kit["ref_color"].get<std::string>();
    spec.per_team = 11;
    spec.refs = 1;
    return spec;
}

// Must run before dots_of, which dereferences the camera set here. The pitch mask is taken from
// the enhanced picture, not the raw one, and f.photo and f.scene.photo share the same pixels.
void prepare(Frame& f, const cv::Mat& bgr, const cv::Matx33d& plane_from_image) {
    f.photo = bgr;
    f.scene.photo = bgr;
    f.scene.analysis = imaging::enhance_image(bgr);
    f.scene.pitch_mask = imaging::clipped_pitch_mask(f.scene.analysis);
    f.scene.camera = pitch::CameraModel(plane_from_image);
}

std::vector<Frame> broadcast_frames() {
    const fs::path dir = fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    const json annotations = test_support::read_json_file(dir / "annotations.json");
    const json kits = test_support::read_json_file(fs::path(SPOTGRAM_SOURCE_DIR) /
                                                   "tests/fixtures/e2e_kits.json")["matches"];
    const json labels = test_support::read_json_file(fs::path(SPOTGRAM_SOURCE_DIR) /
                                                     "tests/fixtures/team_labels.json");
    std::vector<Frame> out;
    for (const auto& im : annotations["images"]) {
        // Without a homography there is no camera for the frame, so it is passed over, as are
        // frames whose match has no kit further down.
        if (!im.contains("pitch_points") || !im.contains("homography_image_to_field_m")) continue;
        const std::string image = im["image"];
        Frame f;
        f.stem = fs::path(image).stem().string();
        // The match is the stem up to its first '_': "m1_0005" belongs to "m1". With no '_', find
        // gives npos and the whole stem becomes the match.
        f.match = f.stem.substr(0, f.stem.find('_'));
        if (!kits.contains(f.match)) continue;
        f.spec = spec_of(kits[f.match]);
        cv::Matx33d h;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) h(r, c) = im["homography_image_to_field_m"][r][c];
        // Plane pixels: 12 per metre, y towards the near touchline as the data's y.
        const cv::Matx33d scale(12, 0, 0, 0, 12, 0, 0, 0, 1);
        // The product applies h first, giving metres, and the scale after it, so a point 10 m
        // along the pitch lands at 120 plane pixels.
        prepare(f, cv::imread((dir / image).string(), cv::IMREAD_COLOR), scale * h);
        for (const auto& p : im["players"]) {
            // A person with no foot position on the field cannot be compared with a dot, so they
            // do not enter the truth.
            if (!p.contains("foot_field_m")) continue;
            // The annotation's y is turned round before it goes to the diagram: on a pitch 68 m
            // wide, y = 10 becomes 58. The radius is a fixed one in metres here, unlike the
            // amateur frames.
            f.truth.push_back({test_support::user_path::on_diagram(
                                   {p["foot_field_m"][0].get<double>(),
                                    dfl::kPitchWidth - p["foot_field_m"][1].get<double>()}),
                               test_support::user_path::kMatchRadiusM,
                               test_support::user_path::truth_of(labels, image, p["bbox"]),
                               p["role"] == "referee"});
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The amateur clip's static camera: a plain homography through its pitch
// points, and the match format of its labelled frames.
struct AmateurClip {
    json people;
    // One matrix serves every frame of the clip, which holds only as long as the camera does not
    // move.
    cv::Matx33d plane_from_image;
    people::FormatSpec spec;
};

AmateurClip amateur_clip() {
    const fs::path data = SPOTGRAM_DATA_DIR;
    AmateurClip clip;
    clip.people = test_support::read_json_file(fs::path(SPOTGRAM_SOURCE_DIR) /
                                               "tests/fixtures/amateur_people.json");
    // Only the first annotated image supplies pitch points.
    const json annotations = test_support::read_json_file(data / "video/amateur_annotations.json");
    std::vector<cv::Point2f> image_pts, plane_pts;
    for (const auto& pp : annotations["images"][0]["pitch_points"]) {
        image_pts.emplace_back(pp["image"][0].get<float>(), pp["image"][1].get<float>());
        // Twelve plane pixels per metre, the same scale as the broadcast frames, so the cameras of
        // both sources map to the same kind of plane.
        plane_pts.emplace_back(12 * pp["field_m"][0].get<float>(),
                               12 * pp["field_m"][1].get<float>());
    }
    // Method 0 is a least-squares fit over all the points with no outlier rejection, so one bad
    // pair shifts the whole mapping. At least four pairs are needed.
    clip.plane_from_image = cv::findHomography(image_pts, plane_pts, 0);
    clip.spec = spec_of(json{{"team_a", clip.people["team_a"]},
                             {"team_b", clip.people["team_b"]},
                             {"ref_color", clip.people["ref_color"]}});
    return clip;
}

// Opens the video anew and steps to the frame by counting from the start instead of seeking, so
// the cost of a call grows with index.
Frame amateur_frame(const AmateurClip& clip, const std::string& video, int index) {
    cv::VideoCapture capture((fs::path(SPOTGRAM_DATA_DIR) / video).string());
    cv::Mat picture;
    // Grabs index + 1 times, since index 0 is already the first frame. Only the last one grabbed
    // is then decoded by retrieve.
    for (int i = 0; i <= index; ++i) capture.grab();
    capture.retrieve(picture);
    Frame f;
    f.stem = fmt::format("amateur_{:06d}", index);
    f.match = "amateur";
    f.in_pixels = true;
    f.spec = clip.spec;
    prepare(f, picture, clip.plane_from_image);
    return f;
}

std::vector<Frame> amateur_frames(const AmateurClip& clip) {
    std::vector<Frame> out;
    for (const auto& fr : clip.people["frames"]) {
        Frame f = amateur_frame(clip, fr["video"], fr["frame_index"].get<int>());
        for (const auto& b : fr["boxes"]) {
            const std::string team = b["team"];
            // Half the box height serves as the match radius, so it follows how large a person
            // appears: a box from y 100 to 180 gives 40 pixels.
            const double height = b["bbox"][3].get<double>() - b["bbox"][1].get<double>();
            // The foot stays in photo pixels, matching in_pixels. The last two values tell whether
            // the person is the referee and whether the label is anything but "other".
            f.truth.push_back({{b["foot"][0].get<double>(), b["foot"][1].get<double>()},
                               height / 2,
                               team,
                               team == "referee",
                               team != "other"});
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The dots come out in the order of chosen, one for each player. without_officials depends on this
// when it takes dots[i] as the place of person i.
std::vector<Dot> dots_of(const Frame& f, const std::vector<people::Player>& chosen) {
    std::vector<Dot> dots;
    const auto field = people::feet_in_field(chosen, *f.scene.camera, f.scene.pitch.width);
    for (size_t i = 0; i < chosen.size(); ++i) {
        const cv::Point2d at = f.in_pixels ? cv::Point2d(chosen[i].foot)
                                           : test_support::user_path::on_diagram(field[i]);
        dots.push_back({at, chosen[i].role_or_default()});
    }
    return dots;
}

// Sums over frames, from which the rates are worked out on demand. Adding up counts instead of
// averaging rates gives each frame the same weight.
struct Tally {
    int frames = 0, people = 0, found = 0, false_dots = 0, wrong = 0, ref_frames = 0,
        refs_right = 0;
    // Each missed person, false dot and wrong team costs one correction: 22 people, 20 found, 1
    // false and 2 wrong give 2 + 1 + 2 = 5.
    int edits() const { return people - found + false_dots + wrong; }
    // No frames gives 0 instead of a division by zero.
    double per_frame() const { return frames ? double(edits()) / frames : 0.0; }
    void add(const test_support::user_path::Tally& t) {
        ++frames;
        people += t.people;
        found += t.found;
        false_dots += t.false_dots;
        wrong += t.wrong;
        ref_frames += t.has_official;
        // Counted only where the frame has an official, so refs_right cannot exceed ref_frames.
        refs_right += t.has_official && t.ref_ok;
    }
};

// only keeps a single match and skip leaves one out; with neither, every frame counts. The sweep
// uses skip to choose a setting and only to score it.
Tally score(const std::vector<Frame>& frames, const people::KitRules& rules,
            const std::string& only = "", const std::string& skip = "",
            std::vector<std::string>* notes = nullptr) {
    Tally t;
    for (const auto& f : frames) {
        if ((!only.empty() && f.match != only) || f.match == skip) continue;
        // The rules act only here, on a crowd gathered earlier, so trying another setting does not
        // run the detector again.
        const auto chosen = people::choose_roster(f.crowd, f.scene.pitch_mask, f.spec, rules);
        const auto tally = test_support::user_path::pair_up(f.truth, dots_of(f, chosen));
        t.add(tally);
        if (notes)
            for (const auto& n : tally.notes) notes->push_back(f.stem + ": " + n);
    }
    return t;
}

// The frame with every person found on an annotated official taken out.
Frame without_officials(const Frame& f) {
    Frame g = f;
    g.stem += "_unrefereed";
    people::SceneCrowd& c = g.crowd;
    // The people, their looks and the lists in places are parallel, indexed by the same person.
    // They are emptied together and refilled together below; dropping someone from just one would
    // shift the rest onto the wrong person.
    c.people.clear();
    c.looks.clear();
    c.sure = 0;
    if (c.places) {
        c.places->metres.clear();
        c.places->faint.clear();
        c.places->seen_whole.clear();
    }
    // Taken from f, since g's own crowd has just been emptied. Only the positions matter here, not
    // the roles.
    const auto dots = dots_of(f, f.crowd.people);
    for (size_t i = 0; i < f.crowd.people.size(); ++i) {
        const bool official = std::any_of(f.truth.begin(), f.truth.end(), [&](const Person& p) {
            // Everyone within the radius goes, its edge included, so several detections of one
            // official are all removed, and so is a player standing that close.
            return p.official && cv::norm(dots[i].at - p.at) <= p.radius;
        });
        if (official) continue;
        c.people.push_back(f.crowd.people[i]);
        c.looks.push_back(f.crowd.looks[i]);
        // sure is the number of people at the front of the list who are sure. Order is kept, so
        // counting the survivors among them is enough: with sure = 3 and person 1 dropped, it
        // becomes 2.
        c.sure += i < f.crowd.sure;
        if (c.places) {
            c.places->metres.push_back(f.crowd.places->metres[i]);
            c.places->faint.push_back(f.crowd.places->faint[i]);
            c.places->seen_whole.push_back(f.crowd.places->seen_whole[i]);
        }
    }
    std::vector<Person> truth;
    for (const auto& p : f.truth)
        if (!p.official) truth.push_back(p);
    // The officials leave the truth as well, so that the frame's truth matches the people still in
    // its crowd.
    g.truth = std::move(truth);
    return g;
}

// Everyone the detector kept on a frame, with the roster's verdict, for
// reading the causes of a miss.
void list_people(const Frame& f) {
    // A copy, because apply_format_spec writes its verdict into the people it is given, and
    // f.crowd must stay as gathered for the scoring that follows.
    people::SceneCrowd scored = f.crowd;
    people::apply_format_spec(scored.people, f.scene.pitch_mask, f.spec,
                              scored.places ? &*scored.places : nullptr, &scored.looks);
    for (size_t i = 0; i < scored.people.size(); ++i) {
        const auto& p = scored.people[i];
        const std::string role = p.role.value_or("-");
        // Prints as (0, 0) when the crowd has no places. The box and shirt colour likewise fall
        // back to zeros when absent.
        const cv::Point2d m = scored.places ? scored.places->metres[i] : cv::Point2d();
        const people::Box b = p.bbox.value_or(people::Box{0, 0, 0, 0});
        const people::Bgr c = p.color_bgr.value_or(people::Bgr{0, 0, 0});
        std::string scores;
        for (const auto& [k, v] : p.role_scores.value_or(std::map<std::string, double>{}))
            scores += fmt::format(" {}={:.2f}", k, v);
        std::string look;
        // Writes each patch as its three lab values and its share, for example " 60/5/-20:0.45".
        const auto parts = [&](const std::vector<people::KitLook::Patch>& ps) {
            std::string out;
            for (const auto& q : ps)
                out += fmt::format(" {:.0f}/{:.0f}/{:.0f}:{:.2f}", q.lab[0], q.lab[1], q.lab[2],
                                   q.share);
            return out;
        };
        if (i < f.crowd.looks.size())
            look = " | shirt" + parts(f.crowd.looks[i].shirt) + " | shorts" +
                   parts(f.crowd.looks[i].shorts);
        fmt::print(
            "  {} #{} {} at ({:.1f}, {:.1f}) box {}x{}+{}+{} shirt ({}, {}, {}) {} ->{}{}{}\n",
            f.stem, i,
            std::string(i < f.crowd.sure ? "sure" : "faint") +
                (scored.places && i < scored.places->seen_whole.size()
                     ? fmt::format(" seen {:.2f}", scored.places->seen_whole[i])
                     : ""),
            m.x, m.y, b[2] - b[0], b[3] - b[1], b[0], b[1], c.b, c.g, c.r,
            p.color_label_or_default(), role, scores, look);
    }
}

void draw(const Frame& f, const fs::path& dir) {
    // No rules are passed, so the pictures show the roster under the default setting, not one from
    // the sweep.
    const auto chosen = people::choose_roster(f.crowd, f.scene.pitch_mask, f.spec);
    // Cloned because frames share their pixels: painting on the photo itself would also mark the
    // copy drawn later without officials.
    cv::Mat canvas = f.photo.clone();
    for (const auto& p : chosen) {
        const std::string role = p.role_or_default();
        // OpenCV orders colours blue, green, red: team_a is white, team_b blue, the referee red
        // and any other role yellow.
        const cv::Scalar colour = role == "team_a"   ? cv::Scalar(255, 255, 255)
                                  : role == "team_b" ? cv::Scalar(255, 0, 0)
                                  : role == "ref"    ? cv::Scalar(0, 0, 255)
                                                     : cv::Scalar(0, 255, 255);
        if (p.bbox) {
            const auto& b = *p.bbox;
            cv::rectangle(canvas, cv::Point(b[0], b[1]), cv::Point(b[2], b[3]), colour, 2);
            // The first and last letters of the role make the tag: "team_a" gives "ta", "team_b"
            // gives "tb" and "ref" gives "rf".
            cv::putText(canvas, role.substr(0, 1) + role.substr(role.size() - 1),
                        cv::Point(b[0], b[1] - 3), cv::FONT_HERSHEY_PLAIN, 1.2, colour, 2);
        }
    }
    // imwrite does not create directories, so the callers make dir first.
    cv::imwrite((dir / (f.stem + ".png")).string(), canvas);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path draw_dir;
    bool listing = false;
    int clip_frames = 0;
    for (int i = 1; i < argc; ++i) {
        // A flag that needs a value is ignored when it is the last argument.
        if (std::string(argv[i]) == "--draw" && i + 1 < argc) draw_dir = argv[i + 1];
        if (std::string(argv[i]) == "--clip" && i + 1 < argc) clip_frames = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--people") listing = true;
    }
    std::ostringstream sink;
    diag::set_stream(sink);  // the detector's own lines would drown the figures
    std::vector<Frame> frames = broadcast_frames();
    const AmateurClip clip = amateur_clip();
    for (auto& f : amateur_frames(clip)) frames.push_back(std::move(f));
    detect_vision::VisionCombinedDetector detector(detect_vision::make_default_backend(), true);
    // Frames across the whole clip, unlabelled: drawn (and listed) only.
    const std::string video = clip.people["frames"][0]["video"];
    // Without --draw this loop does not run, whatever --clip says.
    for (int k = 0; k < clip_frames && !draw_dir.empty(); ++k) {
        // Spreads the frames evenly from 0 to 249: four give 0, 83, 166 and 249. A single frame
        // takes index 0, which avoids dividing by zero.
        Frame f = amateur_frame(clip, video, clip_frames > 1 ? k * 249 / (clip_frames - 1) : 0);
        // The prefix keeps this picture from overwriting that of a labelled frame with the same
        // index.
        f.stem = "clip_" + f.stem;
        f.crowd = people::gather_people(detector, f.scene, f.spec);
        fs::create_directories(draw_dir);
        draw(f, draw_dir);
        if (listing) list_people(f);
    }
    std::set<std::string> matches;
    for (auto& f : frames) {
        // Fills the crowd that the scoring, the removal of officials and the sweep below all read.
        f.crowd = people::gather_people(detector, f.scene, f.spec);
        matches.insert(f.match);
        if (!draw_dir.empty()) {
            fs::create_directories(draw_dir);
            draw(f, draw_dir);
        }
        if (listing) list_people(f);
    }

    std::vector<Frame> unrefereed;
    for (const auto& f : frames) {
        // Works from the crowd already gathered, so it has to follow the loop above; the detector
        // does not see these frames again.
        unrefereed.push_back(without_officials(f));
        if (!draw_dir.empty()) draw(unrefereed.back(), draw_dir);
    }
    int ref_dots_unrefereed = 0;
    for (const auto& f : unrefereed)
        for (const auto& p : people::choose_roster(f.crowd, f.scene.pitch_mask, f.spec))
            if (p.role_or_default() == "ref") {
                ++ref_dots_unrefereed;
                // One player goes in, so exactly one dot comes out. Its position is in photo
                // pixels for an amateur frame and in diagram units for the others.
                const auto at = dots_of(f, {p}).front().at;
                fmt::print("{}: referee dot at ({:.1f}, {:.1f})\n", f.stem, at.x, at.y);
            }

    std::vector<std::string> notes;
    // An empty KitRules means the default setting, the one behind the figures for each match and
    // the overall ones.
    const Tally all = score(frames, {}, "", "", &notes);
    for (const auto& n : notes) fmt::print("{}\n", n);
    for (const auto& m : matches) {
        const Tally t = score(frames, {}, m);
        fmt::print(
            "match {}: frames={} people={} found={} false={} wrong_team={} refs_right={}/{} "
            "edits_per_frame={:.2f}\n",
            m, t.frames, t.people, t.found, t.false_dots, t.wrong, t.refs_right, t.ref_frames,
            t.per_frame());
    }
    const auto settings = test_support::kit_rules_grid();
    int lomo_edits = 0, lomo_frames = 0;
    for (const auto& m : matches) {
        size_t best = 0;
        double best_edits = 1e9;
        for (size_t k = 0; k < settings.size(); ++k) {
            // Scored on every match except m, so m has no say in its own setting. With a single
            // match nothing is left, each setting scores 0 and the first is taken.
            const double e = score(frames, settings[k], "", m).per_frame();
            // The small margin keeps rounding noise from deciding; on a tie the earlier setting in
            // the grid stays.
            if (e < best_edits - 1e-9) {
                best_edits = e;
                best = k;
            }
        }
        const Tally t = score(frames, settings[best], m);
        // Corrections and frames are pooled before dividing: 6 over 2 frames and 2 over 6 frames
        // give 8 / 8 = 1.00, not the mean of 3.00 and 0.33.
        lomo_edits += t.edits();
        lomo_frames += t.frames;
        fmt::print("held out {}: edits_per_frame={:.2f} with {} (others {:.2f})\n", m,
                   t.per_frame(), test_support::describe(settings[best]), best_edits);
    }
    fmt::print(
        "crowd_teams: frames={} matches={} people={} found={} false={} wrong_team={} "
        "refs_right={}/{} edits_per_frame={:.2f} lomo_edits_per_frame={:.2f} "
        "ref_dots_unrefereed={}\n",
        all.frames, matches.size(), all.people, all.found, all.false_dots, all.wrong,
        all.refs_right, all.ref_frames, all.per_frame(),
        lomo_frames ? double(lomo_edits) / lomo_frames : 0.0, ref_dots_unrefereed);
    return 0;
}
