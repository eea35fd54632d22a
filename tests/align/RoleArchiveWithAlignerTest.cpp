// VocAlign 7's direct role set-up against the catalogued aligner from a real scan: the
// session archive Zarn writes is restored into the aligner, which takes the Guide and the
// Dubs from its tracks, hands the roles back when stored, and aligns exactly those Dubs.

#include "align/ARAHost.h"
#include "align/ARASession.h"
#include "align/VocAlign7Session.h"
#include "CataloguedVocAlign7.h"
#include "align/VocAlignAdapter.h"
#include "ara/TestHost.h"
#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


namespace ta = zarn::test::ara;
using namespace zarn::align;

namespace
{
// At this rate a take of 96000 samples lasts two seconds.
constexpr double rate = 48000.0;
constexpr int takeLength = 96000;
// At 48 kHz these delays are 10 ms and 50 ms.
constexpr int shifts[] { 480, 2400 }; // Dubs 1 and 2, in samples

} // namespace

// Two Dubs; setting the roles twice checks both the first write and that a second call finds the
// roles already held.
TEST (RoleArchiveWithAligner, TheSessionArchiveAssignsTheRolesAndTheAlignerAlignsThoseDubs)
{
    zarn::test::CataloguedVocAlign7 v;
    v.load ({ shifts[0], shifts[1] });
    // load asserts internally, and a fatal failure in a helper returns only from that helper, so
    // the test has to stop here itself.
    if (HasFatalFailure())
        return;
    auto& engine = v.engine;
    auto* instance = engine.getEditorInstance();
    // The -1 default tells a missing attribute apart from none captured.
    EXPECT_EQ (ta::alignerState (*instance).getIntAttribute ("dubsCaptured", -1), 0);

    juce::String detail;
    // Called with a null window: the roles go in through the session archive, not through the
    // editor.
    ASSERT_TRUE (engine.setUpRolesDirectly (nullptr, detail)) << detail;
    EXPECT_EQ (detail, "VocAlign holds the Guide and 2 Dub(s)");
    const auto state = ta::alignerState (*instance);
    EXPECT_TRUE (state.getBoolAttribute ("guideCaptured")) << state.toString();
    EXPECT_EQ (state.getIntAttribute ("dubsCaptured"), 2) << state.toString();

    // Stored again, the archive still holds them: nothing is written the second time.
    ASSERT_TRUE (engine.setUpRolesDirectly (nullptr, detail)) << detail;
    EXPECT_EQ (detail, "VocAlign already holds the Guide and 2 Dub(s)");

    for (int dub = 1; dub <= 2; ++dub)
        v.expectDubInLineWithTheGuide (dub);
}

TEST (RoleArchiveWithAligner, ARefusedSessionArchiveLeavesTheRolesToTheTrackList)
{
    zarn::test::CataloguedVocAlign7 v;
    v.load ({ shifts[0] });
    if (HasFatalFailure())
        return;
    // A switch exported by the aligner module used in tests; set to 1, the aligner refuses session
    // data. It is reset to 0 right after the one call so that the loaded module does not keep
    // refusing.
    auto refuse = ta::loadedModuleFunction<void (*) (int)> (v.bundle, "zarnTestAlignerRefuseSessionData");
    ASSERT_NE (refuse, nullptr);
    refuse (1);
    juce::String detail;
    EXPECT_FALSE (v.engine.setUpRolesDirectly (nullptr, detail));
    refuse (0);
    EXPECT_TRUE (detail.startsWith ("VocAlign did not take the session data: ")) << detail;
    // With the archive refused, the roles stay with the track list and dubsCaptured is still 0.
    EXPECT_EQ (ta::alignerState (*v.engine.getEditorInstance()).getIntAttribute ("dubsCaptured", -1), 0);
}

// Builds the ARA session by hand with one Guide and one Dub, restores a good archive, then offers
// two damaged ones; storing afterwards must still give the good archive's roles.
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
    // Each region of the session becomes a row, keeping the layout's order.
    for (const auto& r : session.getRegionLayout())
        rows.push_back ({ r.modificationId, r.name, r.start, r.duration });
    ASSERT_EQ (rows.size(), 2u);
    ASSERT_TRUE (session.restoreEngineArchive (writeVocAlign7Session (rows))) << session.getStatus();

    // The magic, then a first length past the end; then a first block that is no zlib stream.
    juce::MemoryBlock tooLong, notInflating;
    {
        juce::MemoryOutputStream s (tooLong, false);
        // The four bytes include the string's terminating NUL, so they match the magic "VA7\0".
        s.write ("VA7", 4);
        s.writeInt (1);
        // A first length of 1,048,576 bytes, though the archive ends after 16.
        s.writeInt64 (1 << 20);
    }
    {
        juce::MemoryOutputStream s (notInflating, false);
        s.write ("VA7", 4);
        s.writeInt (1);
        // Length 17 matches the text, and a zero second length follows, so only block 1's content
        // is wrong.
        s.writeInt64 (17);
        s.write ("not a zlib stream", 17);
        s.writeInt64 (0);
    }
    for (const auto* damaged : { &tooLong, &notInflating })
        EXPECT_FALSE (session.restoreEngineArchive (*damaged));

    juce::MemoryBlock stored;
    ASSERT_TRUE (session.storeEngineArchive (stored)) << session.getStatus();
    // The identifiers read back are those the session gave its two regions.
    const auto roles = readVocAlign7Roles (stored);
    EXPECT_TRUE (roles.valid);
    EXPECT_EQ (roles.guideModificationId, "guide-mod");
    EXPECT_EQ (roles.dubModificationIds, juce::StringArray { "dub-mod" });
    EXPECT_TRUE (vocAlign7HoldsRoles (roles, rows));
}
