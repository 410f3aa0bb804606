/*
 * Runs Python scripts for the tests and exchanges data with them as files and text. A run that
 * fails is recorded as a test failure but does not stop the test: the caller gets empty text,
 * which parses to an empty vector it must handle.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/run_tool.h"

namespace quorvane::dsp::test {

std::string run_python(const std::string& script, const std::string& dir) {
    const std::string path = dir + "/oracle.py";
    {
        // Closing the file here flushes the script before Python opens it.
        std::ofstream f(path);
        f << script;
    }
    if (::access("/usr/bin/python3", X_OK) != 0) {
        ADD_FAILURE() << "/usr/bin/python3 is missing (install python3-numpy)";
        return {};
    }
    const quorvane::test::ToolRun r = quorvane::test::run_tool({"/usr/bin/python3", path}, dir);
    if (r.exit_code != 0) {
        ADD_FAILURE() << "python oracle failed (is python3-numpy installed?):\n" << r.out << r.err;
        return {};
    }
    return r.out;
}

std::vector<double> parse_numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    std::string tok;
    while (in >> tok) out.push_back(std::strtod(tok.c_str(), nullptr));
    return out;
}

// Writes raw 32-bit floats in native byte order with no header, as np.fromfile expects.
void write_floats(const std::string& path, std::span<const float> data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

}  // namespace quorvane::dsp::test
