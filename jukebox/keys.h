// The keys the jukebox answers, in one place: the window procedure acts on them and the
// settings refuse them for a coin acceptor.
#pragma once

#include <cstdint>

#include "win32.h"

enum class KeyAction {
    none,
    digit, // 0-9 on the main keys or the keypad
    page_back, // A, keypad minus
    page_forward, // S, keypad plus
    clear, // R, keypad decimal point
    quit, // Escape
    volume_up, // keypad multiply
    volume_down, // keypad divide
    answer, // Return: a box's button
};

// What the key does; `digit` is set for a digit key.
inline KeyAction ActionOf(uint32_t vk, int& digit)
{
    if (vk >= '0' && vk <= '9') {
        digit = static_cast<int>(vk - '0');
        return KeyAction::digit;
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        digit = static_cast<int>(vk - VK_NUMPAD0);
        return KeyAction::digit;
    }
    switch (vk) {
    case 'A':
    case VK_SUBTRACT:
        return KeyAction::page_back;
    case 'S':
    case VK_ADD:
        return KeyAction::page_forward;
    case 'R':
    case VK_DECIMAL:
        return KeyAction::clear;
    case VK_ESCAPE:
        return KeyAction::quit;
    case VK_MULTIPLY:
        return KeyAction::volume_up;
    case VK_DIVIDE:
        return KeyAction::volume_down;
    case VK_RETURN:
        return KeyAction::answer;
    default:
        return KeyAction::none;
    }
}

// Keys the jukebox already answers.
inline bool IsJukeboxKey(uint32_t vk)
{
    int digit = 0;
    return ActionOf(vk, digit) != KeyAction::none;
}
