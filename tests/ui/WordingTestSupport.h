/*
 * Shared helpers for the wording tests. They give gtest printers for the Tone and RuntimePage
 * enums, a UTF-8 string builder, and a set of platform facts in which nothing is blocked. A test
 * builds its facts with readyWith and one of the small edit functions below, so each case differs
 * from the baseline in one rule only.
 */
#pragma once

#include "ui/StatusWording.h"

#include <functional>
#include <ostream>

namespace ui
{
// These overloads sit in namespace ui so gtest finds them by argument-dependent lookup and prints
// a failing enum value as its type name and number.
inline void PrintTo (Tone tone, std::ostream* os) { *os << "Tone " << static_cast<int> (tone); }
inline void PrintTo (RuntimePage page, std::ostream* os) { *os << "RuntimePage " << static_cast<int> (page); }
} // namespace ui

namespace zarn::test
{
/** Texts with typographic characters, written the way the code writes them. */
inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** Facts in which nothing blocks either product. */
inline ui::copy::PlatformFacts allReady()
{
    ui::copy::PlatformFacts f;
    f.deviceConnected = true;
    f.liveRunning = true;
    f.products[ui::copy::ALIGN].pluginReady = true;
    f.products[ui::copy::EDIT].pluginReady = true;
    f.editBridgeFileAvailable = true;
    return f;
}

using FactsEdit = std::function<void (ui::copy::PlatformFacts&)>;

inline ui::copy::PlatformFacts readyWith (const FactsEdit& edit)
{
    // Each call starts from a fresh allReady(), so an edit made for one case never leaks into the
    // next.
    auto f = allReady();
    edit (f);
    return f;
}

// Common departures from allReady(), one per rule of the decision lists.
inline void liveOnly (ui::copy::PlatformFacts& f) { f.deviceConnected = false; }
inline void liveClosed (ui::copy::PlatformFacts& f) { f.deviceConnected = false; f.liveRunning = false; }
// The problem text is set while pluginReady stays true, so this rule is tested apart from
// alignMissing.
inline void alignProblem (ui::copy::PlatformFacts& f) { f.products[ui::copy::ALIGN].pluginProblem = "it could not be loaded"; }
inline void alignMissing (ui::copy::PlatformFacts& f) { f.products[ui::copy::ALIGN].pluginReady = false; }
inline void editProblem (ui::copy::PlatformFacts& f) { f.products[ui::copy::EDIT].pluginProblem = "this version isn't supported"; }
inline void editMissing (ui::copy::PlatformFacts& f) { f.products[ui::copy::EDIT].pluginReady = false; }
inline void noBridge (ui::copy::PlatformFacts& f) { f.products[ui::copy::EDIT].editBridgeInstalled = false; }
inline void unfinished (ui::copy::PlatformFacts& f) { f.unfinishedChanges = 2; }
inline void nothing (ui::copy::PlatformFacts&) {}
} // namespace zarn::test
