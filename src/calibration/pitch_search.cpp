#include "calibration/pitch_search.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "calibration/pitch_hypotheses.hpp"
#include "calibration/pitch_judging.hpp"
#include "calibration/search_lines.hpp"
#include "calibration/vanishing_points.hpp"
#include "calibration/wide_view.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {

namespace {

// The search on the photo's lines (`photo`, found in `img_bgr`): their
// directions, the assignments to the model's lines, and the judgement.
PitchSearchResult search(const cv::Mat& img_bgr, const PhotoLines& photo,
                         const PitchSearchOptions& options, bool second_look,
                         const LensView* lens_view = nullptr) {
    PitchSearchResult out;
    const double L = options.length, W = options.width;
    const cv::Size size = img_bgr.size();
    const std::vector<ImageLine>& lines = photo.lines;
    const double sc = photo.sc;
    out.image_lines = int(lines.size());
    std::vector<std::pair<Family, Family>> groupings = direction_pairings(lines, size, 3);
    for (auto& g : groupings) touchlines_first(lines, g);
    // With no two directions of two lines each, one direction and single
    // lines of the other.
    if (groupings.empty()) groupings.push_back(group_by_vanishing_points(lines));
    if (groupings[0].first.lines.empty() || groupings[0].second.lines.empty()) {
        out.summary =
            fmt::format("no pitch found: {} painted lines, not two directions", lines.size());
        return out;
    }

    std::vector<cv::Point2d> grass =
        grass_points(photo.small_mask, std::max(4, photo.small.cols / 48));
    for (auto& p : grass) p *= 1.0 / sc;
    cv::Point2d ground(size.width / 2.0, size.height * 0.75);
    if (!grass.empty()) {
        ground = {0, 0};
        for (const auto& p : grass) ground += p;
        ground *= 1.0 / double(grass.size());
    }
    const auto model = pitch::pitch_line_model({L, W});
    const auto samples = plane_samples(model, W, 1.5);
    std::vector<cv::Point2d> probes;
    for (std::size_t k = 0; k < grass.size(); k += std::max<std::size_t>(1, grass.size() / 40))
        probes.push_back(grass[k]);
    const Scorer scorer(photo.dist, sc, samples, ground, probes, L, W);

    // A wide view shows few lines of each direction and chords of its
    // markings among them: each line is also tried on its own.
    Hypotheses hyps = pitch_hypotheses(photo, groupings, scorer, L, W, lens_view != nullptr);
    out.hypotheses = hyps.tried;
    if (hyps.main.empty() && hyps.single.empty()) {
        out.summary =
            fmt::format("no pitch found: {} painted lines, no assignment fits", lines.size());
        return out;
    }

    // Up to a few assignments that place the pitch differently, each pulled
    // onto the paint at the scoring size: the coarse score counts paint near
    // the model, the refined one how much of the model the paint confirms.
    const JudgingGround g{img_bgr, photo, grass, ground, model, L, W, lens_view};
    std::vector<Judged> judged;
    refine_candidates(g, hyps.main, kCandidates, judged);
    // The single-line assignments are many and loose: judged only when the
    // others leave the paint unconfirmed.
    if (judged.empty() || judged[0].quality < kConfirmed)
        refine_candidates(g, hyps.single, 3, judged);
    if (judged.empty()) {
        out.summary = "no pitch found: every assignment leaves grass outside the pitch";
        return out;
    }
    const double rival =
        judged.size() > 1 && judged[0].quality > 0 ? judged[1].quality / judged[0].quality : 0;

    // A second look only matters when it can claim: a best small-size quality
    // this low has never reached the thresholds at full size (claims start
    // near 0.6), and the judgement at full size is the costly part.
    if (second_look && judged[0].quality < 0.5) {
        out.summary = "no confident pitch with fainter paint";
        return out;
    }
    out.has_candidate = true;
    const cv::Mat grass_of_pitch = pitch_grass(photo.small_mask);
    // A refused candidate may have a rival whose small-size score is close and
    // whose whole evidence at full size is better; the grass alone rules out
    // many at no cost.
    Assessed best = assess(g, grass_of_pitch, judged[0], rival);
    for (std::size_t k = 1; k < judged.size() && k < 6 && best.confidence < 0.5; ++k) {
        if (judged[k].quality < kClose * judged[0].quality) break;
        if (!grass_allows(g, grass_of_pitch, judged[k])) continue;
        Assessed other = assess(g, grass_of_pitch, judged[k], rival);
        if (other.confidence > best.confidence) best = std::move(other);
    }
    out.plane_from_image = best.camera.homography();
    out.lens = best.camera.lens();
    out.evidence = best.evidence;
    out.confidence = best.confidence;
    out.found = out.confidence >= 0.5;
    const PitchEvidence& ev = out.evidence;
    out.summary = fmt::format(
        "{}: confidence {:.2f} ({:.0f}% of the model on paint, {} lines, {:.0f}% of the photo's "
        "lines explained, rival {:.2f}; {} lines, {} assignments; {})",
        out.found ? "pitch found" : "no confident pitch", out.confidence, 100 * ev.on_paint,
        ev.lines_on_paint, 100 * ev.explained, ev.rival, lines.size(), out.hypotheses,
        best.refinement);
    return out;
}

// The search on the photo with the lens its lines' bend calls for taken out,
// when they call for one.
// The search on the photo with `lens` taken out; `photo_paint` is the
// photo's own paint, where the candidates are judged.
PitchSearchResult search_through(const cv::Mat& img_bgr, const LineCentreField& photo_paint,
                                 const pitch::LensDistortion& lens,
                                 const PitchSearchOptions& options) {
    const UndistortedView view = undistorted_view(img_bgr, lens);
    const FullSizePaint view_paint = full_size_paint(view.image);
    const LensView lens_view{img_bgr.size(), photo_paint, lens, view.canvas_from_undistorted};
    return search(view.image,
                  find_photo_lines_at_full_size(view.image, view_paint.centres, view_paint.grass,
                                                view_paint.contrast),
                  options, false, &lens_view);
}

// Whether two lenses bend the photo differently enough for a second look:
// their coefficients a hundredth apart, or their centres a hundredth of the
// radius.
bool lenses_differ(const pitch::LensDistortion& a, const pitch::LensDistortion& b) {
    return std::abs(a.k - b.k) > 0.01 || std::abs(a.k2 - b.k2) > 0.01 ||
           cv::norm(a.centre - b.centre) > 0.01 * a.radius;
}

// The search on the paint found at full size (see full_size_paint), with
// the lens its lines' bend calls for taken out when they call for one. The
// bend tells the lens about the picture's centre; the best candidate, refined on the photo's paint,
// tells it better (its centre too): when that lens differs and no pitch was claimed, the search
// looks again through it.
PitchSearchResult search_wide_view(const cv::Mat& img_bgr, const PitchSearchOptions& options,
                                   const FullSizePaint& paint,
                                   const std::optional<pitch::LensDistortion>& lens) {
    PitchSearchResult out;
    // Straight lines: the photo as it is, on the paint found at full size,
    // where the distant lines of a wide view still show.
    if (!lens) {
        out = search(
            img_bgr,
            find_photo_lines_at_full_size(img_bgr, paint.centres, paint.grass, paint.contrast),
            options, false);
        out.summary += "; lines found at full size, no wide-angle lens";
        return out;
    }
    const LineCentreField photo_paint(paint.centres);
    out = search_through(img_bgr, photo_paint, *lens, options);
    out.summary += fmt::format("; wide-angle lens k={:.3f} from the lines' bend", lens->k);
    if (out.found || !out.has_candidate || !lenses_differ(out.lens, *lens)) return out;
    PitchSearchResult again = search_through(img_bgr, photo_paint, out.lens, options);
    if (!(again.found || again.confidence > out.confidence)) return out;
    again.summary += fmt::format(
        "; wide-angle lens k={:.3f} centred at ({:.0f}, {:.0f}) from a "
        "first candidate",
        out.lens.k, out.lens.centre.x, out.lens.centre.y);
    return again;
}

}  // namespace

Calibration pitch_search_calibration(const pitch::CameraModel& camera, double length,
                                     double width) {
    Calibration c;
    c.plane_from_image = camera.homography();
    c.lens = camera.lens();
    c.plane_size = cv::Size2d(length * pitch::SCALE_PX_PER_M, width * pitch::SCALE_PX_PER_M);
    c.pitch_size = pitch::PitchSize{length, width};
    c.scale = pitch::SCALE_PX_PER_M;
    return c;
}

PitchSearchResult find_pitch(const cv::Mat& img_bgr, const PitchSearchOptions& options) {
    if (img_bgr.empty()) {
        PitchSearchResult none;
        none.summary = "no photo";
        return none;
    }
    // A wide-angle lens bends the lines the search needs; with the lens
    // their bend calls for taken out they are straight again. Lines that
    // bend so clearly are no broadcast's, and the looks at the photo as it
    // is only cost a wide view time: it goes through its lens first.
    const FullSizePaint full_size = full_size_paint(img_bgr);
    const std::optional<pitch::LensDistortion> lens =
        lens_from_line_bend(full_size.centres, img_bgr.size());
    PitchSearchResult wide;
    if (lens) {
        wide = search_wide_view(img_bgr, options, full_size, lens);
        if (wide.found) return wide;
    }
    const int contrast = photo_paint_contrast(img_bgr);
    PitchSearchResult out = search(img_bgr, find_photo_lines(img_bgr, contrast), options, false);
    if (out.found) return out;
    // Worn or distant paint can be too faint for the lines the search needs;
    // fainter paint also brings more stray segments, so it is only a second
    // look, claimed on the same evidence.
    const int fainter = std::max(6, contrast * 2 / 3);
    PitchSearchResult faint = search(img_bgr, find_photo_lines(img_bgr, fainter), options, true);
    if (faint.found) return faint;
    // Soft paint on strongly coloured grass keeps the grass's brightness
    // but loses its colour: a third look counts that too.
    PitchSearchResult paler =
        search(img_bgr, find_photo_lines(img_bgr, fainter, true), options, false);
    if (paler.found) return paler;
    // A wide view's distant lines are two or three pixels wide and fade at
    // the scoring size: the last look is at the paint found at full size.
    if (!lens) {
        wide = search_wide_view(img_bgr, options, full_size, lens);
        if (wide.found) return wide;
    }
    // Refused: the look whose candidate came nearest to a claim tells why.
    PitchSearchResult* nearest = &out;
    for (PitchSearchResult* look : {&faint, &paler, &wide})
        if (look->has_candidate &&
            (!nearest->has_candidate || look->confidence > nearest->confidence))
            nearest = look;
    return std::move(*nearest);
}

}  // namespace calibration
