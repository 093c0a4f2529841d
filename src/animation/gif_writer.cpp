#include "animation/gif_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gif_lib.h>
#include <libimagequant.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "io/files.hpp"

namespace animation {
namespace fs = std::filesystem;

namespace {

// ---- GIF encoding ------------------------------------------------------------------

struct LiqAttr {
    liq_attr* p = liq_attr_create();
    ~LiqAttr() {
        if (p) liq_attr_destroy(p);
    }
};
struct LiqHistogram {
    liq_histogram* p = nullptr;
    ~LiqHistogram() {
        if (p) liq_histogram_destroy(p);
    }
};
struct LiqResult {
    liq_result* p = nullptr;
    ~LiqResult() {
        if (p) liq_result_destroy(p);
    }
};
struct ColorMap {
    ColorMapObject* p = nullptr;
    ~ColorMap() {
        if (p) GifFreeMapObject(p);
    }
};

std::string gif_error(int code) {
    const char* s = GifErrorString(code);
    return s ? std::string(s) : fmt::format("giflib error {}", code);
}

// LZW-compressed pixel data of one picture (the data sub-blocks with their
// terminator), made once and written for every frame that shows it.
struct Compressed {
    std::vector<GifByteType> blocks;
};

// A run of pixels with one palette index.
struct IndexRun {
    unsigned char index;
    std::uint32_t length;
};

// GIF's LZW coder, code for code what giflib writes (clear code first, code
// width raised once the next code no longer fits, a clear when the table is
// full), but with a direct-indexed table instead of giflib's hashing, and fed
// with runs: inside a run of one index the only strings that can match are
// that index repeated, whose codes are known by length, so a run costs one
// step per code written instead of one table look-up per pixel. Generation
// stamps make a clear free.
class LzwCoder {
  public:
    Compressed encode(const std::vector<IndexRun>& runs, int min_code_size) {
        out_.clear();
        block_len_ = 0;
        acc_ = 0;
        acc_bits_ = 0;
        mcs_ = min_code_size;
        clear_ = 1 << mcs_;
        eoi_ = clear_ + 1;
        reset_table();
        output(clear_);
        int cur = -1;    // code of the string matched so far; -1 before the first pixel
        int repeat = 0;  // cur is index k written `repeat` times (0: some other string)
        int last = -1;   // index of the previous run
        for (const IndexRun& r : runs) {
            const int k = r.index;
            std::uint64_t left = r.length;
            if (left == 0) continue;
            if (cur < 0) {
                cur = k;
                repeat = 1;
                --left;
            } else if (k != last || repeat == 0) {
                // A string that ends in another index: extend it by table
                // look-ups until it no longer matches.
                repeat = 0;
                while (left > 0) {
                    const std::uint32_t e = dict_[(static_cast<std::size_t>(cur) << 8) | k];
                    if ((e >> 12) != gen_) break;
                    cur = static_cast<int>(e & 0xfff);
                    --left;
                }
                if (left > 0) {
                    emit_and_add(cur, k);
                    cur = k;
                    repeat = 1;
                    --left;
                }
            }
            // cur is k repeated: jump along the known repeats.
            while (left > 0 && repeat > 0) {
                int& known = longest(k);
                if (static_cast<std::uint64_t>(known - repeat) >= left) {
                    repeat += static_cast<int>(left);
                    cur = repeat_code(k, repeat);
                    left = 0;
                    break;
                }
                left -= static_cast<std::uint64_t>(known - repeat);
                repeat = known;
                cur = repeat_code(k, repeat);
                emit_and_add(cur, k);
                cur = k;
                repeat = 1;
                --left;
            }
            last = k;
        }
        if (cur >= 0) output(cur);
        output(eoi_);
        if (acc_bits_ > 0) put_byte(static_cast<unsigned char>(acc_ & 0xff));
        flush_block();
        out_.push_back(0);  // end of the image data
        return Compressed{out_};
    }

  private:
    static constexpr int kMaxCode = 4095;
    // Writes cur and enters cur + k as the next code (or clears a full table).
    void emit_and_add(int cur, int k) {
        output(cur);
        if (running_ >= kMaxCode) {
            output(clear_);
            reset_table();
            return;
        }
        const int code = running_++;
        dict_[(static_cast<std::size_t>(cur) << 8) | k] =
            (gen_ << 12) | static_cast<std::uint32_t>(code);
        // cur + k is k repeated once more when cur is the longest repeat of k.
        int& known = longest(k);
        if (repeat_code(k, known) == cur) {
            ++known;
            repeats_[static_cast<std::size_t>(k) * 4096 + known] = static_cast<std::uint16_t>(code);
        }
    }
    // Longest run of k that has a code in the current table.
    int& longest(int k) {
        if (longest_gen_[k] != gen_) {
            longest_gen_[k] = gen_;
            longest_[k] = 1;
        }
        return longest_[k];
    }
    int repeat_code(int k, int n) const {
        return n == 1 ? k : repeats_[static_cast<std::size_t>(k) * 4096 + n];
    }
    void reset_table() {
        if (++gen_ >= (1u << 20)) {  // stamps used up: really clear once
            std::fill(dict_.begin(), dict_.end(), 0u);
            std::fill(longest_gen_.begin(), longest_gen_.end(), 0u);
            gen_ = 1;
        }
        running_ = eoi_ + 1;
        bits_ = mcs_ + 1;
        max_code1_ = 1 << bits_;
    }
    void output(int code) {
        acc_ |= static_cast<std::uint64_t>(code) << acc_bits_;
        acc_bits_ += bits_;
        while (acc_bits_ >= 8) {
            put_byte(static_cast<unsigned char>(acc_ & 0xff));
            acc_ >>= 8;
            acc_bits_ -= 8;
        }
        if (running_ >= max_code1_ && code <= 4095) max_code1_ = 1 << ++bits_;
    }
    void put_byte(unsigned char b) {
        block_[block_len_++] = b;
        if (block_len_ == 255) flush_block();
    }
    void flush_block() {
        if (block_len_ == 0) return;
        out_.push_back(static_cast<GifByteType>(block_len_));
        out_.insert(out_.end(), block_, block_ + block_len_);
        block_len_ = 0;
    }
    std::vector<std::uint32_t> dict_ = std::vector<std::uint32_t>(4096u * 256u, 0u);
    std::uint32_t gen_ = 0;
    // Codes of index k repeated n times (n >= 2) at [k * 4096 + n].
    std::vector<std::uint16_t> repeats_ = std::vector<std::uint16_t>(256u * 4096u, 0);
    std::vector<int> longest_ = std::vector<int>(256, 1);
    std::vector<std::uint32_t> longest_gen_ = std::vector<std::uint32_t>(256, 0u);
    std::vector<GifByteType> out_;
    unsigned char block_[255];
    int block_len_ = 0;
    std::uint64_t acc_ = 0;
    int acc_bits_ = 0;
    int mcs_ = 8, clear_ = 256, eoi_ = 257, running_ = 258, bits_ = 9, max_code1_ = 512;
};

// Writes one picture's compressed data as the data of the current image.
bool put_compressed(GifFileType* gif, const Compressed& c) {
    std::size_t pos = 0;
    while (pos < c.blocks.size()) {
        const GifByteType len = c.blocks[pos];
        if (len == 0) return EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
        if (pos + 1 + len > c.blocks.size()) return false;
        if (EGifPutCodeNext(gif, &c.blocks[pos]) == GIF_ERROR) return false;
        pos += 1 + len;
    }
    return false;  // no terminator: not data this program made
}

// A picture as runs of equal pixels, each naming its colour by its number in
// the shared colour table. The diagram is flat colour, so this is a small
// fraction of the pixels, and it stands in for the picture between the two
// passes: no picture is held in full or drawn twice.
struct Run {
    std::uint32_t colour;
    std::uint32_t length;  // pixels
};
using Runs = std::vector<Run>;

// Every colour the pictures use, numbered in first-seen order, with its
// pixel count and, once the palette is known, its palette index. One table
// for all pictures, so the palette comes from all of them.
class ColourTable {
  public:
    // Adds the picture's colours and appends its runs to `runs`.
    void add(const cv::Mat& bgr, Runs& runs) {
        const cv::Mat m = bgr.isContinuous() ? bgr : bgr.clone();
        const uchar* p = m.data;
        const uchar* end = p + m.total() * 3;
        while (p < end) {
            const uchar* q = run_end(p, end);
            const std::uint32_t c = number_of(pack(p));
            const std::size_t n = static_cast<std::size_t>(q - p) / 3;
            counts_[c] += n;
            if (!runs.empty() && runs.back().colour == c && runs.back().length <= kMaxRun - n) {
                runs.back().length += static_cast<std::uint32_t>(n);
            } else {
                runs.push_back(Run{c, static_cast<std::uint32_t>(n)});
            }
            p = q;
        }
    }
    std::size_t size() const { return colors_.size(); }
    const std::vector<std::uint32_t>& colors() const {
        return colors_;
    }  // packed RGB, first-seen order
    unsigned count(std::size_t i) const {
        return static_cast<unsigned>(
            std::min<std::uint64_t>(counts_[i], std::numeric_limits<unsigned>::max()));
    }
    // Palette index of the i-th colour.
    void set_index(std::size_t i, unsigned char index) {
        if (index_.size() < colors_.size()) index_.resize(colors_.size(), 0);
        index_[i] = index;
    }
    // The picture as runs of palette indices (neighbours that share an
    // index joined); `pixels` checks that the runs cover the picture.
    void remap(const Runs& runs, std::size_t pixels, std::vector<IndexRun>& out) const {
        out.clear();
        std::size_t total = 0;
        for (const Run& r : runs) {
            if (r.colour >= index_.size())
                throw std::runtime_error("picture colour missing from the palette");
            const unsigned char k = index_[r.colour];
            total += r.length;
            if (!out.empty() && out.back().index == k &&
                out.back().length <= std::numeric_limits<std::uint32_t>::max() - r.length) {
                out.back().length += r.length;
            } else {
                out.push_back(IndexRun{k, r.length});
            }
        }
        if (total != pixels) throw std::runtime_error("picture runs do not cover the picture");
    }

    // End of the run of pixels equal to the one at p: every byte equals the
    // byte one pixel before it, checked eight bytes at a time.
    static const uchar* run_end(const uchar* p, const uchar* end) {
        const uchar* q = p + 3;
        while (q + 8 <= end) {
            std::uint64_t a, b;
            std::memcpy(&a, q, 8);
            std::memcpy(&b, q - 3, 8);
            if (a != b) break;
            q += 8;
        }
        while (q < end && *q == *(q - 3)) ++q;
        return p + ((q - p) / 3) * 3;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    static constexpr std::size_t kMaxRun = std::numeric_limits<std::uint32_t>::max();
    static std::uint32_t pack(const uchar* bgr) {
        return (std::uint32_t(bgr[2]) << 16) | (std::uint32_t(bgr[1]) << 8) | bgr[0];
    }
    std::size_t hash(std::uint32_t c) const { return (c * 2654435761u) & (keys_.size() - 1); }
    // The colour's number; a new colour gets the next one. The last colour
    // asked for is remembered: neighbouring runs often share a colour.
    std::uint32_t number_of(std::uint32_t c) {
        if (c == last_key_) return last_number_;
        if (2 * (colors_.size() + 1) > keys_.size()) grow();
        std::size_t h = hash(c);
        while (keys_[h] != kEmpty && keys_[h] != c) h = (h + 1) & (keys_.size() - 1);
        if (keys_[h] == kEmpty) {
            keys_[h] = c;
            numbers_[h] = static_cast<std::uint32_t>(colors_.size());
            colors_.push_back(c);
            counts_.push_back(0);
        }
        last_key_ = c;
        last_number_ = numbers_[h];
        return last_number_;
    }
    void grow() {
        std::vector<std::uint32_t> keys(keys_.size() * 2, kEmpty), numbers(keys.size(), 0);
        for (std::size_t i = 0; i < colors_.size(); ++i) {
            std::size_t h = (colors_[i] * 2654435761u) & (keys.size() - 1);
            while (keys[h] != kEmpty) h = (h + 1) & (keys.size() - 1);
            keys[h] = colors_[i];
            numbers[h] = static_cast<std::uint32_t>(i);
        }
        keys_.swap(keys);
        numbers_.swap(numbers);
    }
    std::vector<std::uint32_t> keys_ = std::vector<std::uint32_t>(1024, kEmpty);
    std::vector<std::uint32_t> numbers_ = std::vector<std::uint32_t>(1024, 0);
    std::uint32_t last_key_ = kEmpty, last_number_ = 0;
    std::vector<std::uint64_t> counts_;  // by colour number
    std::vector<unsigned char> index_;   // by colour number
    std::vector<std::uint32_t> colors_;  // by colour number
};

int next_power_of_two(int n) {
    int p = 2;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

int gif_delay_ms(double fps) {
    return static_cast<int>(std::max(20.0, std::nearbyint(1000.0 / std::max(1.0, fps))));
}

int gif_delay_centiseconds(double fps) {
    return static_cast<int>(std::nearbyint(gif_delay_ms(fps) / 10.0));
}

// ---- GIF writing -------------------------------------------------------------------------

namespace {

// Pass 1: each picture is drawn, its colours go into the one table and it is
// kept as runs while they fit in `keep_bytes`; `dropped` marks those that
// did not fit.
struct DrawnPictures {
    std::vector<Runs> kept;
    std::vector<bool> dropped;
    cv::Size size;
};

DrawnPictures draw_pictures(int distinct, const std::function<cv::Mat(int)>& render,
                            std::size_t keep_bytes, ColourTable& table) {
    DrawnPictures d;
    d.kept.resize(distinct);
    d.dropped.assign(distinct, false);
    std::size_t held = 0;
    Runs scratch;
    for (int i = 0; i < distinct; ++i) {
        cv::Mat pic = render(i);
        if (i == 0) d.size = pic.size();
        if (pic.empty() || pic.type() != CV_8UC3)
            throw std::runtime_error("picture is not a colour image");
        if (pic.size() != d.size) throw std::runtime_error("pictures differ in size");
        scratch.clear();
        table.add(pic, scratch);
        const std::size_t bytes = scratch.size() * sizeof(Run);
        if (held + bytes <= keep_bytes) {
            d.kept[i].assign(scratch.begin(), scratch.end());
            held += bytes;
        } else {
            d.dropped[i] = true;
        }
    }
    return d;
}

// One palette: the colours themselves when there are at most 256, else
// libimagequant's choice from the histogram of all pictures, each colour
// then mapped to its nearest palette entry.
std::vector<GifColorType> make_palette(ColourTable& table) {
    std::vector<GifColorType> colors;
    auto rgb_of = [](std::uint32_t c) {
        return GifColorType{GifByteType(c >> 16), GifByteType((c >> 8) & 0xff),
                            GifByteType(c & 0xff)};
    };
    if (table.size() <= 256) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            colors.push_back(rgb_of(table.colors()[i]));
            table.set_index(i, static_cast<unsigned char>(i));
        }
    } else {
        LiqAttr attr;
        if (!attr.p) throw std::runtime_error("cannot start the palette quantiser");
        liq_set_max_colors(attr.p, 256);
        // Speed 8 and above drop a bit of colour precision.
        liq_set_speed(attr.p, 7);
        LiqHistogram hist;
        hist.p = liq_histogram_create(attr.p);
        std::vector<liq_histogram_entry> entries;
        entries.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            const GifColorType c = rgb_of(table.colors()[i]);
            entries.push_back(
                liq_histogram_entry{liq_color{c.Red, c.Green, c.Blue, 255}, table.count(i)});
        }
        if (liq_histogram_add_colors(hist.p, attr.p, entries.data(),
                                     static_cast<int>(entries.size()), 0.0) != LIQ_OK)
            throw std::runtime_error("palette histogram failed");
        LiqResult result;
        if (liq_histogram_quantize(hist.p, attr.p, &result.p) != LIQ_OK || !result.p)
            throw std::runtime_error("palette quantisation failed");
        const liq_palette* pal = liq_get_palette(result.p);
        if (!pal || pal->count == 0) throw std::runtime_error("empty palette");
        for (unsigned i = 0; i < pal->count; ++i)
            colors.push_back(GifColorType{pal->entries[i].r, pal->entries[i].g, pal->entries[i].b});
        for (std::size_t i = 0; i < table.size(); ++i) {
            const GifColorType c = rgb_of(table.colors()[i]);
            int best = 0, best_d = std::numeric_limits<int>::max();
            for (int k = 0; k < static_cast<int>(colors.size()); ++k) {
                const int dr = c.Red - colors[k].Red, dg = c.Green - colors[k].Green,
                          db = c.Blue - colors[k].Blue;
                const int d = dr * dr + dg * dg + db * db;
                if (d < best_d) {
                    best_d = d;
                    best = k;
                }
            }
            table.set_index(i, static_cast<unsigned char>(best));
        }
    }
    return colors;
}

// Pass 2: each picture is remapped and compressed exactly once.
std::vector<Compressed> compress_pictures(int distinct, const std::function<cv::Mat(int)>& render,
                                          DrawnPictures& drawn, ColourTable& table,
                                          int min_code_size) {
    LzwCoder lzw;
    std::vector<Compressed> data(distinct);
    std::vector<IndexRun> indices;
    const std::size_t known_colours = table.size();
    for (int i = 0; i < distinct; ++i) {
        if (drawn.dropped[i]) {
            cv::Mat pic = render(i);
            if (pic.empty() || pic.type() != CV_8UC3 || pic.size() != drawn.size)
                throw std::runtime_error("picture differs from its first drawing");
            table.add(pic, drawn.kept[i]);
            if (table.size() != known_colours)
                throw std::runtime_error("picture differs from its first drawing");
        }
        table.remap(drawn.kept[i], static_cast<std::size_t>(drawn.size.area()), indices);
        Runs().swap(drawn.kept[i]);
        data[i] = lzw.encode(indices, min_code_size);
    }
    return data;
}

// The file: the screen, the loop extension, then one frame per entry of
// `order`.
void write_gif_file(const fs::path& out_path, cv::Size size, const ColorMap& cmap,
                    const std::vector<Compressed>& data, const std::vector<int>& order,
                    double fps) {
    // Written under a temporary name and put in place whole, never over an
    // existing file: a kill half way leaves no cut-off GIF under the name.
    io::TemporaryFile file(out_path);
    const int fd = ::dup(file.fd());  // giflib closes the descriptor it is given
    if (fd < 0) throw std::runtime_error(std::error_code(errno, std::generic_category()).message());
    int err = 0;
    GifFileType* gif = EGifOpenFileHandle(fd, &err);
    if (!gif) {
        ::close(fd);
        throw std::runtime_error(gif_error(err));
    }
    auto fail = [&](const std::string& what) {
        const std::string why = gif->Error ? gif_error(gif->Error) : std::string("write failed");
        EGifCloseFile(gif, &err);
        throw std::runtime_error(fmt::format("{}: {}", what, why));
    };
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, size.width, size.height, 8, 0, cmap.p) == GIF_ERROR)
        fail("screen descriptor");
    // Loop forever.
    static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoopForever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kNetscape, kNetscape) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kLoopForever, kLoopForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
        fail("loop extension");

    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.UserInputFlag = false;
    gcb.DelayTime = gif_delay_centiseconds(fps);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t ext_len = EGifGCBToExtension(&gcb, ext);
    for (int i : order) {
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) ==
            GIF_ERROR)
            fail("frame delay");
        if (EGifPutImageDesc(gif, 0, 0, size.width, size.height, false, nullptr) == GIF_ERROR)
            fail("image descriptor");
        if (!put_compressed(gif, data[i])) fail("image data");
    }
    if (EGifCloseFile(gif, &err) == GIF_ERROR) throw std::runtime_error(gif_error(err));
    if (!file.commit(out_path, false))
        throw std::runtime_error(
            fmt::format("{}: '{}'", std::error_code(EEXIST, std::generic_category()).message(),
                        out_path.string()));
}

}  // namespace

void write_animated_gif(int distinct, const std::function<cv::Mat(int)>& render,
                        const std::vector<int>& order, const fs::path& out_path, double fps,
                        std::size_t keep_bytes) {
    if (distinct <= 0 || order.empty()) throw std::runtime_error("no frames to encode");
    for (int i : order)
        if (i < 0 || i >= distinct) throw std::runtime_error("frame refers to no picture");

    ColourTable table;
    DrawnPictures drawn = draw_pictures(distinct, render, keep_bytes, table);
    std::vector<GifColorType> colors = make_palette(table);
    const int map_size = next_power_of_two(static_cast<int>(colors.size()));
    colors.resize(map_size, GifColorType{0, 0, 0});
    ColorMap cmap;
    cmap.p = GifMakeMapObject(map_size, colors.data());
    if (!cmap.p) throw std::runtime_error("cannot make the colour map");
    const int min_code_size = std::max(2, cmap.p->BitsPerPixel);
    const std::vector<Compressed> data =
        compress_pictures(distinct, render, drawn, table, min_code_size);
    write_gif_file(out_path, drawn.size, cmap, data, order, fps);
}

void write_animated_gif(const std::vector<cv::Mat>& images, const fs::path& out_path, double fps) {
    if (images.empty()) throw std::runtime_error("no frames to encode");
    // Copies of one picture share their pixels: one distinct picture each.
    std::vector<int> order;
    std::vector<const cv::Mat*> distinct;
    for (const auto& m : images) {
        int idx = -1;
        for (std::size_t d = 0; d < distinct.size() && !m.empty(); ++d) {
            const cv::Mat& o = *distinct[d];
            if (o.data == m.data && o.size() == m.size() && o.step == m.step &&
                o.type() == m.type())
                idx = static_cast<int>(d);
        }
        if (idx < 0) {
            idx = static_cast<int>(distinct.size());
            distinct.push_back(&m);
        }
        order.push_back(idx);
    }
    write_animated_gif(
        static_cast<int>(distinct.size()), [&](int i) { return *distinct[i]; }, order, out_path,
        fps, std::numeric_limits<std::size_t>::max());
}

}  // namespace animation
