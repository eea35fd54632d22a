#pragma once

#include "support/HomeWatch.h"

#include <cstdio>
#include <cstdlib>

namespace zarn::bench
{
/** Points HOME at a fresh temporary folder for the life of the object, then puts HOME back
    and deletes the folder. If anything appeared or changed meanwhile where a wrong home
    would put it (see zarn::test::OutsideHomeWatch), it names each path on standard error and
    aborts: a benchmark that wrote there measured something else, and left it behind.

    Declare it before anything whose paths are taken from path(). */
class BenchHome
{
public:
    explicit BenchHome (const juce::String& folderPrefix) : home (folderPrefix) {}

    ~BenchHome()
    {
        if (auto lines = home.finish(); ! lines.isEmpty())
        {
            std::fprintf (stderr, "error: the benchmark wrote outside its temporary home:\n  %s\n",
                          lines.joinIntoString ("\n  ").toRawUTF8());
            std::abort();
        }
    }

    BenchHome (const BenchHome&) = delete;
    BenchHome& operator= (const BenchHome&) = delete;

    const juce::File& path() const noexcept { return home.path(); }

private:
    zarn::test::WatchedHome home;
};
} // namespace zarn::bench
