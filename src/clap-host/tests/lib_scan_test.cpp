// Ids, error texts, descriptors and their JSON form; bundle discovery.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clap-host/lib.h"
#include "clap-host/scan.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quorvane::clap_host;
using quorvane::dsp::Category;

namespace {

TEST(ClapId, ParseIdTakesOnlyTheExactPrefixAndACleanRest) {
    using namespace std::string_literals;
    // Only the first five characters are removed, so "clap::" leaves ":" as a valid rest, while an
    // empty rest is refused. The s suffix on the NUL case matters: as a plain literal it would end
    // at "clap:org" and parse as a good id.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"clap:org.example.gain", "org.example.gain"},
        {"clap::", ":"},
        {"clap:", std::nullopt},
        {"CLAP:org.example.gain", std::nullopt},
        {"Clap:org.example.gain", std::nullopt},
        {"claporg.example.gain", std::nullopt},
        {"vst3:org.example.gain", std::nullopt},
        {"clap:org\0example"s, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, want] : cases) {
        const auto got = parse_id(id);
        // Stops the test on a mismatch, so that the dereference below can't touch an empty
        // optional.
        ASSERT_EQ(got.has_value(), want.has_value()) << id;
        if (want) {
            EXPECT_EQ(*got, *want);
        }
    }
}

TEST(ClapId, ErrorTexts) {
    EXPECT_EQ(ClapError::load("/p/x.clap", "null clap_entry").message(), "cannot load CLAP plugin /p/x.clap: null clap_entry");
    EXPECT_EQ(ClapError::not_found("clap:a.b").message(), "no CLAP plugin `clap:a.b`");
    EXPECT_EQ(ClapError::create("a.b", "failed before").message(), "cannot create CLAP plugin `a.b`: failed before");
    EXPECT_EQ(ClapError::process("not active").message(), "CLAP processing: not active");
    EXPECT_EQ(ClapError{ClapError::Unsupported{}}.message(), "CLAP plugins are not supported on this platform");
}

// describe puts "clap:" before the raw id and keeps the bare form in plugin_id, which makes the
// public id one that parse_id can take apart again.
TEST(ClapDescriptorTest, DescribedFromTheFactoryRecord) {
    RawDescriptor raw{"org.x.synth", "Synth", "Vendor", "1.2", "desc", {"Instrument", "synthesizer"}};
    const auto d = describe(raw, "/b/x.clap");
    EXPECT_EQ(d.id, "clap:org.x.synth");
    EXPECT_EQ(d.plugin_id, "org.x.synth");
    EXPECT_TRUE(d.is_instrument);
    EXPECT_EQ(d.category, Category::Instrument);
    EXPECT_EQ(d.path, fs::path("/b/x.clap"));

    raw.features = {"synthesizer"};  // an instrument category, but not the word itself
    EXPECT_FALSE(describe(raw, "/b").is_instrument);
}

TEST(ClapDescriptorTest, JsonHoldsEveryFieldAndRefusesANonUtf8Path) {
    RawDescriptor raw{"org.x.gain", "Gain", "V", "1", "d", {"audio-effect", "compressor"}};
    auto j = to_json(describe(raw, "/b/g.clap"));
    ASSERT_TRUE(j);
    const auto expected = nlohmann::json::parse(R"({"id":"clap:org.x.gain","plugin_id":"org.x.gain","name":"Gain",
        "vendor":"V","version":"1","description":"d","features":["audio-effect","compressor"],"category":"Dynamics",
        "is_instrument":false,"path":"/b/g.clap"})");
    // The default nlohmann object sorts its keys, so this equality checks names and values but
    // says nothing about their order; the text comparison that follows does.
    EXPECT_EQ(*j, expected);
    // Written as text, the keys come in the descriptor's own order.
    EXPECT_EQ(to_json_text(describe(raw, "/b/g.clap")),
              R"({"id":"clap:org.x.gain","plugin_id":"org.x.gain","name":"Gain","vendor":"V","version":"1",)"
              R"("description":"d","features":["audio-effect","compressor"],"category":"Dynamics",)"
              R"("is_instrument":false,"path":"/b/g.clap"})");
    // The byte 0xff can't occur in UTF-8, so this path is a legal POSIX file name that a JSON
    // string can't carry. Both forms must refuse it with the same error.
    auto bad = to_json(describe(raw, fs::path(std::string("/b/\xff.clap"))));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(to_json_text(describe(raw, fs::path(std::string("/b/\xff.clap")))).error(), bad.error());
}

TEST(ClapScan, CategoryFromFeatures) {
    // The rows pin three rules. Case is ignored, so "FILTER" gives Eq. When several features
    // match, list order doesn't decide: "reverb" wins although "delay" comes first. Matching isn't
    // by prefix either, as "pitch-correction" gives PitchShift while "pitch" alone falls to Other,
    // like an empty list.
    const std::pair<std::vector<std::string>, Category> cases[] = {
        {{"delay", "reverb"}, Category::Reverb},
        {{"FILTER"}, Category::Eq},
        {{"audio-effect", "stereo"}, Category::Other},
        {{}, Category::Other},
        {{"drum-machine"}, Category::Instrument},
        {{"transient-shaper"}, Category::Dynamics},
        {{"phaser", "distortion"}, Category::Modulation},
        {{"distortion"}, Category::Harmonic},
        {{"pitch-correction"}, Category::PitchShift},
        {{"pitch"}, Category::Other},
    };
    for (const auto& [features, want] : cases) EXPECT_EQ(scan::category_from_features(features), want);
}

TEST(ClapScan, SearchPathsAddTheNonEmptyClapPathEntries) {
    // Splitting at the colons gives "", "", "/a/b", "", "/c" and "". The two non-empty entries
    // follow the platform's own folders in the order written.
    const auto roots = scan::search_paths("/home/u", "::/a/b::/c:");
    const auto base = scan::os_search_paths("/home/u");
    ASSERT_EQ(roots.size(), base.size() + 2);
    EXPECT_EQ(roots[base.size()], fs::path("/a/b"));
    EXPECT_EQ(roots[base.size() + 1], fs::path("/c"));
    // Without HOME the system folder comes first.
    const auto no_home = scan::search_paths(std::nullopt, std::nullopt);
    // Has to be an ASSERT, since the lines below index the first element.
    ASSERT_EQ(no_home.size(), 1u);
#if defined(__APPLE__)
    EXPECT_EQ(no_home[0], fs::path("/Library/Audio/Plug-Ins/CLAP"));
#else
    EXPECT_EQ(no_home[0], fs::path("/usr/lib/clap"));
    EXPECT_EQ(base[0], fs::path("/home/u/.clap"));
#endif
}

// Creates the missing parent folders too, so a caller can name a deep path in one step. The
// temporary stream closes at the end of its statement, which puts the file on disk before a scan
// runs.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(ClapScan, FindBundlesWalksTheTree) {
    quorvane::test::TempDir dir("clap-scan");
    const fs::path root = dir.path();
    touch(root / "a.clap");
    // A folder with the extension in capitals counts as a bundle and is listed itself.
    fs::create_directories(root / "Upper.CLAP");
    touch(root / "Upper.CLAP/Contents/MacOS/inner.clap");  // inside a bundle: not searched
    fs::create_directories(root / ".clap");
    touch(root / ".clap/hidden.clap");  // ".clap" is a folder name, not a bundle
    touch(root / "notes.txt");
    fs::path deep = root;
    // Each level holds the next folder and one bundle, twelve deep. The expected list stops at
    // level 8, so at8.clap is found under d1/.../d8 and at9.clap is not.
    for (int level = 1; level <= 12; ++level) {
        deep /= "d" + std::to_string(level);
        touch(deep / ("at" + std::to_string(level) + ".clap"));
    }
    // a.clap is reached twice, through the root and as a root of its own, yet the expected list
    // has it once.
    const auto found = scan::find_bundles({root, root / "a.clap"});
    std::vector<std::string> names;
    for (const auto& p : found) names.push_back(p.lexically_relative(root).string());
    std::vector<std::string> want = {".clap/hidden.clap", "Upper.CLAP", "a.clap"};
    fs::path rel;
    for (int level = 1; level <= 8; ++level) {
        rel /= "d" + std::to_string(level);
        want.push_back((rel / ("at" + std::to_string(level) + ".clap")).string());
    }
    // Path comparison goes element by element, while plain string comparison would treat the
    // separator as an ordinary character. The found names aren't sorted here, so the order in
    // which find_bundles returns them is tested too.
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
    EXPECT_EQ(names, want);
}

TEST(ClapScan, BundleExecutable) {
    quorvane::test::TempDir dir("clap-exe");
    const fs::path root = dir.path();
    touch(root / "single.clap");
    // A bundle that is a plain file is its own executable.
    EXPECT_EQ(scan::bundle_executable(root / "single.clap"), root / "single.clap");
    touch(root / "Named.clap/Contents/MacOS/Named");
    // Sorts before "Named", so the test fails if the first file is taken without looking for the
    // bundle's own name.
    touch(root / "Named.clap/Contents/MacOS/aaa");
    EXPECT_EQ(scan::bundle_executable(root / "Named.clap"), root / "Named.clap/Contents/MacOS/Named");
    // Neither file is named after the bundle. The first by name is expected, beta, although zeta
    // is created first.
    touch(root / "Other.clap/Contents/MacOS/zeta");
    touch(root / "Other.clap/Contents/MacOS/beta");
    EXPECT_EQ(scan::bundle_executable(root / "Other.clap"), root / "Other.clap/Contents/MacOS/beta");
    // An empty MacOS folder, a bundle without Contents and a path that doesn't exist all give an
    // empty result.
    fs::create_directories(root / "Empty.clap/Contents/MacOS");
    EXPECT_FALSE(scan::bundle_executable(root / "Empty.clap"));
    fs::create_directories(root / "NoMacOs.clap");
    EXPECT_FALSE(scan::bundle_executable(root / "NoMacOs.clap"));
    EXPECT_FALSE(scan::bundle_executable(root / "missing.clap"));
}

}  // namespace
