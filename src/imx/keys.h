#pragma once
// Logical keys, the five modifier flags, and the one table of key names that
// the control connection's "ui.key" and shortcut texts are parsed with.
//
// Keys come from GLFW key codes (`key_from_glfw`). GLFW reports the physical US
// layout key, so three logical keys are derived:
// - Plus: the numeric keypad's + (GLFW_KEY_KP_ADD), or = (GLFW_KEY_EQUAL) with
//   Shift held, which is where + sits on a US keyboard;
// - Minus: GLFW_KEY_MINUS and the keypad's - (GLFW_KEY_KP_SUBTRACT);
// - Quote: the apostrophe key (GLFW_KEY_APOSTROPHE).
// = without Shift is Equals.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::imx {

// Values are indices into ImGui's KeysDown array (below 512).
enum class Key : std::uint16_t {
    ArrowDown = 1, ArrowLeft, ArrowRight, ArrowUp,
    Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
    Copy, Cut, Paste,
    Colon, Comma, Backslash, Slash, Pipe, Questionmark, OpenBracket, CloseBracket, Backtick,
    Minus, Period, Plus, Equals, Semicolon, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    KeypadEnter,
    Last = KeypadEnter,
};

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;  // the Apple Command key; never set off macOS
    bool command = false;  // the platform's command key: Ctrl off macOS

    static constexpr Modifiers none() { return {}; }
    static constexpr Modifiers from_ctrl() { return {false, true, false, false, true}; }
    bool any() const { return alt || ctrl || shift || mac_cmd || command; }
    // Same alt and shift, and the same command key (ctrl/command folded
    // together off macOS).
    bool matches(const Modifiers& o) const {
        return alt == o.alt && shift == o.shift && (ctrl || command) == (o.ctrl || o.command) && mac_cmd == o.mac_cmd;
    }
    friend constexpr bool operator==(const Modifiers&, const Modifiers&) = default;
};

// "ArrowDown", "Escape", "Plus", "Quote", "0" … "9", "A" … "Z", "F1" … "F20" …
std::string_view key_name(Key key);
// Exact match against `key_name`; anything else gives nothing.
std::optional<Key> key_from_name(std::string_view name);
// Logical key of a GLFW key code with the GLFW modifier bits of the event;
// keys without a logical key give nothing.
std::optional<Key> key_from_glfw(int glfw_key, int glfw_mods);
// Modifier flags of GLFW modifier bits on this platform (Linux: command = ctrl).
Modifiers modifiers_from_glfw(int glfw_mods);
// The modifier bits after a key event. X11 hands GLFW the state from before
// the event, so a modifier key's own press is missing from it and its release
// still in it. For a modifier key the bit follows the key, unless its twin on
// the other side (`twin_down`, e.g. right Shift for left Shift) still holds it.
int glfw_mods_after_key(int glfw_key, int glfw_action, int glfw_mods, bool twin_down);
// The same modifier's key on the other side of the keyboard; -1 for a key
// that is no modifier.
int glfw_modifier_twin(int glfw_key);

}  // namespace quorvane::imx
