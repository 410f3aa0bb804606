#pragma once
// The H.264 decoder: splits samples into NAL units, keeps parameter sets, admits slices, groups
// them into pictures, decodes each picture when its access unit ends, and hands out pictures in
// output order. Everything runs on the calling thread.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "video/h264/bitstream.h"
#include "video/h264/dpb.h"
#include "video/h264/error.h"
#include "video/h264/params.h"
#include "video/h264/picstate.h"
#include "video/h264/picture.h"
#include "video/h264/slice.h"
#include "video/h264/transform.h"

namespace quorvane::video::h264 {

// Largest picture decoded, in luma samples (the sample-entry limit of the movie layer).
inline constexpr std::uint64_t kMaxPictureSamples = 67'108'864;

struct SliceJob {
    SliceHeader header;
    std::vector<std::uint8_t> payload;  // unescaped, after the NAL unit header byte
    RefLists lists;
    std::shared_ptr<const Pps> pps;
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<const transform::LevelScale> level_scale;
};

struct PendingPic {
    SliceHeader header;
    std::vector<SliceJob> jobs;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<const Sps> sps;
    PocResult poc;
    std::uint64_t tag = 0;
    bool idr = false;
};

// The per-picture output description derived from the SPS.
OutputMeta output_meta(const Sps& sps, std::uint64_t tag, bool keyframe);

// Refuses a P or B slice whose reference list 0 is empty, and a B slice whose
// list 1 is empty: such a slice has nothing to predict from, so it adds nothing
// to its picture (which is still finished and concealed).
std::expected<void, Error> check_inter_lists(std::uint8_t slice_type, const RefLists& lists);

// True when `current` starts a new picture after `previous` (frames only).
bool is_new_picture(const SliceHeader& previous, const SliceHeader& current, std::uint32_t poc_type);

class Decoder {
public:
    // An empty decoder; builds the CAVLC tables on the first call in the process.
    static Decoder with_threads(unsigned threads);
    static std::expected<Decoder, Error> from_avcc(std::span<const std::uint8_t> avcc);

    // Reads an AVCDecoderConfigurationRecord: NAL length size and the parameter sets.
    std::expected<void, Error> configure_avcc(std::span<const std::uint8_t> avcc);
    // Decodes one access unit; pictures that became ready, in output order, carry their sample's tag.
    std::expected<std::vector<Picture>, Error> decode(std::span<const std::uint8_t> sample, std::uint64_t tag);
    // Finishes the pending picture and returns every picture still held, in output order.
    std::vector<Picture> flush();

    // Leaves every following picture unfiltered (the loop filter's output is not shown).
    void set_skip_deblock(bool skip) noexcept { skip_deblock_ = skip; }
    // The stream may be entered at a picture that is not an IDR picture (a recovery point, as
    // intra refresh writes them). The first picture then predicts from grey stand-ins for the
    // references it lacks, as after a frame_num gap, whatever its frame_num: refusing its inter
    // slices would lose the intra macroblocks that start the refresh, and every picture built on
    // them would stay damaged until the next recovery point.
    void set_random_access(bool on) noexcept { random_access_ = on; }

private:
    struct Shared {
        std::mutex error_mutex;
        std::optional<Error> error;
        std::mutex pool_mutex;
        std::vector<std::unique_ptr<PicState>> pool;
        std::shared_ptr<PlanePool> planes = std::make_shared<PlanePool>();
    };

    Decoder() = default;

    std::expected<void, Error> read_avcc(std::span<const std::uint8_t> avcc);
    std::expected<void, Error> handle_nal(bitstream::Bytes unit, std::uint64_t tag);
    std::expected<void, Error> handle_slice(bitstream::Bytes unit, std::uint8_t nal_ref_idc, std::uint8_t type,
                                            std::uint64_t tag);
    std::expected<void, Error> start_picture(const SliceHeader& header, const std::shared_ptr<const Sps>& sps,
                                             std::uint64_t tag);
    void fill_gap(const SliceHeader& header, const Sps& sps, std::uint64_t tag);
    void submit_pending();
    void decode_slices(PendingPic& p, PicState& state, std::optional<Error>& error);
    std::shared_ptr<const transform::LevelScale> level_scale(const std::shared_ptr<const Pps>& pps);
    std::optional<Error> take_error();
    std::vector<Picture> release(bool all);
    static Picture to_picture(const Output& o);

    std::optional<unsigned> length_size_;
    SpsTable sps_{};
    PpsTable pps_{};
    Dpb dpb_;
    std::vector<std::pair<std::shared_ptr<const Pps>, std::shared_ptr<const transform::LevelScale>>> scale_cache_;
    std::deque<Output> output_;
    std::optional<PendingPic> pending_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    PocState poc_;
    std::shared_ptr<const Sps> active_sps_;
    unsigned reorder_slack_ = 3;
    std::uint32_t prev_ref_frame_num_ = 0;
    std::uint32_t next_id_ = 1;
    bool skip_deblock_ = false;
    bool random_access_ = false;
    std::vector<bitstream::Bytes> nals_;
};

}  // namespace quorvane::video::h264
