// The one-line field's text: a name shown whole on one line, each escape
// standing for its one stored character, and edits that keep every character
// nobody touched as it was stored.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "gui/widgets/line_field.h"

namespace quorvane::gui::widgets {
namespace {

TEST(LineText, ShowsTheWholeNameOnOneLineAndStandsForItExactly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Verse", "Verse"},
        {"Verse\nChorus", "Verse\\nChorus"},
        {"a\x1b[2J\u202e" "b", "a\\x1b[2J\\u{202e}b"},
        {"C:\\new", "C:\\new"},  // a typed backslash stays a backslash
        {"\u0645\u06cc\u200c\u062e", "\u0645\u06cc\u200c\u062e"},
        // Past U+FFFF the toolkit's buffer holds only U+FFFD: it stands in.
        {"\U0001F469\u200d\U0001F3A4 Vocals", "\ufffd\u200d\ufffd Vocals"},
        {"bad\xff\xe2\x82", "bad\\xff\\xe2\\x82"},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases) {
        const LineText line(stored);
        EXPECT_EQ(line.shown(), shown);
        EXPECT_EQ(line.stored(), stored);
        EXPECT_EQ(LineText(line.stored()).shown(), line.shown()) << "the same pieces again from what is stored";
    }
}

TEST(LineText, EditsKeepWhatNobodyTouched) {
    struct Case {
        const char* what;
        std::string_view stored;
        std::string_view after;  // the field's text after the edit
        std::size_t caret;       // where the edit left the caret
        std::string_view result;
    };
    const Case cases[] = {
        {"typed at the end", "Verse\nChorus", "Verse\\nChorusX", 15, "Verse\nChorusX"},
        {"typed at the start", "Verse\nChorus", "AVerse\\nChorus", 1, "AVerse\nChorus"},
        {"typed after the escape", "Verse\nChorus", "Verse\\n Chorus", 8, "Verse\n Chorus"},
        {"typed before the escape", "Verse\nChorus", "Verse \\nChorus", 6, "Verse \nChorus"},
        {"backspace at the end", "Verse\nChorus", "Verse\\nChoru", 12, "Verse\nChoru"},
        {"everything replaced", "Verse\nChorus", "Bridge", 6, "Bridge"},
        // A literal backslash-n typed beside the escaped line break: the
        // caret tells on which side it went in.
        {"\\n typed before the break", "x\ny", "x\\n\\ny", 3, "x\\n\ny"},
        {"\\n typed after the break", "x\ny", "x\\n\\ny", 5, "x\n\\ny"},
        // An escape cut into is no longer one: what is left is the text shown.
        {"backspace inside the escape", "Verse\nChorus", "Verse\\Chorus", 6, "Verse\\Chorus"},
        // A pasted override or line separator is stored as pasted (and shown
        // as its escape, below).
        {"pasted override", "ab", "a\u202e" "b", 4, "a\u202e" "b"},
        // Hidden parts on both sides of an edit between them stay.
        {"between two hidden", "\u202ax\u2028", "\\u{202a}yz\\u{2028}", 10, "\u202ayz\u2028"},
        {"bytes of no character", "\xff" "a", "\\xffab", 6, "\xff" "ab"},
        {"joiners typed", "Vocals", "\u0645\u200c\u062e Vocals", 8, "\u0645\u200c\u062e Vocals"},
        // The emoji behind their stand-ins stay when the text around them is
        // edited, as does a U+FFFD the name really holds.
        {"typed after emoji", "\U0001F469\u200d\U0001F3A4 Vocals", "\ufffd\u200d\ufffd Vocals 2", 18,
         "\U0001F469\u200d\U0001F3A4 Vocals 2"},
        {"typed between emoji", "\U0001F469\U0001F3A4", "\ufffdx\ufffd", 4, "\U0001F469x\U0001F3A4"},
        {"a real U+FFFD", "\ufffd\U0001F3A4", "\ufffd\ufffdz", 7, "\ufffd\U0001F3A4z"},
    };
    for (const Case& c : cases) {
        LineText line(c.stored);
        line.edit(c.after, c.caret);
        EXPECT_EQ(line.stored(), c.result) << c.what;
        EXPECT_EQ(line.shown(), LineText(c.result).shown()) << c.what;
    }
    // Without a caret the change goes after the longest unchanged start.
    LineText line("x\ny");
    line.edit("x\\n\\ny");
    EXPECT_EQ(line.stored(), "x\n\\ny");
}

TEST(LineText, ARunOfEditsKeepsTheHiddenCharacters) {
    LineText line("Intro\n\u202eoutro");
    EXPECT_EQ(line.shown(), "Intro\\n\\u{202e}outro");
    std::string shown = line.shown();
    // Caret at the end: three letters typed, one rubbed out, one more.
    for (const char* step : {"1", "2", "3"}) {
        shown += step;
        line.edit(shown, shown.size());
    }
    shown.pop_back();
    line.edit(shown, shown.size());
    shown.insert(0, "[");
    line.edit(shown, 1);
    EXPECT_EQ(line.stored(), "[Intro\n\u202eoutro12");
}

}  // namespace
}  // namespace quorvane::gui::widgets
