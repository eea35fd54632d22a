// The capture chain through the controller against the built test aligner's real window on
// the X display: the clips selected and the Capture parameters pulsed through ARA, the
// "Capture Guide" and "Capture Dub" controls found by Tesseract and pressed through XTest,
// and the aligner then aligning the Dub it captured.

#include "AlignerCandidate.h"
#include "app/ControllerTestOptions.h"
#include "app/MainWindow.h"
#include "ara/ARAHosting.h"
#include "ara/TestHost.h"
#include "discovery/IntegrationCatalog.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


// Last: Xlib's macros would rename names of the headers above.

namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000;

} // namespace

struct MainWindowCaptureTestAccess
{
    static void begin (MainWindow& w) { w.beginAlignmentEngineCapture (false); }
};

class CaptureChainWithAligner : public ::testing::Test
{
public:
    void SetUp() override
    {
        window = std::make_unique<MainWindow> ("Zarn", zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(),
                                                                                           zarn::platform::systemClock()));
        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        engine = window->getAlignEngine();
        ASSERT_NE (engine, nullptr);
        juce::String error;
        ASSERT_TRUE (engine->selectIntegration (zarn::test::proAlignerCandidate (*description), error)) << error;

        take = ta::makeTake (takeLength, rate);
        ta::writeWav (folder.file ("guide.wav"), take, rate, 2);
        ta::writeWav (folder.file ("dub.wav"), ta::delayed (take, 480), rate, 2);
        ASSERT_TRUE (engine->reloadSession (folder.file ("guide.wav"), folder.file ("dub.wav"), rate, error)) << error;
        ASSERT_TRUE (engine->prepareForEditor (rate, 512, error)) << error;

        require = ta::loadedModuleFunction<void (*) (int)> (ta::alignerBundle(), "zarnTestAlignerRequireCapture");
        dialogOnCapture = ta::loadedModuleFunction<void (*) (int)> (ta::alignerBundle(), "zarnTestAlignerDialogOnCapture");
        ASSERT_NE (require, nullptr);
        ASSERT_NE (dialogOnCapture, nullptr);
        require (1);
    }

    void TearDown() override
    {
        if (require != nullptr)
            require (0);
        if (dialogOnCapture != nullptr)
            dialogOnCapture (0);
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    void openAndCapture()
    {
        ASSERT_TRUE (window->showPluginEditor());
        // Away from where other tests' windows open (centred or near the top left): GUI
        // tests with locks of their own may run beside this one on the same display.
        window->getPluginEditorWindow()->setTopLeftPosition (840, 780);
        zarn::test::runMessageLoopFor (500);
        MainWindowCaptureTestAccess::begin (*window);
    }

    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder folder;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    zarn::align::AlignmentEngineAdapter* engine = nullptr;
    std::vector<float> take;
    void (*require) (int) = nullptr;
    void (*dialogOnCapture) (int) = nullptr;
};

TEST_F (CaptureChainWithAligner, PressesBothCaptureControlsAndTheAlignerAlignsTheCapturedDub)
{
    openAndCapture();
    const bool finished = zarn::test::runMessageLoopUntil ([&] { return window->getLogCopy().contains ("VocAlign Capture sequence finished."); }, 60000);
    const auto trace = window->vocAlignCaptureTraceFile().loadFileAsString();
    EXPECT_TRUE (finished) << trace;
    EXPECT_TRUE (trace.contains ("prepare Guide: selected Guide; Capture parameter pulsed")) << trace;
    EXPECT_TRUE (trace.contains ("returned Capture Guide assigned | OCR clicked 'Capture Guide' in window")) << trace;
    EXPECT_TRUE (trace.contains ("returned Capture Dub assigned | OCR clicked 'Capture Dub' in window")) << trace;

    // The aligner took the Dub it was given and plays it in line with the Guide.
    juce::String error;
    const auto out = folder.file ("aligned.wav");
    ASSERT_TRUE (window->renderAlignedAudioTo (out, error, 1)) << error;
    const auto rendered = ta::readFirstChannel (out);
    ASSERT_FALSE (rendered.empty());
    const auto [lag, match] = ta::bestLag (take, rendered, 4 * 48);
    EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
    EXPECT_GT (match, 0.95);
}

TEST_F (CaptureChainWithAligner, ThePlugInsSampleRateDialogStopsTheChain)
{
    dialogOnCapture (1);
    openAndCapture();
    const bool stopped = zarn::test::runMessageLoopUntil ([&] { return window->getLogCopy().contains ("[VOCALIGN-DIALOG]"); }, 60000);
    const auto trace = window->vocAlignCaptureTraceFile().loadFileAsString();
    EXPECT_TRUE (stopped) << trace;
    EXPECT_TRUE (window->getLogCopy().contains ("Stopped VocAlign capture because a File Import dialog opened."));
    // The Guide's Capture parameter already opened the dialog: the Guide's press meets it.
    EXPECT_TRUE (trace.contains ("returned Capture Guide dialog | VocAlign is waiting for a File Import or sample-rate dialog.")) << trace;
    EXPECT_FALSE (window->getLogCopy().contains ("VocAlign Capture sequence finished."));
}
