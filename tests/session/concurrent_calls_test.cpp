// Page calls from several bridge threads at once, as the window may send
// them: unlocked edits beside locked calls. Also the workload of the
// ThreadSanitizer run (scripts/sanitize-threads), which reports any session
// data touched without its lock.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "session/api.hpp"
#include "session/operations.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/temp_dir.hpp"

using session::Api;
using session::json;
using namespace test_support;

TEST(SessionLocking, EditsFromManyThreadsKeepIdsAndLabelsDistinct) {
    auto s = std::make_shared<ScriptState>();
    s->full = {320, 240};
    const auto a = box_at(100, 150, 0.9), b = box_at(220, 150, 0.9);
    s->boxes = {a, b};
    Api api({}, {}, scripted_factory(s));
    TempDir dir;
    CaptureDiag quiet;
    give_photo(api, painted_photo(s->full, {{a, "green"}, {b, "blue"}}),
               (dir.path() / "painted.png").string());
    edit_frame(api, [](model::FrameSnapshot& f) {
        f.homography = cv::Matx33d::eye();
        f.src_quad = std::vector<cv::Point2f>{{0, 0}, {320, 0}, {320, 240}, {0, 240}};
    });

    constexpr int kRounds = 8;
    std::vector<std::thread> callers;
    for (const char* colour : {"green", "blue", "green"}) {
        callers.emplace_back([&, colour] {
            for (int i = 0; i < kRounds; ++i)
                dispatch(api, "add_player", json::array({10 + 20 * i, 200, colour}));
        });
    }
    callers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            dispatch(api, "move_player", json::array({i, 30, 40}));
            dispatch(api, "move_player_on_field", json::array({i, 12.5, 20.0}));
            dispatch(api, "set_arrow_position", json::array({"a", 30.0, 3.0}));
            dispatch(api, "get_field_state", json::array());
        }
    });
    callers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            dispatch(api, "update_settings", json::array({{{"team_a", i % 2 ? "red" : "green"}}}));
            dispatch(api, "set_landmark", json::array({"Far-left corner", 5.0 + i, 5.0}));
            dispatch(api, "remove_landmark", json::array({"Far-left corner"}));
        }
    });
    callers.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            dispatch(api, "redetect_with_landmarks", json::array());
            dispatch(api, "undo", json::array());
        }
    });
    for (auto& t : callers) t.join();

    // However the calls interleaved (an undo may even take every dot away),
    // no two dots share an id, nor two dots of one role a label.
    const model::FrameSnapshot f = api.frame_state();
    std::set<int> ids;
    std::map<std::string, std::set<std::string>> labels;
    for (const auto& p : f.players) {
        ASSERT_TRUE(p.id);
        EXPECT_TRUE(ids.insert(*p.id).second) << "id " << *p.id;
        if (p.label) {
            EXPECT_TRUE(labels[p.role_or_default()].insert(*p.label).second)
                << p.role_or_default() << " " << *p.label;
        }
        EXPECT_LT(*p.id, f.next_id);
    }
}
