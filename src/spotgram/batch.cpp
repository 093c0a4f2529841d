/*
 * Turns one photo into a diagram of the players' positions and writes it as a PDF, with two extra
 * JPEGs in debug mode. convert_photo does the analysis and fills a ConvertedPhoto without writing
 * output files; process_image calls it and writes the results. The geometry comes from the best
 * source available: a points sidecar, then the painted lines, then the grass outline, and with
 * none of these the dots are merely spread out. That choice decides both what find_people is told
 * about the pitch and which renderer draws the diagram. The two cases without a calibration are
 * captioned as not to scale.
 */
#include "spotgram/batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/line_refinement.hpp"
#include "calibration/outline_homography.hpp"
#include "calibration/pitch_search.hpp"
#include "calibration/sidecar.hpp"
#include "calibration/sidecar_lookup.hpp"
#include "diagnostics/diagnostics.hpp"
#include "imaging/intake.hpp"
#include "people/find_people.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_dims.hpp"
#include "pitch/pitch_outline.hpp"
#include "render/diagram.hpp"
#include "render/pdf.hpp"

namespace spotgram {

namespace fs = std::filesystem;

namespace {

// Skips and warnings go to standard error, apart from the diagnostic lines.
void warn_line(const std::string& text) {
    std::cerr << text << '\n';
    std::cerr.flush();
}

// Encodes in memory first, so a failed encoding leaves no file behind. An existing file at the
// path is overwritten.
void write_jpeg(const fs::path& path, const cv::Mat& img) {
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", img, bytes))
        throw std::runtime_error(fmt::format("cannot encode {}", path.string()));
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f)
        throw std::runtime_error(
            fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes what is still buffered, so a full disk may show up only here. The close runs
    // before the check, which releases the handle even after a short write.
    const bool closed = std::fclose(f) == 0;
    if (n != bytes.size() || !closed)
        throw std::runtime_error(
            fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
}

// The true-scale diagram. Through a lens the feet are undistorted first,
// into a picture three photos wide and high with the photo in its middle
// (the lens moves the edges outwards), where the homography maps them.
cv::Mat calibrated_diagram(const std::vector<people::Player>& players,
                           const calibration::Calibration& c, cv::Size photo) {
    // Without lens distortion the homography applies to photo pixels directly, so the players go
    // through unchanged.
    if (c.lens.none())
        return render::render_calibrated_spotgram(players, c.plane_from_image, c.pitch_size, photo);
    std::vector<people::Player> moved;
    for (const auto& p : players) {
        // Feet outside the photo are dropped before undistorting, so those players do not appear
        // in a diagram drawn through a lens.
        if (p.foot.x < 0 || p.foot.y < 0 || p.foot.x >= photo.width || p.foot.y >= photo.height)
            continue;
        people::Player q = p;
        // Adding one photo size moves the origin to the middle picture and keeps feet pushed past
        // the left or top edge positive. For a 4000x3000 photo, a foot undistorted to (-100, 50)
        // is stored as (3900, 3050).
        const cv::Point2d u =
            c.lens.undistort(cv::Point2d(p.foot)) + cv::Point2d(photo.width, photo.height);
        q.foot = cv::Point(int(std::lround(u.x)), int(std::lround(u.y)));
        moved.push_back(std::move(q));
    }
    // Takes the shift off again before the homography: (3900, 3050) goes back to (-100, 50). It
    // must mirror the offset added to the feet above, or every dot lands in the wrong place.
    const cv::Matx33d from_big(1, 0, -photo.width, 0, 1, -photo.height, 0, 0, 1);
    return render::render_calibrated_spotgram(moved, c.plane_from_image * from_big, c.pitch_size,
                                              {3 * photo.width, 3 * photo.height});
}

}  // namespace

cv::Mat outline_diagram(const cv::Mat& pitch_mask, const cv::Matx33d& H, cv::Size2d plane_size,
                        const std::vector<people::Player>& players,
                        const std::optional<std::vector<cv::Point2f>>& quad) {
    // The outline filled (the grass mask has holes at every line and player).
    cv::Mat canvas(pitch_mask.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar grass(80, 160, 90);
    // Fewer than three points enclose no area, so the grass mask is painted instead. The fill
    // expects a convex outline with its points in order around it.
    if (quad && quad->size() >= 3) {
        std::vector<cv::Point> poly;
        for (const auto& q : *quad) poly.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
        cv::fillConvexPoly(canvas, poly, grass);
    } else {
        canvas.setTo(grass, pitch_mask);
    }
    cv::Mat diagram = render::render_rectified_spotgram(canvas, H, plane_size, players, quad);
    // The caption goes on after rendering, so the homography does not warp the text.
    caption_not_to_scale(diagram);
    return diagram;
}

void caption_not_to_scale(cv::Mat& diagram) {
    // Text grows with the diagram: 2400 pixels wide gives size 2 and thickness 4, while anything
    // up to 600 wide stays at 0.5 and thickness 1, so it remains legible.
    const double size = std::max(0.5, diagram.cols / 1200.0);
    const int thickness = std::max(1, int(std::lround(2 * size)));
    int base = 0;
    const cv::Size text =
        cv::getTextSize("not to scale", cv::FONT_HERSHEY_SIMPLEX, size, thickness, &base);
    // putText takes the left end of the baseline, and base is the depth below it. The white box
    // drawn around the text then ends 6 pixels from the right and bottom edges.
    const cv::Point at(diagram.cols - text.width - 12, diagram.rows - base - 10);
    cv::rectangle(diagram, at + cv::Point(-6, base + 4),
                  at + cv::Point(text.width + 6, -text.height - 6), cv::Scalar(255, 255, 255),
                  cv::FILLED);
    cv::putText(diagram, "not to scale", at, cv::FONT_HERSHEY_SIMPLEX, size, cv::Scalar(40, 40, 40),
                thickness, cv::LINE_AA);
}

std::optional<ConvertedPhoto> convert_photo(people::PersonDetector& detector, const fs::path& path,
                                            bool enhance,
                                            const std::optional<people::FormatSpec>& spec,
                                            bool pitch_search) {
    std::string refusal;
    std::optional<cv::Mat> read = imaging::read_image(path, imaging::MAX_IMAGE_DIM, &refusal);
    if (!read || read->empty()) {
        warn_line(fmt::format("[skip] cannot read {}", path.string()));
        if (!refusal.empty()) warn_line(fmt::format("[skip] {}", refusal));
        return std::nullopt;
    }
    ConvertedPhoto out;
    out.photo = std::move(*read);
    const cv::Mat& photo = out.photo;
    // Without enhancement this copies only the Mat header, so analysis and photo share the same
    // pixels. Drawing on one would change the other.
    out.analysis = enhance ? imaging::enhance_image(photo) : photo;
    const cv::Mat& analysis = out.analysis;
    // grass_mask then clip_mask_by_far_touchline, with one pass over the pixels.
    out.pitch_mask = imaging::clipped_pitch_mask(analysis);
    const cv::Mat& pitch_mask = out.pitch_mask;

    std::optional<calibration::Calibration>& calib = out.calib;
    if (const auto sidecar = calibration::find_points_sidecar(path)) {
        // A sidecar that fails to load is not fatal: calib stays empty and the painted-line search
        // below gets its turn.
        try {
            calib = calibration::homography_from_points_json(*sidecar);
            diag::print("[calib] using {}", sidecar->filename().string());
        } catch (const std::exception& e) {
            warn_line(fmt::format("[warn] failed to load {}: {}", sidecar->string(), e.what()));
        }
    }

    // Without a sidecar the painted lines may still give the true scale.
    std::optional<std::string> not_found;  // why the search found no pitch
    if (!calib && pitch_search) {
        const calibration::PitchSearchResult found = calibration::find_pitch(photo);
        if (found.found) {
            calib = calibration::pitch_search_calibration(
                found.camera(), pitch::STANDARD_PITCH.length, pitch::STANDARD_PITCH.width);
            // The far-touchline clip guessed where the pitch ends; the lines
            // tell: the grass on the pitch (and its margin) stays.
            cv::Mat on_pitch = calibration::pitch_region_in_image(calib->camera(), analysis.size(),
                                                                  pitch::STANDARD_PITCH.length,
                                                                  pitch::STANDARD_PITCH.width, 2.0);
            // The OR only adds pixels: grass the clip had cut off returns if it lies in the pitch
            // region, and nothing is removed. The pitch_mask reference sees the change.
            out.pitch_mask |= imaging::grass_mask(analysis) & on_pitch;
            diag::print(
                "[pitch] {}: pitch found from its painted lines, true-scale diagram "
                "(confidence {:.2f})",
                path.filename().string(), found.confidence);
        } else {
            not_found = found.summary;
        }
    }

    std::optional<cv::Matx33d> H;
    cv::Size2d plane_size = pitch::UNCALIBRATED_PLANE_SIZE;
    std::optional<people::Quad>& quad = out.quad;
    if (calib) {
        H = calib->plane_from_image;
        plane_size = calib->plane_size;
        quad = pitch::order_by_angle(
            pitch::pitch_polygon_in_image(calib->camera(), calib->pitch_size, calib->scale));
    } else {
        const auto est = calibration::estimate_homography(analysis, pitch_mask);
        // not_found is set only when the search ran and failed, so this warning does not appear
        // with the search turned off.
        if (not_found)
            warn_line(
                fmt::format("[warn] {}: pitch not found from its painted lines ({}); {}",
                            path.filename().string(), *not_found,
                            est && est->plane_from_image
                                ? "the diagram is only rectified, not to scale: the grass outline "
                                  "without the photo"
                                : "the dots are only spread over the diagram, not to scale"));
        // An estimate may come back without a homography. H and quad then both stay empty, which
        // leads to the spread-out diagram below.
        if (est && est->plane_from_image) {
            H = *est->plane_from_image;
            quad = est->quad;
            plane_size = est->plane_size;
        } else {
            warn_line(fmt::format("[warn] homography failed for {}; dots will be approximate.",
                                  path.filename().string()));
        }
    }

    people::PhotoScene scene;
    scene.analysis = analysis;
    scene.photo = photo;
    scene.pitch_mask = pitch_mask;
    // With a calibration the people search gets the camera and pitch size; otherwise it gets the
    // outline, which may be empty.
    if (calib) {
        scene.camera = calib->camera();
        scene.pitch = calib->pitch_size;
    } else {
        scene.region = quad;
    }
    out.players = people::find_people(detector, scene, spec);
    std::vector<people::Player>& players = out.players;

    cv::Mat& diagram = out.diagram;
    if (calib) {
        diagram = calibrated_diagram(players, *calib, analysis.size());
    } else if (H) {
        diagram = outline_diagram(pitch_mask, *H, plane_size, players, quad);
    } else {
        // Must run before rendering, since without a homography the feet have no plane position to
        // be drawn at.
        render::spread_feet_over_frame(players);
        diagram = render::render_spotgram(players);
        caption_not_to_scale(diagram);
    }

    return out;
}

bool process_image(people::PersonDetector& detector, const fs::path& path, const fs::path& out_dir,
                   bool debug, bool enhance, const std::optional<people::FormatSpec>& spec,
                   bool pitch_search, const std::string& out_stem) {
    const std::optional<ConvertedPhoto> converted =
        convert_photo(detector, path, enhance, spec, pitch_search);
    if (!converted) return false;
    // The names bind by position, so they must follow the member order of ConvertedPhoto. Adding
    // or reordering a member there means changing this line.
    const auto& [photo, analysis, pitch_mask, calib, quad, players, diagram] = *converted;
    // The stem drops the extension, so a.jpg and a.png in one output folder would both become
    // a_spotgram.pdf. A caller converting both passes distinct out_stem values.
    const std::string stem = out_stem.empty() ? path.stem().string() : out_stem;
    const fs::path pdf_path = out_dir / (stem + "_spotgram.pdf");
    render::make_pdf(photo, diagram, pdf_path, path.filename().string());
    diag::print("[ok] {}: {} players -> {}", path.filename().string(), players.size(),
                pdf_path.filename().string());

    if (debug) {
        // Cloned because analysis may share its pixels with photo; the boxes and dots must stay
        // out of both.
        cv::Mat dbg = analysis.clone();
        for (const auto& p : players) {
            const people::Box b = p.bbox_or_default();
            // Players without a team colour get a green box.
            const cv::Scalar color = p.team_color ? p.team_color->scalar() : cv::Scalar(0, 255, 0);
            cv::rectangle(dbg, cv::Point(b[0], b[1]), cv::Point(b[2], b[3]), color, 2);
            cv::circle(dbg, p.foot, 5, cv::Scalar(0, 0, 255), cv::FILLED);
        }
        if (quad && !quad->empty()) {
            std::vector<cv::Point> poly;
            for (const auto& q : *quad)
                poly.emplace_back(static_cast<int>(q.x), static_cast<int>(q.y));
            // The true closes the outline from its last point back to its first.
            cv::polylines(dbg, std::vector<std::vector<cv::Point>>{poly}, true,
                          cv::Scalar(255, 0, 255), 2);
        }
        write_jpeg(out_dir / (stem + "_debug.jpg"), dbg);
        write_jpeg(out_dir / (stem + "_pitchmask.jpg"), pitch_mask);
    }
    return true;
}

}  // namespace spotgram
