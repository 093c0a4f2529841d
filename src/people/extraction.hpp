// On-pitch player extraction: one tiled detector pass, suppression, players with
// foot points and torso boxes, and the fine-pass escalation.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "people/person_detector.hpp"
#include "people/player.hpp"

namespace people {

using Quad = std::vector<cv::Point2f>;

// Below this many players found, the fine tiled pass looks again.
inline constexpr int FINE_WHEN_BELOW = 12;

// Players (foot, bbox, torso, conf) in descending confidence. With `faint`,
// it also receives the people boxed a little under the detection threshold
// who are nobody found already: too unsure to be players, but a caller that
// knows where they stand may confirm one (an assistant at a touchline).
// With `where` the detector need look only there (PersonDetector::predict_where).
std::vector<Player> detect_players(PersonDetector& model, const cv::Mat& img_bgr,
                                   const cv::Mat& pitch_mask,
                                   const std::optional<Quad>& pitch_quad = std::nullopt,
                                   int fine_when_below = FINE_WHEN_BELOW,
                                   std::vector<Player>* faint = nullptr,
                                   const cv::Mat& where = cv::Mat());

std::vector<Detection> run_detector_tile(PersonDetector& detector, const cv::Mat& img,
                                         double conf = 0.2, bool fine = false,
                                         const cv::Mat& where = cv::Mat());

std::vector<Detection> nms(std::vector<Detection> boxes, double iou_th = 0.45);

// Whether `other` is a second box on the person `kept` stands for: feet
// close in box heights, or one box holding the other's shirt.
bool same_person(const Player& kept, const Player& other);

// The players minus every one that is the same person as a player before
// it (the list is in descending confidence, so the stronger box stays).
// A box that is the upper body of a taller one, cut at the waist, is the
// same person too when the taller box is of a person's height there (the
// median of the boxes standing on nearby rows) and the cut one is not;
// then the whole box stays, at the stronger confidence.
std::vector<Player> merge_same_person(const std::vector<Player>& players);

// Inside the polygon or on its boundary.
bool point_in_quad(cv::Point2d pt, const Quad& quad);

}  // namespace people
