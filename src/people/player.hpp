// The records of the people on a photo: who stands where, in what colour.
#pragma once

#include <array>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace people {

// What a person (or the ball) is on the pitch: a team, the referee, an
// assistant referee, or nobody the roster placed.
enum class Role { team_a, team_b, ref, ar, ball, unknown };

// The role's name in every record (page, session and queue files).
constexpr std::string_view role_name(Role r) {
    switch (r) {
        case Role::team_a:
            return "team_a";
        case Role::team_b:
            return "team_b";
        case Role::ref:
            return "ref";
        case Role::ar:
            return "ar";
        case Role::ball:
            return "ball";
        case Role::unknown:
            break;
    }
    return "unknown";
}

// The role of a name; nothing for a name no role has.
constexpr std::optional<Role> role_from_name(std::string_view name) {
    for (Role r : {Role::team_a, Role::team_b, Role::ref, Role::ar, Role::ball, Role::unknown})
        if (role_name(r) == name) return r;
    return std::nullopt;
}

// A colour as OpenCV stores it: blue, green, red, each 0..255.
struct Bgr {
    int b = 0, g = 0, r = 0;
    cv::Scalar scalar() const { return cv::Scalar(b, g, r); }
    friend bool operator==(const Bgr&, const Bgr&) = default;
};

// Dot colour used wherever a player has no team colour.
inline constexpr Bgr DEFAULT_TEAM_COLOR{60, 180, 60};
// The ball's dot: near white, whatever the kits.
inline constexpr Bgr BALL_COLOR{245, 245, 245};

using Box = std::array<int, 4>;  // x1, y1, x2, y2 in image pixels

// One person (or the ball) on the current photo. Every key but `foot` is
// optional: a missing key is distinguishable from a present one, and the
// *_or_default readers supply the defaults.
struct Player {
    std::optional<int> id;
    cv::Point foot;  // image pixels, required
    std::optional<Box> bbox;
    std::optional<Box> torso;
    std::optional<double> conf;
    std::optional<Bgr> color_bgr;
    std::optional<std::string> color_label;
    std::optional<Bgr> team_color;
    std::optional<std::string> role;
    std::optional<std::map<std::string, double>> role_scores;
    std::optional<std::string> label;
    std::optional<cv::Point2d> field_xy;
    std::optional<cv::Point2d> field_xy_override;
    std::optional<bool> carried_over;

    Box bbox_or_default() const { return bbox.value_or(Box{0, 0, 0, 0}); }
    double conf_or_default() const { return conf.value_or(0.0); }
    std::string color_label_or_default() const { return color_label.value_or("unknown"); }
    Bgr team_color_or_default() const { return team_color.value_or(DEFAULT_TEAM_COLOR); }
    std::string role_or_default() const {
        return role.value_or(std::string(role_name(Role::unknown)));
    }
    bool has_role(Role r) const { return role_or_default() == role_name(r); }
    void set_role(Role r) { role = std::string(role_name(r)); }
    // An empty label counts as absent.
    bool has_label() const { return label.has_value() && !label->empty(); }
    bool is_carried_over() const { return carried_over.value_or(false); }
};

// One detector box in the pixels of the image given to the detector.
struct Detection {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double conf = 0;
    friend bool operator==(const Detection&, const Detection&) = default;
};

}  // namespace people
