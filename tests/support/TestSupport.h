#pragma once

#include "support/HomeWatch.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>

namespace zarn::test
{
/** Points HOME at a fresh temporary folder for the life of the object, so that
    nothing a test does touches the real home; restores HOME and deletes the
    folder afterwards. Fails the running test, naming each path, if anything
    appeared or changed meanwhile where a wrong home would put it (see
    OutsideHomeWatch). */
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

    const juce::File& path() const noexcept { return home.path(); }

private:
    WatchedHome home;
};

/** A fresh temporary folder, deleted with its contents when the object goes. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const juce::File& path() const noexcept { return folder; }
    juce::File file (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;
};

/** Runs the message loop on the calling (message) thread until done() holds, checking it
    after every dispatched message and at least every millisecond; false when timeoutMs
    passed first. Posted jobs and juce::Timer callbacks run inside. */
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs);

/** Checks done() every millisecond on the calling thread, without running the message loop,
    until it holds; false when timeoutMs passed first. */
bool waitUntil (const std::function<bool()>& done, int timeoutMs = 5000);

/** Runs the message loop on the calling (message) thread for ms milliseconds. */
void runMessageLoopFor (int ms);

/** Dispatches, on the calling (message) thread, every message already posted (and any
    they post in turn), without waiting for more. */
void dispatchPendingMessages();

/** The source tree's root (for fixtures) and the build tree's root (for built
    bundles and tools), as CTest passes them. */
juce::File sourceRoot();
juce::File binaryRoot();
} // namespace zarn::test
