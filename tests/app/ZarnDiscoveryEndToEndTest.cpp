// The built Zarn in a temporary home with the catalogued test aligner and the test editor
// installed, asked by the device simulator over the real ports.
#include "bridge/JsonValue.h"
#include "discovery/AraEditorSearch.h"
#include "discovery/ScanFixtures.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
juce::File zarnExecutable() { return zarn::test::binaryRoot().getChildFile ("app/Zarn"); }
juce::File simulator() { return zarn::test::binaryRoot().getChildFile ("tools/zarn-device-sim"); }

juce::var ask (juce::StringArray args)
{
    args.insert (0, simulator().getFullPathName());
    args.insert (1, "--timeout");
    args.insert (2, "500");
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = child.readAllProcessOutput().trim();
    child.waitForProcessToFinish (10000);
    return bridge::parseJson (output);
}

/** Pings until the reply shows both modules in the wanted states. */
juce::var pingUntil (const juce::String& align, const juce::String& edit, int timeoutMs)
{
    juce::var reply;
    for (int waited = 0; waited < timeoutMs; waited += 250)
    {
        reply = ask ({ "--claim", "--lifecycle", "e2e-device", "ping" });
        if (reply.isObject() && reply["alignModuleState"].toString() == align && reply["editModuleState"].toString() == edit)
            return reply;
        juce::Thread::sleep (250);
    }
    return reply;
}
} // namespace

TEST (ZarnDiscoveryEndToEnd, StartChoosesTheAlignerPublishesTheEditorAndARestartReusesTheCache)
{
    ASSERT_TRUE (zarnExecutable().existsAsFile());
    ASSERT_TRUE (simulator().existsAsFile());
    zarn::test::MachineWideLock machine;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;

    const auto vst3 = home.path().getChildFile (".vst3");
    const auto aligner = zarn::test::scan::installBundle (vst3, "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                                          zarn::test::scan::vocAlign7Plist());
    zarn::test::scan::installBundle (vst3, "Test Editor.vst3", zarn::test::scan::testEditorModule());

    // An earlier search in this home left the test editor in the editor list.
    const auto dataRoot = home.path().getChildFile ("Library/Zarn");
    {
        zarn::plugins::AraEditorSearch search;
        search.setStorageFolder (dataRoot);
        const auto outcome = search.search ({ vst3 }, juce::StringArray (aligner.getFullPathName()));
        ASSERT_EQ (outcome.foundCount, 1) << outcome.error;
    }

    const auto cache = dataRoot.getChildFile ("discovery-cache.json");
    juce::String cacheText;
    juce::Time cacheTime;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run == 0 ? "first start" : "restart");
        juce::ChildProcess app;
        ASSERT_TRUE (app.start (juce::StringArray { zarnExecutable().getFullPathName() }, 0));

        // ALIGN: the catalogued VocAlign, chosen though its version is untested here (the
        // module reports it failed with that reason); EDIT: the search's editor, ready.
        const auto reply = pingUntil ("failed", "ready", 90000);
        EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply, true);
        EXPECT_EQ (reply["alignModuleState"].toString(), "failed");
        EXPECT_EQ (reply["editModuleState"].toString(), "ready");

        const auto session = ask ({ "--claim", "--lifecycle", "e2e-device", "--sync", "getSession" });
        EXPECT_TRUE ((bool) session["ok"]) << juce::JSON::toString (session, true);
        EXPECT_EQ (session["alignModuleState"].toString(), "failed");
        EXPECT_EQ (session["editModuleState"].toString(), "ready");

        ASSERT_TRUE (cache.existsAsFile());
        if (run == 0)
        {
            cacheText = cache.loadFileAsString();
            cacheTime = cache.getLastModificationTime();
            EXPECT_TRUE (cacheText.contains ("integration.synchroarts.vocalign-7.vst3"));
        }
        else
        {
            // The restart's pass took its result from the cache and wrote nothing.
            EXPECT_EQ (cache.loadFileAsString(), cacheText);
            EXPECT_EQ (cache.getLastModificationTime(), cacheTime);
        }
        EXPECT_TRUE (home.path().getChildFile ("Music/Zarn/helper-app.txt").existsAsFile());

        app.kill();
        app.waitForProcessToFinish (10000);
    }
}
