#pragma once

// The temporary home of tests and benchmarks, and the check that nothing was written where
// the system would write under a wrong home. Free of any test framework, so that the tests
// (which report through GoogleTest) and the benchmarks (which abort) share it.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zarn::test
{
/** Sets an environment variable for the life of the object (children started meanwhile
    inherit it) and then puts back what was there before, or unsets it. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const juce::String& value);
    ~ScopedEnvironment();

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

/** A new, empty folder in the temporary folder whose name starts with prefix. */
juce::File makeUniqueTemporaryFolder (const juce::String& prefix);

/** What lies, when the object is made, in the places the system writes to when HOME points
    somewhere it should not: formerHome's Library/Zarn, Music/Zarn and .vst3 (formerHome
    being the home in force before a temporary one was set; none when it is empty), and the
    root's /Library, /Music and /.vst3 (where an empty home puts them). Every file and folder
    below them is recorded with its type, size and modification time. */
class OutsideHomeWatch
{
public:
    explicit OutsideHomeWatch (const juce::File& formerHome);

    /** One line for each path below the watched places that appeared, went or changed since
        the object was made ("appeared: /.vst3/x.vst3"); empty when nothing did. */
    juce::StringArray changes() const;

    const juce::Array<juce::File>& places() const noexcept { return watched; }

private:
    struct Facts
    {
        bool directory = false;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;

        bool operator== (const Facts&) const = default;
    };
    using Listing = std::map<std::string, Facts>;

    Listing list() const;

    juce::Array<juce::File> watched;
    Listing before;
};

/** Points HOME at a fresh temporary folder and watches the places outside it (see
    OutsideHomeWatch) until finish(), which puts HOME back, deletes the folder and says what
    was written outside meanwhile; the owner decides how to fail on it. */
class WatchedHome
{
public:
    explicit WatchedHome (const juce::String& folderPrefix);

    /** Finishes if finish() was not called, dropping its answer. */
    ~WatchedHome();

    WatchedHome (const WatchedHome&) = delete;
    WatchedHome& operator= (const WatchedHome&) = delete;

    const juce::File& path() const noexcept { return folder; }

    /** Puts HOME back, deletes the folder and returns OutsideHomeWatch::changes(), each
        line naming the path; the second call returns nothing. */
    juce::StringArray finish();

private:
    juce::File folder;
    std::optional<OutsideHomeWatch> watch;
    std::optional<ScopedEnvironment> home;
};
} // namespace zarn::test
