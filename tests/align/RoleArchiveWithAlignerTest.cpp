// VocAlign 7's direct role set-up against the catalogued aligner from a real scan: the
// session archive Zarn writes is restored into the aligner, which takes the Guide and the
// Dubs from its tracks, hands the roles back when stored, and aligns exactly those Dubs.

#include "align/ARAHost.h"
#include "align/ARASession.h"
#include "align/VocAlign7Session.h"
#include "align/VocAlignAdapter.h"
#include "ara/TestHost.h"
#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace ta = zarn::test::ara;
using namespace zarn::align;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000;
constexpr int shifts[] { 480, 2400 }; // Dubs 1 and 2, in samples

/** The aligner's own state (inside the VST3 host's wrapper). */
juce::XmlElement alignerState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock blob;
    instance.getStateInformation (blob);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return juce::XmlElement ("none");
    juce::MemoryBlock component;
    component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    return xml != nullptr ? *xml : juce::XmlElement ("none");
}
} // namespace

TEST (RoleArchiveWithAligner, TheSessionArchiveAssignsTheRolesAndTheAlignerAlignsThoseDubs)
{
    zarn::test::TemporaryHome home;
    const auto bundle = zarn::test::scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3",
                                                         zarn::test::scan::catalogAlignerModule(), zarn::test::scan::vocAlign7Plist());
    PluginScanner scanner;
    scanner.scan();
    ASSERT_EQ (scanner.getPlugins().size(), 1u);

    VocAlignAdapter engine;
    juce::String error;
    ASSERT_TRUE (engine.selectIntegration (scanner.getPlugins()[0], error)) << error;
    ASSERT_TRUE (engine.capturesEachDubSeparately());

    zarn::test::TemporaryFolder folder;
    const auto take = ta::makeTake (takeLength, rate);
    ta::writeWav (folder.file ("guide.wav"), take, rate, 2);
    for (int i = 0; i < 2; ++i)
        ta::writeWav (folder.file ("dub-" + juce::String (i + 1) + ".wav"), ta::delayed (take, shifts[i]), rate, 2);
    ASSERT_TRUE (engine.reloadSession (folder.file ("guide.wav"), folder.file ("dub-1.wav"), { folder.file ("dub-2.wav") }, rate, error)) << error;
    ASSERT_TRUE (engine.prepareForEditor (rate, 512, error)) << error;

    // The aligner aligns only the Dubs it was given.
    void* module = ::dlopen (zarn::test::moduleFileOf (bundle).getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE (module, nullptr);
    auto require = reinterpret_cast<void (*) (int)> (::dlsym (module, "zarnTestAlignerRequireCapture"));
    ::dlclose (module);
    ASSERT_NE (require, nullptr);
    require (1);
    struct Off
    {
        void (*require) (int);
        ~Off() { require (0); }
    } off { require };

    auto* instance = engine.getEditorInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (alignerState (*instance).getIntAttribute ("dubsCaptured", -1), 0);

    juce::String detail;
    ASSERT_TRUE (engine.setUpRolesDirectly (nullptr, detail)) << detail;
    EXPECT_EQ (detail, "VocAlign holds the Guide and 2 Dub(s)");
    const auto state = alignerState (*instance);
    EXPECT_TRUE (state.getBoolAttribute ("guideCaptured")) << state.toString();
    EXPECT_EQ (state.getIntAttribute ("dubsCaptured"), 2) << state.toString();

    // Stored again, the archive still holds them: nothing is written the second time.
    ASSERT_TRUE (engine.setUpRolesDirectly (nullptr, detail)) << detail;
    EXPECT_EQ (detail, "VocAlign already holds the Guide and 2 Dub(s)");

    for (int dub = 1; dub <= 2; ++dub)
    {
        SCOPED_TRACE (dub);
        const auto out = folder.file ("aligned-" + juce::String (dub) + ".wav");
        ASSERT_TRUE (engine.renderDubTo (dub, out, engine.getBitsPerSample(), error)) << error;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
        const std::vector<float> rendered (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
        const auto [lag, match] = ta::bestLag (take, rendered, 4 * 48);
        EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.95);
    }
}

TEST (RoleArchiveWithAligner, ADamagedTrackArchiveIsRefusedAndTheRolesStay)
{
    juce::VST3PluginFormat format;
    const auto description = ta::describe (format, ta::alignerBundle());
    ASSERT_NE (description, nullptr);
    zarn::test::TemporaryFolder folder;
    const auto take = ta::makeTake (takeLength, rate);
    ta::writeWav (folder.file ("guide.wav"), take, rate, 2);
    ta::writeWav (folder.file ("dub.wav"), ta::delayed (take, shifts[0]), rate, 2);

    ARAHost host;
    ARASession session;
    ASSERT_TRUE (host.createFactory (*description)) << host.getStatus();
    ASSERT_TRUE (session.create (host.getFactory())) << session.getStatus();
    ASSERT_TRUE (session.loadSources (folder.file ("guide.wav"), folder.file ("dub.wav"), {})) << session.getStatus();
    ASSERT_TRUE (host.createInstance (*description, rate)) << host.getStatus();
    ASSERT_TRUE (session.bindPlugin (*host.getInstance())) << session.getStatus();
    ASSERT_TRUE (session.setupPlayback()) << session.getStatus();

    std::vector<VocAlign7Region> rows;
    for (const auto& r : session.getRegionLayout())
        rows.push_back ({ r.modificationId, r.name, r.start, r.duration });
    ASSERT_EQ (rows.size(), 2u);
    ASSERT_TRUE (session.restoreEngineArchive (writeVocAlign7Session (rows))) << session.getStatus();

    // The magic, then a first length past the end; then a first block that is no zlib stream.
    juce::MemoryBlock tooLong, notInflating;
    {
        juce::MemoryOutputStream s (tooLong, false);
        s.write ("VA7", 4);
        s.writeInt (1);
        s.writeInt64 (1 << 20);
    }
    {
        juce::MemoryOutputStream s (notInflating, false);
        s.write ("VA7", 4);
        s.writeInt (1);
        s.writeInt64 (17);
        s.write ("not a zlib stream", 17);
        s.writeInt64 (0);
    }
    for (const auto* damaged : { &tooLong, &notInflating })
        EXPECT_FALSE (session.restoreEngineArchive (*damaged));

    juce::MemoryBlock stored;
    ASSERT_TRUE (session.storeEngineArchive (stored)) << session.getStatus();
    const auto roles = readVocAlign7Roles (stored);
    EXPECT_TRUE (roles.valid);
    EXPECT_EQ (roles.guideModificationId, "guide-mod");
    EXPECT_EQ (roles.dubModificationIds, juce::StringArray { "dub-mod" });
    EXPECT_TRUE (vocAlign7HoldsRoles (roles, rows));
}
