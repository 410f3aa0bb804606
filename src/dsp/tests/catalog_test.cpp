/*
 * Pins the plug-in catalogue that the rest of the program looks up by id. A table of expected rows
 * is compared with the records in order, and each parameter table is checked for consistent ranges
 * and choices. Lookup and instantiation are then tried with valid and foreign ids, and the text
 * forms of the enumerations are compared with fixed spellings.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dsp/catalog.h"

namespace quorvane::dsp {
namespace {

// One expected record. The category is held as text, so comparing it also exercises to_string, and
// params is the length of the parameter table.
struct Row {
    const char* id;
    const char* name;
    const char* short_name;
    const char* category;
    bool instrument;
    std::size_t params;
};

// Position matters: row i is compared with record i, so a plug-in added to or moved within the
// catalogue needs the same change here.
constexpr Row kRows[] = {
    {"eq_1band", "EQ 1-Band", "EQ1", "Eq", false, 5},
    {"eq_7band", "EQ 7-Band", "EQ7", "Eq", false, 23},
    {"compressor", "Compressor/Limiter", "Comp", "Dynamics", false, 11},
    {"expander_gate", "Expander/Gate", "Gate", "Dynamics", false, 6},
    {"de_esser", "De-Esser", "DeEss", "Dynamics", false, 4},
    {"maximizer", "Maximizer", "Max", "Dynamics", false, 3},
    {"channel_strip", "Channel Strip", "Strip", "Dynamics", false, 22},
    {"room_reverb", "Room Reverb", "Room", "Reverb", false, 8},
    {"plate_reverb", "Plate Reverb", "Plate", "Reverb", false, 8},
    {"mod_delay", "Mod Delay", "ModDly", "Delay", false, 6},
    {"chorus", "Chorus", "Chorus", "Modulation", false, 6},
    {"flanger", "Flanger", "Flanger", "Modulation", false, 5},
    {"phaser", "Phaser", "Phaser", "Modulation", false, 6},
    {"saturator", "Saturator", "Satur", "Harmonic", false, 5},
    {"lofi", "Lo-Fi", "LoFi", "Harmonic", false, 4},
    {"rectifier", "Rectifier", "Rectify", "Harmonic", false, 3},
    {"pitch_shifter", "Pitch Shifter", "Pitch", "PitchShift", false, 3},
    {"time_shift", "Time Shift", "TShift", "Other", false, 2},
    {"gain", "Gain", "Gain", "Other", false, 1},
    {"trim", "Trim", "Trim", "Other", false, 2},
    {"invert", "Invert", "Invert", "Other", false, 0},
    {"dc_offset_removal", "DC Offset Removal", "DC Rmv", "Other", false, 1},
    {"signal_generator", "Signal Generator", "SigGen", "Other", false, 3},
    {"dither", "Dither", "Dither", "Dither", false, 2},
    {"subtractive_synth", "Subtractive Synth", "SubSynth", "Instrument", true, 19},
    {"drum_synth", "Drum Synth", "Drums", "Instrument", true, 11},
    {"sampler", "Sampler", "Sampler", "Instrument", true, 19},
};

TEST(Catalogue, TwentySevenRecordsInOrder) {
    const auto records = catalogue();
    // Must stop the test on a mismatch, because the loop indexes kRows by record number.
    ASSERT_EQ(records.size(), std::size(kRows));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PluginInfo& info = *records[i];
        const Row& row = kRows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.short_name, row.short_name);
        EXPECT_EQ(to_string(info.category), row.category);
        EXPECT_EQ(info.is_instrument, row.instrument);
        EXPECT_EQ(info.params.size(), row.params);
        // Compares addresses: the lookup has to return the very record held in the catalogue, not
        // an equal copy.
        EXPECT_EQ(plugin_info(row.id), &info);
    }
}

TEST(Catalogue, ParameterTablesAreConsistent) {
    for (const PluginInfo* info : catalogue()) {
        // Starts empty for each plug-in, so ids must be unique within one table but may recur in
        // another.
        std::set<std::string_view> ids;
        for (const ParamInfo& p : info->params) {
            SCOPED_TRACE(std::string(info->id) + "." + std::string(p.id));
            EXPECT_TRUE(ids.insert(p.id).second) << "duplicate id";
            EXPECT_LE(p.min, p.max);
            EXPECT_LE(p.min, p.default_value);
            EXPECT_LE(p.default_value, p.max);
            // Clamping must leave the default exactly as it is, otherwise setting a parameter to
            // its own default would change it.
            EXPECT_EQ(p.clamp(p.default_value), p.default_value);
            if (p.unit == Unit::Choice) {
                // Choice values count in whole steps with both ends included, so a range of 0 to 3
                // needs four labels.
                EXPECT_EQ(p.choices.size(), static_cast<std::size_t>(p.max - p.min) + 1);
            } else {
                EXPECT_TRUE(p.choices.empty());
            }
        }
    }
}

// Ids match exactly: a change of case, a trailing space or a format prefix in front of a valid id
// finds nothing.
TEST(Catalogue, LookupRejectsNearMisses) {
    for (const char* id : {"EQ_7BAND", "Eq_7band", "eq_7band ", "", "vst3:eq_7band", "clap:gain", "au:aufx:gain:qvne"})
        EXPECT_EQ(plugin_info(id), nullptr) << id;
    const PluginInfo* eq7 = plugin_info("eq_7band");
    // Stops here on null, since the next lines dereference the pointer.
    ASSERT_NE(eq7, nullptr);
    EXPECT_EQ(eq7->name, "EQ 7-Band");
    EXPECT_EQ(eq7->params.size(), 23u);
}

TEST(Factory, CreatesBuiltProcessorsWithDefaults) {
    for (const char* id : {"eq_1band", "eq_7band", "compressor", "expander_gate", "de_esser", "maximizer",
                           "channel_strip", "pitch_shifter"}) {
        SCOPED_TRACE(id);
        auto p = instantiate(id);
        ASSERT_NE(p, nullptr);
        // The instance must refer to the catalogue's own record, so both describe the same
        // parameters.
        EXPECT_EQ(&p->info(), plugin_info(id));
        // Read before any prepare call, so the defaults have to be in place from construction.
        for (const ParamInfo& info : p->info().params) EXPECT_EQ(p->param(info.id), info.default_value) << info.id;
        // An unknown id is reported through an empty optional on reading and false on writing.
        EXPECT_FALSE(p->param("no_such_param").has_value());
        EXPECT_FALSE(p->set_param("no_such_param", 1.0f));
    }
}

TEST(Factory, NothingForForeignIds) {
    for (const char* id : {"vst3:0123456789ABCDEF", "clap:com.example.eq", "au:aufx:eq:acme", "EQ_1BAND", "", "eq"})
        EXPECT_EQ(instantiate(id), nullptr) << id;
}

TEST(SerialisedNames, EnumerationVariants) {
    const char* categories[] = {"Eq",         "Dynamics", "PitchShift", "Reverb",     "Delay",
                                "Modulation", "Harmonic", "Dither",     "Instrument", "Other"};
    // The array index is cast to the enumeration, so the names must stand in order of value: index
    // 2 has to be PitchShift. Reordering the variants breaks this test even if each name is still
    // right.
    for (std::size_t i = 0; i < std::size(categories); ++i)
        EXPECT_EQ(to_string(static_cast<Category>(i)), categories[i]);
    const char* units[] = {"None", "Db", "Hz", "Ms", "Percent", "Ratio", "Semitones", "Cents", "Seconds", "Toggle", "Choice"};
    for (std::size_t i = 0; i < std::size(units); ++i) EXPECT_EQ(to_string(static_cast<Unit>(i)), units[i]);
    EXPECT_EQ(to_string(Taper::Linear), "Linear");
    EXPECT_EQ(to_string(Taper::Log), "Log");
}

}  // namespace
}  // namespace quorvane::dsp
