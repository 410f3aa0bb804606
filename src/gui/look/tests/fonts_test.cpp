// Finding the system faces (with an injected file reader) and building the
// font set with its "bold" family.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/look/fonts.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serves the given files and logs every path asked for.
struct FakeFiles {
    // A path missing here reads as an unreadable file, because the reader answers nullopt for it.
    std::map<std::string, Bytes> files;
    // Kept in the order asked, misses and repeats included, so its size is the number of reads
    // tried.
    std::vector<std::string> asked;

    // The returned reader captures this object by pointer, so the FakeFiles must outlive it.
    // Readers made by separate calls share one log: paths from two loads in one test add up in
    // `asked`.
    fonts::Reader reader() {
        return [this](const std::string& path) -> std::optional<Bytes> {
            asked.push_back(path);
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Unsets the variable for the test and restores what was there.
class NoSystemFonts {
public:
    // The value is copied into a string before unsetenv, since the pointer from getenv need not
    // stay valid once the environment changes.
    NoSystemFonts() {
        if (const char* v = std::getenv(kName)) saved_ = v;
        unsetenv(kName);
    }
    ~NoSystemFonts() {
        // A variable that was set but empty is restored as set and empty, not removed. The
        // overwrite flag of 1 matters because a test may have set the variable itself in the
        // meantime.
        if (saved_) setenv(kName, saved_->c_str(), 1);
        else unsetenv(kName);
    }
    static constexpr const char* kName = "QUORVANE_NO_SYSTEM_FONTS";

private:
    // nullopt means the variable was not set at all, which differs from an empty value.
    std::optional<std::string> saved_;
};

// A missing family comes back as an empty list, so a comparison fails with a readable message
// instead of throwing. The reference may point into `d`, which must therefore outlive it.
const std::vector<std::string>& family(const imx::FontDefinitions& d, const imx::FontFamily& f) {
    static const std::vector<std::string> none;
    auto it = d.families.find(f);
    return it == d.families.end() ? none : it->second;
}

TEST(Fonts, EmptyVariableReadsNothingAndKeepsTheBuiltInFaces) {
    NoSystemFonts env;
    // The variable counts by being present, even with no text in it. The guard's destructor undoes
    // this setting too.
    setenv(NoSystemFonts::kName, "", 1);
    FakeFiles fs;
    // A file that could be read is on offer, so an empty log shows that no path was tried, not
    // that every try failed.
    fs.files["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"] = Bytes{1, 2, 3};
    EXPECT_FALSE(fonts::load(fonts::kRegular, fs.reader()));
    auto defs = fonts::definitions(fs.reader());
    EXPECT_TRUE(fs.asked.empty());
    const auto& prop = family(defs, imx::FontFamily::proportional());
    EXPECT_EQ(prop, std::vector<std::string>{imx::kBuiltinFace});
    EXPECT_EQ(family(defs, imx::FontFamily::named("bold")), prop);
    EXPECT_EQ(family(defs, imx::FontFamily::monospace()), std::vector<std::string>{imx::kBuiltinFace});
    EXPECT_FALSE(defs.font_data.contains("system-regular"));
}

TEST(Fonts, FirstReadableCandidateWinsWithItsFaceIndex) {
    NoSystemFonts env;
    FakeFiles fs;
    // Both files exist, so the bytes 7, 7 show which path comes first in the lists. Regular and
    // bold come from the same collection file and differ only in the face index, 0 and 1.
    fs.files["/System/Library/Fonts/HelveticaNeue.ttc"] = Bytes{7, 7};
    fs.files["/System/Library/Fonts/Helvetica.ttc"] = Bytes{8};
    auto regular = fonts::load(fonts::kRegular, fs.reader());
    ASSERT_TRUE(regular);
    EXPECT_EQ(*regular->bytes, (Bytes{7, 7}));
    EXPECT_EQ(regular->index, 0);
    EXPECT_EQ(regular->tweak, imx::FontTweak{});
    auto bold = fonts::load(fonts::kBold, fs.reader());
    ASSERT_TRUE(bold);
    EXPECT_EQ(*bold->bytes, (Bytes{7, 7}));
    EXPECT_EQ(bold->index, 1);
    // Stops at the first success: two reads, one per list.
    EXPECT_EQ(fs.asked.size(), 2u);
}

TEST(Fonts, TriesEveryCandidateInOrderThenGivesUp) {
    NoSystemFonts env;
    FakeFiles fs;
    EXPECT_FALSE(fonts::load(fonts::kBold, fs.reader()));
    // Stops the test on a wrong count, since the loop below indexes the log up to 7.
    ASSERT_EQ(fs.asked.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(fs.asked[i], fonts::kBold[i].path);
}

TEST(Fonts, RegularOnlyMakesTheBoldFamilyStartWithIt) {
    NoSystemFonts env;
    FakeFiles fs;
    fs.files["/usr/share/fonts/TTF/DejaVuSans.ttf"] = Bytes{4};
    auto defs = fonts::definitions(fs.reader());
    const auto want = std::vector<std::string>{"system-regular", imx::kBuiltinFace};
    EXPECT_EQ(family(defs, imx::FontFamily::proportional()), want);
    EXPECT_EQ(family(defs, imx::FontFamily::named("bold")), want);
    EXPECT_FALSE(defs.font_data.contains("system-bold"));
}

TEST(Fonts, BothFacesFoundAndNoneFound) {
    NoSystemFonts env;
    FakeFiles fs;
    fs.files["/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"] = Bytes{1};
    fs.files["/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"] = Bytes{2};
    auto defs = fonts::definitions(fs.reader());
    EXPECT_EQ(family(defs, imx::FontFamily::proportional()),
              (std::vector<std::string>{"system-regular", imx::kBuiltinFace}));
    EXPECT_EQ(family(defs, imx::FontFamily::named("bold")),
              (std::vector<std::string>{"system-bold", imx::kBuiltinFace}));
    EXPECT_EQ(*defs.font_data.at("system-bold").bytes, Bytes{2});
    EXPECT_EQ(family(defs, imx::FontFamily::monospace()), std::vector<std::string>{imx::kBuiltinFace})
        << "the monospace family stays the toolkit's own";

    // With no files to read, the bold family still exists and holds the built-in face alone.
    FakeFiles empty;
    auto plain = fonts::definitions(empty.reader());
    EXPECT_EQ(family(plain, imx::FontFamily::named("bold")), std::vector<std::string>{imx::kBuiltinFace});
}

// With the real system files (DejaVu on Debian) the set bakes, and the bold
// family draws the symbols the interface writes.
TEST(Fonts, SystemFacesBakeWithTheInterfaceSymbols) {
    NoSystemFonts env;
    auto defs = fonts::definitions();
    if (!defs.font_data.contains("system-bold")) GTEST_SKIP() << "no system font installed";
    imx::Harness h;
    h.ctx().set_fonts(std::move(defs));
    const imx::FontId bold{14.0f, imx::FontFamily::named("bold")};
    h.ctx().font(bold);
    h.frame();
    ImFont* f = h.ctx().font(bold);
    ASSERT_NE(f, nullptr);
    // The default font here would mean that the bold family had not been resolved to a font of its
    // own.
    EXPECT_NE(f, ImGui::GetIO().FontDefault);
    // The lookup without fallback answers null for a symbol the font lacks; the ordinary one would
    // return the replacement glyph and hide the gap.
    for (ImWchar c : {ImWchar(0x2026), ImWchar(0x203A), ImWchar(0x2212), ImWchar(0x2014), ImWchar(0x00B7),
                      ImWchar(0x00A9)})
        EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

}  // namespace
}  // namespace quorvane::gui
