// Ids, errors, descriptors and bundle discovery.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "vst3-host/lib.h"
#include "vst3-host/scan.h"

namespace fs = std::filesystem;
using namespace quorvane::vst3_host;
using quorvane::dsp::Category;

namespace {

// Checks the steps that turn folders on disk into described plug-ins: choosing search roots,
// walking them for bundles, finding each bundle's binary, and mapping sub-category words to a
// category. Also covers the text form of ids, the error messages and the JSON form of a
// descriptor. The tests that walk folders or look for binaries build their own temporary trees,
// while the search path test changes the process environment.
const std::string kDigits = "00112233445566778899AABBCCDDEEFF";

// A valid id is 37 characters, the five of the prefix and 32 digits, and each pair of digits gives
// one byte in reading order. Digits may be in either case; the prefix may not.
TEST(Vst3Ids, ParseIdAcceptsOnlyTheLowerCasePrefixAndThirtyTwoDigits) {
    const auto id = parse_id("vst3:" + kDigits);
    ASSERT_TRUE(id);
    EXPECT_EQ((*id)[0], 0x00);
    EXPECT_EQ((*id)[1], 0x11);
    EXPECT_EQ((*id)[15], 0xFF);
    EXPECT_EQ(hex(*id), kDigits);
    // Lower-case digits read the same bytes.
    EXPECT_EQ(parse_id("vst3:00112233445566778899aabbccddeeff"), id);

    // The non-ASCII entry is 5 + 30 + 2 = 37 bytes long, so a length check alone would let it
    // through. The one ending in G has the right length too.
    const std::string refused[] = {
        "VST3:" + kDigits,                  // prefix in upper case
        "vst3:" + kDigits.substr(1),        // 36 characters
        "vst3:" + kDigits + "0",            // 38 characters
        "vst3:" + kDigits.substr(0, 30) + "\xC3\xA9",  // non-ASCII among the digits
        "vst3:" + kDigits.substr(0, 31) + "G",
        "vst3",
        "",
        "clap:" + kDigits,
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_id(text)) << text;
}

TEST(Vst3Ids, ErrorTexts) {
    EXPECT_EQ(Vst3Error::load("/a/B.vst3", "no loadable binary").message(),
              "cannot load VST3 plugin /a/B.vst3: no loadable binary");
    EXPECT_EQ(Vst3Error::not_found("vst3:x").message(), "no VST3 plugin `vst3:x`");
    EXPECT_EQ(Vst3Error::create("vst3:x", "failed before").message(), "cannot create VST3 plugin `vst3:x`: failed before");
    EXPECT_EQ(Vst3Error::processing("not active").message(), "VST3 processing: not active");
    EXPECT_EQ(Vst3Error{Vst3Error::Unsupported{}}.message(), "VST3 plugins are not supported on this platform");
}

TEST(Vst3Ids, DescriptorJson) {
    Vst3Descriptor d;
    d.class_id = kDigits;
    d.id = "vst3:" + kDigits;
    d.name = "Gain";
    d.path = "/p/Gain.vst3";
    auto v = to_json(d);
    ASSERT_TRUE(v);
    // An empty list is written as an empty array, not left out.
    EXPECT_EQ(v->at("sub_categories"), nlohmann::json::array());
    EXPECT_EQ(v->at("category"), "Other");
    EXPECT_EQ(v->at("is_instrument"), false);
    EXPECT_EQ(v->at("path"), "/p/Gain.vst3");
    EXPECT_EQ(v->size(), 10u);

    d.sub_categories = {"Instrument", "Synth"};
    d.category = Category::Instrument;
    d.is_instrument = true;
    v = to_json(d);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->at("sub_categories"), nlohmann::json::array({"Instrument", "Synth"}));
    EXPECT_EQ(v->at("category"), "Instrument");

    // The byte 0xFF cannot occur in UTF-8, which JSON strings need, so the conversion fails as a
    // whole.
    d.path = fs::path(std::string("/p/\xFF.vst3"));
    EXPECT_FALSE(to_json(d));
}

TEST(Vst3Scan, SubCategoriesAndCategories) {
    // Words are trimmed and empty ones dropped.
    EXPECT_EQ(scan::split_sub_categories(" Fx |  | Delay "), (std::vector<std::string>{"Fx", "Delay"}));
    EXPECT_EQ(scan::split_sub_categories(""), std::vector<std::string>{});
    // Forty words go in and the first 32 are kept, w0 to w31.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + "|";
    const auto words = scan::split_sub_categories(many);
    ASSERT_EQ(words.size(), 32u);
    EXPECT_EQ(words.back(), "w31");

    // Instrument decides only as the first word, in any case: after Reverb the result is Reverb,
    // and after Fx it is Other. Fx itself names no category, so the search goes on to the next
    // word. Pitch alone is not enough for PitchShift.
    const struct {
        std::vector<std::string> words;
        Category want;
    } cases[] = {
        {{}, Category::Other},
        {{"Fx", "Delay"}, Category::Delay},
        {{"instrument", "Reverb"}, Category::Instrument},
        {{"Reverb", "Instrument"}, Category::Reverb},
        {{"Fx", "Instrument"}, Category::Other},
        {{"EQ", "Dynamics"}, Category::Eq},
        {{"Filter"}, Category::Eq},
        {{"Fx", "Modulation"}, Category::Modulation},
        {{"Distortion"}, Category::Harmonic},
        {{"Pitch Shift"}, Category::PitchShift},
        {{"Pitch"}, Category::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(scan::category_from_sub_categories(c.words), c.want) << c.words.size();
}

// A root whose base folder is not given is left out, so macOS without a home keeps only the shared
// folder.
TEST(Vst3Scan, SearchPaths) {
    const auto linux_roots = scan::os_search_paths(scan::Os::Linux, std::string("/home/u"), std::nullopt, std::nullopt);
    EXPECT_EQ(linux_roots, (std::vector<fs::path>{"/home/u/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}));
    EXPECT_EQ(scan::os_search_paths(scan::Os::MacOs, std::nullopt, std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/Library/Audio/Plug-Ins/VST3"}));
    EXPECT_EQ(scan::os_search_paths(scan::Os::Windows, std::nullopt, std::string("C:/CP"), std::string("C:/L")),
              (std::vector<fs::path>{"C:/CP/VST3", "C:/L/Programs/Common/VST3"}));

    setenv("HOME", "/home/u", 1);
    // Empty pieces between the colons are skipped, so this adds just /a and /b after the three
    // system roots, making five.
    setenv("VST3_PATH", ":/a::/b:", 1);
    auto roots = scan::default_search_paths();
    // Cleared before the assertion, which would leave the test early and let the variable reach
    // later tests.
    unsetenv("VST3_PATH");
    ASSERT_EQ(roots.size(), 5u);
    EXPECT_EQ(roots[0], "/home/u/.vst3");
    EXPECT_EQ(roots[3], "/a");
    EXPECT_EQ(roots[4], "/b");
}

// Creates missing parent folders first, since opening a stream does not. The temporary stream
// closes at the end of its statement, so the file is complete on return.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(Vst3Scan, FindBundlesWalksWithinItsLimits) {
    quorvane::test::TempDir dir("vst3-scan");
    const fs::path root = dir.path();
    fs::create_directories(root / "A.VST3" / "Contents");  // a bundle, never entered
    touch(root / "A.VST3" / "Contents" / "Inner.vst3");
    touch(root / "file" / "plugin.vst3");  // the single-file form
    // Nine levels: found inside eight nested folders, not inside nine.
    fs::path deep = root;
    // Builds d0 to d7, the deepest folder whose contents are still listed; d8 inside it is one
    // level too far.
    for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep / "Deep.vst3");
    fs::create_directories(deep / "d8" / "TooDeep.vst3");

    // The folder named file is reached from root and is also given as a root, yet its plug-in must
    // be listed once. The missing root adds nothing and does not stop the others.
    const auto found = scan::find_bundles({root, root / "file", root / "Missing.vst3"});
    EXPECT_EQ(found, (std::vector<fs::path>{root / "A.VST3", deep / "Deep.vst3", root / "file" / "plugin.vst3"}));

    // A root that is itself a bundle is listed as it is; one that does not exist yields nothing.
    EXPECT_EQ(scan::find_bundles({root / "A.VST3"}), (std::vector<fs::path>{root / "A.VST3"}));
    EXPECT_TRUE(scan::find_bundles({root / "Nothing.vst3"}).empty());
}

// The budget is passed by reference and drops by one for the entry seen. With 0 nothing is read;
// with 5 the single bundle is found and 4 remain.
TEST(Vst3Scan, EntryBudgetStopsTheWalk) {
    quorvane::test::TempDir dir("vst3-budget");
    fs::create_directories(dir.path() / "B.vst3");
    std::vector<fs::path> out;
    std::size_t budget = 0;
    scan::walk(dir.path(), 0, out, budget);
    EXPECT_TRUE(out.empty());
    budget = 5;
    scan::walk(dir.path(), 0, out, budget);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(budget, 4u);
}

// A binary named like the bundle comes first; failing that, the first by name is used. Here b is
// created before a, so creation order would give a different answer.
TEST(Vst3Scan, BundleBinary) {
    quorvane::test::TempDir dir("vst3-binary");
    const fs::path mac = dir.path() / "A.vst3";
    touch(mac / "Contents" / "MacOS" / "b");
    touch(mac / "Contents" / "MacOS" / "a");
    EXPECT_EQ(scan::bundle_binary_for(scan::Os::MacOs, mac), mac / "Contents" / "MacOS" / "a");
    touch(mac / "Contents" / "MacOS" / "A");
    EXPECT_EQ(scan::bundle_binary_for(scan::Os::MacOs, mac), mac / "Contents" / "MacOS" / "A");

#if defined(__x86_64__)
    const char* arch = "x86_64-linux";
#else
    const char* arch = "aarch64-linux";
#endif
    const fs::path lin = dir.path() / "L.vst3";
    // The folder exists, but a file without the library extension is not a candidate. The
    // extension is matched in any case, so z.SO serves until L.so appears.
    touch(lin / "Contents" / arch / "notes.txt");
    EXPECT_FALSE(scan::bundle_binary_for(scan::Os::Linux, lin));
    touch(lin / "Contents" / arch / "z.SO");
    EXPECT_EQ(scan::bundle_binary_for(scan::Os::Linux, lin), lin / "Contents" / arch / "z.SO");
    touch(lin / "Contents" / arch / "L.so");
    EXPECT_EQ(scan::bundle_binary_for(scan::Os::Linux, lin), lin / "Contents" / arch / "L.so");

    // A bundle that is a plain file is its own binary, while a path that does not exist gives no
    // result.
    touch(dir.path() / "single.vst3");
    EXPECT_EQ(scan::bundle_binary_for(scan::Os::Linux, dir.path() / "single.vst3"), dir.path() / "single.vst3");
    EXPECT_FALSE(scan::bundle_binary_for(scan::Os::Linux, dir.path() / "missing.vst3"));
}

}  // namespace
