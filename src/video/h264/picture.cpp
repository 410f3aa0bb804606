/*
 * Stores decoded pictures as macroblock rows that can be read while later rows are still being
 * decoded. A row comes from view_row, which points into the decoder's planes, or make_row, which
 * copies, and publish installs it through an atomic pointer that is set once and kept until the
 * Frame is destroyed. keep_planes then gives the Frame the buffers those rows point into, and the
 * destructor passes them to a PlanePool for a later picture. A row read before it exists is filled
 * in as grey, and copy_cropped assembles output planes from the rows.
 */
#include "video/h264/picture.h"

#include <algorithm>
#include <cstring>

namespace quorvane::video::h264 {

Planes Planes::create(std::uint32_t width, std::uint32_t height) {
    Planes p;
    p.width = width;
    p.height = height;
    p.chroma_width = width / 2;
    p.y.assign(std::size_t{width} * height, 0);
    p.cb.assign(std::size_t{width / 2} * (height / 2), 128);
    p.cr.assign(std::size_t{width / 2} * (height / 2), 128);
    return p;
}

// Leaves y_at, cb_at and cr_at unset, so bind_own must run on the result before it is read through
// them. Motion is zero, references are -1 and the macroblocks count as intra, the same defaults
// fill_motion gives undecoded ones.
FrameRow FrameRow::grey(std::uint32_t w) {
    FrameRow r;
    r.y.assign(std::size_t{16} * 16 * w, 128);
    r.cb.assign(std::size_t{8} * 8 * w, 128);
    r.cr.assign(std::size_t{8} * 8 * w, 128);
    for (int l = 0; l < 2; ++l) {
        r.mv[l].assign(std::size_t{16} * w, 0);
        r.ref_idx[l].assign(std::size_t{4} * w, -1);
        r.ref_id[l].assign(std::size_t{4} * w, -1);
    }
    r.intra.assign(w, 1);
    return r;
}

Frame::Frame(std::uint32_t mb_width, std::uint32_t mb_height, std::uint32_t id, std::int32_t poc)
    : rows_(new std::atomic<const FrameRow*>[mb_height]),
      mb_width_(mb_width),
      mb_height_(mb_height),
      id_(id),
      poc_(poc) {
    for (std::uint32_t i = 0; i < mb_height; ++i) rows_[i].store(nullptr, std::memory_order_relaxed);
}

Frame::~Frame() {
    // Rows go first because they may point into planes_. No owner of the frame is left at this
    // point, so its buffers can go to another picture.
    for (std::uint32_t i = 0; i < mb_height_; ++i) delete rows_[i].load(std::memory_order_acquire);
    if (pool_ && !planes_.y.empty()) pool_->give(std::move(planes_));
}

std::shared_ptr<Frame> Frame::create(std::uint32_t mb_width, std::uint32_t mb_height, std::uint32_t id,
                                     std::int32_t poc) {
    return std::shared_ptr<Frame>(new Frame(mb_width, mb_height, id, poc));
}

namespace {

// Motion, references and the intra flag of macroblock row `row`.
void fill_motion(FrameRow& out, std::uint32_t w, std::uint32_t row, std::span<const MbState> states, RefIdMap map) {
    // These defaults remain for macroblocks the loop below passes over: those marked kNotDecoded
    // and those beyond the end of states stay intra, with no references.
    for (int l = 0; l < 2; ++l) {
        out.mv[l].assign(std::size_t{16} * w, 0);
        out.ref_idx[l].assign(std::size_t{4} * w, -1);
        out.ref_id[l].assign(std::size_t{4} * w, -1);
    }
    out.intra.assign(w, 1);
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t addr = std::size_t{row} * w + x;
        if (addr >= states.size()) break;
        const MbState& mb = states[addr];
        if (mb.slice == kNotDecoded) continue;
        out.intra[x] = is_intra_kind(mb.kind) ? 1 : 0;
        for (int list = 0; list < 2; ++list) {
            // Each macroblock has 16 vectors and 4 reference indices per list, so x = 3 fills mv
            // 48..63 and ref_idx 12..15.
            std::copy(mb.mv[list].begin(), mb.mv[list].end(), out.mv[list].begin() + 16 * x);
            for (int q = 0; q < 4; ++q) {
                const std::int8_t idx = mb.ref_idx[list][q];
                out.ref_idx[list][4 * x + q] = idx;
                // An index has meaning only within its own slice's list; map turns it into a
                // picture id that can be compared across slices.
                out.ref_id[list][4 * x + q] = idx >= 0 ? map(mb, list, idx) : -1;
            }
        }
    }
}

// A row that was not made by view_row reads its own vectors.
void bind_own(FrameRow& r) {
    // view_row sets all three pointers together, so testing one is enough; rebinding would aim a
    // view at its own empty vectors.
    if (r.y_at) return;
    r.y_at = r.y.data();
    r.cb_at = r.cb.data();
    r.cr_at = r.cr.data();
}

}  // namespace

// Needs an exact size match and returns the buffers uncleared, with the samples of their last use.
std::optional<Planes> PlanePool::take(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if (it->width == width && it->height == height) {
            Planes p = std::move(*it);
            spare_.erase(it);
            return p;
        }
    return std::nullopt;
}

void PlanePool::give(Planes planes) {
    std::lock_guard lock(mutex_);
    // When the pool is full the oldest spare is dropped, so after a change of picture size the old
    // buffers are gradually pushed out.
    if (spare_.size() >= kSpare) spare_.erase(spare_.begin());
    spare_.push_back(std::move(planes));
}

// Builds a row that owns its samples and no longer depends on planes. Its pointers are left for
// publish to bind.
FrameRow Frame::make_row(const Planes& planes, std::uint32_t row, std::span<const MbState> states, RefIdMap map) {
    const std::uint32_t w = planes.width / 16;
    FrameRow out;
    const std::size_t luma_line = std::size_t{16} * w;
    const std::size_t chroma_line = std::size_t{8} * w;
    // Sample lines are appended straight from the planes (lines outside them read as grey), so
    // nothing is filled twice.
    out.y.reserve(16 * luma_line);
    for (std::uint32_t l = 0; l < 16; ++l) {
        const std::size_t src = (std::size_t{16} * row + l) * planes.width;
        if (src + luma_line <= planes.y.size())
            out.y.insert(out.y.end(), planes.y.begin() + static_cast<std::ptrdiff_t>(src),
                         planes.y.begin() + static_cast<std::ptrdiff_t>(src + luma_line));
        else
            out.y.insert(out.y.end(), luma_line, 128);
    }
    out.cb.reserve(8 * chroma_line);
    out.cr.reserve(8 * chroma_line);
    for (std::uint32_t l = 0; l < 8; ++l) {
        const std::size_t src = (std::size_t{8} * row + l) * planes.chroma_width;
        if (src + chroma_line <= planes.cb.size() && src + chroma_line <= planes.cr.size()) {
            const auto at = static_cast<std::ptrdiff_t>(src);
            const auto end = static_cast<std::ptrdiff_t>(src + chroma_line);
            out.cb.insert(out.cb.end(), planes.cb.begin() + at, planes.cb.begin() + end);
            out.cr.insert(out.cr.end(), planes.cr.begin() + at, planes.cr.begin() + end);
        } else {
            out.cb.insert(out.cb.end(), chroma_line, 128);
            out.cr.insert(out.cr.end(), chroma_line, 128);
        }
    }
    fill_motion(out, w, row, states, map);
    return out;
}

// Copies no samples, so the row is valid only while the planes' buffers live; the planes have to
// reach keep_planes before they are freed or reused. With width 80 and chroma_width 40, row 2
// starts at luma 2560 and chroma 640.
FrameRow Frame::view_row(const Planes& planes, std::uint32_t row, std::span<const MbState> states, RefIdMap map) {
    const std::uint32_t w = planes.width / 16;
    const std::size_t luma_at = std::size_t{16} * row * planes.width;
    const std::size_t chroma_at = std::size_t{8} * row * planes.chroma_width;
    // Rows outside the planes (a caller's mistake) fall back to a copy, which reads them as grey.
    if (luma_at + std::size_t{16} * planes.width > planes.y.size() ||
        chroma_at + std::size_t{8} * planes.chroma_width > planes.cb.size() ||
        chroma_at + std::size_t{8} * planes.chroma_width > planes.cr.size())
        return make_row(planes, row, states, map);
    FrameRow out;
    out.y_at = planes.y.data() + luma_at;
    out.cb_at = planes.cb.data() + chroma_at;
    out.cr_at = planes.cr.data() + chroma_at;
    fill_motion(out, w, row, states, map);
    return out;
}

void Frame::keep_planes(Planes planes, std::shared_ptr<PlanePool> pool) {
    // Moving the vectors keeps their buffers, so rows already viewing them stay valid.
    planes_ = std::move(planes);
    pool_ = std::move(pool);
    // whole_ ends up true only if the planes have exactly this frame's size and every row is
    // published and points at its own place in them, so that planes_ alone holds the full picture.
    // One missing, grey or copied row makes it false, and publish does not update it afterwards.
    whole_ = planes_.width == luma_width() && planes_.height == luma_height() &&
             planes_.chroma_width == chroma_width() && planes_.y.size() == std::size_t{luma_width()} * luma_height() &&
             planes_.cb.size() == std::size_t{chroma_width()} * chroma_height() &&
             planes_.cr.size() == planes_.cb.size();
    for (std::uint32_t r = 0; whole_ && r < mb_height_; ++r) {
        const FrameRow* row = rows_[r].load(std::memory_order_acquire);
        whole_ = row && row->y_at == planes_.y.data() + std::size_t{16} * r * planes_.width &&
                 row->cb_at == planes_.cb.data() + std::size_t{8} * r * planes_.chroma_width &&
                 row->cr_at == planes_.cr.data() + std::size_t{8} * r * planes_.chroma_width;
    }
}

// The first content for a row wins and later calls are dropped, also when row_or_grey has already
// put grey there. A published row is therefore never replaced, and references to it last as long
// as the frame.
void Frame::publish(std::uint32_t row, FrameRow content) {
    if (row >= mb_height_) return;
    if (rows_[row].load(std::memory_order_acquire) != nullptr) return;
    auto* fresh = new FrameRow(std::move(content));
    // Binding comes before the exchange, since other threads may read the row as soon as that
    // succeeds.
    bind_own(*fresh);
    const FrameRow* expected = nullptr;
    if (!rows_[row].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

const FrameRow& Frame::row_or_grey(std::uint32_t row) const {
    // Out-of-range rows read as the last row; callers clamp positions to the picture anyway.
    if (mb_height_ == 0) {
        static const FrameRow kEmpty = [] {
            FrameRow r = FrameRow::grey(0);
            bind_own(r);
            return r;
        }();
        return kEmpty;
    }
    if (row >= mb_height_) row = mb_height_ - 1;
    if (const FrameRow* r = rows_[row].load(std::memory_order_acquire)) return *r;
    // The grey row is installed for good, so repeated reads agree, but a real row arriving later
    // is refused by publish.
    auto* grey = new FrameRow(FrameRow::grey(mb_width_));
    bind_own(*grey);
    const FrameRow* expected = nullptr;
    if (rows_[row].compare_exchange_strong(expected, grey, std::memory_order_acq_rel)) return *grey;
    delete grey;
    // The failed exchange has loaded the winner's pointer into expected, with acquire ordering, so
    // its contents can be read.
    return *expected;
}

// Also true for a grey row installed by row_or_grey.
bool Frame::is_published(std::uint32_t row) const noexcept {
    return row < mb_height_ && rows_[row].load(std::memory_order_acquire) != nullptr;
}

namespace {

// Appends `count` lines from `first` on, `width` samples from column `x`, of a plane split into
// rows of `per_row` lines; `at(row)` gives a row's first sample. Whole lines of a row are one copy.
template <class At>
void append_lines(std::vector<std::uint8_t>& out, std::uint32_t first, std::uint32_t count, std::uint32_t x,
                  std::uint32_t width, std::size_t stride, std::uint32_t per_row, At&& at) {
    std::uint32_t line = first;
    while (count > 0) {
        const std::uint32_t in_row = line % per_row;
        const std::uint32_t n = std::min(count, per_row - in_row);
        const std::uint8_t* src = at(line / per_row) + in_row * stride + x;
        // The callers keep x + width within stride, so equal values mean x is 0 and the lines are
        // contiguous.
        if (width == stride) {
            out.insert(out.end(), src, src + std::size_t{n} * stride);
        } else {
            for (std::uint32_t i = 0; i < n; ++i) out.insert(out.end(), src + i * stride, src + i * stride + width);
        }
        line += n;
        count -= n;
    }
}

}  // namespace

CroppedPlanes Frame::copy_cropped(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
    CroppedPlanes out;
    // The cropping rectangle of a valid SPS always lies inside; clamp anything else.
    x = std::min(x, luma_width());
    y = std::min(y, luma_height());
    // x and y are clamped first so that these unsigned subtractions cannot wrap.
    w = std::min(w, luma_width() - x);
    h = std::min(h, luma_height() - y);
    out.y.reserve(std::size_t{w} * h);
    append_lines(out.y, y, h, x, w, luma_width(), 16, [this](std::uint32_t r) { return row(r).y_at; });
    // Rounds up, so a luma width of 5 gets 3 chroma columns.
    const std::uint32_t cw = w - w / 2;
    const std::uint32_t ch = h - h / 2;
    const std::uint32_t cx = x / 2;
    const std::uint32_t cy = y / 2;
    const std::uint32_t cw_fit = std::min(cw, chroma_width() - std::min(cx, chroma_width()));
    const std::uint32_t ch_fit = std::min(ch, chroma_height() - std::min(cy, chroma_height()));
    const std::size_t chroma_stride = chroma_width();
    if (cw_fit == cw && ch_fit == ch) {
        // The usual case: every line comes from the rows, so nothing is filled first.
        out.cb.reserve(std::size_t{cw} * ch);
        out.cr.reserve(std::size_t{cw} * ch);
        append_lines(out.cb, cy, ch, cx, cw, chroma_stride, 8, [this](std::uint32_t r) { return row(r).cb_at; });
        append_lines(out.cr, cy, ch, cx, cw, chroma_stride, 8, [this](std::uint32_t r) { return row(r).cr_at; });
        return out;
    }
    out.cb.assign(std::size_t{cw} * ch, 128);
    out.cr.assign(std::size_t{cw} * ch, 128);
    for (std::uint32_t l = 0; l < ch_fit; ++l) {
        const std::uint32_t line = cy + l;
        const FrameRow& r = row(line / 8);
        const std::size_t src = (line % 8) * chroma_stride + cx;
        std::memcpy(out.cb.data() + std::size_t{l} * cw, r.cb_at + src, cw_fit);
        std::memcpy(out.cr.data() + std::size_t{l} * cw, r.cr_at + src, cw_fit);
    }
    return out;
}

}  // namespace quorvane::video::h264
