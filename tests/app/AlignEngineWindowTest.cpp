// The controller's alignment engine with the built test aligner: the plug-in editor window
// (its size rules, hiding on close, and that it never outlives the instance it shows),
// aligned renders into place with their trace, Export and the shutdown steps.

#include "AlignerCandidate.h"
#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "align/AlignRenderTrace.h"
#include "align/PluginEditorWindow.h"
#include "ara/TestHost.h"
#include "platform/LoopbackUdp.h"
#include "storage/AudioFileFacts.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// Writes straight into MainWindow's pre-rendered Dub maps and counts them, so a test can stage a
// Dub file with its trace note and then check that a render consumed the entry.
struct MainWindowAlignEngineTestAccess
{
    // File and note go under the same Dub key; a second call for the same key replaces both.
    static void preRender (MainWindow& w, int dub, const juce::File& file, const juce::String& note)
    {
        w.preRenderedDubFiles[dub] = file;
        w.preRenderedDubNotes[dub] = note;
    }
    // The sum of both map sizes, so zero means neither map still holds an entry for any Dub.
    static size_t preRenderedCount (const MainWindow& w) { return w.preRenderedDubFiles.size() + w.preRenderedDubNotes.size(); }
};

using zarn::align::PluginEditorWindow;
using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
// 96000 samples at 48 kHz is a two-second take; an aligned render is expected to come back at
// exactly this length.
constexpr int takeLength = 96000;

/** A plug-in that is only an editor of a given size, or has none. */
class EditorOnlyPlugin final : public juce::AudioPluginInstance
{
public:
    // A width of 0 or less stands for a plug-in without an editor, because hasEditor and
    // createEditor both test width > 0.
    EditorOnlyPlugin (int w, int h) : width (w), height (h) {}

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    const juce::String getName() const override { return "Editor only"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return width > 0; }
    // Returns a generic editor sized to the requested width and height, or null when there is no
    // editor, which makes the window fall back to its label.
    juce::AudioProcessorEditor* createEditor() override
    {
        if (width <= 0)
            return nullptr;
        auto* editor = new juce::GenericAudioProcessorEditor (*this);
        editor->setSize (width, height);
        return editor;
    }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    const int width, height;
};

// Each test gets a MainWindow with a temporary home, loopback UDP sinks and a manual clock, with
// the built test aligner selected and three Guide/Dub WAV pairs on disk.
class ControllerWithAligner : public ::testing::Test
{
public:
    void SetUp() override
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        // Counts quit requests, so a test can show that a step such as shutdown does not ask the
        // application to quit.
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);

        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        take = ta::makeTake (takeLength, rate);
        // Sets "a" and "b" hold the same audio with the Dub 480 samples (10 ms at 48 kHz) late, so
        // loading "b" after "a" can reuse the same instance.
        for (const auto* set : { "a", "b" })
        {
            ta::writeWav (file (set, "guide"), take, rate, 2);
            ta::writeWav (file (set, "dub"), ta::delayed (take, 480), rate, 2);
        }
        ta::writeWav (file ("mixed", "guide"), take, rate, 2);
        // The "mixed" Dub is written at 44100 Hz beside a 48 kHz Guide; loading this pair is
        // expected to fail.
        ta::writeWav (file ("mixed", "dub"), take, 44100.0, 2);

        juce::String error;
        ASSERT_NE (engine(), nullptr);
        // Selecting the integration must succeed before any load; on failure error holds the
        // reason and the test stops.
        ASSERT_TRUE (engine()->selectIntegration (zarn::test::proAlignerCandidate (*description), error)) << error;
    }

    void TearDown() override
    {
        // The window goes first, then messages it posted while being destroyed are drained before
        // the next test starts.
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    zarn::align::AlignmentEngineAdapter* engine() const { return window->getAlignEngine(); }
    // Names follow "<set>-<name>.wav" in the temporary folder, for example "a-guide.wav".
    juce::File file (const juce::String& set, const juce::String& name) const { return folder.path().getChildFile (set + "-" + name + ".wav"); }

    bool load (const juce::String& set, juce::String& error)
    {
        // Always loads at 48 kHz, whatever rate the Dub file was written at; returns false and
        // fills error when the engine refuses.
        return engine()->reloadSession (file (set, "guide"), file (set, "dub"), rate, error);
    }

    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder folder;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    int quits = 0;
    std::unique_ptr<MainWindow> window;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
};
} // namespace

TEST (PluginEditorWindow, IsAtLeast400By120AndHidesWhenClosed)
{
    struct Case
    {
        const char* name;
        int editorWidth, editorHeight;
        int width, height;
    };
    // The content is at least 400 by 120: a 300x80 editor is padded to 400x120, a 900x600 one is
    // kept, and no editor gives a 400x120 label.
    const Case cases[] {
        { "small editor", 300, 80, 400, 120 },
        { "large editor", 900, 600, 900, 600 },
        { "no editor", 0, 0, 400, 120 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOnlyPlugin plugin (c.editorWidth, c.editorHeight);
        int closed = 0;
        {
            // The window lives in an inner scope so that its destruction can be checked against
            // the plug-in's active editor after the block.
            PluginEditorWindow window (plugin, [&] { ++closed; });
            EXPECT_TRUE (window.isVisible());
            EXPECT_TRUE (window.isOnDesktop());
            EXPECT_EQ (window.getName(), "Editor only");
            auto* content = window.getContentComponent();
            ASSERT_NE (content, nullptr);
            EXPECT_EQ (content->getWidth(), c.width);
            EXPECT_EQ (content->getHeight(), c.height);
            EXPECT_EQ (window.hasPluginEditor(), c.editorWidth > 0);
            // Without an editor the content is a Label with fixed text; otherwise it must be the
            // editor the plug-in reports as active.
            if (auto* label = dynamic_cast<juce::Label*> (content))
                EXPECT_EQ (label->getText(), "This plugin has no editor.");
            else
                EXPECT_EQ (plugin.getActiveEditor(), content);

            // Closing calls the callback once and hides the window, but keeps the same content
            // component.
            window.closeButtonPressed();
            EXPECT_FALSE (window.isVisible());
            EXPECT_EQ (closed, 1);
            EXPECT_EQ (window.getContentComponent(), content) << "closing only hides";
        }
        EXPECT_EQ (plugin.getActiveEditor(), nullptr) << "the editor goes with its window";
    }
}

TEST_F (ControllerWithAligner, TheEditorWindowIsReusedForItsInstanceAndGoesBeforeAnyInstanceDoes)
{
    juce::String error;
    // Showing fails until a session is loaded and the editor instance is prepared.
    EXPECT_FALSE (window->showPluginEditor()) << "no instance yet";
    ASSERT_TRUE (load ("a", error)) << error;
    // The editor instance is prepared at 48 kHz with a 512-sample block before the window can be
    // shown.
    ASSERT_TRUE (engine()->prepareForEditor (rate, 512, error)) << error;

    ASSERT_TRUE (window->showPluginEditor());
    auto* first = window->getPluginEditorWindow();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (&first->getInstance(), engine()->getEditorInstance());
    EXPECT_TRUE (window->isPluginEditorVisible());

    // Closing hides it and starts a new editor session; the same instance shows the same window.
    const auto generation = window->getEditorSessionGeneration();
    // Each close bumps the editor session generation by one.
    first->closeButtonPressed();
    EXPECT_FALSE (window->isPluginEditorVisible());
    EXPECT_EQ (window->getEditorSessionGeneration(), generation + 1);
    // Loading "b" reuses the instance, so showing again returns the same window object rather than
    // a new one.
    ASSERT_TRUE (load ("b", error)) << error; // reused: same instance
    ASSERT_TRUE (window->showPluginEditor());
    EXPECT_EQ (window->getPluginEditorWindow(), first);
    EXPECT_TRUE (first->isVisible());
    first->closeButtonPressed();

    // A predicted reuse that fails shuts the instances down: the hidden window goes first.
    EXPECT_TRUE (engine()->canReuseSession (rate));
    // The engine predicts reuse at 48 kHz, yet the mixed-rate load fails; the instances are shut
    // down and the hidden window is destroyed before them.
    EXPECT_FALSE (load ("mixed", error));
    EXPECT_EQ (window->getPluginEditorWindow(), nullptr);

    // Rebuilt, and opened again on the new instance (whatever its address).
    ASSERT_TRUE (load ("a", error)) << error;
    ASSERT_TRUE (engine()->prepareForEditor (rate, 512, error)) << error;
    ASSERT_TRUE (window->showPluginEditor());
    ASSERT_NE (window->getPluginEditorWindow(), nullptr);
    EXPECT_EQ (&window->getPluginEditorWindow()->getInstance(), engine()->getEditorInstance());
    EXPECT_EQ (engine()->getEditorInstance()->getActiveEditor(), window->getPluginEditorWindow()->getContentComponent());

    // Hiding keeps the window; a reset (as an integration change does) takes it away.
    window->hidePluginEditor();
    ASSERT_NE (window->getPluginEditorWindow(), nullptr);
    EXPECT_FALSE (window->isPluginEditorVisible());
    engine()->resetSession();
    EXPECT_EQ (window->getPluginEditorWindow(), nullptr);
    window->destroyPluginEditor(); // nothing left to destroy
}

TEST_F (ControllerWithAligner, AlignedRendersAreVerifiedTracedAndExported)
{
    juce::String error;
    const auto target = folder.path().getChildFile ("commit/aligned-1.wav");
    // With no session loaded, Commit's render refuses with a user-facing message.
    EXPECT_FALSE (window->renderAlignedAudioTo (target, error, 1));
    EXPECT_EQ (error, "Align in VocAlign first, then Commit.");

    ASSERT_TRUE (load ("a", error)) << error;
    // The target already exists, so the render has to replace a file that is already there.
    ASSERT_TRUE (target.create());
    ASSERT_TRUE (window->renderAlignedAudioTo (target, error, 1)) << error;
    EXPECT_EQ (inspectAudioFile (target).lengthInSamples, takeLength);
    // The trace file uses CRLF line ends while the in-app log uses LF, so the two are checked with
    // different separators.
    const auto trace = zarn::align::alignRenderTraceFile (window->getWorkingFolders().getRoot()).loadFileAsString();
    EXPECT_TRUE (trace.contains ("\r\nOffline playback rendered.\r\nOutput: " + target.getFullPathName() + "\r\n")) << trace;
    EXPECT_TRUE (window->getLogCopy().contains ("\nOffline playback rendered.\nOutput: " + target.getFullPathName()));

    // A pre-rendered Dub is moved into place once; the second render is the engine's.
    struct Case
    {
        const char* name;
        // A rate of 0 means no file is written; the earlier cases have already removed it, so the
        // staged path points at nothing.
        double fileRate; // 0: no file
        bool ok;
        const char* error;
    };
    const Case cases[] {
        { "pre-rendered at the document's rate", rate, true, "" },
        { "pre-rendered at another rate", 44100.0, false, "Aligned output sample rate does not match the source. Export cancelled." },
        { "pre-rendered file gone", 0, false, "The aligned render could not be moved into place. Commit cancelled." },
    };
    const auto pre = folder.path().getChildFile ("together/dub-1.wav");
    ASSERT_TRUE (pre.getParentDirectory().createDirectory());
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case stages the file, when there is one, under Dub 1, which is the same Dub index
        // the render call passes.
        if (c.fileRate > 0)
            ta::writeWav (pre, take, c.fileRate, 2);
        const auto note = "Rendered together: " + juce::String (c.name);
        MainWindowAlignEngineTestAccess::preRender (*window, 1, pre, note);
        EXPECT_EQ (window->renderAlignedAudioTo (target, error, 1), c.ok);
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (target.existsAsFile(), c.ok);
        // In every case the staged file is gone afterwards, whether it was moved into place,
        // rejected for its rate or never there, and both maps are emptied.
        EXPECT_FALSE (pre.exists());
        EXPECT_EQ (MainWindowAlignEngineTestAccess::preRenderedCount (*window), 0u);
        const auto log = zarn::align::alignRenderTraceFile (window->getWorkingFolders().getRoot()).loadFileAsString();
        // The "rendered together" note reaches the trace only when a file was staged, including
        // the rate-mismatch case that then fails.
        EXPECT_EQ (log.contains ("\r\n" + note + "\r\n(rendered together with the other Dubs)\r\n"), c.fileRate > 0);
    }

    // The next render of that Dub is the engine's again.
    ASSERT_TRUE (window->renderAlignedAudioTo (target, error, 1)) << error;

    // Export: "aligned.wav" in the working folders' output folder.
    window->exportAlignedAudio();
    // Export writes to the working folders' export file, and the busy text is cleared once it
    // finishes.
    const auto exported = window->getWorkingFolders().getExportFile();
    ASSERT_TRUE (exported.existsAsFile());
    EXPECT_EQ (exported.getFileName(), "aligned.wav");
    EXPECT_TRUE (window->getLogCopy().contains ("\n\n--- Export ---\nOffline playback rendered."));
    EXPECT_TRUE (window->getLogCopy().contains ("\nExported to " + exported.getFullPathName()));
    EXPECT_EQ (window->getBusyText(), "");

    // An Export that meets a full disk leaves the last one as it was, and nothing beside it.
    juce::MemoryBlock before, after;
    // Keeps the bytes of the earlier export so the failed export can be compared against them.
    ASSERT_TRUE (exported.loadFileAsData (before));
    {
        // Caps file size 1000 bytes below the earlier export's size so the new write cannot
        // complete; the cap ends with the scope.
        zarn::test::ScopedFileSizeLimit diskFull ((rlim_t) exported.getSize() - 1000);
        window->exportAlignedAudio();
    }
    EXPECT_TRUE (window->getLogCopy().contains ("\n\nExport failed.\nCould not write rendered WAV."))
        << window->getLogCopy().getLastCharacters (300);
    ASSERT_TRUE (exported.loadFileAsData (after));
    // The failed export leaves the earlier file byte for byte and no other file in its folder.
    EXPECT_TRUE (after == before);
    EXPECT_EQ (exported.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    // Without an aligned session Export fails with its code.
    engine()->releaseClipsKeepingSession();
    window->exportAlignedAudio();
    EXPECT_TRUE (window->getLogCopy().endsWith ("\n[EXPORT] Align in VocAlign first, then Commit.")) << window->getLogCopy().getLastCharacters (200);
}

TEST_F (ControllerWithAligner, ShutdownClosesTheEditorThenTheEngine)
{
    juce::String error;
    ASSERT_TRUE (load ("a", error)) << error;
    ASSERT_TRUE (engine()->prepareForEditor (rate, 512, error)) << error;
    ASSERT_TRUE (window->showPluginEditor());

    // Shutdown removes the editor window first, then the instance, the session and the selected
    // integration, without requesting quit.
    window->shutdown();
    EXPECT_EQ (window->getPluginEditorWindow(), nullptr);
    EXPECT_FALSE (engine()->hasInstance());
    EXPECT_FALSE (engine()->hasActiveSession());
    EXPECT_FALSE (engine()->hasSelectedIntegration());
    EXPECT_EQ (quits, 0);
}
