#include "engine/io/save.h"
#include "engine/io/save_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio-io/encode.h"
#include "audio-io/wav.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/try.h"
#include "base/utf8.h"
#include "base/version.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/source_loader.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"
#include "log/log.h"
#include "model/session_text.h"

namespace quorvane::engine::io {

// A file's identity as an autosave's record keeps it.
static void write_json(json::Writer& w, const FileIdentity& v) {
    w.begin_object();
    w.field("device", v.device);
    w.field("inode", v.inode);
    w.field("size", v.size);
    w.field("modified_s", v.modified_s);
    w.field("modified_ns", v.modified_ns);
    w.end_object();
}

static json::Result<void> read_json(const json::Value& v, FileIdentity& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&FileIdentity::device>("device"),         json::field<&FileIdentity::inode>("inode"),
        json::field<&FileIdentity::size>("size"),             json::field<&FileIdentity::modified_s>("modified_s"),
        json::field<&FileIdentity::modified_ns>("modified_ns"),
    };
    FileIdentity read;
    if (auto r = json::read_record(v, read, "FileIdentity", kFields); !r) return r;
    out = read;
    return {};
}

namespace {

constexpr std::string_view kAudioFolder = "Audio Files";
constexpr std::string_view kBackupFolder = "Backups";
constexpr std::string_view kLogTarget = "quorvane_engine::io";
// The largest session file read back for the unchanged-text test and the backup.
constexpr std::uint64_t kSessionReadLimit = model::kMaxSessionTextBytes;

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

using base::Fd;

// The full flush of a file to the disk, retried while interrupted.
int full_flush(int fd) { return base::retry_eintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno; }

// A folder inside the open folder `parent` (shown as `parent_shown` in
// messages), opened without following a link at its name, so that what is
// written or deleted below it stays inside the session folder. With `create`
// a missing folder is made first (0777 before the process mask). The error
// text names the folder.
std::expected<Fd, std::string> open_subfolder(int parent, const fs::path& parent_shown, std::string_view name,
                                              bool create) {
    const fs::path shown = (parent_shown.empty() ? fs::path(".") : parent_shown) / name;
    const std::string entry(name);
    if (create && ::mkdirat(parent, entry.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("{}: {}", path_text(shown), os_error(errno)));
    Fd fd(::openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return std::unexpected(fmt::format("{}: is a symbolic link, not a folder", path_text(shown)));
        return std::unexpected(fmt::format("{}: {}", path_text(shown), os_error(err)));
    }
    return std::expected<Fd, std::string>(std::in_place, fd.release());
}

// The session's folder, walked as every output's folder is (another user's
// link in a shared sticky folder is refused) and made when missing.
IoResult<Fd> open_session_folder(const fs::path& folder) {
    auto opened = base::open_folder(folder, true);
    if (!opened)
        return std::unexpected(EngineError::io(
            fmt::format("{}: {}", path_text(folder.empty() ? fs::path(".") : folder), opened.error().message())));
    return std::move(*opened);
}

bool is_relative_or_empty(const std::string& path) { return path.empty() || fs::path(path).is_relative(); }

// The part of `path` below `folder` when the path lies inside it (component by
// component, after removing "." and ".." lexically).
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return std::nullopt;
        ++pi;
    }
    fs::path rest;
    for (; pi != p.end(); ++pi) {
        if (*pi == "..") return std::nullopt;
        rest /= *pi;
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// What a save stores as one audio file: its bytes, compared with an open
// file and written into one, piece by piece.
class Content {
public:
    virtual ~Content() = default;
    // The error is the whole message (an encoder's).
    virtual std::expected<std::uint64_t, std::string> size() = 0;
    // Whether the regular file open as `fd`, of this size, holds these bytes.
    virtual bool same_as(int fd) = 0;
    virtual int write_to(int fd) = 0;
};

constexpr std::size_t kPiece = std::size_t{1} << 20;

std::function<void(std::uint64_t, std::uint64_t)>& audio_bytes_hook() {
    static std::function<void(std::uint64_t, std::uint64_t)> hook;
    return hook;
}
void count_audio_bytes(std::uint64_t encoded, std::uint64_t read) {
    if (audio_bytes_hook()) audio_bytes_hook()(encoded, read);
}

// Reads up to `len` bytes at `offset`; answers the count, or -1.
ssize_t read_piece(int fd, std::uint8_t* into, std::size_t len, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = base::retry_eintr(
            [&] { return ::pread(fd, into + got, len - got, static_cast<off_t>(offset + got)); });
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The 32-bit float WAV a save keeps of an audio, made a piece at a time as it
// is compared or written, never whole in memory. Its size follows from the
// audio's shape, so a file of another size is passed over without encoding
// anything. The samples go through the encoder piece by piece: each is what
// the encoder makes of those frames, so the file is the one it would make.
class WavContent : public Content {
public:
    WavContent(const audio_io::AudioBuffer& audio, std::uint32_t rate) : audio_(audio), rate_(rate) {}
    std::expected<std::uint64_t, std::string> size() override {
        if (!header_) {
            const std::size_t channels = audio_.channels.size();
            if (channels == 0 || channels > 0xFFFF || rate_ == 0) {
                // Refused before any sample is looked at: the encoder's own words.
                audio_io::AudioBuffer probe;
                probe.sample_rate = rate_;
                probe.channels.resize(channels);
                auto refused = audio_io::encode(probe, options());
                return std::unexpected(refused ? std::string("audio cannot be encoded") : refused.error().message());
            }
            const std::uint64_t frames = audio_.frames();
            auto made = audio_io::wav::header(static_cast<std::uint16_t>(channels), rate_, 32, true, std::nullopt,
                                              false, 0, frames, false);
            if (!made) return std::unexpected(made.error().message());
            header_ = std::move(*made);
            data_ = static_cast<std::uint64_t>(channels) * 4u * frames;
        }
        return header_->size() + data_;
    }
    bool same_as(int fd) override {
        std::vector<std::uint8_t> theirs;
        return each_piece([&](std::uint64_t at, std::span<const std::uint8_t> mine) {
                   theirs.resize(mine.size());
                   count_audio_bytes(0, mine.size());
                   return read_piece(fd, theirs.data(), mine.size(), at) == static_cast<ssize_t>(mine.size()) &&
                          std::equal(mine.begin(), mine.end(), theirs.begin());
               }) == 0;
    }
    int write_to(int fd) override {
        int err = 0;
        const int done = each_piece([&](std::uint64_t, std::span<const std::uint8_t> mine) {
            err = base::write_all(fd, mine);
            return err == 0;
        });
        return done == 0 ? 0 : (err != 0 ? err : EIO);
    }

private:
    static audio_io::EncodeOptions options() {
        audio_io::EncodeOptions o;
        o.format = audio_io::FileFormat::Wav;
        o.pcm = audio_io::PcmFormat::Float32;
        o.dither = false;
        return o;
    }
    // Calls fn(offset, bytes) for the header, then for the samples a run of
    // frames at a time, while it answers true. Answers 0 when every piece was
    // taken, else -1.
    template <class Fn>
    int each_piece(Fn&& fn) {
        if (!size()) return -1;
        if (!fn(0, *header_)) return -1;
        const std::size_t channels = audio_.channels.size();
        const std::uint64_t frames = audio_.frames();
        const std::uint64_t run = std::max<std::uint64_t>(1, kPiece / (4 * channels));
        std::uint64_t at = header_->size();
        audio_io::AudioBuffer piece;
        piece.sample_rate = rate_;
        piece.channels.resize(channels);
        for (std::uint64_t from = 0; from < frames; from += run) {
            const auto count = static_cast<std::ptrdiff_t>(std::min(run, frames - from));
            for (std::size_t c = 0; c < channels; ++c) {
                const auto begin = audio_.channels[c].begin() + static_cast<std::ptrdiff_t>(from);
                piece.channels[c].assign(begin, begin + count);
            }
            auto bytes = audio_io::encode(piece, options());
            if (!bytes) return -1;
            count_audio_bytes(bytes->size(), 0);
            const std::size_t data = static_cast<std::size_t>(count) * channels * 4;
            if (bytes->size() < data) return -1;
            if (!fn(at, std::span<const std::uint8_t>(bytes->data() + (bytes->size() - data), data))) return -1;
            at += data;
        }
        return 0;
    }

    const audio_io::AudioBuffer& audio_;
    std::uint32_t rate_;
    std::optional<std::vector<std::uint8_t>> header_;
    std::uint64_t data_ = 0;
};

// The first `size` bytes of an open regular file, copied by the system
// without passing through memory here; holes stay holes where the file
// system keeps them.
class FileContent : public Content {
public:
    FileContent(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::expected<std::uint64_t, std::string> size() override { return size_; }
    bool same_as(int fd) override {
        std::vector<std::uint8_t> mine(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, std::max<std::uint64_t>(size_, 1))));
        std::vector<std::uint8_t> theirs(mine.size());
        for (std::uint64_t at = 0; at < size_; at += mine.size()) {
            const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(mine.size(), size_ - at));
            count_audio_bytes(0, len);
            if (read_piece(fd_, mine.data(), len, at) != static_cast<ssize_t>(len) ||
                read_piece(fd, theirs.data(), len, at) != static_cast<ssize_t>(len) ||
                !std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(len), theirs.begin()))
                return false;
        }
        return true;
    }
    int write_to(int fd) override {
        std::uint64_t at = 0;
        while (at < size_) {
            // The next run of data; a file system that knows no holes has one run.
            off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
            if (data < 0 && errno == ENXIO) break;
            if (data < 0) data = static_cast<off_t>(at);
            off_t hole = ::lseek(fd_, data, SEEK_HOLE);
            if (hole < 0 || static_cast<std::uint64_t>(hole) > size_) hole = static_cast<off_t>(size_);
            if (const int err = copy_run(fd, static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)); err != 0)
                return err;
            at = static_cast<std::uint64_t>(hole);
        }
        return ::ftruncate(fd, static_cast<off_t>(size_)) == 0 ? 0 : errno;
    }

private:
    int copy_run(int out, std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            loff_t in_at = static_cast<loff_t>(from);
            loff_t out_at = static_cast<loff_t>(from);
            const ssize_t n = base::retry_eintr([&] {
                return ::copy_file_range(fd_, &in_at, out, &out_at, static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 1u << 30)), 0);
            });
            if (n > 0) {
                from += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) return EIO;  // the file shrank under the copy
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
            // Where the system cannot copy between these files: in pieces.
            std::vector<std::uint8_t> piece(kPiece);
            while (from < to) {
                const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - from));
                const ssize_t got = read_piece(fd_, piece.data(), len, from);
                if (got < 0) return errno;
                if (got != static_cast<ssize_t>(len)) return EIO;
                std::size_t done = 0;
                while (done < len) {
                    const ssize_t w = base::retry_eintr([&] {
                        return ::pwrite(out, piece.data() + done, len - done, static_cast<off_t>(from + done));
                    });
                    if (w < 0) return errno;
                    if (w == 0) return EIO;
                    done += static_cast<std::size_t>(w);
                }
                from += len;
            }
        }
        return 0;
    }
    int fd_;
    std::uint64_t size_;
};

// A file name: the stem, then a dot and the extension when there is one.
std::string with_extension(std::string_view stem, std::string_view extension) {
    return extension.empty() ? std::string(stem) : fmt::format("{}.{}", stem, extension);
}

// What an autosave verified of an audio file it stored: the file (its name in
// "Audio Files"), its identity then, and the files then known to give its
// bytes: those holding them (itself among them) and the file its audio was
// decoded from unconverted, whose decoding is the same audio again. Written
// into the autosave's own session file, so that the next autosave, in a later
// run too, reuses the file without reading it while it is unchanged and its
// audio is known by one of those files (as the audio of a reopened session is
// by the file it was decoded from).
struct StoredFile {
    std::string file;
    FileIdentity identity;
    std::vector<FileIdentity> known;
};
using StoredFiles = std::map<std::string, StoredFile, std::less<>>;

// Whether an earlier autosave's record shows the file `name`, now `held`, to
// hold `audio`'s bytes: the file is unchanged since, and the audio was decoded
// from, or is known to be held by, a file the record names.
bool verified_earlier(const StoredFiles* earlier, const std::string& name, const FileIdentity& held,
                      const std::shared_ptr<const model::SourceAudio>& audio) {
    if (earlier == nullptr || audio == nullptr) return false;
    const auto it = earlier->find(name);
    if (it == earlier->end() || it->second.identity != held) return false;
    const auto& listed = it->second.known;
    const auto in_list = [&](const FileIdentity& f) { return std::find(listed.begin(), listed.end(), f) != listed.end(); };
    if (const auto from = decoded_from(audio); from && in_list(*from)) return true;
    const auto known = known_files_of(audio);
    return std::any_of(known.begin(), known.end(), in_list);
}

void write_json(json::Writer& w, const StoredFile& v) {
    w.begin_object();
    w.field("file", v.file);
    w.field("identity", v.identity);
    w.field("known", v.known);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, StoredFile& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&StoredFile::file>("file"),
        json::field<&StoredFile::identity>("identity"),
        json::field<&StoredFile::known>("known", json::Presence::Defaulted),
    };
    StoredFile read;
    if (auto r = json::read_record(v, read, "StoredFile", kFields); !r) return r;
    out = std::move(read);
    return {};
}

// The key of the records in an autosave's session file; a reader of sessions
// passes over it as over any key it does not know.
constexpr std::string_view kStoredFilesKey = "autosave_files";
// The files listed as giving one file's bytes, the latest kept.
constexpr std::size_t kKnownListed = 16;

// The records of one autosave: made by this version of the program (another
// may decode a file into other samples, so its records are passed over).
struct StoredFilesRecord {
    std::string version;
    std::vector<StoredFile> files;
};

void write_json(json::Writer& w, const StoredFilesRecord& v) {
    w.begin_object();
    w.field("version", v.version);
    w.field("files", v.files);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, StoredFilesRecord& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&StoredFilesRecord::version>("version"),
        json::field<&StoredFilesRecord::files>("files"),
    };
    StoredFilesRecord read;
    if (auto r = json::read_record(v, read, "StoredFilesRecord", kFields); !r) return r;
    out = std::move(read);
    return {};
}

// What the autosave session file `name` in the open folder says its autosave
// verified; nothing when it is missing, unreadable or holds no such record.
StoredFiles read_stored_files(int folder, const std::string& name);

// A file a save stored: its name, whether it was newly written, and its
// identity when it is known to hold the audio.
struct Stored {
    std::string name;
    bool written = false;
    std::optional<FileIdentity> identity;
};

// The unique-file rule: the content under "{stem}.wav" or "{stem}_NN.wav" in
// the folder (`shown` is its path for messages), reusing a file that already
// holds the same bytes: one of `audio`'s known files, or one an earlier
// autosave's record vouches for, without reading it; any other only when its
// size is the content's and its bytes, read, are too. A copied file keeps its
// own extension in place of "wav". A new file is written under a temporary
// name and renamed into place only when whole, so a save cut short never
// leaves a part of a file under a name a later save would take for the whole.
// A written or reused file is noted as `audio`'s.
IoResult<Stored> store_unique(int folder, const fs::path& shown, const std::string& stem, std::string_view extension,
                              Content& content, const std::shared_ptr<const model::SourceAudio>& audio,
                              const StoredFiles* earlier) {
    std::optional<base::TemporaryFile> temp;
    const auto failed = [&](const std::string& name, int err) {
        return std::unexpected(EngineError::io(fmt::format("{}: {}", path_text(shown / name), os_error(err))));
    };
    for (unsigned n = 0; n < 10000; ++n) {
        std::string name =
            n == 0 ? with_extension(stem, extension) : with_extension(fmt::format("{}_{:02}", stem, n), extension);
        // A name of the temporaries' form would be swept as a leftover.
        if (base::is_temporary_name(name)) continue;
        for (int look = 0; look < 2; ++look) {
            Fd there(base::retry_eintr([&] {
                return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            }));
            if (there.valid()) {
                const std::optional<FileIdentity> held = identity_of_fd(there.get());
                if (!held) break;  // not a regular file: taken
                bool same = known_file_of(audio, *held) || verified_earlier(earlier, name, *held, audio);
                if (!same) {
                    const auto size = content.size();
                    if (!size) return std::unexpected(EngineError::io(size.error()));
                    same = static_cast<std::uint64_t>(held->size) == *size && content.same_as(there.get()) &&
                           identity_of_fd(there.get()) == held;
                }
                if (!same) break;
                note_file_of(audio, *held);
                return Stored{std::move(name), false, held};
            }
            if (errno != ENOENT) {
                if (errno == ELOOP || errno == ENXIO || errno == EACCES || errno == EPERM) break;  // taken
                return failed(name, errno);
            }
            // A free name: the content goes there whole or not at all.
            if (!temp) {
                if (auto size = content.size(); !size) return std::unexpected(EngineError::io(size.error()));
                auto made = base::TemporaryFile::create(folder, name);
                if (!made) return failed(name, made.error().code);
                temp.emplace(std::move(*made));
                if (const int err = content.write_to(temp->fd()); err != 0) return failed(name, err);
            }
            const std::optional<FileIdentity> written = identity_of_fd(temp->fd());
            const int err = temp->put(name, false);
            if (err == 0) {
                if (written) note_file_of(audio, *written);
                return Stored{std::move(name), true, written};
            }
            if (err != EEXIST) return failed(name, err);
            // Taken meanwhile: look at what is there now.
        }
    }
    return std::unexpected(EngineError::io(fmt::format("{}: no free file name for {}", path_text(shown), stem)));
}

// What an autosave verified of a file it stored for `audio`: the earlier
// record of that file while it is unchanged, and what is known now.
StoredFile record_of(const Stored& stored, const std::shared_ptr<const model::SourceAudio>& audio,
                     const StoredFiles& earlier) {
    std::vector<FileIdentity> known;
    const auto add = [&](const FileIdentity& f) {
        if (std::find(known.begin(), known.end(), f) == known.end()) known.push_back(f);
    };
    if (const auto it = earlier.find(stored.name); it != earlier.end() && it->second.identity == *stored.identity)
        for (const auto& f : it->second.known) add(f);
    for (const auto& f : known_files_of(audio)) add(f);
    if (const auto from = decoded_from(audio)) add(*from);
    add(*stored.identity);
    if (known.size() > kKnownListed)
        known.erase(known.begin(), known.end() - static_cast<std::ptrdiff_t>(kKnownListed));
    return StoredFile{stored.name, *stored.identity, std::move(known)};
}

// The backup numbers present for a prefix and suffix in an open folder.
std::vector<std::uint32_t> backup_numbers(int folder, std::string_view prefix, std::string_view suffix) {
    std::vector<std::uint32_t> out;
    const int listing = ::dup(folder);
    if (listing < 0) return out;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return out;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!base::is_valid_utf8(name) || name.size() <= prefix.size() + suffix.size()) continue;
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (middle.starts_with('+')) middle.remove_prefix(1);
        if (middle.empty()) continue;
        std::uint64_t value = 0;
        bool ok = true;
        for (char c : middle) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 0xFFFFFFFFull) {
                ok = false;
                break;
            }
        }
        if (ok) out.push_back(static_cast<std::uint32_t>(value));
    }
    ::closedir(dir);
    return out;
}

// The regular file `name` of an open folder, at most `limit` bytes, never
// read through a link; none when there is no such file.
std::optional<std::string> read_in_folder(int folder, const std::string& name, std::uint64_t limit) {
    Fd fd(base::retry_eintr(
        [&] { return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = read_piece(fd.get(), reinterpret_cast<std::uint8_t*>(out.data()), out.size(), 0);
    if (got < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(got));
    return out;
}

StoredFiles read_stored_files(int folder, const std::string& name) {
    StoredFiles out;
    auto text = read_in_folder(folder, name, kSessionReadLimit);
    if (!text) return out;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return out;
    const auto it = parsed->find(kStoredFilesKey);
    if (it == parsed->end()) return out;
    StoredFilesRecord record;
    if (!read_json(*it, record) || record.version != base::kVersion) return out;
    for (auto& f : record.files) {
        std::string key = f.file;
        out.insert_or_assign(std::move(key), std::move(f));
    }
    return out;
}

// The backup of a target whose current bytes are known, as readable as the target.
// Everything happens below the "Backups" folder opened once: a link there is
// refused, so nothing outside the session folder is written or pruned.
void back_up_bytes(int parent_folder, const fs::path& target, std::span<const std::uint8_t> bytes) {
    const fs::path parent = target.parent_path();
    const std::string stem = target.stem().string();
    std::string ext = target.extension().string();
    if (ext.empty() || stem.empty()) return;
    ext.erase(0, 1);
    if (ext.empty() || !base::is_valid_utf8(stem) || !base::is_valid_utf8(ext)) return;

    auto folder = open_subfolder(parent_folder, parent, kBackupFolder, true);
    if (!folder) {
        log::warn(kLogTarget, "no backup of {}: {}", path_text(target), folder.error());
        return;
    }
    const int dir = folder->get();
    const std::string prefix = fmt::format("{} backup ", stem);
    const std::string suffix = fmt::format(".{}", ext);
    const auto numbers = backup_numbers(dir, prefix, suffix);
    std::uint32_t next = 1;
    if (!numbers.empty()) {
        const std::uint32_t top = *std::max_element(numbers.begin(), numbers.end());
        next = top == 0xFFFFFFFFu ? top : top + 1;
    }

    // Created exclusively; a number another saver took meanwhile moves this
    // backup on to the next one. Only the saturated last number replaces a file.
    std::string name;
    Fd fd(-1);
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        name = fmt::format("{}{}{}", prefix, next, suffix);
        if (next == 0xFFFFFFFFu) ::unlinkat(dir, name.c_str(), 0);
        fd = Fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno == EEXIST && next != 0xFFFFFFFFu) {
            ++next;
            continue;
        }
        if (fd.get() < 0) break;
    }
    if (fd.get() < 0) {
        log::warn(kLogTarget, "no backup of {}: {}", path_text(target), os_error(errno));
        return;
    }
    // The copy is as readable as the file it copies, no more (its bits, never
    // its set-id ones, and its own ACL rather than what the folder's default
    // gives), and owner-only until it is whole. A plain create's mode is
    // asked of the system only where there is no such file.
    const auto access = base::FileAccess::of_file_at(parent_folder, target.filename().native());
    int err = base::write_all(fd.get(), bytes);
    if (err == 0 && access) err = access->give_to(fd.get());
    if (err == 0 && !access && ::fchmod(fd.get(), base::new_file_mode(dir)) != 0) err = errno;
    // On the disk before any older backup goes.
    if (err == 0) err = full_flush(fd.get());
    const int close_err = fd.close_now();
    if (err == 0) err = close_err;
    if (err != 0) {
        ::unlinkat(dir, name.c_str(), 0);
        log::warn(kLogTarget, "no backup of {}: {}", path_text(target), os_error(err));
        return;
    }
    full_flush(dir);
    for (std::uint32_t n : numbers) {
        const std::uint64_t limit = static_cast<std::uint64_t>(n) + 10;
        if (limit <= next) ::unlinkat(dir, fmt::format("{}{}{}", prefix, n, suffix).c_str(), 0);
    }
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The extension a copied audio file keeps: its own, lower-cased, when it is a
// short run of ASCII letters and digits (the decoder's hint when it is read
// back); none otherwise.
std::string copy_extension(std::string_view path) {
    const auto ext = file_extension(path);
    if (!ext || ext->empty() || ext->size() > 8) return {};
    for (char c : *ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
    return *ext;
}

}  // namespace

void set_audio_bytes_hook(std::function<void(std::uint64_t encoded, std::uint64_t read)> hook) {
    audio_bytes_hook() = std::move(hook);
}

std::string path_text(const fs::path& path) {
    const std::string& raw = path.native();
    if (base::is_valid_utf8(raw)) return raw;
    return base::utf8_lossy(raw);
}

std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::uint64_t limit) {
    auto bytes = base::read_regular_file(path, limit);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

fs::path session_file(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string& text = name.native();
    if (!text.empty() && text != "." && text != "..") {
        const auto dot = text.rfind('.');
        if (dot != std::string::npos && dot != 0) return path;
    }
    if (regular_file(path)) return path;
    fs::path out = path;
    if (text.empty() || text == "." || text == "..") {
        out += ".swexel";
    } else {
        out.replace_extension("swexel");
    }
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    if (a.native() == b.native()) return true;
    const auto components_equal = [](const fs::path& x, const fs::path& y) {
        std::vector<fs::path> xs, ys;
        for (const auto& c : x)
            if (!c.empty()) xs.push_back(c);
        for (const auto& c : y)
            if (!c.empty()) ys.push_back(c);
        return xs == ys;
    };
    if (components_equal(a, b)) return true;
    std::error_code ec1, ec2;
    const fs::path ca = fs::canonical(a.empty() ? fs::path(".") : a, ec1);
    const fs::path cb = fs::canonical(b.empty() ? fs::path(".") : b, ec2);
    if (ec1 || ec2) return false;
    return ca.native() == cb.native() || components_equal(ca, cb);
}

std::string sanitize_name(std::string_view name) {
    std::string mapped;
    mapped.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto d = base::decode_utf8(name, i);
        if (d.length == 0) {
            mapped.push_back('_');
            ++i;
            continue;
        }
        const char32_t c = d.value;
        if (c == ' ' || c == '-' || c == '.' || c == '_' || base::is_unicode_letter_or_number(c)) {
            mapped.append(name.substr(i, d.length));
        } else {
            mapped.push_back('_');
        }
        i += d.length;
    }
    // Only the space survives the mapping as white space.
    std::string_view rest = mapped;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    if (rest.empty()) return "untitled";
    // File names are at most 255 bytes. Names made from this one add a take
    // number, a part, "_kept", an id or an extension: 200 bytes leave them
    // room. Cut at a character boundary, so the name stays text.
    constexpr std::size_t kMaxChars = 100;
    constexpr std::size_t kMaxBytes = 200;
    std::size_t chars = 0;
    std::size_t end = 0;
    while (end < rest.size() && chars < kMaxChars) {
        const std::size_t next = end + base::decode_utf8(rest, end).length;
        if (next > kMaxBytes) break;
        end = next;
        ++chars;
    }
    return std::string(rest.substr(0, end));
}

IoResult<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Through a temporary file and a rename, as every writer of the program:
    // a failed write (a full disk) must leave the old file as it was, never a
    // truncated one, and a link at the name is replaced rather than followed
    // into whatever it points at. A pipe or device of the user's own is
    // written into, and what its reader does not take at once goes on in the
    // background: the answer cannot wait for it, so its end is logged.
    base::OutputOptions options;
    options.finished = [shown = path_text(path)](const std::expected<void, base::FileError>& r) {
        log::set_thread_name("pipe writer");
        if (r) {
            log::info(kLogTarget, "{}: written", shown);
        } else {
            log::warn(kLogTarget, "{}: {}", shown, r.error().message());
        }
    };
    if (auto r = base::write_output(path, bytes, std::move(options)); !r)
        return std::unexpected(EngineError::io(fmt::format("{}: {}", path_text(path), r.error().message())));
    return {};
}

IoResult<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    if (auto r = base::replace_file(target, bytes); !r)
        return std::unexpected(EngineError::io(fmt::format("{}: {}", path_text(target), r.error().message())));
    return {};
}

void back_up(const fs::path& target) {
    auto folder = base::open_folder(target.parent_path(), false);
    if (!folder) return;
    auto bytes = read_in_folder(folder->get(), target.filename().native(), kSessionReadLimit);
    if (!bytes) return;
    back_up_bytes(folder->get(), target, as_bytes(*bytes));
}

IoResult<SavedSession> write_session(const model::Session& session, const fs::path& path, bool autosave) {
    const fs::path target = session_file(path);
    const fs::path folder = target.parent_path();
    const fs::path audio = folder / kAudioFolder;
    const std::string target_name = target.filename().native();
    if (target_name.empty() || target_name == "." || target_name == "..")
        return std::unexpected(EngineError::io(fmt::format("{}: {}", path_text(target), os_error(EISDIR))));

    model::Session s = session;
    const std::optional<fs::path> old_folder = s.path;
    const bool same = old_folder && same_path(*old_folder, folder);

    std::vector<model::Source> sources = *s.sources;
    std::vector<bool> duplicate(sources.size(), false);
    {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < sources.size(); ++i) duplicate[i] = !seen.insert(sources[i].path).second;
    }

    std::vector<std::string> not_kept;
    std::size_t written = 0;
    std::optional<Fd> session_folder;  // walked once, on the first file to write
    std::optional<Fd> audio_folder;    // opened once, on the first file to store
    StoredFiles earlier;               // an autosave's: what the one before it verified
    std::vector<StoredFile> records;   // an autosave's: what this one verified
    if (autosave) {
        auto opened = open_session_folder(folder);
        if (!opened) return std::unexpected(opened.error());
        session_folder.emplace(std::move(*opened));
        earlier = read_stored_files(session_folder->get(), target_name);
    }
    // An autosave's source already in its "Audio Files" (a recovery's) keeps
    // its record while its file still holds the audio.
    const auto keep_record = [&](const std::string& path, const std::shared_ptr<const model::SourceAudio>& loaded) {
        const std::string prefix = fmt::format("{}/", kAudioFolder);
        if (!autosave || loaded == nullptr || loaded->audio().sample_rate == 0 || !path.starts_with(prefix)) return;
        std::string name = path.substr(prefix.size());
        if (name.empty() || name.find('/') != std::string::npos) return;
        const std::optional<FileIdentity> now = identity_of(folder / path);
        if (!now) return;
        if (known_file_of(loaded, *now) || decoded_from(loaded) == now || verified_earlier(&earlier, name, *now, loaded))
            records.push_back(record_of(Stored{std::move(name), false, now}, loaded, earlier));
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        model::Source& src = sources[i];
        const std::shared_ptr<const model::SourceAudio> loaded = s.pool.shared(src.id);
        const bool relative = is_relative_or_empty(src.path);

        if (same) {
            // Already in place beside the session file.
            if (relative && entry_exists(folder / src.path) && !src.unsaved && !duplicate[i]) {
                keep_record(src.path, loaded);
                continue;
            }
        } else if (loaded == nullptr && relative && old_folder) {
            // Saved elsewhere without its audio: keep pointing at the file in the old folder.
            src.path = path_text(*old_folder / src.path);
        }

        if (!src.unsaved) {
            if (auto rest = below(fs::path(src.path), audio);
                rest && base::is_valid_utf8(rest->native()) && regular_file(fs::path(src.path))) {
                src.path = fmt::format("{}/{}", kAudioFolder, rest->native());
                keep_record(src.path, loaded);
                continue;
            }
        }
        if (loaded == nullptr) continue;

        // Audio wider than a WAV of float samples can hold came from a file of
        // its own (nothing the program makes is that wide): that file is kept
        // as it is, copied byte for byte, since encoding would fail and leave
        // the session unsaveable; an imported one ("unsaved") too.
        std::optional<fs::path> original;
        std::string extension = "wav";
        if (loaded->audio().channels.size() > kMaxSourceChannels) {
            original = relative && old_folder ? *old_folder / src.path : fs::path(src.path);
            extension = copy_extension(path_text(*original));
        }

        // Only the very file that was decoded (or a copy a save made of it)
        // is copied: opened once and known by that descriptor. A link that
        // still leads to it (a user's own layout) is fine; whatever the name
        // leads to otherwise (a link to a private file, another file,
        // nothing) is not copied: the session goes on naming the file where
        // it was, and the save says so.
        Fd original_fd;
        std::uint64_t original_size = 0;
        if (original) {
            std::string why;
            original_fd.reset(base::retry_eintr([&] {
                return ::open(original->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            }));
            std::optional<FileIdentity> now;
            if (!original_fd.valid()) {
                why = os_error(errno);
            } else if (now = identity_of_fd(original_fd.get()); !now) {
                why = "not a regular file";
            } else if (!known_file_of(loaded, *now)) {
                why = "no longer the file that was opened";
            } else {
                original_size = static_cast<std::uint64_t>(now->size);
            }
            if (!why.empty()) {
                not_kept.push_back(fmt::format("{}: {}", path_text(*original), why));
                log::warn(kLogTarget, "{}: not copied: {}", path_text(*original), why);
                if (!same && relative && old_folder) src.path = path_text(*original);
                continue;
            }
        }

        if (!audio_folder) {
            if (!session_folder) {
                auto opened = open_session_folder(folder);
                if (!opened) return std::unexpected(opened.error());
                session_folder.emplace(std::move(*opened));
            }
            auto opened = open_subfolder(session_folder->get(), folder, kAudioFolder, true);
            if (!opened) return std::unexpected(EngineError::io(opened.error()));
            audio_folder.emplace(std::move(*opened));
            // What copies of ended processes left goes before anything is written.
            base::remove_stale_temporaries_in(audio_folder->get());
        }
        std::string stem = sanitize_name(src.name);
        // An autosave names the file by the source's id too, and reuses it
        // only while it holds this audio: another session of the same name
        // autosaves into the same folder, and a copy cut short stays there.
        if (autosave) stem = fmt::format("{}_{}", stem, src.id.value);
        if (original) {
            FileContent content(original_fd.get(), original_size);
            auto stored = store_unique(audio_folder->get(), audio, stem, extension, content, loaded, &earlier);
            if (!stored) return std::unexpected(stored.error());
            // The file may have been rewritten while it was copied.
            if (!known_file_of(loaded, identity_of_fd(original_fd.get()).value_or(FileIdentity{}))) {
                if (stored->written) ::unlinkat(audio_folder->get(), stored->name.c_str(), 0);
                const std::string why = "the file changed while it was copied";
                not_kept.push_back(fmt::format("{}: {}", path_text(*original), why));
                log::warn(kLogTarget, "{}: not copied: {}", path_text(*original), why);
                if (!same && relative && old_folder) src.path = path_text(*original);
                continue;
            }
            src.path = fmt::format("{}/{}", kAudioFolder, stored->name);
            src.unsaved = false;
            if (stored->written) ++written;
            if (autosave && stored->identity) records.push_back(record_of(*stored, loaded, earlier));
            continue;
        }
        // Audio decoded without a rate plays at the session's.
        const std::uint32_t rate = loaded->audio().sample_rate != 0 ? loaded->audio().sample_rate : s.sample_rate.hz;
        WavContent content(loaded->audio(), rate);
        // What a save wrote of audio without a rate of its own depends on the
        // session's: only audio with its own rate is known by its files.
        const std::shared_ptr<const model::SourceAudio> known_as =
            loaded->audio().sample_rate != 0 ? loaded : std::shared_ptr<const model::SourceAudio>();
        auto stored = store_unique(audio_folder->get(), audio, stem, extension, content, known_as, &earlier);
        if (!stored) return std::unexpected(stored.error());
        src.path = fmt::format("{}/{}", kAudioFolder, stored->name);
        src.unsaved = false;
        src.format = audio_io::FileFormat::Wav;
        if (stored->written) ++written;
        if (autosave && known_as && stored->identity) records.push_back(record_of(*stored, known_as, earlier));
    }
    if (!(sources == *s.sources)) s.sources = model::Cow<std::vector<model::Source>>(std::move(sources));

    s.path = folder;
    if (!autosave) {
        const std::string stem = target.stem().native();
        if (base::is_valid_utf8(stem)) s.name = stem;
    }

    // An autosave's records go in as the session's last member.
    auto text = model::session_text_with(s, [&](json::Writer& w) {
        if (autosave && !records.empty())
            w.field(kStoredFilesKey, StoredFilesRecord{std::string(base::kVersion), std::move(records)});
    });
    if (!text) return std::unexpected(EngineError::io(text.error().message()));

    if (!session_folder) {
        auto opened = open_session_folder(folder);
        if (!opened) return std::unexpected(opened.error());
        session_folder.emplace(std::move(*opened));
    }
    const int dir = session_folder->get();
    if (!audio_folder) {
        // Nothing stored this time: leftovers of ended processes go all the same.
        if (auto opened = open_subfolder(dir, folder, kAudioFolder, false))
            base::remove_stale_temporaries_in(opened->get());
    }

    if (!autosave) {
        if (auto current = read_in_folder(dir, target_name, kSessionReadLimit); current && *current != *text)
            back_up_bytes(dir, target, as_bytes(*current));
    }
    // What a save of an ended process left behind goes first (the replace
    // sweeps the session file's own); each save then writes a temporary file
    // of its own. The autosave folder is the program's own: every leftover of
    // its there goes.
    if (autosave) base::remove_stale_temporaries_in(dir);
    if (auto r = base::replace_at(dir, target_name, as_bytes(*text)); !r)
        return std::unexpected(EngineError::io(fmt::format("{}: {}", path_text(target), r.error().message())));
    return SavedSession{std::move(s), written, target, std::move(not_kept)};
}

IoResult<std::size_t> save_session(Engine& engine, const fs::path& path, std::vector<std::string>* not_kept) {
    auto saved = write_session(engine.session(), path, false);
    if (!saved) return std::unexpected(saved.error());
    if (not_kept != nullptr) *not_kept = saved->not_kept;
    engine.session_mut() = std::move(saved->session);
    engine.path = path_text(saved->target);
    engine.mark_saved();
    return saved->audio_files_written;
}

bool replaces(const Engine& engine, std::string_view command_id, const fs::path& path) {
    if (command_id == "session.save" || command_id == "session.save_as" || command_id == "session.save_copy") {
        if (!entry_exists(path)) return false;
        return !engine.path || !same_path(fs::path(*engine.path), path);
    }
    if (command_id == "session.save_template" || command_id == "file.export_selected_tracks_as_session")
        return entry_exists(path);
    return false;
}

}  // namespace quorvane::engine::io
