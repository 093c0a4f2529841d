/*
 * Translates a TensorFlow.js graph model (a JSON topology with binary weight files) into an OpenCV
 * DNN network and runs it. Loading parses the JSON, expands the weights to floats, then lets
 * Builder walk back from the wanted outputs, so nodes that no output depends on are not built. The
 * graph stores tensors channel-last (NHWC) while the OpenCV layers work on NCHW, which is why
 * filters are reordered and axis numbers change on the way. Operations without a translation throw
 * std::runtime_error instead of being skipped.
 */
#include "detect_vision/tfjs_graph.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace detect_vision {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string base64_decode(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the number of unread bits in val minus 8, so a byte is ready once it reaches 0. For
    // "U0" the values 20 and 52 make val 1332 and bits 4; 1332 >> 4 is 83, the letter S, and 4
    // bits stay for the next byte.
    int val = 0, bits = -8;
    for (char c : in) {
        const auto pos = chars.find(c);
        if (pos == std::string::npos) break;  // '=' padding ends the data
        val = (val << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// A constant tensor of the weight file, as floats (int32 ones converted).
struct Tensor {
    std::vector<int> shape;
    std::vector<float> data;
};

// Reads every tensor of the manifest into a map by name. The files of a group are joined first
// because a tensor may begin in one file and end in the next; the tensors are then cut out one
// after another, in manifest order, with no offsets stored anywhere.
std::map<std::string, Tensor> read_weights(const json& model, const fs::path& folder) {
    std::map<std::string, Tensor> out;
    for (const auto& group : model.at("weightsManifest")) {
        std::string bytes;
        for (const auto& p : group.at("paths")) {
            std::ifstream f(folder / p.get<std::string>(), std::ios::binary);
            if (!f) throw std::runtime_error("cannot read weight file " + p.get<std::string>());
            std::ostringstream ss;
            ss << f.rdbuf();
            bytes += ss.str();
        }
        size_t off = 0;
        for (const auto& w : group.at("weights")) {
            Tensor t;
            // Starts at 1 so that a scalar, whose shape is an empty list, still reads one element.
            size_t count = 1;
            for (const auto& d : w.at("shape")) {
                t.shape.push_back(d.get<int>());
                count *= static_cast<size_t>(d.get<int>());
            }
            const std::string dtype = w.at("dtype");
            // The quantization entry names the type of the bytes on disk, while dtype is the type
            // after expansion. A [3, 3, 2, 4] filter stored as float16 thus takes 72 * 2 = 144
            // bytes, not 288.
            std::string stored = dtype;
            if (w.contains("quantization")) stored = w["quantization"].at("dtype");
            const size_t esize = stored == "float16" ? 2 : 4;
            if (off + count * esize > bytes.size())
                throw std::runtime_error("weight file shorter than its manifest");
            t.data.resize(count);
            const char* p = bytes.data() + off;
            if (stored == "float16") {
                for (size_t i = 0; i < count; ++i) {
                    uint16_t h;
                    // Copied with memcpy because a tensor can start at any byte offset, so the
                    // pointer may not be aligned for a direct read.
                    std::memcpy(&h, p + 2 * i, 2);
                    cv::float16_t f16 = cv::float16_t::fromBits(h);
                    t.data[i] = static_cast<float>(f16);
                }
            } else if (stored == "float32") {
                std::memcpy(t.data.data(), p, count * 4);
            } else if (stored == "int32") {
                for (size_t i = 0; i < count; ++i) {
                    int32_t v;
                    std::memcpy(&v, p + 4 * i, 4);
                    t.data[i] = static_cast<float>(v);
                }
            } else {
                throw std::runtime_error("unsupported weight encoding " + stored);
            }
            // Advances by the stored size, not by the size of the expanded floats; otherwise every
            // later tensor of the group would be read from the wrong place.
            off += count * esize;
            out[w.at("name").get<std::string>()] = std::move(t);
        }
    }
    return out;
}

// Cuts the output number off an input reference: "node:0" becomes "node". Nodes and weights are
// looked up by bare name, so a node is treated as having a single output.
std::string strip_ref(const std::string& ref) {
    std::string s = ref;
    const auto colon = s.find(':');
    if (colon != std::string::npos) s = s.substr(0, colon);
    return s;
}

// Names of the tensors a node reads, in operand order. Callers index the result by operand number,
// which works because control dependencies are left out.
std::vector<std::string> data_inputs(const json& node) {
    std::vector<std::string> out;
    if (!node.contains("input")) return out;
    for (const auto& i : node["input"]) {
        const std::string s = i.get<std::string>();
        if (!s.empty() && s[0] == '^') continue;  // control dependency
        out.push_back(strip_ref(s));
    }
    return out;
}

// String attributes are base64 in the JSON: "U0FNRQ==" comes back as "SAME".
std::string attr_string(const json& node, const char* key) {
    if (!node.contains("attr") || !node["attr"].contains(key)) return {};
    return base64_decode(node["attr"][key].value("s", ""));
}

// An absent attribute gives an empty list, which conv takes to mean that nothing is fused into the
// convolution.
std::vector<std::string> attr_string_list(const json& node, const char* key) {
    std::vector<std::string> out;
    if (!node.contains("attr") || !node["attr"].contains(key)) return out;
    const auto& l = node["attr"][key]["list"];
    if (l.contains("s"))
        for (const auto& s : l["s"]) out.push_back(base64_decode(s.get<std::string>()));
    return out;
}

std::vector<int> attr_int_list(const json& node, const char* key) {
    std::vector<int> out;
    if (!node.contains("attr") || !node["attr"].contains(key)) return out;
    const auto& l = node["attr"][key]["list"];
    // The JSON form of protobuf writes 64-bit integers as strings, hence stoi on a string rather
    // than a numeric read.
    if (l.contains("i"))
        for (const auto& s : l["i"]) out.push_back(std::stoi(s.get<std::string>()));
    return out;
}

bool attr_bool(const json& node, const char* key) {
    if (!node.contains("attr") || !node["attr"].contains(key)) return false;
    return node["attr"][key].value("b", false);
}

// Adds layers by a depth-first walk from the outputs, remembering each finished node. It does not
// own the network: net_ must point to one before build is called, because add writes straight into
// it. An exception leaves that network half built, so it is only usable after build returns.
class Builder {
  public:
    Builder(const json& model, std::map<std::string, Tensor> weights)
        : weights_(std::move(weights)) {
        // Indexed by name since nodes refer to their inputs by name; the walk then does not depend
        // on the order of the list.
        for (const auto& n : model.at("modelTopology").at("node"))
            nodes_[n.at("name").get<std::string>()] = n;
        // The reference input size of the graph, for resizes whose output
        // size was frozen into a constant.
        for (const auto& n : model.at("modelTopology").at("node")) {
            if (n.value("op", "") != "Placeholder") continue;
            const auto& dims = n["attr"]["shape"]["shape"]["dim"];
            // Index 1 is the height in NHWC. A missing size counts as -1, which resize later
            // rejects if it needs the reference height.
            if (dims.size() == 4) ref_height_ = std::stoi(dims[1].value("size", "-1"));
        }
    }

    // Returns the layer names to ask the network for, in the order of the outputs. They can differ
    // from the requested names: an Identity output adds no layer, so the name returned is that of
    // the layer feeding it.
    std::vector<std::string> build(const std::vector<std::string>& outputs) {
        std::vector<std::string> names;
        for (const auto& o : outputs) {
            const Ref r = visit(o);
            if (r.id < 1) throw std::runtime_error("output is the input itself: " + o);
            names.push_back(layer_names_.at(r.id));
        }
        return names;
    }

  private:
    // What is known about a node's result while building. No shapes are computed; stride and
    // global are just enough to work out zoom factors and to choose between Eltwise and Scale.
    struct Ref {
        int id = 0;           // OpenCV layer id (0 is the input)
        int stride = 1;       // spatial stride relative to the network input
        bool global = false;  // spatially 1 x 1 (a pooled vector)
    };

    // Null means the operand is computed by the graph and has to be visited. The pointer stays
    // valid because weights_ is not changed after construction.
    const Tensor* constant(const std::string& name) const {
        const auto it = weights_.find(name);
        return it == weights_.end() ? nullptr : &it->second;
    }

    int add(const std::string& name, const std::string& type, cv::dnn::LayerParams& lp,
            const std::vector<Ref>& inputs) {
        lp.name = name;
        lp.type = type;
        const int id = net_ref().addLayer(name, type, lp);
        // Input i goes to pin i, so the order of the list matters for layers such as subtraction,
        // Scale and Concat.
        for (size_t i = 0; i < inputs.size(); ++i)
            net_ref().connect(inputs[i].id, 0, id, static_cast<int>(i));
        layer_names_[id] = name;
        return id;
    }

    cv::dnn::Net& net_ref() { return *net_; }

    // A node used by several others, as in a skip connection, becomes one layer because its first
    // result is kept. Inputs are visited before their user is added, so the layer ids to connect
    // already exist. The recursion relies on the graph having no cycles.
    Ref visit(const std::string& name) {
        const auto done = built_.find(name);
        if (done != built_.end()) return done->second;
        const auto it = nodes_.find(name);
        if (it == nodes_.end()) throw std::runtime_error("graph has no node " + name);
        const Ref r = build_node(it->second);
        built_[name] = r;
        return r;
    }

    static cv::Mat row(const std::vector<float>& v) {
        // A Mat built on the vector's data does not own it; the clone gives the layer a copy that
        // outlives the vector.
        return cv::Mat(1, static_cast<int>(v.size()), CV_32F, const_cast<float*>(v.data())).clone();
    }

    // Makes a Convolution layer from a plain or depthwise node, followed by an activation layer
    // when one is fused in. The filter has to be constant, since it is copied into the layer in
    // OpenCV's order.
    Ref conv(const json& node, const std::string& name) {
        const std::string op = node.at("op");
        const auto ins = data_inputs(node);
        const Ref x = visit(ins.at(0));
        const Tensor* w = constant(ins.at(1));
        if (!w || w->shape.size() != 4)
            throw std::runtime_error("conv without constant filter: " + name);
        // In a depthwise filter the last axis is a multiplier per input channel, not the output
        // count: [3, 3, 32, 1] gives 32 outputs in 32 groups and a [32, 1, 3, 3] blob.
        const bool depthwise = op.find("Depthwise") != std::string::npos;
        const int kh = w->shape[0], kw = w->shape[1], cin = w->shape[2], cmul = w->shape[3];
        const int cout = depthwise ? cin * cmul : cmul;
        // HWIO -> OIHW; depthwise [kh, kw, C, M] -> [C*M, 1, kh, kw].
        int sizes[4] = {cout, depthwise ? 1 : cin, kh, kw};
        cv::Mat wm(4, sizes, CV_32F);
        float* dst = wm.ptr<float>();
        for (int y = 0; y < kh; ++y)
            for (int xk = 0; xk < kw; ++xk)
                for (int i = 0; i < cin; ++i)
                    for (int o = 0; o < cmul; ++o) {
                        const float v =
                            w->data[((static_cast<size_t>(y) * kw + xk) * cin + i) * cmul + o];
                        if (depthwise) {
                            // The outputs of one input channel stay next to each other, as a
                            // grouped convolution expects. With a multiplier of 2, input channel 3
                            // and o = 1 fill output channel 7.
                            const int oc = i * cmul + o;
                            dst[(static_cast<size_t>(oc) * kh + y) * kw + xk] = v;
                        } else {
                            dst[((static_cast<size_t>(o) * cin + i) * kh + y) * kw + xk] = v;
                        }
                    }
        const auto fused = attr_string_list(node, "fused_ops");
        std::vector<float> bias;
        if (!fused.empty()) {
            // The bias must be the first fused op, because it is read as the third input; an
            // activation may follow as the second.
            if (fused[0] != "BiasAdd") throw std::runtime_error("unsupported fused ops in " + name);
            const Tensor* b = constant(ins.at(2));
            if (!b) throw std::runtime_error("conv bias is not constant: " + name);
            bias = b->data;
        }
        // Strides are listed in NHWC order, so height is entry 1 and width entry 2.
        const auto strides = attr_int_list(node, "strides");
        const auto dil = attr_int_list(node, "dilations");
        for (int d : dil)
            if (d != 1) throw std::runtime_error("dilated convolution not supported: " + name);
        const std::string padding = attr_string(node, "padding");
        if (padding != "SAME" && padding != "VALID")
            throw std::runtime_error("unsupported padding " + padding + " in " + name);
        cv::dnn::LayerParams lp;
        lp.set("kernel_h", kh);
        lp.set("kernel_w", kw);
        lp.set("stride_h", strides.size() == 4 ? strides[1] : 1);
        lp.set("stride_w", strides.size() == 4 ? strides[2] : 1);
        lp.set("dilation_h", 1);
        lp.set("dilation_w", 1);
        lp.set("pad_mode", padding);
        lp.set("num_output", cout);
        lp.set("group", depthwise ? cin : 1);
        lp.set("bias_term", !bias.empty());
        lp.blobs.push_back(wm);
        if (!bias.empty()) lp.blobs.push_back(row(bias));
        // Layer names must be unique within a network. With a fused activation the convolution
        // takes a suffix and the activation gets the node's own name.
        const std::string conv_name = fused.size() > 1 ? name + "/conv" : name;
        // Strides multiply along the path: a stride-2 convolution on a stride-8 input gives 16.
        // Only the vertical stride is tracked.
        Ref r{add(conv_name, "Convolution", lp, {x}),
              x.stride * (strides.size() == 4 ? strides[1] : 1), x.global};
        // From here on the result is the activation's output; stride and global stay as they were,
        // since an activation does not change the shape.
        if (fused.size() > 1) r.id = activation(fused[1], name, r);
        if (fused.size() > 2) throw std::runtime_error("unsupported fused ops in " + name);
        return r;
    }

    // Returns only the layer id; the caller carries over stride and global from the input.
    int activation(const std::string& kind, const std::string& name, const Ref& x) {
        cv::dnn::LayerParams lp;
        if (kind == "Relu") return add(name, "ReLU", lp, {x});
        if (kind == "Relu6") {
            lp.set("min_value", 0.0f);
            lp.set("max_value", 6.0f);
            return add(name, "ReLU6", lp, {x});
        }
        if (kind == "Sigmoid") return add(name, "Sigmoid", lp, {x});
        throw std::runtime_error("unsupported activation " + kind + " in " + name);
    }

    // Element-wise arithmetic: with a constant operand it becomes Power
    // (scalar) or Scale (per channel); between tensors, Eltwise, or a
    // two-input Scale when one side is a pooled vector (squeeze-excite).
    Ref arith(const json& node, const std::string& name) {
        const std::string op = node.at("op");
        const auto ins = data_inputs(node);
        const Tensor* c0 = constant(ins.at(0));
        const Tensor* c1 = constant(ins.at(1));
        if (c0 && c1) throw std::runtime_error("constant-only arithmetic not supported: " + name);
        if (c0 || c1) {
            // Operand order matters for Sub and RealDiv: c - x negates x, and c / x is not a
            // linear function of x, so it ends in the error branch.
            const bool const_first = c0 != nullptr;
            const Tensor& c = const_first ? *c0 : *c1;
            const Ref x = visit(const_first ? ins[1] : ins[0]);
            cv::dnn::LayerParams lp;
            if (c.data.size() == 1) {
                const float v = c.data[0];
                // Power computes (shift + scale * x) ^ power, which with power 1 is linear. So x -
                // 1 has shift -1, 1 - x has scale -1 and shift 1, and x / 4 has scale 0.25.
                float scale = 1, shift = 0;
                if (op == "Mul")
                    scale = v;
                else if (op == "Add" || op == "AddV2")
                    shift = v;
                else if (op == "Sub") {
                    if (const_first) {
                        scale = -1;
                        shift = v;
                    } else
                        shift = -v;
                } else if (op == "RealDiv" && !const_first)
                    scale = 1.0f / v;
                else
                    throw std::runtime_error("unsupported scalar " + op + " in " + name);
                lp.set("power", 1.0f);
                lp.set("scale", scale);
                lp.set("shift", shift);
                return {add(name, "Power", lp, {x}), x.stride, x.global};
            }
            // Per channel: the constant's last axis is the channel axis.
            const std::vector<float>& v = c.data;
            // Scale computes w * x + b for each channel, so weights of 1 and offsets of 0 leave
            // the input as it is and each operation below changes only what it needs.
            std::vector<float> w(v.size(), 1.0f), b(v.size(), 0.0f);
            if (op == "Mul")
                w = v;
            else if (op == "Add" || op == "AddV2")
                b = v;
            else if (op == "Sub") {
                if (const_first) {
                    std::fill(w.begin(), w.end(), -1.0f);
                    b = v;
                } else
                    for (size_t i = 0; i < v.size(); ++i) b[i] = -v[i];
            } else if (op == "RealDiv" && !const_first) {
                for (size_t i = 0; i < v.size(); ++i) w[i] = 1.0f / v[i];
            } else
                throw std::runtime_error("unsupported per-channel " + op + " in " + name);
            // The channel axis is last in the graph but axis 1 in NCHW.
            lp.set("axis", 1);
            lp.set("bias_term", true);
            lp.blobs.push_back(row(w));
            lp.blobs.push_back(row(b));
            return {add(name, "Scale", lp, {x}), x.stride, x.global};
        }
        const Ref a = visit(ins[0]);
        const Ref b = visit(ins[1]);
        cv::dnn::LayerParams lp;
        if (op == "Mul" && a.global != b.global) {
            // Full map times a per-channel vector; axis 0 so a batch of N
            // images scales by its N x C vector.
            lp.set("axis", 0);
            lp.set("bias_term", false);
            // Scale takes the data first and the factors second, so the map is moved to the front
            // whichever side it was on; a product allows the swap.
            const Ref& full = a.global ? b : a;
            const Ref& vec = a.global ? a : b;
            return {add(name, "Scale", lp, {full, vec}), full.stride, false};
        }
        if (a.global != b.global) throw std::runtime_error("unsupported broadcast in " + name);
        if (op == "Mul")
            lp.set("operation", "prod");
        else if (op == "Add" || op == "AddV2")
            lp.set("operation", "sum");
        else if (op == "Sub") {
            lp.set("operation", "sum");
            // Subtraction is a weighted sum, 1 * a - 1 * b, and relies on a being connected to pin
            // 0.
            float coeffs[2] = {1.0f, -1.0f};
            lp.set("coeff", cv::dnn::DictValue::arrayReal(coeffs, 2));
        } else
            throw std::runtime_error("unsupported " + op + " in " + name);
        return {add(name, "Eltwise", lp, {a, b}), std::max(a.stride, b.stride), a.global};
    }

    // A resize's output size is either "input size times a constant" or a
    // constant frozen for the graph's reference input; both become a zoom
    // factor, so the net works for any input size.
    Ref resize(const json& node, const std::string& name) {
        const auto ins = data_inputs(node);
        const Ref x = visit(ins.at(0));
        double zoom = 2.0;
        const Tensor* size = constant(ins.at(1));
        if (size) {
            if (ref_height_ <= 0)
                throw std::runtime_error("frozen resize without reference size: " + name);
            // Rows the input would have at the reference size. With a reference height of 256 and
            // stride 32 that is 8, so a frozen output height of 16 means a zoom of 2.
            const double in_h = static_cast<double>(ref_height_) / x.stride;
            zoom = size->data.at(0) / in_h;
        } else {
            const auto& sn = nodes_.at(ins.at(1));
            if (sn.value("op", "") != "Mul")
                throw std::runtime_error("unsupported resize size in " + name);
            // The factor can be either operand of the product. The other one, the measured input
            // size, is never visited, so nodes that only compute sizes need no translation.
            const auto sins = data_inputs(sn);
            const Tensor* f = constant(sins.at(1));
            if (!f) f = constant(sins.at(0));
            if (!f) throw std::runtime_error("unsupported resize size in " + name);
            zoom = f->data.at(0);
        }
        // Only whole factors are accepted, with 1e-6 allowed for float error: 1.5 rounds to 2, is
        // off by 0.5 and throws. The first element of the size serves for both axes.
        const int z = static_cast<int>(std::nearbyint(zoom));
        if (z < 1 || std::abs(zoom - z) > 1e-6)
            throw std::runtime_error("non-integer resize in " + name);
        cv::dnn::LayerParams lp;
        lp.set("interpolation", "bilinear");
        lp.set("zoom_factor_x", z);
        lp.set("zoom_factor_y", z);
        lp.set("align_corners", attr_bool(node, "align_corners"));
        lp.set("half_pixel_centers", attr_bool(node, "half_pixel_centers"));
        // Zooming in undoes stride: 32 at zoom 2 becomes 16. It is held at 1 or more because
        // resize divides by it.
        return {add(name, "Resize", lp, {x}), std::max(1, x.stride / z), false};
    }

    // Chooses the translation for one node. Branches that return visit(...) directly add no layer,
    // so the node shares the result of its input.
    Ref build_node(const json& node) {
        const std::string name = node.at("name");
        const std::string op = node.at("op");
        const auto ins = data_inputs(node);
        // Layer 0 is the network's own input, so nothing is added for it.
        if (op == "Placeholder") return {0, 1, false};
        if (op == "Identity" || op == "Cast") return visit(ins.at(0));
        // Dropping and restoring the batch axis around the input
        // (unstack of one image, expand, squeeze) leaves the data unchanged.
        if (op == "Unpack" || op == "ExpandDims" || op == "Squeeze") {
            bool batch_axis = true;
            if (op == "Unpack") batch_axis = node["attr"]["axis"].value("i", "0") == "0";
            // Only a squeeze of exactly axis 0 passes; an empty list, which would drop every axis
            // of size 1, is refused.
            if (op == "Squeeze")
                batch_axis = attr_int_list(node, "squeeze_dims") == std::vector<int>{0};
            if (op == "ExpandDims") {
                const Tensor* dim = constant(ins.at(1));
                batch_axis = dim && dim->data.size() == 1 && dim->data[0] == 0;
            }
            if (!batch_axis) throw std::runtime_error("unsupported " + op + " in " + name);
            return visit(ins.at(0));
        }
        if (op == "_FusedConv2D" || op == "Conv2D" || op == "DepthwiseConv2dNative" ||
            op == "FusedDepthwiseConv2dNative")
            return conv(node, name);
        if (op == "Relu" || op == "Relu6" || op == "Sigmoid") {
            const Ref x = visit(ins.at(0));
            return {activation(op, name, x), x.stride, x.global};
        }
        if (op == "Add" || op == "AddV2" || op == "Sub" || op == "Mul" || op == "RealDiv")
            return arith(node, name);
        if (op == "Mean") {
            const Tensor* axes = constant(ins.at(1));
            // Axes 1 and 2 are height and width in NHWC, and they must be listed in that order.
            // The result is marked global so that arith can multiply a full map by it.
            if (!axes || axes->data.size() != 2 || axes->data[0] != 1 || axes->data[1] != 2)
                throw std::runtime_error("only spatial means are supported: " + name);
            const Ref x = visit(ins.at(0));
            cv::dnn::LayerParams lp;
            lp.set("pool", "ave");
            lp.set("global_pooling", true);
            return {add(name, "Pooling", lp, {x}), x.stride, true};
        }
        if (op == "ConcatV2") {
            // The axis is the last input, which is why the loop below stops one short. Axis 3, or
            // -1, is the channel axis of the graph and becomes axis 1 in the layer.
            const Tensor* axis = constant(ins.back());
            if (!axis || (axis->data.at(0) != 3 && axis->data.at(0) != -1))
                throw std::runtime_error("only channel concatenation is supported: " + name);
            std::vector<Ref> parts;
            for (size_t i = 0; i + 1 < ins.size(); ++i) parts.push_back(visit(ins[i]));
            cv::dnn::LayerParams lp;
            lp.set("axis", 1);
            return {add(name, "Concat", lp, parts), parts.front().stride, parts.front().global};
        }
        if (op == "ResizeBilinear") return resize(node, name);
        throw std::runtime_error("unsupported operation " + op + " (" + name + ")");
    }

    std::map<std::string, json> nodes_;
    std::map<std::string, Tensor> weights_;
    // Results by node name, filled by visit. Several names can hold the same layer id when nodes
    // pass their input through.
    std::map<std::string, Ref> built_;
    // Filled by add and read by build to turn a result back into a layer name.
    std::map<int, std::string> layer_names_;
    int ref_height_ = -1;

  public:
    cv::dnn::Net* net_ = nullptr;
};

}  // namespace

// Loads the model and fixes which outputs run_tfjs_net will return. Weight paths in the manifest
// are taken relative to the folder of the JSON file. Throws when a file cannot be read or the
// graph holds something that has no translation.
TfjsNet load_tfjs_graph(const fs::path& json_path, const std::vector<std::string>& outputs) {
    std::ifstream f(json_path);
    if (!f) throw std::runtime_error("cannot read model " + json_path.string());
    // With exceptions turned off, a syntax error gives a discarded value, which the next check
    // turns into an error naming the file.
    const json model = json::parse(f, nullptr, false);
    if (model.is_discarded())
        throw std::runtime_error("model file is not JSON: " + json_path.string());
    Builder b(model, read_weights(model, json_path.parent_path()));
    TfjsNet out;
    // Has to be set before build, and out must stay in place until build has returned.
    b.net_ = &out.net;
    out.net.setInputsNames({"input"});
    out.output_layers = b.build(outputs);
    out.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    out.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return out;
}

// Runs the network on an NCHW blob. The results come in the order of the outputs given at load
// time. The call changes the state of the network, so one TfjsNet must not be run from two threads
// at once.
std::vector<cv::Mat> run_tfjs_net(TfjsNet& model, const cv::Mat& input) {
    model.net.setInput(input);
    std::vector<cv::Mat> outs;
    model.net.forward(outs, model.output_layers);
    return outs;
}

}  // namespace detect_vision
