// The reference menu catalogue and its resolver. The text is data: the menus
// are built from it, so a label changed here changes the menu bar.
#include "engine/cmd/catalog.h"

#include <cmath>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace quorvane::engine::catalog {

namespace {

// Holds the menu tree as text and answers which command, if any, stands behind a path. `catalog`
// cuts the text into lines; `implemented_by` takes one full path, tries the fixed alias tables and
// the caller's own, and then compares the path's segments with the registry rows. `parity_with`
// joins the two: it resolves each line of the catalogue and reports the share that found a
// command. The text and the tables are constants, and no result is kept between calls. Paths are
// compared byte for byte, so the text, the aliases and the callers have to spell them alike.
constexpr std::string_view kSeparator = " > ";

// One path per line, in the order `catalog` returns them. The custom delimiter ends the literal
// only at its closing mark, so parentheses as in "SIP (Solo In Place)" are plain text. A label
// must not contain " > ", because `implemented_by` would split it into a further menu level.
// Characters count too: "Space Clips…" ends in a single ellipsis character while "Repeat..." ends
// in three dots, and an alias or row has to use the same form to match.
constexpr std::string_view kText =
R"catalog(File > New...
File > Open > Session...
File > Open > Project...
File > Open > Sketch...
File > Dashboard...
File > Close Session
File > Save Session
File > Save Session As...
File > Save Session Copy In...
File > Save As Template...
File > Revert Session to Saved...
File > Start Collaboration...
File > Send To... > Notaveo
File > Bounce Mix...
File > Import > Session Data...
File > Import > Audio...
File > Import > MIDI...
File > Import > Video...
File > Import > Clip Groups...
File > Import > Console Track Names...
File > Export > Selected Tracks as New AAF/OMF...
File > Export > Selected Tracks as New Session...
File > Export > Selected Tracks for Video Editor...
File > Export > MIDI...
File > Export > Notaveo...
File > Export > Session Info as Text...
File > Get Info...
File > Score Setup...
File > Print Score...
File > Sign In
Edit > Can't Undo
Edit > Can't Redo
Edit > Restore Last Selection
Edit > Cut
Edit > Copy
Edit > Paste
Edit > Clear
Edit > Cut Special > Clip Gain
Edit > Cut Special > Clip Effects
Edit > Cut Special > All Automation
Edit > Cut Special > Pan Automation
Edit > Cut Special > Plugin Automation
Edit > Copy Special > Clip Gain
Edit > Copy Special > Clip Effects
Edit > Copy Special > All Automation
Edit > Copy Special > Pan Automation
Edit > Copy Special > Plugin Automation
Edit > Copy Special > Audio as MIDI
Edit > Paste Special > Merge MIDI
Edit > Paste Special > Merge Markers
Edit > Paste Special > Repeat to Fill Selection
Edit > Paste Special > To Current Automation Type
Edit > Clear Special > Clip Gain
Edit > Clear Special > Clip Effects
Edit > Clear Special > All Automation
Edit > Clear Special > Pan Automation
Edit > Clear Special > Plugin Automation
Edit > Select All
Edit > Selection > Change Timeline to Match Edit
Edit > Selection > Change Edit to Match Timeline
Edit > Selection > Play Edit
Edit > Selection > Play Timeline
Edit > Selection > Move Edit Left
Edit > Selection > Move Edit Right
Edit > Selection > Halve Edit
Edit > Selection > Double Edit
Edit > Selection > Duplicate and Extend Edit
Edit > Selection > Extend Edit Up
Edit > Selection > Extend Edit Down
Edit > Selection > Extend Edit Up to Members
Edit > Selection > Extend Edit Down to Members
Edit > Selection > Remove Edit from Top
Edit > Selection > Remove Edit from Bottom
Edit > Selection > Move Edit Selection To Marker Lane Above
Edit > Selection > Move Edit Selection To Marker Lane Below
Edit > Selection > Extend Edit Selection To Marker Lane Above
Edit > Selection > Extend Edit Selection To Marker Lane Below
Edit > Duplicate
Edit > Repeat...
Edit > Shift...
Edit > Space Clips…
Edit > Insert Silence
Edit > Snap to > Next
Edit > Snap to > Previous
Edit > Trim > To Selection
Edit > Trim > Start to Insertion
Edit > Trim > End to Insertion
Edit > Trim > Start to Fill Selection
Edit > Trim > End to Fill Selection
Edit > Trim > To Fill Selection
Edit > Trim > To File Start
Edit > Trim > To File End
Edit > Trim > To File Boundaries
Edit > Separate > At Selection
Edit > Separate > On Grid
Edit > Separate > At Transients
Edit > Heal Separation
Edit > Consolidate
Edit > Mute
Edit > Copy Selection to... > Target Playlist
Edit > Copy Selection to... > New Playlist
Edit > Copy Selection to... > Duplicate of Main Playlist
Edit > Move Selection to... > Target Playlist
Edit > Move Selection to... > New Playlist
Edit > Move Selection to... > Duplicate of Main Playlist
Edit > Strip Silence
Edit > TCE Edit to Timeline Selection
Edit > Automation > Copy to Send...
Edit > Automation > Thin
Edit > Automation > Thin All
Edit > Automation > Convert Volume Automation to Clip Gain
Edit > Automation > Convert Clip Gain to Volume Automation
Edit > Automation > Coalesce Volume Automation to Clip Gain
Edit > Automation > Coalesce Clip Gain to Volume Automation
Edit > Automation > Write to Current
Edit > Automation > Write to All Enabled
Edit > Automation > Trim to Current
Edit > Automation > Trim to All Enabled
Edit > Automation > Glide to Current
Edit > Automation > Glide to All Enabled
Edit > Automation > Glide Pan Only
Edit > Automation > Copy Surround Plug-In Automation to Pan
Edit > Automation > Copy Pan Automation to Surround Plug-In
Edit > Automation > Coalesce Pan Guide Automation
Edit > Fades > Create...
Edit > Fades > Delete
Edit > Fades > Fade to Start
Edit > Fades > Fade to End
View > Mix Window Views > Mic Preamps
View > Mix Window Views > Instruments
View > Mix Window Views > Saturation
View > Mix Window Views > Inserts A-E
View > Mix Window Views > Inserts F-J
View > Mix Window Views > Sends A-E
View > Mix Window Views > Sends F-J
View > Mix Window Views > EQ Curve
View > Mix Window Views > I/O
View > Mix Window Views > Object
View > Mix Window Views > Meters and Faders
View > Mix Window Views > Delay Compensation
View > Mix Window Views > Track Color
View > Mix Window Views > Comments
View > Mix Window Views > All
View > Mix Window Views > Minimal
View > Narrow Mix
View > Edit Window Views > Comments
View > Edit Window Views > Mic Preamps
View > Edit Window Views > Instruments
View > Edit Window Views > Inserts A-E
View > Edit Window Views > Inserts F-J
View > Edit Window Views > Sends A-E
View > Edit Window Views > Sends F-J
View > Edit Window Views > I/O
View > Edit Window Views > Object
View > Edit Window Views > Real-Time Properties
View > Edit Window Views > Track Color
View > Edit Window Views > Marker Controls
View > Edit Window Views > All
View > Edit Window Views > Minimal
View > Edit Window Views > Pinned Tracks
View > Rulers > Bars|Beats
View > Rulers > Min:Secs
View > Rulers > Timecode
View > Rulers > Timecode 2
View > Rulers > Feet+Frames
View > Rulers > Samples
View > Rulers > Tempo > Tempo Editor
View > Rulers > Meter
View > Rulers > Key Signature > Key Signature Staff
View > Rulers > Chord Symbols
View > Rulers > Markers
View > Rulers > Markers 2
View > Rulers > Markers 3
View > Rulers > Markers 4
View > Rulers > Markers 5
View > Rulers > All Marker Rulers
View > Rulers > All
View > Rulers > Minimal
View > Marker Displays > Track Lane
View > Marker Displays > Ruler Lines
View > Marker Displays > Folder Lines
View > Marker Displays > Ruler Lane Color
View > Marker Displays > Track Lane Color
View > Other Displays > Universe
View > Other Displays > Track List
View > Other Displays > Clip List
View > Other Displays > MIDI Input Display
View > Other Displays > Lower Dock > MIDI Editor > Clip Effects
View > Clip > Sync Point
View > Clip > Processing State
View > Clip > Name
View > Clip > Channel Name
View > Clip > Scene And Take
View > Clip > Rating
View > Clip > Overlap Shadows
View > Clip > Transparency
View > Clip > Overwrite Indicator
View > Clip > Copy/Move Indicators
View > Clip > Clip Gain Line
View > Clip > Clip Gain Info
View > Clip > Clip Effects Status
View > Clip > ARA Note Overlay
View > Clip > Current Time
View > Clip > Original Time Stamp
View > Clip > User Time Stamp
View > Clip > No Time
View > Clip > Display on All Channels
View > Waveforms > Peak
View > Waveforms > Power
View > Waveforms > Rectified
View > Waveforms > Outlines
View > Waveforms > Overlapped Crossfades
View > Automation > Trim Playlist
View > Automation > Composite Playlist
View > Expanded Sends > All
View > Expanded Sends > None
View > Expanded Sends > Send A
View > Expanded Sends > Send B
View > Expanded Sends > Send C
View > Expanded Sends > Send D
View > Expanded Sends > Send E
View > Expanded Sends > Send F
View > Expanded Sends > Send G
View > Expanded Sends > Send H
View > Expanded Sends > Send I
View > Expanded Sends > Send J
View > Track Number
View > Track Transcription Lane
View > Dropped Video Frame Indicator
View > Transport > Counters
View > Transport > MIDI Controls
View > Transport > Synchronization
View > Transport > Ableton Link
View > Transport > Output Meters
View > Transport > Expanded
View > Main Counter > Bars|Beats
View > Main Counter > Min:Secs
View > Main Counter > Timecode
View > Main Counter > Feet+Frames
View > Main Counter > Samples
Track > New...
Track > Group...
Track > Duplicate...
Track > Split into Mono
Track > Make Inactive
Track > Move to New Folder...
Track > Convert Aux to Routing Folder
Track > Change Track Width > Mono
Track > Change Track Width > Stereo
Track > Change Track Width > LCR
Track > Change Track Width > Quad
Track > Change Track Width > LCRS
Track > Change Track Width > 5.0
Track > Change Track Width > 5.1
Track > Change Track Width > 6.0
Track > Change Track Width > 6.1
Track > Change Track Width > 7.0 SDDS
Track > Change Track Width > 7.1 SDDS
Track > Change Track Width > 7.0
Track > Change Track Width > 7.1
Track > Change Track Width > 7.0.2
Track > Change Track Width > 7.1.2
Track > Change Track Width > 1st Order Ambisonics
Track > Change Track Width > 2nd Order Ambisonics
Track > Change Track Width > 3rd Order Ambisonics
Track > Change Track Width > 4th Order Ambisonics
Track > Change Track Width > 5th Order Ambisonics
Track > Change Track Width > 6th Order Ambisonics
Track > Change Track Width > 7th Order Ambisonics
Track > Change Track Width > 5.0.2
Track > Change Track Width > 5.1.2
Track > Change Track Width > 5.0.4
Track > Change Track Width > 5.1.4
Track > Change Track Width > 7.0.4
Track > Change Track Width > 7.1.4
Track > Change Track Width > 7.0.6
Track > Change Track Width > 7.1.6
Track > Change Track Width > 9.0.4
Track > Change Track Width > 9.1.4
Track > Change Track Width > 9.0.6
Track > Change Track Width > 9.1.6
Track > Change Track Width > Show / Hide...
Track > Delete
Track > Freeze
Track > Commit...
Track > Bounce...
Track > Extract MIDI to New Track
Track > ARA Plugins > Pitch Editor
Track > Save Track Preset...
Track > Bypass Inserts > All
Track > Bypass Inserts > Inserts A-E
Track > Bypass Inserts > Inserts F-J
Track > Bypass Inserts > EQ
Track > Bypass Inserts > Dynamics
Track > Bypass Inserts > Reverb
Track > Bypass Inserts > Delay
Track > Bypass Inserts > Modulation
Track > Mute Sends > All
Track > Mute Sends > Sends A-E
Track > Mute Sends > Sends F-J
Track > Write MIDI Real-Time Properties
Track > Set Record Tracks to Input Only
Track > Scroll to Track...
Track > Clear All Clip Indicators
Track > Coalesce VCA Controller Automation
Track > Coalesce Trim Automation
Track > Clear Trim Automation
Track > Designate as Target Playlist
Track > Show Target Playlist
Track > Toggle Recent Playlist
Track > Create Click Track
Clip > Edit Lock/Unlock
Clip > Time Lock/Unlock
Clip > Send to Back
Clip > Bring to Front
Clip > Rating > none
Clip > Rating > 1
Clip > Rating > 2
Clip > Rating > 3
Clip > Rating > 4
Clip > Rating > 5
Clip > Group
Clip > Ungroup
Clip > Ungroup All
Clip > Regroup
Clip > Loop...
Clip > Unloop...
Clip > Capture...
Clip > Rename...
Clip > Identify Sync Point
Clip > Quantize to Grid
Clip > Clip Gain > Bypass
Clip > Clip Gain > Render
Clip > Clip Effects > Bypass
Clip > Clip Effects > Render
Clip > ARA Plugins > Pitch Editor
Clip > Elastic Properties
Clip > Conform to Tempo
Clip > Remove Warp
Clip > Remove Pitch Shift
Event > Time Operations > Time Operations Window
Event > Time Operations > Change Meter...
Event > Time Operations > Insert Time...
Event > Time Operations > Cut Time...
Event > Time Operations > Move Song Start...
Event > Tempo Operations > Tempo Operations Window
Event > Tempo Operations > Constant...
Event > Tempo Operations > Linear...
Event > Tempo Operations > Parabolic...
Event > Tempo Operations > S-Curve...
Event > Tempo Operations > Scale...
Event > Tempo Operations > Stretch...
Event > MIDI Operations > MIDI Operations Window
Event > MIDI Operations > Quantize...
Event > MIDI Operations > Change Velocity...
Event > MIDI Operations > Change Duration...
Event > MIDI Operations > Transpose...
Event > MIDI Operations > Select/Split Notes...
Event > MIDI Operations > Input Quantize...
Event > MIDI Operations > Step Input...
Event > MIDI Operations > Restore Performance...
Event > MIDI Operations > Flatten Performance...
Event > MIDI Track Offsets
Event > MIDI Real-Time Properties
Event > Remove Duplicate Notes
Event > Add Key Change...
Event > Extract Chords from Selection
Event > Vevu Zudavaroz
Event > Identify Beat...
Event > Renumber Bars...
Event > All MIDI Notes Off
Event > Retrospective Record
Renderbay > EQ > Channel Strip
Renderbay > EQ > 1-Band EQ
Renderbay > EQ > 7-Band EQ
Renderbay > Dynamics > Compressor
Renderbay > Dynamics > Channel Strip
Renderbay > Dynamics > Compressor/Limiter
Renderbay > Dynamics > De-Esser
Renderbay > Dynamics > Expander/Gate
Renderbay > Dynamics > Peak Limiter
Renderbay > Pitch Shift > Pitch Shifter
Renderbay > Pitch Shift > Pitch Shift Legacy
Renderbay > Pitch Shift > Time Shift
Renderbay > Pitch Shift > Varispeed
Renderbay > Reverb > Room Reverb
Renderbay > Delay > Modulated Delay
Renderbay > Modulation > Flanger
Renderbay > Harmonic > Amp Distortion
Renderbay > Harmonic > Lo-Fi
Renderbay > Harmonic > Rectifier
Renderbay > Harmonic > Amp Simulator
Renderbay > Other > DC Offset Removal
Renderbay > Other > Duplicate
Renderbay > Other > Gain
Renderbay > Other > Invert
Renderbay > Other > Normalize
Renderbay > Other > Reverse
Renderbay > Other > Signal Generator
Renderbay > Other > Time Compression Expansion
Options > Destructive Record
Options > Loop Record
Options > QuickPunch
Options > TrackPunch
Options > DestructivePunch
Options > Prepare DPE Tracks
Options > Transport Online
Options > Video Track Online
Options > Pre/Post-Roll
Options > Loop Playback
Options > Dynamic Transport
Options > Edit Window Scrolling > No Scrolling
Options > Edit Window Scrolling > After Playback
Options > Edit Window Scrolling > Page
Options > Edit Window Scrolling > Continuous
Options > Edit Window Scrolling > Center Playhead
Options > Link Timeline and Edit Selection
Options > Link Track and Edit Selection
Options > Insertion Follows Playback
Options > Tab to Transient
Options > Mirrored MIDI Editing
Options > Automation Follows Edit
Options > Markers Follow Edit
Options > Marker Target Follows First Selected Track
Options > Layered Editing
Options > Click
Options > MIDI Thru
Options > Auto-Spot Clips
Options > Pre-Fader Metering
Options > Solo Mode > SIP (Solo In Place)
Options > Solo Mode > AFL (After Fader Listen)
Options > Solo Mode > PFL (Pre Fader Listen)
Options > Solo Mode > Latch
Options > Solo Mode > X-OR (Cancels Previous Solo)
Options > Solo Mode > Momentary
Options > Edit/Tool Mode Keyboard Lock
Options > Calibration Mode
Options > Delay Compensation
Options > MIDI Live Mode
Options > Saturation Enabled
Options > Low Latency Monitoring
Setup > Hardware...
Setup > Playback Engine...
Setup > Disk Allocation...
Setup > Peripherals...
Setup > I/O...
Setup > Machine Track Arming Profiles...
Setup > Video Sync Offset...
Setup > Session
Setup > Current Feet+Frames Position...
Setup > Current Timecode Position...
Setup > External Timecode Offset...
Setup > Transcription Settings...
Setup > MIDI > MIDI Studio...
Setup > MIDI > MIDI Beat Clock...
Setup > MIDI > MIDI Input Filter...
Setup > MIDI > MIDI Input Devices...
Setup > Click/Countoff...
Setup > Keyboard Shortcuts...
Setup > Preferences...
Window > Configurations > Window Configuration List
Window > Configurations > New Configuration...
Window > Configurations > Update Active Configuration
Window > Configurations > Auto-Update Active Configuration
Window > Arrange > Tile
Window > Arrange > Tile Horizontal
Window > Arrange > Tile Vertical
Window > Arrange > Cascade
Window > Hide All Floating Windows
Window > Close Window
Window > Mix
Window > Edit
Window > Sketch to Front
Window > MIDI Editor
Window > Score Editor
Window > MIDI Event List
Window > MIDI Editors > Bring to Front
Window > MIDI Editors > Send to Back
Window > MIDI Keyboard
Window > Clip List
Window > Clip Effects
Window > ARA Plugins
Window > Sample Library
Window > Learn
Window > Automation Tools
Window > Task Manager
Window > New Workspace > Default
Window > New Workspace > Zuzazarer
Window > New Workspace > Track Presets
Window > Workspaces > Bring to Front
Window > Workspaces > Send to Back
Window > Workspaces > Close All Workspaces
Window > Transport
Window > Big Counter
Window > Automation
Window > Memory Locations
Window > Machine Track Arming
Window > Video Universe
Window > Video
Window > Color Palette
Window > UI Customization
Window > Metadata Inspector
Window > Undo History
Window > Transcript
Window > Search
Window > Renderer
Window > Trim and Downmix
Window > Projects
Window > Collaboration > Find Talent
Window > Collaboration > Messages
Window > Disk Usage
Window > System Usage
)catalog";

// Paths whose wording differs from their command's row (a disabled state, one
// of several choices, another name).
constexpr Alias kFirstTable[] = {
    {"File > Open > Session...", "session.open"},
    {"Edit > Can't Undo", "edit.undo"},
    {"Edit > Can't Redo", "edit.redo"},
    {"Edit > Selection > Play Edit", "transport.play_selection"},
    {"Edit > Selection > Change Timeline to Match Edit", "edit.selection_to_timeline"},
    {"Edit > Selection > Change Edit to Match Timeline", "edit.timeline_to_selection"},
    {"Edit > Copy Selection to... > New Playlist", "edit.copy_to_new_playlist"},
    {"Edit > Paste Special > Repeat to Fill Selection", "edit.paste_repeat_to_fill"},
    {"Edit > Trim > Start to Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim > End to Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim > To File Start", "edit.trim_to_file_boundaries"},
    {"Edit > Trim > To File End", "edit.trim_to_file_boundaries"},
    {"Edit > Automation > Glide to Current", "automation.write_range"},
    {"Edit > Automation > Trim to Current", "automation.write_to_current"},
    {"Track > Bypass Inserts > All", "track.bypass_inserts"},
    {"Track > Mute Sends > All", "track.mute_sends"},
    {"Clip > Rating > none", "clip.rating"},
    {"Clip > Rating > 1", "clip.rating"},
    {"Clip > Rating > 2", "clip.rating"},
    {"Clip > Rating > 3", "clip.rating"},
    {"Clip > Rating > 4", "clip.rating"},
    {"Clip > Rating > 5", "clip.rating"},
    {"Clip > Clip Gain > Bypass", "clip.gain_bypass"},
    {"Clip > Clip Gain > Render", "clip.gain_render"},
    {"Event > Time Operations > Change Meter...", "event.meter"},
    {"Event > Tempo Operations > Constant...", "event.tempo_constant"},
    {"Event > Tempo Operations > Scale...", "event.tempo_scale"},
    {"Options > Solo Mode > SIP (Solo In Place)", "options.solo_mode"},
    {"Options > Solo Mode > AFL (After Fader Listen)", "options.solo_mode"},
    {"Options > Solo Mode > PFL (Pre Fader Listen)", "options.solo_mode"},
    {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode"},
    {"Options > Solo Mode > Latch", "options.solo_mode"},
    {"Options > Solo Mode > Momentary", "options.solo_mode"},
    {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling"},
    {"Options > Edit Window Scrolling > After Playback", "options.scrolling"},
    {"Options > Edit Window Scrolling > Page", "options.scrolling"},
    {"Options > Edit Window Scrolling > Continuous", "options.scrolling"},
    {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling"},
    {"View > Main Counter > Bars|Beats", "view.main_counter"},
    {"View > Main Counter > Min:Secs", "view.main_counter"},
    {"View > Main Counter > Timecode", "view.main_counter"},
    {"View > Main Counter > Feet+Frames", "view.main_counter"},
    {"View > Main Counter > Samples", "view.main_counter"},
    {"View > Rulers > Bars|Beats", "view.ruler"},
    {"View > Rulers > Min:Secs", "view.ruler"},
    {"View > Rulers > Timecode", "view.ruler"},
    {"View > Rulers > Feet+Frames", "view.ruler"},
    {"View > Rulers > Samples", "view.ruler"},
    {"View > Rulers > Meter", "view.ruler"},
    {"View > Rulers > Markers", "view.ruler"},
    {"View > Rulers > Chord Symbols", "view.ruler"},
};
// Pins the number of rows, so adding or dropping an alias stops the build until the count is
// changed with it. Only the count is checked: an alias whose path differs from the catalogue text
// by one character still compiles, is not found for that path, and leaves the path to `extra` and
// the registry rows.
static_assert(std::size(kFirstTable) == 51);

// Every channel format of the track width submenu runs one command.
constexpr Alias kSecondTable[] = {
    {"Track > Change Track Width > Mono", "track.change_width"},
    {"Track > Change Track Width > Stereo", "track.change_width"},
    {"Track > Change Track Width > LCR", "track.change_width"},
    {"Track > Change Track Width > Quad", "track.change_width"},
    {"Track > Change Track Width > LCRS", "track.change_width"},
    {"Track > Change Track Width > 5.0", "track.change_width"},
    {"Track > Change Track Width > 5.1", "track.change_width"},
    {"Track > Change Track Width > 6.0", "track.change_width"},
    {"Track > Change Track Width > 6.1", "track.change_width"},
    {"Track > Change Track Width > 7.0 SDDS", "track.change_width"},
    {"Track > Change Track Width > 7.1 SDDS", "track.change_width"},
    {"Track > Change Track Width > 7.0", "track.change_width"},
    {"Track > Change Track Width > 7.1", "track.change_width"},
    {"Track > Change Track Width > 7.0.2", "track.change_width"},
    {"Track > Change Track Width > 7.1.2", "track.change_width"},
    {"Track > Change Track Width > 1st Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 2nd Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 3rd Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 4th Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 5th Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 6th Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 7th Order Ambisonics", "track.change_width"},
    {"Track > Change Track Width > 5.0.2", "track.change_width"},
    {"Track > Change Track Width > 5.1.2", "track.change_width"},
    {"Track > Change Track Width > 5.0.4", "track.change_width"},
    {"Track > Change Track Width > 5.1.4", "track.change_width"},
    {"Track > Change Track Width > 7.0.4", "track.change_width"},
    {"Track > Change Track Width > 7.1.4", "track.change_width"},
    {"Track > Change Track Width > 7.0.6", "track.change_width"},
    {"Track > Change Track Width > 7.1.6", "track.change_width"},
    {"Track > Change Track Width > 9.0.4", "track.change_width"},
    {"Track > Change Track Width > 9.1.4", "track.change_width"},
    {"Track > Change Track Width > 9.0.6", "track.change_width"},
    {"Track > Change Track Width > 9.1.6", "track.change_width"},
};
// The submenu has 35 entries in the text and 34 rows here: "Show / Hide..." is no channel format,
// so it has no alias in this table and is resolved through `extra` or a registry row. A new format
// needs its line in the text, its row above and a higher count here.
static_assert(std::size(kSecondTable) == 34);

// The second value is a process id, not a command id, and `implemented_by` does not search this
// table by itself. A Renderbay path therefore resolves only through `extra` or a registry row.
// Several paths may share a process: both "Channel Strip" entries give "channel_strip", and "Time
// Shift" and "Time Compression Expansion" both give "time_stretch". The 28 paths name 23 different
// ids, so an id cannot be turned back into one path.
constexpr Alias kRenderbay[] = {
    {"Renderbay > EQ > Channel Strip", "channel_strip"},
    {"Renderbay > EQ > 1-Band EQ", "eq_1band"},
    {"Renderbay > EQ > 7-Band EQ", "eq_7band"},
    {"Renderbay > Dynamics > Compressor", "compressor"},
    {"Renderbay > Dynamics > Channel Strip", "channel_strip"},
    {"Renderbay > Dynamics > Compressor/Limiter", "compressor"},
    {"Renderbay > Dynamics > De-Esser", "de_esser"},
    {"Renderbay > Dynamics > Expander/Gate", "expander_gate"},
    {"Renderbay > Dynamics > Peak Limiter", "maximizer"},
    {"Renderbay > Pitch Shift > Pitch Shifter", "pitch_shift"},
    {"Renderbay > Pitch Shift > Pitch Shift Legacy", "pitch_shift"},
    {"Renderbay > Pitch Shift > Time Shift", "time_stretch"},
    {"Renderbay > Pitch Shift > Varispeed", "varispeed"},
    {"Renderbay > Reverb > Room Reverb", "room_reverb"},
    {"Renderbay > Delay > Modulated Delay", "mod_delay"},
    {"Renderbay > Modulation > Flanger", "flanger"},
    {"Renderbay > Harmonic > Amp Distortion", "saturator"},
    {"Renderbay > Harmonic > Lo-Fi", "lofi"},
    {"Renderbay > Harmonic > Rectifier", "rectifier"},
    {"Renderbay > Harmonic > Amp Simulator", "saturator"},
    {"Renderbay > Other > DC Offset Removal", "dc_offset_removal"},
    {"Renderbay > Other > Duplicate", "duplicate"},
    {"Renderbay > Other > Gain", "gain"},
    {"Renderbay > Other > Invert", "invert"},
    {"Renderbay > Other > Normalize", "normalize"},
    {"Renderbay > Other > Reverse", "reverse"},
    {"Renderbay > Other > Signal Generator", "signal_generator"},
    {"Renderbay > Other > Time Compression Expansion", "time_stretch"},
};
// Guards the count that the header states. The order is not checked: the rows have to be kept by
// hand in the same order as the Renderbay lines of the text, since the header promises catalogue
// order.
static_assert(std::size(kRenderbay) == 28);

// Scans one table from the front and stops at the first row whose whole path is equal, so with
// duplicate paths the earlier row wins. The result is a view into the row's own text; for a
// caller's table it is good only as long as that text lives, which is why `implemented_by` copies
// it into a string.
std::optional<std::string_view> lookup(std::span<const Alias> table, std::string_view path) {
    for (const auto& [p, id] : table)
        if (p == path) return id;
    // Means only that this table has no such path; `implemented_by` then goes on to the next table
    // and at last to the registry. An empty table ends here at once, so an empty `extra` is valid.
    return std::nullopt;
}

}  // namespace

// Walks the constant text once per call and returns a fresh vector of views, without copying any
// path. `parity_with` relies on those views staying valid, as it uses parts of them as map keys.
std::vector<std::string_view> catalog() {
    std::vector<std::string_view> out;
    // The text holds 512 paths, so the vector is filled with a single allocation. The number is no
    // limit: with more lines the vector would just grow again.
    out.reserve(512);
    std::string_view rest = kText;
    // The text ends with a newline after the last path, so `rest` becomes empty once that line is
    // removed and the loop stops here. An empty text gives an empty vector.
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        // On a last line without a newline `nl` is npos, and `substr` then takes everything that
        // is left, so that line is still returned.
        const auto line = base::ascii_trim(rest.substr(0, nl));
        // The test comes after trimming, so a line of blanks is skipped like an empty one. An
        // empty path let through would be counted in the totals of `parity_with` under a menu with
        // an empty name.
        if (!line.empty()) out.push_back(line);
        // Has to stand before the removal below: npos + 1 wraps round to 0, so nothing would be
        // removed and the loop would add the same last line for ever.
        if (nl == std::string_view::npos) break;
        // The extra 1 drops the newline itself. For "File > New..." the newline is at index 11, so
        // 12 characters go and `rest` starts with the next path.
        rest.remove_prefix(nl + 1);
    }
    return out;
}

// Resolves in two ways. The tables are searched with the path as a whole; only when they all stay
// silent is it split into menu and label for the registry rows. The path need not be one of the
// catalogue's: any text that equals an alias or a row's menu and label gets an id. The id is
// returned as a copy, so it depends on neither the path nor `extra` after the call.
std::optional<std::string> implemented_by(std::string_view path, std::span<const Alias> extra) {
    // The order is the priority: a path in a fixed table is answered there, so `extra` can add
    // paths but cannot redirect one of those. An alias also wins over a registry row. Its id is
    // returned as written, without being looked up in the registry, so an alias has to carry the
    // id of a real row. The condition tests whether a row was found, not whether its id has text.
    for (auto table : {std::span<const Alias>(kFirstTable), std::span<const Alias>(kSecondTable), extra})
        if (auto id = lookup(table, path)) return std::string(*id);

    // Collects the leading segments from the outside in, as views into `path`, so nothing is
    // copied for the comparison. For a path without a separator it stays empty, and only a row
    // with an empty menu can then match.
    std::vector<std::string_view> menu;
    std::string_view label = path;
    // Each round moves one segment from the front of `label` to `menu`, until no separator is
    // left. "Edit > Fades > Create..." has its first separator at 4: "Edit" is stored and 7
    // characters are dropped. In "Fades > Create..." it is at 5: "Fades" is stored and 8 are
    // dropped. What remains is the label "Create...", with the menu {"Edit", "Fades"}. The
    // position is searched anew each time because it counts from the shortened front.
    for (auto at = label.find(kSeparator); at != std::string_view::npos; at = label.find(kSeparator)) {
        menu.push_back(label.substr(0, at));
        // The segment is stored before this cut, since `at` is an index into the label as it was.
        // Dropping the separator along with the segment keeps the next one free of leading blanks.
        label.remove_prefix(at + kSeparator.size());
    }
    // Label and menu both have to agree, because labels repeat: "Clip Gain" stands under Cut
    // Special, Copy Special and Clear Special. The menu has to be equal in length as well, so a
    // row that sits one level higher or lower does not match. Should two rows share menu and
    // label, the one listed first is taken.
    for (const auto& spec : cmd::command_specs())
        if (spec.label == label && spec.menu == menu) return std::string(spec.id);
    // Neither an alias nor a row fits. `parity_with` lists such a path under "missing".
    return std::nullopt;
}

// Runs `implemented_by` on each catalogue path and counts the hits, in total and by top-level
// menu. The result depends on `extra`: the same path may be missing with an empty table and
// implemented with a fuller one. Each path that no alias covers is compared with the registry rows
// from the first on, so the work grows with paths times rows, and the report is better made on
// request than in a loop.
json::Value parity_with(std::span<const Alias> extra) {
    // The zero initialisers matter: `per_menu[...]` creates a menu's entry on first sight, and the
    // counts are incremented straight away.
    struct Count {
        std::uint64_t implemented = 0;
        std::uint64_t total = 0;
    };
    const auto paths = catalog();
    std::uint64_t implemented = 0;
    // The keys are views into the constant catalogue text, so they need no copies. The order is
    // not that of the menu bar: "Clip" comes first here, although the catalogue begins with
    // "File".
    std::map<std::string_view, Count> per_menu;  // byte order of the names
    json::Value missing = json::Value::array();
    for (const auto path : paths) {
        // Takes the part before the first separator: "Edit > Trim > To Selection" counts under
        // "Edit". For a path without a separator `find` gives npos and the whole path becomes the
        // menu name. The reference stays valid for the rest of the round, as a map does not move
        // its entries.
        auto& count = per_menu[path.substr(0, path.find(kSeparator))];
        // Counted before the path is resolved, so a menu with no implemented entry still appears
        // in the report, with its full total and 0 implemented.
        ++count.total;
        // Only the presence of an id is of interest; the id itself is dropped. Several paths that
        // run one command, such as the five Main Counter entries, each count as one implemented
        // path.
        if (implemented_by(path, extra)) {
            ++count.implemented;
            // Kept in step with the menu's own count, so the menus' implemented values add up to
            // this total, and total minus implemented equals the length of `missing`.
            ++implemented;
        } else {
            // Appended in loop order, so the missing paths are listed in catalogue order, unlike
            // the menus.
            missing.push_back(std::string(path));
        }
    }
    // Rounds to one decimal by scaling to tenths of a percent, rounding to a whole number and
    // dividing back. With 100 of 512 paths: 19.53125 times 10 is 195.3125, rounded 195, which
    // gives 19.5. The conversion to double comes before the division, as integer division would
    // lose the fraction. The test for an empty list avoids 0 / 0, which would yield NaN.
    const double percent =
        paths.empty() ? 0.0
                      : std::round(static_cast<double>(implemented) * 100.0 / static_cast<double>(paths.size()) * 10.0) /
                            10.0;
    // An array of objects rather than one object keyed by menu, so the byte order of the map is
    // carried into the report as the order of its elements.
    json::Value menus = json::Value::array();
    for (const auto& [name, count] : per_menu) {
        json::Value m = json::Value::object();
        m["menu"] = std::string(name);
        m["implemented"] = count.implemented;
        m["total"] = count.total;
        menus.push_back(std::move(m));
    }
    json::Value out = json::Value::object();
    // The size is cast so that it has the same 64-bit unsigned type as the other counts in the
    // report.
    out["total"] = static_cast<std::uint64_t>(paths.size());
    out["implemented"] = implemented;
    out["percent"] = percent;
    // The two arrays are moved because they are not used again; "missing" may hold hundreds of
    // strings. Any further use of `menus` or `missing` has to come before these lines.
    out["per_menu"] = std::move(menus);
    out["missing"] = std::move(missing);
    return out;
}

// Hands out the constant table itself, not a copy, so the span and the texts in it stay valid for
// the whole program.
std::span<const Alias> renderbay_processes() { return kRenderbay; }

}  // namespace quorvane::engine::catalog
