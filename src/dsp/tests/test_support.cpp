#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::dsp::test {

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/quorvane-dsp-XXXXXX";
    if (const char* d = ::mkdtemp(tmpl)) {
        path_ = d;
        owned_ = true;
    } else {
        // A path nothing can be written under, so the oracle fails loudly.
        ADD_FAILURE() << "could not make a scratch directory under /tmp";
        path_ = "/dev/null/quorvane-dsp";
    }
}

ScratchDir::~ScratchDir() {
    if (!owned_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string run_python(const std::string& script, const std::string& dir) {
    const std::string path = dir + "/oracle.py";
    {
        std::ofstream f(path);
        f << script;
    }
    if (::access("/usr/bin/python3", X_OK) != 0) {
        ADD_FAILURE() << "/usr/bin/python3 is missing (install python3-numpy)";
        return {};
    }
    const std::string cmd = "cd '" + dir + "' && /usr/bin/python3 '" + path + "' 2> oracle.err";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "could not start /usr/bin/python3";
        return {};
    }
    std::string out;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream err(dir + "/oracle.err");
        std::stringstream msg;
        msg << err.rdbuf();
        ADD_FAILURE() << "python oracle failed (is python3-numpy installed?):\n" << out << msg.str();
        return {};
    }
    return out;
}

std::vector<double> parse_numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    std::string tok;
    while (in >> tok) out.push_back(std::strtod(tok.c_str(), nullptr));
    return out;
}

void write_floats(const std::string& path, std::span<const float> data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

}  // namespace quorvane::dsp::test
