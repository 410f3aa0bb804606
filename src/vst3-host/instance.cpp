// Factory classes, instance creation and teardown, processing and stored state.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.h"
#include "log/log.h"
#include "vst3-host/ffi.h"

namespace quorvane::vst3_host {

namespace {

// Turns a plug-in factory into class records and running instances, then drives each instance
// through configuration, audio blocks and saved state. Bundle::instantiate builds the component,
// processor and controller and joins them to the host objects; configure must succeed before
// process accepts a block, and the destructor undoes these steps in reverse dependency order.
// Flags such as active_, processing_ and controller_initialized_ record how far the plug-in has
// been taken, so that teardown reverses only what was done. Calls into the plug-in are wrapped in
// guarded with a failure value, and counts it reports are clamped before they drive loops.
constexpr std::string_view kTarget = "quorvane_vst3_host::ffi";
constexpr abi::int32 kMaxClasses = 1024;
constexpr abi::int32 kMaxParams = 4096;
constexpr abi::int32 kMaxBuses = 16;
constexpr abi::int32 kMaxChannels = 64;
// Equal to ParamChanges::kQueues, so a full batch of distinct ids still finds a queue for each
// one.
constexpr std::size_t kMaxChanges = 1024;
// Equal to EventList::kLimit, the capacity the event vector is created with, so filling the list
// on the audio thread does not allocate.
constexpr std::size_t kMaxNotes = 1024;

std::string trimmed(std::string text) {
    const auto t = base::trim_unicode_space(text);
    return std::string(t);
}

// A negative count becomes 0 and a large one 16, so the loops in configure stay bounded whatever
// the plug-in answers.
abi::int32 bus_count(abi::IComponent* c, abi::MediaType type, abi::BusDirection dir) {
    const abi::int32 n = guarded(0, [&] { return c->getBusCount(type, dir); });
    return std::clamp(n, 0, kMaxBuses);
}

}  // namespace

// The length is bounded by the field size because a plug-in may fill a fixed field completely and
// leave no terminating zero.
std::string read_c8(const char* buffer, std::size_t size) {
    const std::size_t n = strnlen(buffer, size);
    return trimmed(base::utf8_lossy(std::string_view(buffer, n)));
}

// Decodes UTF-16 up to the first zero or the end of the buffer, whichever comes first. Surrogates
// without a partner become U+FFFD, so bad text from a plug-in still gives valid UTF-8.
std::string read_c16(const abi::TChar* buffer, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units && buffer[i] != 0; ++i) {
        char32_t c = buffer[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bound on i + 1 keeps a high surrogate in the last unit from causing a read past
            // the buffer.
            if (i + 1 < units && buffer[i + 1] >= 0xDC00 && buffer[i + 1] <= 0xDFFF) {
                // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600; the extra ++i then skips the low half, which would otherwise be
                // decoded again as a stray.
                c = 0x10000 + ((c - 0xD800) << 10) + (buffer[i + 1] - 0xDC00);
                ++i;
            } else {
                // Only the high surrogate is replaced. The index is not advanced further, so the
                // unit after it is decoded on its own.
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        base::append_utf8(out, c);
    }
    return trimmed(std::move(out));
}

// ---- classes and instances

std::vector<RawClass> Bundle::classes() const {
    // Asks for the richer IPluginFactory2 record first and falls back to the basic one per class.
    // Classes that answer neither are skipped, so a position in the result need not equal the
    // factory's index.
    std::vector<RawClass> out;
    auto* f = factory_.get();
    if (!f) return out;
    const abi::int32 count = guarded(0, [&] { return f->countClasses(); });
    auto f2 = query<abi::IPluginFactory2>(f);
    std::string factory_vendor;
    abi::PFactoryInfo info{};
    if (guarded(abi::kResultFalse, [&] { return f->getFactoryInfo(&info); }) == abi::kResultOk)
        factory_vendor = read_c8(info.vendor, sizeof info.vendor);
    for (abi::int32 i = 0; i < std::clamp(count, 0, kMaxClasses); ++i) {
        RawClass rc;
        if (f2) {
            abi::PClassInfo2 c2{};
            if (guarded(abi::kResultFalse, [&] { return f2->getClassInfo2(i, &c2); }) == abi::kResultOk) {
                std::memcpy(rc.class_id.data(), c2.cid, 16);
                rc.category = read_c8(c2.category, sizeof c2.category);
                rc.name = read_c8(c2.name, sizeof c2.name);
                rc.vendor = read_c8(c2.vendor, sizeof c2.vendor);
                // A class may leave its vendor blank; the factory-wide vendor then stands in, as
                // it does for the basic record, which has no vendor field.
                if (rc.vendor.empty()) rc.vendor = factory_vendor;
                rc.version = read_c8(c2.version, sizeof c2.version);
                rc.sdk_version = read_c8(c2.sdkVersion, sizeof c2.sdkVersion);
                rc.sub_categories = read_c8(c2.subCategories, sizeof c2.subCategories);
                out.push_back(std::move(rc));
                continue;
            }
        }
        abi::PClassInfo c1{};
        // Reached when the factory lacks the second interface or refused this index. At this point
        // rc is still untouched, so version, SDK version and sub-categories keep their defaults.
        if (guarded(abi::kResultFalse, [&] { return f->getClassInfo(i, &c1); }) != abi::kResultOk) continue;
        std::memcpy(rc.class_id.data(), c1.cid, 16);
        rc.category = read_c8(c1.category, sizeof c1.category);
        rc.name = read_c8(c1.name, sizeof c1.name);
        rc.vendor = factory_vendor;
        out.push_back(std::move(rc));
    }
    return out;
}

std::expected<std::unique_ptr<Instance>, Vst3Error> Bundle::instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                        const ClassId& class_id) {
    // The hex form of the id labels both the errors and the log lines for this class.
    const std::string id_hex = hex(class_id);
    auto fail = [&](const char* reason) { return std::unexpected(Vst3Error::create(id_hex, reason)); };
    auto host = HostContext::make();
    auto* f = bundle->factory();
    const char* cid = reinterpret_cast<const char*>(class_id.data());
    void* obj = nullptr;
    const auto r = guarded(abi::kResultFalse, [&] {
        return f->createInstance(cid, abi::iid_text(abi::IComponent::iid), &obj);
    });
    if (r != abi::kResultOk || !obj) return fail("factory cannot create the component");
    // createInstance hands over an object that already carries a reference for the caller; adopt
    // takes that one over instead of adding another, which would leak the component.
    auto component = Ref<abi::IComponent>::adopt(static_cast<abi::IComponent*>(obj));
    if (guarded(abi::kResultFalse, [&] { return component->initialize(host->unknown()); }) != abi::kResultOk)
        return fail("component initialize failed");

    // The Instance is made only once the component is initialized. From here an early return runs
    // ~Instance, which terminates the component, so later failure paths need no cleanup of their
    // own.
    std::unique_ptr<Instance> inst(new Instance());
    inst->component_ = std::move(component);
    inst->component_initialized_ = true;
    inst->host_ = host;
    inst->input_changes_ = ParamChanges::make();
    inst->output_changes_ = ParamChanges::make();
    inst->input_events_ = EventList::make();
    inst->output_events_ = EventList::make();
    // An empty link for now, so that editor() returns null if no controller turns up; it is
    // replaced below once there is one.
    inst->editor_link_ = std::make_shared<EditorLink>();
    inst->bundle_ = bundle;

    inst->processor_ = query<abi::IAudioProcessor>(inst->component_.get());
    if (!inst->processor_) return fail("no IAudioProcessor");

    // Some plug-ins implement component and controller in one object. Then single_component_ is
    // set and controller_initialized_ stays false, so that the shared object is neither connected
    // to itself nor terminated twice.
    inst->controller_ = query<abi::IEditController>(inst->component_.get());
    if (inst->controller_) {
        inst->single_component_ = true;
    } else {
        // A separate controller is optional: if its id, creation or initialization fails, the
        // instance is still returned, without parameters or editor.
        abi::TUID controller_id{};
        if (guarded(abi::kResultFalse, [&] { return inst->component_->getControllerClassId(controller_id); }) ==
            abi::kResultOk) {
            void* cobj = nullptr;
            const auto cr = guarded(abi::kResultFalse, [&] {
                return f->createInstance(controller_id, abi::iid_text(abi::IEditController::iid), &cobj);
            });
            if (cr == abi::kResultOk && cobj) {
                auto controller = Ref<abi::IEditController>::adopt(static_cast<abi::IEditController*>(cobj));
                if (guarded(abi::kResultFalse, [&] { return controller->initialize(host->unknown()); }) ==
                    abi::kResultOk) {
                    inst->controller_ = std::move(controller);
                    // Set only after a successful initialize, because the destructor calls
                    // terminate on the strength of this flag.
                    inst->controller_initialized_ = true;
                } else {
                    log::warn(kTarget, "vst3 {}: controller initialize failed; parameters unavailable", id_hex);
                }
            }
        }
    }

    if (auto* ctl = inst->controller_.get()) {
        if (!inst->single_component_) {
            auto a = query<abi::IConnectionPoint>(inst->component_.get());
            auto b = query<abi::IConnectionPoint>(ctl);
            // Both sides must offer a connection point, and both pointers are stored together,
            // since the destructor disconnects only when it has the pair.
            if (a && b) {
                guarded(abi::kResultFalse, [&] { return a->connect(b.get()); });
                guarded(abi::kResultFalse, [&] { return b->connect(a.get()); });
                inst->component_point_ = std::move(a);
                inst->controller_point_ = std::move(b);
            }
        }
        // A separate controller does not know the component's values, so it is given the
        // component's state. The rewind is needed because writing leaves the stream position after
        // the data, where the controller would read nothing.
        auto stream = MemoryStream::make();
        if (guarded(abi::kResultFalse, [&] { return inst->component_->getState(stream.get()); }) == abi::kResultOk) {
            stream->rewind();
            guarded(abi::kResultFalse, [&] { return ctl->setComponentState(stream.get()); });
        }
        guarded(abi::kResultFalse, [&] { return ctl->setComponentHandler(host.get()); });
        inst->editor_link_ = std::make_shared<EditorLink>(inst->controller_);
    }
    return inst;
}

// The order matters: editor first, then processing, activation, connections, controller and
// component. The host objects go only after the plug-in has been told to let go of them, and the
// bundle goes last so that it outlives the objects its factory made.
Instance::~Instance() {
    if (editor_link_) {
        std::lock_guard lock(editor_link_->mutex_);
        if (editor_link_->view_ || editor_link_->window_) {
            // Views and windows are torn down on the main thread only. Elsewhere they are
            // abandoned, and the bundle is pinned if a view remains, because that view's code
            // still belongs to it.
            if (log::is_main_thread()) {
                editor_link_->teardown_locked();
            } else {
                log::warn(kTarget, "vst3: editor still open while its plugin is destroyed off the main thread");
                if (editor_link_->view_ && bundle_) bundle_->pinned.store(true);
                editor_link_->abandon_locked();
            }
        }
        // editor() hands out shared copies of the link, so one may outlive this instance; dropping
        // its controller reference here keeps such a copy from holding the controller alive past
        // terminate.
        editor_link_->controller_.reset();
    }
    if (processing_ && processor_) guarded(abi::kResultFalse, [&] { return processor_->setProcessing(0); });
    if (active_ && component_) guarded(abi::kResultFalse, [&] { return component_->setActive(0); });
    if (component_point_ && controller_point_) {
        guarded(abi::kResultFalse, [&] { return component_point_->disconnect(controller_point_.get()); });
        guarded(abi::kResultFalse, [&] { return controller_point_->disconnect(component_point_.get()); });
        controller_point_.reset();
        component_point_.reset();
    }
    if (controller_) {
        // Clears the controller's pointer to the host context before host_ is released.
        guarded(abi::kResultFalse, [&] { return controller_->setComponentHandler(nullptr); });
        // False for a combined object, whose single terminate comes through the component below.
        if (controller_initialized_) guarded(abi::kResultFalse, [&] { return controller_->terminate(); });
        controller_.reset();
    }
    // This is a further interface reference on the component object, so it goes before terminate;
    // component_ itself is kept to make that call.
    processor_.reset();
    if (component_initialized_ && component_) guarded(abi::kResultFalse, [&] { return component_->terminate(); });
    input_changes_.reset();
    output_changes_.reset();
    input_events_.reset();
    output_events_.reset();
    editor_link_.reset();
    component_.reset();
    host_.reset();
    bundle_.reset();
}

std::vector<RawParam> Instance::params() const {
    std::vector<RawParam> out;
    auto* ctl = controller_.get();
    if (!ctl) return out;
    const abi::int32 count = std::clamp(guarded(0, [&] { return ctl->getParameterCount(); }), 0, kMaxParams);
    for (abi::int32 i = 0; i < count; ++i) {
        abi::ParameterInfo info{};
        // Parameters whose info call fails are left out, so callers should address parameters by
        // id and not by position in this list.
        if (guarded(abi::kResultFalse, [&] { return ctl->getParameterInfo(i, &info); }) != abi::kResultOk) continue;
        RawParam p;
        p.id = info.id;
        p.title = read_c16(info.title);
        p.units = read_c16(info.units);
        p.step_count = std::max(info.stepCount, 0);
        // A default of 1.5 becomes 1.0; NaN or infinity becomes 0.0, since clamping NaN would pass
        // it through.
        p.default_normalized =
            std::isfinite(info.defaultNormalizedValue) ? std::clamp(info.defaultNormalizedValue, 0.0, 1.0) : 0.0;
        p.flags = info.flags;
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<double> Instance::to_normalized(std::uint32_t id, double plain) const {
    auto* ctl = controller_.get();
    if (!ctl || !std::isfinite(plain)) return std::nullopt;
    // NaN serves as the failure value, so one finiteness test covers both a failed call and a
    // plug-in that returns nonsense. The result is not clamped to 0..1.
    const double n = guarded(std::numeric_limits<double>::quiet_NaN(), [&] { return ctl->plainParamToNormalized(id, plain); });
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

std::shared_ptr<EditorLink> Instance::editor() const {
    if (!editor_link_ || !editor_link_->has_controller()) return nullptr;
    return editor_link_;
}

// ---- processing

BusBuffers BusBuffers::make(std::span<const std::uint32_t> channels, std::size_t frames) {
    BusBuffers b;
    b.frames = frames;
    const std::size_t buses = std::min<std::size_t>(channels.size(), kMaxBuses);
    for (std::size_t i = 0; i < buses; ++i) {
        const std::size_t n = std::min<std::size_t>(channels[i], kMaxChannels);
        b.buffers.emplace_back(n, std::vector<float>(frames, 0.0f));
        b.pointers.emplace_back(n, nullptr);
        b.buses.push_back(abi::AudioBusBuffers{});
    }
    return b;
}

std::expected<Layout, Vst3Error> Instance::configure(std::uint64_t max_block, bool mono, double sample_rate) {
    auto* comp = component_.get();
    // Bus arrangements and setup may only change on an inactive component, so processing is
    // stopped first and then activation. If a later step fails, active_ stays false and process
    // refuses blocks.
    if (processing_) {
        guarded(abi::kResultFalse, [&] { return processor_->setProcessing(0); });
        processing_ = false;
    }
    if (active_) {
        guarded(abi::kResultFalse, [&] { return comp->setActive(0); });
        active_ = false;
    }
    const abi::int32 ins = bus_count(comp, abi::kAudio, abi::kInput);
    const abi::int32 outs = bus_count(comp, abi::kAudio, abi::kOutput);
    if (!processor_) return std::unexpected(Vst3Error::processing("no audio processor"));
    auto proc = processor_;  // an extra reference for the call

    // Only the first bus gets the wanted layout; the others keep what the plug-in reports, or
    // stereo if it reports nothing. For mono with a stereo second input, the inputs become {mono,
    // stereo}.
    auto arrangements = [&](abi::BusDirection dir, abi::int32 n, abi::SpeakerArrangement first) {
        std::vector<abi::SpeakerArrangement> list;
        for (abi::int32 i = 0; i < n; ++i) {
            abi::SpeakerArrangement a = 0;
            if (guarded(abi::kResultFalse, [&] { return proc->getBusArrangement(dir, i, &a); }) != abi::kResultOk)
                a = abi::kStereo;
            list.push_back(a);
        }
        if (!list.empty()) list[0] = first;
        return list;
    };
    auto try_set = [&](abi::SpeakerArrangement wanted) {
        auto in = arrangements(abi::kInput, ins, wanted);
        auto out = arrangements(abi::kOutput, outs, wanted);
        return guarded(abi::kResultFalse, [&] {
            return proc->setBusArrangements(in.empty() ? nullptr : in.data(), ins, out.empty() ? nullptr : out.data(),
                                            outs);
        });
    };
    abi::tresult set = try_set(mono ? abi::kMono : abi::kStereo);
    // A plug-in that refuses mono is offered stereo next. If that fails too, its own arrangement
    // stands, which is why the channel counts are read back below.
    if (set != abi::kResultOk && mono) set = try_set(abi::kStereo);
    if (set != abi::kResultOk)
        log::debug(kTarget, "vst3: plugin refused mono/stereo bus arrangements; using its own");

    Layout layout;
    auto channel_counts = [&](abi::BusDirection dir, abi::int32 n, std::vector<std::uint32_t>& out) {
        for (abi::int32 i = 0; i < n; ++i) {
            abi::SpeakerArrangement a = 0;
            if (guarded(abi::kResultFalse, [&] { return proc->getBusArrangement(dir, i, &a); }) == abi::kResultOk) {
                // An arrangement has one bit per speaker, so the number of set bits is the channel
                // count: stereo has two bits and gives 2.
                out.push_back(static_cast<std::uint32_t>(std::popcount(a)));
                continue;
            }
            abi::BusInfo info{};
            if (guarded(abi::kResultFalse, [&] { return comp->getBusInfo(abi::kAudio, dir, i, &info); }) ==
                abi::kResultOk) {
                out.push_back(static_cast<std::uint32_t>(std::clamp(info.channelCount, 0, kMaxChannels)));
            } else {
                // A zero is still pushed, so that list positions keep matching bus indexes.
                out.push_back(0);
            }
        }
    };
    channel_counts(abi::kInput, ins, layout.input_channels);
    channel_counts(abi::kOutput, outs, layout.output_channels);
    const abi::int32 event_ins = guarded(0, [&] { return comp->getBusCount(abi::kEvent, abi::kInput); });
    // Only the first audio bus in each direction is switched on; the others are switched off
    // explicitly instead of being left at the plug-in's default.
    for (abi::int32 i = 0; i < ins; ++i)
        guarded(abi::kResultFalse, [&] { return comp->activateBus(abi::kAudio, abi::kInput, i, i == 0); });
    for (abi::int32 i = 0; i < outs; ++i)
        guarded(abi::kResultFalse, [&] { return comp->activateBus(abi::kAudio, abi::kOutput, i, i == 0); });
    if (event_ins > 0) guarded(abi::kResultFalse, [&] { return comp->activateBus(abi::kEvent, abi::kInput, 0, 1); });
    // Remembered for process, which sends notes only when this is set.
    event_input_ = event_ins > 0;
    layout.has_event_input = event_input_;

    if (guarded(abi::kResultFalse, [&] { return proc->canProcessSampleSize(abi::kSample32); }) != abi::kResultOk)
        return std::unexpected(Vst3Error::processing("plugin cannot process 32-bit float"));
    abi::ProcessSetup setup{abi::kRealtime, abi::kSample32,
                            static_cast<abi::int32>(std::min<std::uint64_t>(max_block, 2147483647)), sample_rate};
    if (guarded(abi::kResultFalse, [&] { return proc->setupProcessing(&setup); }) != abi::kResultOk)
        return std::unexpected(Vst3Error::processing("setupProcessing failed"));
    if (guarded(abi::kResultFalse, [&] { return comp->setActive(1); }) != abi::kResultOk)
        return std::unexpected(Vst3Error::processing("setActive failed"));
    // processing_ remains false here; the first process call after this switches it on.
    active_ = true;
    max_block_ = max_block;
    context_.sampleRate = sample_rate;
    context_.tempo = 120.0;
    context_.timeSigNumerator = 4;
    context_.timeSigDenominator = 4;
    // Only tempo and time signature are marked valid, with fixed values of 120 and 4/4; the
    // transport is not flagged as playing.
    context_.state = abi::kTempoValid | abi::kTimeSigValid;
    // Cleared last, so a latency change signalled during the steps above is dropped too and only
    // later ones are noticed.
    host_->latency_changed.store(false);
    return layout;
}

std::expected<void, Vst3Error> Instance::process(std::size_t frames, BusBuffers& inputs, BusBuffers& outputs,
                                                 std::span<const ParamChange> changes, std::span<const Note> notes,
                                                 std::uint32_t origin, std::int64_t position) {
    if (!active_) return std::unexpected(Vst3Error::processing("not active"));
    // Both buffer sets must hold at least the requested frames, because the plug-in gets raw
    // pointers and writes numSamples values through them.
    if (frames < 1 || frames > max_block_ || inputs.frames < frames || outputs.frames < frames)
        return std::unexpected(Vst3Error::processing("block larger than the configured size"));
    if (!processor_) return std::unexpected(Vst3Error::processing("no audio processor"));
    abi::IAudioProcessor* proc = processor_.get();
    guarded_void([&] { proc->addRef(); });
    // Balances the addRef above on each way out, including the error return after the plug-in's
    // process call.
    struct Drop {
        abi::IAudioProcessor* p;
        ~Drop() { guarded_void([&] { p->release(); }); }
    } drop{proc};
    if (!processing_) {
        guarded(abi::kResultFalse, [&] { return proc->setProcessing(1); });
        processing_ = true;
    }

    auto& in_changes = *input_changes_;
    // Resetting the count recycles the queues already allocated, which avoids allocation on the
    // audio thread.
    in_changes.used = 0;
    for (const auto& c : changes.first(std::min(changes.size(), kMaxChanges))) {
        // NaN is caught first because clamp would return it unchanged; 1.7 becomes 1.0. Changes
        // all land at sample 0 of the block, and one that finds no free queue is dropped.
        const double v = std::isnan(c.value) ? 0.0 : std::clamp(c.value, 0.0, 1.0);
        if (auto* q = in_changes.queue_for(c.id)) q->addPoint(0, v, nullptr);
    }
    output_changes_->used = 0;

    {
        auto& list = *input_events_;
        // The lock lives only in this block, so it is released before the plug-in's process call,
        // during which the list may be read.
        std::unique_lock lock(list.mutex, std::try_to_lock);
        if (lock) {
            list.events.clear();
            if (event_input_) {
                for (const auto& n : notes.first(std::min(notes.size(), kMaxNotes))) {
                    abi::Event e{};
                    e.busIndex = 0;
                    // Positions become offsets within the block: with origin 1000, position 1064
                    // gives 64, while a late note at 990 plays at 0 instead of getting a negative
                    // offset.
                    const std::int64_t offset =
                        n.position >= origin ? static_cast<std::int64_t>(n.position) - origin : 0;
                    e.sampleOffset = offset > std::numeric_limits<abi::int32>::max() ? 0
                                                                                     : static_cast<abi::int32>(offset);
                    e.ppqPosition = 0;
                    e.flags = abi::kIsLive;
                    // The lowest bit of kind decides: even values are note-on, odd ones note-off.
                    if ((n.kind & 1) == 0) {
                        e.type = abi::kNoteOnEvent;
                        // The final -1 means no note id. The note-off below carries none either,
                        // so the plug-in has to pair the two by channel and pitch.
                        e.noteOn = abi::NoteOnEvent{0, n.pitch, 0.0f, n.velocity, 0, -1};
                    } else {
                        e.type = abi::kNoteOffEvent;
                        e.noteOff = abi::NoteOffEvent{0, n.pitch, 0.0f, -1, 0.0f};
                    }
                    list.events.push_back(e);
                }
            }
        }
    }
    {
        // Events the plug-in sent in the previous block are discarded, so the list does not fill
        // up over time.
        auto& list = *output_events_;
        std::unique_lock lock(list.mutex, std::try_to_lock);
        if (lock) list.events.clear();
    }

    // Rebuilds the pointer tables each block, so they refer to this object's current sample
    // storage even if the plug-in altered them or the buffers were copied. Clearing silenceFlags
    // marks no channel as silent.
    auto fill = [](BusBuffers& b) {
        const std::size_t n = std::min({b.buffers.size(), b.pointers.size(), b.buses.size()});
        for (std::size_t i = 0; i < n; ++i) {
            auto& table = b.pointers[i];
            for (std::size_t c = 0; c < table.size() && c < b.buffers[i].size(); ++c) table[c] = b.buffers[i][c].data();
            b.buses[i].numChannels = table.size() > 2147483647u ? 0 : static_cast<abi::int32>(table.size());
            b.buses[i].silenceFlags = 0;
            b.buses[i].channelBuffers32 = table.data();
        }
    };
    fill(inputs);
    fill(outputs);
    context_.projectTimeSamples = position;
    context_.continousTimeSamples = position;

    abi::ProcessData data{};
    data.processMode = abi::kRealtime;
    data.symbolicSampleSize = abi::kSample32;
    data.numSamples = static_cast<abi::int32>(frames);
    data.numInputs = inputs.buses.size() > 2147483647u ? 0 : static_cast<abi::int32>(inputs.buses.size());
    data.numOutputs = outputs.buses.size() > 2147483647u ? 0 : static_cast<abi::int32>(outputs.buses.size());
    // With no buses the pointer is null, so the plug-in never sees an array address paired with a
    // zero count.
    data.inputs = data.numInputs ? inputs.buses.data() : nullptr;
    data.outputs = data.numOutputs ? outputs.buses.data() : nullptr;
    data.inputParameterChanges = input_changes_.get();
    data.outputParameterChanges = output_changes_.get();
    data.inputEvents = input_events_.get();
    data.outputEvents = output_events_.get();
    data.processContext = &context_;
    const abi::tresult r = guarded(abi::kInternalError, [&] { return proc->process(&data); });
    if (r != abi::kResultOk) return std::unexpected(Vst3Error::processing(fmt::format("process returned {}", r)));
    return {};
}

// ---- stored state

namespace {

// Writes the lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02
// 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check; the caller must ensure that at + 4 lies within the span. Bytes are widened
// to unsigned before shifting, since a shift by 24 in signed int could overflow.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Layout: a four-byte tag, the component's length and bytes, then the controller's length and
// bytes. Each length field has 32 bits, so a larger part is refused instead of having its length
// cut. unframe_state reads the same layout back.
std::optional<std::vector<std::uint8_t>> frame_state(std::span<const std::uint8_t> component,
                                                     std::span<const std::uint8_t> controller) {
    if (component.size() > 0xFFFFFFFFu || controller.size() > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The 12 fixed bytes are the tag and the two length fields, four bytes each.
    out.reserve(12 + component.size() + controller.size());
    out.insert(out.end(), {'S', 'W', 'V', '3'});
    put_u32(out, static_cast<std::uint32_t>(component.size()));
    out.insert(out.end(), component.begin(), component.end());
    put_u32(out, static_cast<std::uint32_t>(controller.size()));
    out.insert(out.end(), controller.begin(), controller.end());
    return out;
}

// Splits a blob without copying: the returned parts are views into bytes, whose storage must
// outlive them. Empty or oversized input gives nullopt.
std::optional<StateParts> unframe_state(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint64_t length = bytes.size();
    if (length == 0 || length > kMaxStateBlob) return std::nullopt;
    if (length >= 4 && std::memcmp(bytes.data(), "SWV3", 4) == 0) {
        if (length < 8) return std::nullopt;
        // Lengths add in 64 bits so that no sum wraps.
        const std::uint64_t c = get_u32(bytes, 4);
        // Proves that the second length field lies inside the blob before it is read at 8 + c.
        if (c > kMaxStatePart || length < c + 12) return std::nullopt;
        const std::uint64_t k = get_u32(bytes, 8 + c);
        // The sizes must match exactly, so both truncated data and trailing bytes are refused. For
        // parts of 3 and 2 bytes the length is 17: the second length sits at 11 and the controller
        // bytes start at 15.
        if (length != c + k + 12 || k > kMaxStatePart) return std::nullopt;
        return StateParts{bytes.subspan(8, c), bytes.subspan(12 + c, k)};
    }
    // A blob without the tag is taken whole as component state, with an empty controller part.
    return StateParts{bytes, {}};
}

// The component's state is required, the controller's optional: if the controller fails to save,
// its part is stored empty, and load_state then skips it.
std::optional<std::vector<std::uint8_t>> Instance::save_state() const {
    auto stream = MemoryStream::make();
    if (guarded(abi::kResultFalse, [&] { return component_->getState(stream.get()); }) != abi::kResultOk)
        return std::nullopt;
    const auto component = stream->take();
    std::vector<std::uint8_t> controller;
    if (controller_) {
        auto cs = MemoryStream::make();
        if (guarded(abi::kResultFalse, [&] { return controller_->getState(cs.get()); }) == abi::kResultOk)
            controller = cs->take();
    }
    return frame_state(component, controller);
}

// The component is restored first, then the controller gets the same bytes, and only then its own
// state, so that its view of the parameters matches the component before its private data is
// applied. The result reports the component's success alone.
bool Instance::load_state(std::span<const std::uint8_t> bytes) {
    const auto parts = unframe_state(bytes);
    if (!parts) return false;
    auto stream = MemoryStream::make(parts->component);
    const abi::tresult r = guarded(abi::kResultFalse, [&] { return component_->setState(stream.get()); });
    if (r == abi::kResultOk && controller_) {
        // The component has just read from this stream, so the position must return to the start
        // before the controller reads it.
        stream->rewind();
        guarded(abi::kResultFalse, [&] { return controller_->setComponentState(stream.get()); });
        if (!parts->controller.empty()) {
            auto cs = MemoryStream::make(parts->controller);
            guarded(abi::kResultFalse, [&] { return controller_->setState(cs.get()); });
        }
    }
    return r == abi::kResultOk;
}

}  // namespace quorvane::vst3_host
