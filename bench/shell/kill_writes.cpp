// kill -9 while `spotgrammer --headless` writes the files that hold work: the
// session file, the queue file (after an edit), the PDF and the GIF. Each
// kill lands at a random moment within the time the write takes; afterwards
// no file under its final name may be partial, and every edit confirmed
// before the kill must be in the queue file.
//
//   build/bench/kill_writes [KILLS]
//
// KILLS (default 20) per kind of write, on made-up photos and a made-up clip
// in a temporary folder. Last line: "kill_writes: kills=… session_partial=…
// queue_partial=… queue_lost_edits=… pdf_partial=… gif_partial=…".
#include <gif_lib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessClient;
using Clock = std::chrono::steady_clock;

namespace {

// Set once at the top of main, before the first start(), which launches this program for every
// round.
fs::path g_exe;
// The fixed seed draws the same series of random fractions in every run; the delays themselves
// still scale with the times measured on the machine.
std::mt19937 g_rng(20);

// A file that cannot be opened reads as an empty string, which the checks below then reject as not
// whole.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits a random time between `from` and `to` times `typical` (the files
// are written at the end of their calls), then kills.
void kill_within(HeadlessClient& c, double typical_ms, double from = 0.0, double to = 1.5) {
    // With typical 40 ms and the bounds 0.5 and 1.1, the kill lands between 20 and 44 ms after the
    // call was sent.
    std::uniform_real_distribution<double> when(from * typical_ms, to * typical_ms);
    // The wait is counted in microseconds, so the fractions of a millisecond survive the cast to a
    // whole number.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(when(g_rng) * 1000)));
    ::kill(c.pid(), SIGKILL);
}

// Wall time of the whole call as this side sees it, the wait for the reply included. The kill
// delays count from the sending of a call, so they use the same measure.
double ms_of(const std::function<void()>& f) {
    const auto t = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---- the checks of a file found after a kill ---------------------------------------

bool whole_json(const fs::path& p, const std::function<bool(const json&)>& complete) {
    // With exceptions off, a file cut short parses to a discarded value and counts as partial
    // instead of ending the run. `complete` then runs only on a document that parsed, and catches
    // valid JSON with content missing.
    const json doc = json::parse(slurp(p), nullptr, false);
    return !doc.is_discarded() && complete(doc);
}

// Three tests, cheapest first: the header, the end marker, then a full open by pdfinfo. The
// pdfinfo tool must be installed, since any exit status but 0, a missing command's included, makes
// the file count as partial.
bool whole_pdf(const fs::path& p) {
    const std::string b = slurp(p);
    // The end marker is looked for in the last 64 bytes only: from byte 936 in a file of 1000
    // bytes, from byte 0 in one shorter than 64. A marker further up does not count.
    if (b.rfind("%PDF-", 0) != 0 ||
        b.find("%%EOF", b.size() > 64 ? b.size() - 64 : 0) == std::string::npos)
        return false;
    const std::string cmd = "pdfinfo '" + p.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// DGifSlurp reads every image up to the end of the file, so a GIF cut off in the middle fails.
// More than one image is asked for because the export is an animation of several frames.
bool whole_gif(const fs::path& p) {
    int err = 0;
    GifFileType* g = DGifOpenFileName(p.c_str(), &err);
    if (!g) return false;
    // The verdict is taken before the close, which frees `g` together with its image count.
    const bool ok = DGifSlurp(g) == GIF_OK && g->ImageCount > 1;
    DGifCloseFile(g, &err);
    return ok;
}

// ---- made-up material -------------------------------------------------------------

fs::path write_photo(const fs::path& p, int w, int h) {
    // imwrite does not create folders, so the parent has to exist first.
    fs::create_directories(p.parent_path());
    cv::Mat img(h, w, CV_8UC3);
    cv::randu(img, 0, 255);  // noise: a large JPEG, a slow PDF
    cv::imwrite(p.string(), img);
    return p;
}

// A session of `players` dots laid out in rows of 600, so that each has its own foot point inside
// the 640 by 360 image. Player 1205 gets foot (15, 12) and label 7.
std::string session_text(int players) {
    std::string pl;
    for (int i = 0; i < players; ++i)
        pl += (i ? "," : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"foot\": [" +
              std::to_string(10 + i % 600) + ", " + std::to_string(10 + i / 600) +
              "], \"label\": \"" + std::to_string(i % 11 + 1) + "\", \"role\": \"team_a\"}";
    return R"({"image": "match.jpg", "image_width": 640, "image_height": 360,
        "pitch_size_m": [80, 50], "settings": {"pitch_w": 80, "pitch_h": 50}, "landmarks": {},
        "homography": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "players": [)" +
           pl + "]}";
}

fs::path write_clip(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // Ten frames at 5 per second make 2 seconds of clip, long enough for the three captures 0.4 s
    // apart that are asked of it.
    cv::VideoWriter w(p.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5,
                      cv::Size(320, 240));
    for (int i = 0; i < 10; ++i) w.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(40, 130 + i, 45)));
    return p;
}

// Rounds that pass the same `dir` share one home folder, so a new process meets whatever the
// killed one left there. With a clip given, every dialog is answered with its path, which is what
// select_video needs.
std::unique_ptr<HeadlessClient> start(const fs::path& dir, const fs::path& clip = {}) {
    auto c = std::make_unique<HeadlessClient>(g_exe, dir / "home", dir / "log.txt");
    if (!clip.empty()) {
        const std::string v = clip.string();
        // The path is captured by value because the answerer is called after this function has
        // returned.
        c->set_dialog_answerer([v](const json&) { return json{{"paths", {v}}}; });
    }
    return c;
}

// Sorts what is found after the kills. `lost` is not a fifth outcome: it comes on top of `fresh`,
// for a queue file that is whole but short of confirmed players.
struct Tally {
    int partial = 0, old = 0, fresh = 0, absent = 0, lost = 0;
    void print(const char* what, int kills) const {
        std::printf("  %s: %d kills: %d partial, %d old kept, %d new, %d absent, %d lost edits\n",
                    what, kills, partial, old, fresh, absent, lost);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // From build/bench/kill_writes this leads to build/apps/spotgrammer. It is worked out from
    // argv[0], so the bench has to be started by its path.
    g_exe = fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "apps" / "spotgrammer";
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();

    // ---- session file ------------------------------------------------------------
    Tally session;
    {
        // Name, size and folder fit what session_text writes: match.jpg, 640 by 360, beside the
        // session file.
        const fs::path photo = write_photo(dir / "s" / "match.jpg", 640, 360);
        const fs::path file = dir / "s" / "match.session.json";
        const std::string old_text = session_text(3000);
        auto complete = [](const json& d) {
            // Must equal the number given to session_text above, or every whole file would count
            // as partial.
            return d.contains("players") && d["players"].size() == 3000;
        };
        double typical = 0;
        // Round 0 only measures, so the loop runs kills + 1 times for `kills` kills.
        for (int k = 0; k <= kills; ++k) {
            // Each round starts again from the old text. The unnamed stream closes at the end of
            // this statement, so the file is complete on disk before the program opens it.
            std::ofstream(file) << old_text;
            auto c = start(dir / "s");
            c->call("open_session", {file.string()});
            if (k == 0) {  // one save timed, not killed
                typical = ms_of([&] { c->call("save_session"); });
                continue;
            }
            // send returns without waiting for the reply, which leaves the save running while
            // kill_within sleeps.
            c->send("save_session");
            kill_within(*c, typical, 0.5, 1.1);
            c.reset();
            // The order of the tests matters: a damaged file is sorted out before the comparison
            // with the old text, so `fresh` means complete and different from it.
            if (!fs::exists(file))
                ++session.absent;
            else if (!whole_json(file, complete))
                ++session.partial;
            else if (slurp(file) == old_text)
                ++session.old;
            else
                ++session.fresh;
        }
        std::printf("  session save takes %.1f ms\n", typical);
        session.print("session save", kills);
    }

    // ---- queue file, after an edit -------------------------------------------------
    Tally queue;
    {
        const fs::path clip = write_clip(dir / "q" / "clip.avi");
        // canonical throws on a path that does not exist; write_clip has just created this folder.
        const fs::path frames_dir =
            fs::canonical(dir / "q") / "home" / "Pictures" / "Spotgrammer" / "clip";
        const fs::path file = frames_dir / "queue_state.json";
        std::vector<std::string> frames;
        double typical = 0;
        {
            auto c = start(dir / "q", clip);
            c->call("select_video");
            const json cap = c->call("auto_capture_frames", {0.0, 0.4, 3});
            // The paths are kept exactly as the program reports them, because they are looked up
            // again as keys in the queue file.
            for (const auto& f : cap["captured"]) frames.push_back(f["path"]);
            // Status 2 means the material could not be prepared, as opposed to 1 for damage found
            // after a kill.
            if (frames.size() != 3) {
                std::fprintf(stderr, "capture failed: %s\n", cap.dump().c_str());
                return 2;
            }
            // Much work on the first frame: a queue file of some size.
            c->call("load_image", {frames[0]});
            // The dots fill rows of 300, inside the 320 by 240 frame: the last one, i = 399,
            // stands at (109, 11).
            for (int i = 0; i < 400; ++i)
                c->call("add_player", {10.0 + i % 300, 10.0 + i / 300, "red"});
            c->call("load_image", {frames[1]});
            typical = ms_of([&] { c->call("add_player", {50.0, 50.0, "blue"}); });
            c->finish();
        }
        // Starts at 1 for the blue player added while the time was taken.
        int confirmed = 1;  // players on frame 1 whose add was answered
        for (int k = 0; k < kills; ++k) {
            auto c = start(dir / "q", clip);
            c->call("select_video");
            c->call("load_image", {frames[1]});
            c->call("add_player", {60.0 + k, 60.0, "blue"});  // confirmed
            ++confirmed;
            c->send("add_player", {200.0, 100.0 + k, "red"});  // under way when killed
            // The default range of 0 to 1.5 times the usual duration lets the kill fall before,
            // during or after the write.
            kill_within(*c, typical);
            c.reset();
            if (!fs::exists(file)) {
                ++queue.absent;
                continue;
            }
            const json doc = json::parse(slurp(file), nullptr, false);
            if (doc.is_discarded() || !doc.contains("frames") || !doc["frames"].is_object()) {
                ++queue.partial;
                continue;
            }
            ++queue.fresh;
            // A frame missing from the file counts as zero players, and so as a lost edit. The
            // test comes first because `doc` is const, where [] must not be used with an absent
            // key.
            const std::size_t on_frame =
                doc["frames"].contains(frames[1]) ? doc["frames"][frames[1]]["players"].size() : 0;
            // The one under way may or may not have made it; every confirmed one must have.
            if (on_frame < static_cast<std::size_t>(confirmed)) ++queue.lost;
            // The next round counts from what the file really holds. If 2 were confirmed and the
            // file has 3, the interrupted add was saved too, and the next confirmed add must make
            // 4. A loss is likewise counted once and not again in each later round.
            confirmed = static_cast<int>(on_frame);
        }
        std::printf("  an edit's queue write takes %.1f ms\n", typical);
        queue.print("queue write", kills);
    }

    // ---- PDF -------------------------------------------------------------------------
    Tally pdf;
    {
        const fs::path photo = write_photo(dir / "p" / "big.jpg", 4000, 3000);
        const fs::path out = dir / "p" / "out.pdf";
        // The save dialog is answered with a single "path", unlike the "paths" list given for the
        // clip.
        auto answer = [out](const json&) { return json{{"path", out.string()}}; };
        double typical = 0;
        std::string old_pdf;
        for (int k = 0; k <= kills; ++k) {
            auto c = start(dir / "p");
            c->set_dialog_answerer(answer);
            c->call("load_image", {photo.string()});
            if (k == 0) {
                typical = ms_of([&] { c->call("export_pdf"); });
                // The export of round 0 is the reference: `old` means byte for byte equal to it.
                old_pdf = slurp(out);
                continue;
            }
            c->send("export_pdf");
            // The file comes at the end of the export, so the kills are gathered there: for a 500
            // ms export, between 400 and 525 ms.
            kill_within(*c, typical, 0.8, 1.05);
            c.reset();
            if (!fs::exists(out))
                ++pdf.absent;
            else if (!whole_pdf(out))
                ++pdf.partial;
            else
                ++(slurp(out) == old_pdf ? pdf.old : pdf.fresh);
        }
        std::printf("  PDF export takes %.1f ms\n", typical);
        pdf.print("PDF export", kills);
    }

    // ---- GIF -------------------------------------------------------------------------
    Tally gif;
    {
        const fs::path clip = write_clip(dir / "g" / "clip.avi");
        fs::path out_dir;
        std::vector<std::string> frames;
        double typical = 0;
        for (int k = 0; k <= kills; ++k) {
            auto c = start(dir / "g", clip);
            c->call("select_video");
            // Round 0 captures the frames, puts a player on each and times one export. Later
            // rounds only select the clip again, relying on what this round left in the shared
            // home folder.
            if (k == 0) {
                const json cap = c->call("auto_capture_frames", {0.0, 0.4, 3});
                for (const auto& f : cap["captured"]) frames.push_back(f["path"]);
                for (const auto& f : frames) {
                    c->call("load_image", {f});
                    c->call("add_player", {100.0, 100.0, "red"});
                }
                json r;
                // The reply is kept through the reference capture, as ms_of returns only the time.
                typical = ms_of([&] { r = c->call("export_sequence", {18}); });
                if (!r.contains("path")) {
                    std::fprintf(stderr, "export failed: %s\n", r.dump().c_str());
                    return 2;
                }
                out_dir = fs::path(r["path"].get<std::string>()).parent_path();
                // The timed export is removed, so that the files found later come from the killed
                // rounds.
                for (const auto& e : fs::directory_iterator(out_dir)) fs::remove(e.path());
                continue;
            }
            c->send("export_sequence", {18});
            kill_within(*c, typical, 0.8, 1.05);
            c.reset();
            int seen = 0;
            for (const auto& e : fs::directory_iterator(out_dir)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("animation_", 0) != 0) continue;  // temporaries start with "."
                ++seen;
                if (!whole_gif(e.path()))
                    ++gif.partial;
                else
                    ++gif.fresh;
                // Removed once judged, so the next round does not count it again.
                fs::remove(e.path());
            }
            if (!seen) ++gif.absent;
        }
        std::printf("  GIF export takes %.1f ms\n", typical);
        gif.print("GIF export", kills);
    }

    std::printf(
        "kill_writes: kills=%d session_partial=%d queue_partial=%d queue_lost_edits=%d "
        "pdf_partial=%d gif_partial=%d\n",
        kills, session.partial, queue.partial, queue.lost, pdf.partial, gif.partial);
    // Only partial files and lost edits make the status 1. An old file kept or no file at all is
    // an acceptable result of a kill.
    return session.partial + queue.partial + queue.lost + pdf.partial + gif.partial == 0 ? 0 : 1;
}
