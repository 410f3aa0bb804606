#include "app/services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/utf8.h"
#include "log/log.h"

extern char** environ;

namespace quorvane::app {

namespace {

constexpr std::string_view kTarget = "quorvane::dialogs";
constexpr std::string_view kSessionFilter = "--file-filter=Quorvane Session | *.swexel";

// Runs zenity and answers what it printed when it ended with status 0.
std::optional<std::string> run_zenity(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{"zenity"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        log::warn(kTarget, "file dialog unavailable ({}); cancelled", std::system_category().message(errno));
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        log::warn(kTarget, "file dialog unavailable (zenity: {}); cancelled", std::system_category().message(spawned));
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return base::utf8_lossy(text);
}

}  // namespace

std::vector<std::string> file_picker_args(std::string_view purpose) {
    std::string filter;
    if (purpose == "session.open") filter = std::string(kSessionFilter);
    else if (purpose == "file.import_midi") filter = "--file-filter=MIDI | *.mid *.midi *.smf";
    else
        filter = "--file-filter=Audio | *.wav *.wave *.bwf *.aif *.aiff *.aifc *.flac *.mp3 *.ogg *.oga *.m4a *.aac "
                 "*.mp4 *.caf *.mkv *.webm";
    return {"--file-selection", filter};
}

std::vector<std::string> save_dialog_args(std::string_view suggested) {
    std::vector<std::string> args{"--file-selection", "--save", std::string(kSessionFilter)};
    const std::filesystem::path name = std::filesystem::path(std::string(suggested)).filename();
    if (!name.empty() && name != "." && name != "..") args.push_back("--filename=" + name.string());
    return args;
}

std::vector<std::string> folder_picker_args(std::string_view start) {
    std::vector<std::string> args{"--file-selection", "--directory"};
    // A trailing separator opens the dialog inside the folder.
    if (!start.empty()) args.push_back("--filename=" + std::string(start) + (start.ends_with('/') ? "" : "/"));
    return args;
}

gui::Services services() {
    gui::Services s;
    s.pick_file = [](std::string_view purpose, const std::vector<std::string>&) {
        return run_zenity(file_picker_args(purpose));
    };
    s.save_path = [](std::string_view, std::string_view suggested) { return run_zenity(save_dialog_args(suggested)); };
    s.pick_folder = [](std::string_view start) { return run_zenity(folder_picker_args(start)); };
    return s;
}

}  // namespace quorvane::app
