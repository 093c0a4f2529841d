#include "pitch/pitch_line_model.hpp"

#include <algorithm>
#include <cmath>

#include "pitch/markings.hpp"

namespace pitch {

cv::Point2d field_to_plane(const cv::Point2d& field, double width) {
    return {SCALE_PX_PER_M * field.x, SCALE_PX_PER_M * (width - field.y)};
}

cv::Matx33d orient_to_ground(const cv::Matx33d& H, const cv::Point2d& on_ground) {
    const double w = H(2, 0) * on_ground.x + H(2, 1) * on_ground.y + H(2, 2);
    return w < 0 ? cv::Matx33d(H * -1.0) : H;
}

std::vector<PitchLine> pitch_line_model(PitchSize size) {
    std::vector<PitchLine> lines;
    // The arcs are left out: short, and cut where players stand in front
    // of the area; the spots are no lines.
    for (const Marking& m : pitch_markings(scaled_pitch_dims(size))) {
        if (m.shape == Marking::Shape::Line)
            lines.push_back({m.name, m.points, false});
        else if (m.shape == Marking::Shape::Circle)
            lines.push_back({m.name, sample_curve(m, 72), true});
    }
    return lines;
}

std::vector<LineSample> sample_lines_in_image(const std::vector<PitchLine>& model, double width,
                                              const cv::Matx33d& H, cv::Size image,
                                              double spacing_px, double margin,
                                              const LensDistortion& lens) {
    const cv::Matx33d inv = H.inv();
    auto to_image = [&](const cv::Point2d& plane, cv::Point2d& out) {
        const cv::Vec3d v = inv * cv::Vec3d(plane.x, plane.y, 1.0);
        if (!(v[2] > 1e-12)) return false;  // behind the camera
        out = lens.distort({v[0] / v[2], v[1] / v[2]});
        return std::isfinite(out.x) && std::isfinite(out.y);
    };
    auto inside = [&](const cv::Point2d& p) {
        return p.x >= margin && p.y >= margin && p.x <= image.width - 1 - margin &&
               p.y <= image.height - 1 - margin;
    };
    std::vector<LineSample> out;
    for (std::size_t li = 0; li < model.size(); ++li) {
        const PitchLine& line = model[li];
        const std::size_t n = line.field.size();
        const std::size_t segments = line.closed ? n : n - 1;
        for (std::size_t s = 0; s < segments; ++s) {
            const cv::Point2d a = field_to_plane(line.field[s], width);
            const cv::Point2d b = field_to_plane(line.field[(s + 1) % n], width);
            // The segment's image length decides the count; a segment that
            // leaves the image or passes behind the camera is walked in steps
            // of its visible part, estimated from a coarse pass.
            double image_len = 0;
            cv::Point2d prev;
            bool have_prev = false;
            constexpr int kCoarse = 32;
            for (int k = 0; k <= kCoarse; ++k) {
                cv::Point2d p;
                const bool ok = to_image(a + (b - a) * (double(k) / kCoarse), p);
                if (ok && have_prev && inside(p)) image_len += cv::norm(p - prev);
                have_prev = ok;
                if (ok) prev = p;
            }
            const int count = std::clamp(int(image_len / spacing_px), 0, 2000);
            for (int k = 0; k < count; ++k) {
                // Cell centres: a closed polyline's shared vertices are not doubled.
                const cv::Point2d plane = a + (b - a) * ((k + 0.5) / count);
                cv::Point2d p;
                if (to_image(plane, p) && inside(p)) out.push_back({plane, int(li)});
            }
        }
    }
    return out;
}

}  // namespace pitch
