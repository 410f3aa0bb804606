/*
 * Translates GLFW key codes and modifier bits into the toolkit's logical keys and flags, and
 * converts logical keys to and from their names. Both name lookups read one constant table whose
 * order is checked at compile time, so a key and its name cannot drift apart. On the GLFW side,
 * the modifier bits of an event can first be corrected for the key that caused it, then turned
 * into flags. The functions keep no state, so whether the opposite modifier key is held has to be
 * passed in.
 */
#include "imx/keys.h"

#include <array>
#include <utility>

#include <GLFW/glfw3.h>

namespace quorvane::imx {

namespace {

// Key values start at 1, so this count includes the unused value 0, and the name table has one
// entry less.
constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Last) + 1;

constexpr std::array<std::pair<Key, std::string_view>, kKeyCount - 1> kNames{{
    {Key::ArrowDown, "ArrowDown"}, {Key::ArrowLeft, "ArrowLeft"}, {Key::ArrowRight, "ArrowRight"},
    {Key::ArrowUp, "ArrowUp"}, {Key::Escape, "Escape"}, {Key::Tab, "Tab"}, {Key::Backspace, "Backspace"},
    {Key::Enter, "Enter"}, {Key::Space, "Space"}, {Key::Insert, "Insert"}, {Key::Delete, "Delete"},
    {Key::Home, "Home"}, {Key::End, "End"}, {Key::PageUp, "PageUp"}, {Key::PageDown, "PageDown"},
    {Key::Copy, "Copy"}, {Key::Cut, "Cut"}, {Key::Paste, "Paste"}, {Key::Colon, "Colon"}, {Key::Comma, "Comma"},
    {Key::Backslash, "Backslash"}, {Key::Slash, "Slash"}, {Key::Pipe, "Pipe"}, {Key::Questionmark, "Questionmark"},
    {Key::OpenBracket, "OpenBracket"}, {Key::CloseBracket, "CloseBracket"}, {Key::Backtick, "Backtick"},
    {Key::Minus, "Minus"}, {Key::Period, "Period"}, {Key::Plus, "Plus"}, {Key::Equals, "Equals"},
    {Key::Semicolon, "Semicolon"}, {Key::Quote, "Quote"},
    {Key::Num0, "0"}, {Key::Num1, "1"}, {Key::Num2, "2"}, {Key::Num3, "3"}, {Key::Num4, "4"},
    {Key::Num5, "5"}, {Key::Num6, "6"}, {Key::Num7, "7"}, {Key::Num8, "8"}, {Key::Num9, "9"},
    {Key::A, "A"}, {Key::B, "B"}, {Key::C, "C"}, {Key::D, "D"}, {Key::E, "E"}, {Key::F, "F"}, {Key::G, "G"},
    {Key::H, "H"}, {Key::I, "I"}, {Key::J, "J"}, {Key::K, "K"}, {Key::L, "L"}, {Key::M, "M"}, {Key::N, "N"},
    {Key::O, "O"}, {Key::P, "P"}, {Key::Q, "Q"}, {Key::R, "R"}, {Key::S, "S"}, {Key::T, "T"}, {Key::U, "U"},
    {Key::V, "V"}, {Key::W, "W"}, {Key::X, "X"}, {Key::Y, "Y"}, {Key::Z, "Z"},
    {Key::F1, "F1"}, {Key::F2, "F2"}, {Key::F3, "F3"}, {Key::F4, "F4"}, {Key::F5, "F5"}, {Key::F6, "F6"},
    {Key::F7, "F7"}, {Key::F8, "F8"}, {Key::F9, "F9"}, {Key::F10, "F10"}, {Key::F11, "F11"}, {Key::F12, "F12"},
    {Key::F13, "F13"}, {Key::F14, "F14"}, {Key::F15, "F15"}, {Key::F16, "F16"}, {Key::F17, "F17"},
    {Key::F18, "F18"}, {Key::F19, "F19"}, {Key::F20, "F20"}, {Key::KeypadEnter, "KeypadEnter"},
}};

// Every key has exactly one name, at index key - 1.
consteval bool names_in_order() {
    // A missing entry leaves a zero key at the end of the table, which fails this comparison just
    // as a swapped pair does. A new key therefore needs its name at the matching place.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (static_cast<std::size_t>(kNames[i].first) != i + 1) return false;
    return true;
}
static_assert(names_in_order());

}  // namespace

std::string_view key_name(Key key) {
    auto i = static_cast<std::size_t>(key);
    // Value 0 is no key and has no entry. ArrowDown, value 1, is at index 0; values past the table
    // give an empty view.
    if (i == 0 || i > kNames.size()) return {};
    return kNames[i - 1].second;
}

std::optional<Key> key_from_name(std::string_view name) {
    // A linear scan, sensitive to case: "escape" does not find Escape.
    for (const auto& [key, n] : kNames)
        if (n == name) return key;
    return std::nullopt;
}

Modifiers modifiers_from_glfw(int m) {
    Modifiers out;
    out.alt = (m & GLFW_MOD_ALT) != 0;
    out.ctrl = (m & GLFW_MOD_CONTROL) != 0;
    out.shift = (m & GLFW_MOD_SHIFT) != 0;
#ifdef __APPLE__
    out.mac_cmd = (m & GLFW_MOD_SUPER) != 0;
    out.command = out.mac_cmd;
#else
    // Off macOS the Super bit is dropped, and Ctrl sets two flags: Ctrl+Shift gives ctrl, shift
    // and command.
    out.command = out.ctrl;
#endif
    return out;
}

namespace {

// The modifier bit a key sets; 0 for other keys.
int modifier_bit(int key) {
    switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT: return GLFW_MOD_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return GLFW_MOD_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return GLFW_MOD_ALT;
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER: return GLFW_MOD_SUPER;
    default: return 0;
    }
}

}  // namespace

// Tells which key's state decides `twin_down` for `glfw_mods_after_key`. The -1 is no key code
// GLFW can be asked about, so check for it first.
int glfw_modifier_twin(int key) {
    switch (key) {
    case GLFW_KEY_LEFT_SHIFT: return GLFW_KEY_RIGHT_SHIFT;
    case GLFW_KEY_RIGHT_SHIFT: return GLFW_KEY_LEFT_SHIFT;
    case GLFW_KEY_LEFT_CONTROL: return GLFW_KEY_RIGHT_CONTROL;
    case GLFW_KEY_RIGHT_CONTROL: return GLFW_KEY_LEFT_CONTROL;
    case GLFW_KEY_LEFT_ALT: return GLFW_KEY_RIGHT_ALT;
    case GLFW_KEY_RIGHT_ALT: return GLFW_KEY_LEFT_ALT;
    case GLFW_KEY_LEFT_SUPER: return GLFW_KEY_RIGHT_SUPER;
    case GLFW_KEY_RIGHT_SUPER: return GLFW_KEY_LEFT_SUPER;
    default: return -1;
    }
}

int glfw_mods_after_key(int key, int action, int mods, bool twin_down) {
    const int bit = modifier_bit(key);
    if (bit == 0) return mods;
    // A repeat counts as held, like a press. With Shift and Ctrl in `mods`, releasing left Shift
    // leaves only Ctrl, but keeps both while right Shift is down.
    if (action != GLFW_RELEASE || twin_down) return mods | bit;
    return mods & ~bit;
}

std::optional<Key> key_from_glfw(int k, int mods) {
    // The range mappings rely on letters, digits and function keys being consecutive in both
    // enumerations: GLFW_KEY_C is 2 past GLFW_KEY_A, so it becomes Key::A + 2, which is C.
    if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z) return static_cast<Key>(static_cast<int>(Key::A) + (k - GLFW_KEY_A));
    if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - GLFW_KEY_0));
    // Keypad digits become the same keys as the top row, so later code cannot tell them apart.
    if (k >= GLFW_KEY_KP_0 && k <= GLFW_KEY_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num0) + (k - GLFW_KEY_KP_0));
    if (k >= GLFW_KEY_F1 && k <= GLFW_KEY_F20) return static_cast<Key>(static_cast<int>(Key::F1) + (k - GLFW_KEY_F1));
    switch (k) {
    case GLFW_KEY_DOWN: return Key::ArrowDown;
    case GLFW_KEY_LEFT: return Key::ArrowLeft;
    case GLFW_KEY_RIGHT: return Key::ArrowRight;
    case GLFW_KEY_UP: return Key::ArrowUp;
    case GLFW_KEY_ESCAPE: return Key::Escape;
    case GLFW_KEY_TAB: return Key::Tab;
    case GLFW_KEY_BACKSPACE: return Key::Backspace;
    case GLFW_KEY_ENTER: return Key::Enter;
    // Unlike the other keypad keys handled here, Enter keeps its own logical key.
    case GLFW_KEY_KP_ENTER: return Key::KeypadEnter;
    case GLFW_KEY_SPACE: return Key::Space;
    case GLFW_KEY_INSERT: return Key::Insert;
    case GLFW_KEY_DELETE: return Key::Delete;
    case GLFW_KEY_HOME: return Key::Home;
    case GLFW_KEY_END: return Key::End;
    case GLFW_KEY_PAGE_UP: return Key::PageUp;
    case GLFW_KEY_PAGE_DOWN: return Key::PageDown;
    case GLFW_KEY_COMMA: return Key::Comma;
    case GLFW_KEY_PERIOD: case GLFW_KEY_KP_DECIMAL: return Key::Period;
    case GLFW_KEY_SLASH: case GLFW_KEY_KP_DIVIDE: return Key::Slash;
    case GLFW_KEY_BACKSLASH: return Key::Backslash;
    case GLFW_KEY_SEMICOLON: return Key::Semicolon;
    case GLFW_KEY_APOSTROPHE: return Key::Quote;
    case GLFW_KEY_LEFT_BRACKET: return Key::OpenBracket;
    case GLFW_KEY_RIGHT_BRACKET: return Key::CloseBracket;
    case GLFW_KEY_GRAVE_ACCENT: return Key::Backtick;
    case GLFW_KEY_MINUS: case GLFW_KEY_KP_SUBTRACT: return Key::Minus;
    case GLFW_KEY_KP_ADD: return Key::Plus;
    case GLFW_KEY_EQUAL: case GLFW_KEY_KP_EQUAL:
        // Shift matters only for the main = key; the keypad's = stays Equals even with Shift held.
        return (mods & GLFW_MOD_SHIFT) != 0 && k == GLFW_KEY_EQUAL ? Key::Plus : Key::Equals;
    // Modifier keys end up here too, so they reach the toolkit as flags rather than keys. Copy,
    // Cut, Paste, Colon, Pipe and Questionmark are never produced by this function.
    default: return std::nullopt;
    }
}

}  // namespace quorvane::imx
