// The plug-in window automation against the built test aligner's real editor window on
// the X display: its image, Tesseract on it, and a Capture press through XTest.

#include "align/PluginCaptureControl.h"
#include "align/PluginEditorWindow.h"
#include "ara/ARAHosting.h"
#include "ara/TestHost.h"
#include "platform/TextRecognizer.h"
#include "platform/X11Windows.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ta = zarn::test::ara;
namespace x11 = zarn::platform::x11;
using namespace zarn::align;

namespace
{
// Where the aligner's editor draws its two Capture buttons, in window pixels.
const juce::Rectangle<int> guideButton { 12, 46, 150, 32 };
const juce::Rectangle<int> dubButton { 258, 46, 150, 32 };

class AlignerWindow : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (! x11::available())
            GTEST_SKIP() << "no X display";
        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        juce::String error;
        instance = format.createInstanceFromDescription (*description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        window = std::make_unique<PluginEditorWindow> (*instance, [] {});
        // Away from where other tests' windows open (centred or near the top left): GUI
        // tests with locks of their own may run beside this one on the same display.
        window->setTopLeftPosition (840, 780);
        window->toFront (true);
        // Let both JUCEs map and paint their windows.
        zarn::test::runMessageLoopFor (700);
    }

    void TearDown() override
    {
        if (auto show = ta::loadedModuleFunction<void (*) (int)> (ta::alignerBundle(), "zarnTestAlignerDialogOnCapture"))
            show (0);
        window.reset();
        instance.reset();
        zarn::test::runMessageLoopFor (50);
    }

    void* handle() const { return window->getPeer() != nullptr ? window->getPeer()->getNativeHandle() : nullptr; }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<PluginEditorWindow> window;
};
} // namespace

TEST_F (AlignerWindow, TesseractFindsBothCaptureLabelsInsideTheirButtons)
{
    const auto top = x11::topLevelOf ((x11::WindowId) reinterpret_cast<std::uintptr_t> (handle()));
    ASSERT_TRUE (top.has_value());
    x11::raiseAndFocus (*top);
    const auto image = x11::windowImage (*top);
    ASSERT_TRUE (image.has_value());
    ASSERT_EQ (image->width, window->getWidth());

    // The first recognition loads the engine; the second shows the time per image.
    const auto first = juce::Time::getMillisecondCounterHiRes();
    zarn::platform::recogniseText (*image);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto phrases = zarn::platform::recogniseText (*image);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    const auto firstElapsed = start - first;

    int found = 0;
    juce::StringArray seen;
    for (const auto& p : phrases)
    {
        seen.add (juce::String (p.text) + " @" + juce::String (p.left) + "," + juce::String (p.top) + " " + juce::String (p.confidence, 0));
        const juce::Rectangle<int> box (p.left, p.top, p.right - p.left, p.bottom - p.top);
        if (p.text == "Capture Guide")
        {
            EXPECT_TRUE (guideButton.contains (box)) << box.toString();
            ++found;
        }
        if (p.text == "Capture Dub")
        {
            EXPECT_TRUE (dubButton.contains (box)) << box.toString();
            ++found;
        }
    }
    EXPECT_EQ (found, 2) << seen.joinIntoString (" | ");
    std::printf ("[ figures  ] %d phrases, both Capture labels: %s, recognition %.0f ms per %dx%d image (first, with the engine's start: %.0f ms)\n",
                 (int) phrases.size(), found == 2 ? "yes" : "no", elapsed, image->width, image->height, firstElapsed);
}

TEST_F (AlignerWindow, CapturePressClicksTheLabelAndNoticesThePlugInsDialog)
{
    auto show = ta::loadedModuleFunction<void (*) (int)> (ta::alignerBundle(), "zarnTestAlignerDialogOnCapture");
    ASSERT_NE (show, nullptr);
    show (1);

    setCaptureDesktopForTesting (nullptr);
    ASSERT_FALSE (pluginUiDialogIsBlocking());
    ASSERT_TRUE (pressPluginCaptureControl (handle(), 0, false)) << pluginCaptureClickDebug();
    EXPECT_TRUE (pluginCaptureClickDebug().startsWith ("OCR clicked 'Capture Guide' in window")) << pluginCaptureClickDebug();
    EXPECT_TRUE (pluginCaptureClickDebug().contains ("screenshot=window-server; key=1")) << pluginCaptureClickDebug();

    // The click lands 80 ms later; the plug-in then opens its sample-rate window.
    const bool blocked = zarn::test::runMessageLoopUntil ([] { return pluginUiDialogIsBlocking(); }, 5000);
    juce::StringArray windows;
    for (const auto& w : x11::windowsOfProcess ((int) ::getpid()))
        windows.add (juce::String (w.title) + (w.viewable ? " (shown)" : " (hidden)"));
    EXPECT_TRUE (blocked) << windows.joinIntoString (", ");
    EXPECT_FALSE (pressPluginCaptureControl (handle(), 1, false));
    EXPECT_EQ (pluginCaptureClickDebug(), "Blocked capture; a File Import dialog is already open.");
}

TEST_F (AlignerWindow, NoHandlePressesNothing)
{
    setCaptureDesktopForTesting (nullptr);
    EXPECT_FALSE (pressPluginCaptureControl (nullptr, 0, false));
    EXPECT_EQ (pluginCaptureClickDebug(), "No plugin window handle.");
}
