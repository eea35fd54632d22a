#pragma once

// The catalogued aligner installed as VocAlign 7 in a temporary home, chosen from a real
// scan and loaded by the alignment engine with a Guide and delayed Dubs, its capture
// requirement on: it aligns only the Dubs it was given. The Dubs' renders can be checked
// against the Guide.

#include "align/VocAlignAdapter.h"
#include "ara/TestHost.h"
#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace zarn::test
{
class CataloguedVocAlign7
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int takeLength = 96000;

    /** Installs, scans, selects and loads the session: the Guide and one Dub per shift (in
        samples). Fails the test on the way when a step fails. */
    void load (const std::vector<int>& dubShifts)
    {
        bundle = scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", scan::catalogAlignerModule(), scan::vocAlign7Plist());
        PluginScanner scanner;
        scanner.scan();
        ASSERT_EQ (scanner.getPlugins().size(), 1u);
        juce::String error;
        ASSERT_TRUE (engine.selectIntegration (scanner.getPlugins()[0], error)) << error;
        ASSERT_TRUE (engine.capturesEachDubSeparately());

        take = ara::makeTake (takeLength, rate);
        ara::writeWav (folder.file ("guide.wav"), take, rate, 2);
        juce::Array<juce::File> extraDubs;
        for (size_t i = 0; i < dubShifts.size(); ++i)
        {
            const auto file = folder.file ("dub-" + juce::String ((int) i + 1) + ".wav");
            ara::writeWav (file, ara::delayed (take, dubShifts[i]), rate, 2);
            if (i > 0)
                extraDubs.add (file);
        }
        ASSERT_TRUE (engine.reloadSession (folder.file ("guide.wav"), folder.file ("dub-1.wav"), extraDubs, rate, error)) << error;
        ASSERT_TRUE (engine.prepareForEditor (rate, 512, error)) << error;

        require = ara::loadedModuleFunction<void (*) (int)> (bundle, "zarnTestAlignerRequireCapture");
        ASSERT_NE (require, nullptr);
        require (1);
        ASSERT_NE (engine.getEditorInstance(), nullptr);
    }

    ~CataloguedVocAlign7()
    {
        if (require != nullptr)
            require (0);
    }

    /** Renders the Dub and expects it within a millisecond of the Guide. */
    void expectDubInLineWithTheGuide (int dub)
    {
        SCOPED_TRACE ("Dub " + juce::String (dub));
        juce::String error;
        const auto out = folder.file ("aligned-" + juce::String (dub) + ".wav");
        ASSERT_TRUE (engine.renderDubTo (dub, out, engine.getBitsPerSample(), error)) << error;
        const auto rendered = ara::readFirstChannel (out);
        ASSERT_FALSE (rendered.empty());
        const auto [lag, match] = ara::bestLag (take, rendered, 4 * 48);
        EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.95);
    }

    TemporaryHome home;
    juce::File bundle;
    zarn::align::VocAlignAdapter engine;
    TemporaryFolder folder;
    std::vector<float> take;

private:
    void (*require) (int) = nullptr;
};
} // namespace zarn::test
