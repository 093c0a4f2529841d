/*
 * Turns a camera into a JSON record and back, with the lens nested beside the homography. Reading
 * treats the two differently: a homography of the wrong shape or type loses the whole camera,
 * while a lens that fails a check falls back to no distortion and the homography still counts.
 */
#include "pitch/camera_json.hpp"

#include <cmath>

namespace pitch {

nlohmann::ordered_json lens_to_json(const LensDistortion& lens) {
    if (lens.none()) return nullptr;
    auto k = nlohmann::ordered_json::array({lens.k});
    if (lens.k2 != 0) k.push_back(lens.k2);
    return {{"model", "division"},
            {"k", std::move(k)},
            {"centre", {lens.centre.x, lens.centre.y}},
            {"radius", lens.radius}};
}

LensDistortion lens_from_json(const nlohmann::ordered_json& j) {
    LensDistortion lens;
    // The object test comes first because value() throws on any other JSON type.
    if (!j.is_object() || j.value("model", "") != "division") return lens;
    const auto k = j.find("k"), c = j.find("centre"), r = j.find("radius");
    if (k == j.end() || !k->is_array() || k->empty() || k->size() > 2) return lens;
    for (const auto& v : *k)
        if (!v.is_number() || !std::isfinite(v.get<double>())) return lens;
    if (c == j.end() || !c->is_array() || c->size() != 2 || !(*c)[0].is_number() ||
        !(*c)[1].is_number())
        return lens;
    // Written as a negation so that NaN is refused too; undistort() divides by this radius, so
    // zero must not pass.
    if (r == j.end() || !r->is_number() || !(r->get<double>() > 0)) return lens;
    // The fields are set after the last check, so each early return above gives the default lens
    // and not a half-read one.
    lens.k = (*k)[0].get<double>();
    lens.k2 = k->size() > 1 ? (*k)[1].get<double>() : 0.0;
    lens.centre = {(*c)[0].get<double>(), (*c)[1].get<double>()};
    lens.radius = r->get<double>();
    return lens;
}

void camera_to_json(const CameraModel& camera, nlohmann::ordered_json& record) {
    const cv::Matx33d& H = camera.homography();
    auto rows = nlohmann::ordered_json::array();
    for (int r = 0; r < 3; ++r)
        rows.push_back(nlohmann::ordered_json::array({H(r, 0), H(r, 1), H(r, 2)}));
    record["homography"] = std::move(rows);
    if (camera.distorted()) record["lens_distortion"] = lens_to_json(camera.lens());
}

std::optional<CameraModel> camera_from_json(const nlohmann::ordered_json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto h = record.find("homography");
    if (h == record.end() || !h->is_array() || h->size() != 3) return std::nullopt;
    cv::Matx33d H;
    for (int r = 0; r < 3; ++r) {
        const auto& row = (*h)[r];
        if (!row.is_array() || row.size() != 3) return std::nullopt;
        for (int c = 0; c < 3; ++c) {
            if (!row[c].is_number()) return std::nullopt;
            H(r, c) = row[c].get<double>();
        }
    }
    // The matrix has been checked for shape and number type, not for having an inverse;
    // CameraModel::invertible() answers that.
    const auto l = record.find("lens_distortion");
    return CameraModel(H, l == record.end() ? LensDistortion{} : lens_from_json(*l));
}

}  // namespace pitch
