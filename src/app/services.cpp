/*
 * Links the interface to the desktop: native choosers run as a zenity child process, and web
 * addresses go to xdg-open. services() looks for zenity once and either fills in the chooser
 * callbacks or sets browse_in_window. A chooser callback builds an argument list; run_zenity then
 * starts the program, reads its pipe to the end, reaps it and passes the text through chosen_path.
 * The calling thread blocks for that whole time. Arguments reach the child as separate argv
 * entries, so nothing needs shell quoting.
 */
#include "app/services.h"
#include "app/plugin_windows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/fd.h"
#include "engine/io/save.h"
#include "gui/dialogs/choosers.h"
#include "log/log.h"

extern char** environ;

namespace quorvane::app {

namespace {

constexpr std::string_view kTarget = "quorvane::dialogs";

// A label "Audio" with the extensions wav and flac gives "--file-filter=Audio | *.wav *.flac": the
// name before the bar, the patterns after it, parted by spaces.
std::string filter_arg(const gui::FileFilter& filter) {
    std::string out = fmt::format("--file-filter={} |", filter.label);
    for (const auto ext : filter.extensions) out += fmt::format(" *.{}", ext);
    return out;
}

// Runs zenity and answers what it printed when it ended with status 0. The
// plug-in editors' windows keep out of the chooser's way while it runs.
std::optional<std::string> run_zenity(const std::vector<std::string>& args) {
    // Bound to the scope so that each return below, and an exception too, closes what was opened;
    // a missed close would leave the editors hidden.
    struct Modal {
        Modal() { modal_opened(); }
        ~Modal() { modal_closed(); }
    } modal;
    std::vector<std::string> argv_text{"zenity"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers reach into argv_text, which must not change until the spawn is done. The null
    // entry marks the end of the vector.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both ends from leaking into spawned programs. The dup2 action below makes a
    // copy on the child's stdout without that flag, so zenity can still write.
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
    // posix_spawnp returns the error number itself, so the message is made from `spawned` and not
    // from errno.
    if (spawned != 0) {
        ::close(out[0]);
        log::warn(kTarget, "file dialog unavailable (zenity: {}); cancelled", std::system_category().message(spawned));
        return std::nullopt;
    }
    std::string text;
    bool too_long = false;
    char buf[4096];
    // End of file comes only once no write end is open, which is why the parent has closed its own
    // copy by now. A read error ends the loop the same way.
    while (true) {
        const ssize_t n = base::retry_eintr([&] { return ::read(out[0], buf, sizeof buf); });
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            // Closing the pipe ends a chooser that keeps printing.
            if (text.size() > kMaxChooserOutput) {
                too_long = true;
                break;
            }
        } else {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    // The read end has to be closed before this wait: a chooser blocked on a full pipe would
    // otherwise not exit. The wait also covers the overlong case, so no zombie stays behind.
    base::retry_eintr([&] { return ::waitpid(pid, &status, 0); });
    if (too_long) {
        log::warn(kTarget, "file dialog printed more than {} bytes; cancelled", kMaxChooserOutput);
        return std::nullopt;
    }
    // zenity exits with a non-zero status when the user cancels; an end by signal is treated
    // alike.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return chosen_path(text);
}

}  // namespace

bool open_url(std::string_view url) {
    // Only web addresses: the browser opener would take a file path or a
    // scheme handler just as well.
    if (!url.starts_with("https://") || url.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos)
        return false;
    std::string program = "xdg-open";
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        log::warn(kTarget, "cannot open {} (xdg-open: {})", url, std::system_category().message(spawned));
        return false;
    }
    // Reaped aside: the opener may wait for the browser.
    std::thread([pid] {
        int status = 0;
        base::retry_eintr([&] { return ::waitpid(pid, &status, 0); });
    }).detach();
    return true;
}

std::optional<std::string> chosen_path(std::string_view printed) {
    // Only the newline the chooser ends its line with: a name may itself end
    // in white space or a carriage return.
    if (printed.ends_with('\n')) printed.remove_suffix(1);
    // Tested after the newline is gone, so a lone "\n" is an empty answer too.
    if (printed.empty()) return std::nullopt;
    return engine::io::path_text(std::filesystem::path(std::string(printed)));
}

// Goes through PATH in order: "/usr/bin::/opt" tries /usr/bin, the current folder and /opt. A set
// but empty PATH tries just the current folder.
bool zenity_on_path() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";  // an empty element means the current folder
        const std::string candidate = dir + "/zenity";
        struct stat st {};
        // Folders carry the execute bit as well, so access() alone would accept a directory named
        // zenity. stat() follows links, so a link to the program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::vector<std::string> file_picker_args(std::string_view purpose) {
    return {"--file-selection", filter_arg(gui::open_filter(purpose))};
}

std::vector<std::string> save_dialog_args(std::string_view purpose, std::string_view suggested) {
    std::vector<std::string> args{"--file-selection", "--save", filter_arg(gui::save_filter(purpose))};
    // Only the last component is kept, so "a/b.wav" suggests "b.wav" and a suggestion cannot pick
    // the folder. "a/" has no file name and suggests nothing.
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
    s.open_url = [](std::string_view url) { return open_url(url); };
    s.modal_shown = [](bool open) {
        if (open) modal_opened();
        else modal_closed();
    };
    if (!zenity_on_path()) {
        log::info(kTarget, "no zenity on PATH; files are chosen in the dialogs themselves");
        // The early return leaves the three chooser callbacks unset; open_url and modal_shown are
        // set either way.
        s.browse_in_window = true;
        return s;
    }
    // The filter comes from the purpose alone; the list passed as second argument is not used
    // here.
    s.pick_file = [](std::string_view purpose, const std::vector<std::string>&) {
        return run_zenity(file_picker_args(purpose));
    };
    s.save_path = [](std::string_view purpose, std::string_view suggested) {
        return run_zenity(save_dialog_args(purpose, suggested));
    };
    s.pick_folder = [](std::string_view start) { return run_zenity(folder_picker_args(start)); };
    return s;
}

}  // namespace quorvane::app
