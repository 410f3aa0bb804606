// docs/commands.md is what a reader uses to find a command's handler: every
// row must be listed once, under the module whose binding list really
// attaches it, with a file of that module. (scripts/gen_command_index.py
// writes the index from the sources; this checks it against the registry.)
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/cmd/registry.h"

namespace {

namespace cmd = quorvane::engine::cmd;
namespace fs = std::filesystem;

struct Listed {
    std::string module;
    std::string file;
};

std::map<std::string, Listed> read_index(int& lines) {
    std::ifstream in(fs::path(QUORVANE_SOURCE_DIR) / "docs" / "commands.md");
    const std::regex row(R"(^\| \d+ \| `([^`]+)` \| (?:`cmd::([a-z_0-9]+)` \| `([^`]+)`|none .*) \|.*$)");
    std::map<std::string, Listed> out;
    lines = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        ++lines;
        out[m[1]] = Listed{m[2], m[3]};
    }
    return out;
}

TEST(CommandIndex, ListsEveryRowOnceUnderTheModuleThatBindsIt) {
    int lines = 0;
    const auto index = read_index(lines);
    ASSERT_EQ(lines, static_cast<int>(cmd::command_specs().size()));
    ASSERT_EQ(index.size(), cmd::command_specs().size()) << "an id is listed twice";
    for (const auto& spec : cmd::command_specs()) EXPECT_TRUE(index.contains(std::string(spec.id))) << spec.id;

    std::set<std::string> bound;
    for (const auto& module : cmd::modules()) {
        for (const auto& binding : module.handlers()) {
            const std::string id(binding.id);
            bound.insert(id);
            auto it = index.find(id);
            ASSERT_NE(it, index.end()) << id;
            EXPECT_EQ(it->second.module, module.name) << id;
            // The file is the module's file pair or lies in the module's folder.
            const std::string base = "src/engine/cmd/" + std::string(module.name);
            EXPECT_TRUE(it->second.file == base + ".cpp" || it->second.file.starts_with(base + "/")) << id;
            EXPECT_TRUE(fs::is_regular_file(fs::path(QUORVANE_SOURCE_DIR) / it->second.file)) << it->second.file;
        }
    }
    // A row the index gives a module must be bound; one it gives none must not be.
    for (const auto& [id, listed] : index) EXPECT_EQ(bound.contains(id), !listed.module.empty()) << id;
}

}  // namespace
