// The EDIT editor window on an X display (xvfb-run): the host strip above the
// built test editor's own window, its buttons, the hosted editor's transport
// buttons clicked through the X server, and the window's life with the session.

#include "EditSessionTestSupport.h"
#include "XPointer.h"
#include "edit/EditAraEditorWindow.h"
#include "plugin/XDisplayAccess.h"
#include "support/TestPlugInCounters.h"

#include <sys/eventfd.h>
#include <unistd.h>

using namespace zarn::test::edit;
namespace edit_ara = zarnedit::edit_ara;

namespace
{
constexpr juce::int64 kClipStart = 168000; // 3.5 s at 48 kHz
constexpr int kClipLength = 24000;

struct Request
{
    int request;
    double a, b;
    bool operator== (const Request&) const = default;
};

std::ostream& operator<< (std::ostream& os, const Request& r) { return os << "(" << r.request << ", " << r.a << ", " << r.b << ")"; }

juce::Image toImage (const zarn::test::xdisplay::Pixels& p)
{
    juce::Image image (juce::Image::ARGB, std::max (1, p.width), std::max (1, p.height), true);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            image.setPixelAt (x, y, juce::Colour (p.argb[(size_t) y * (size_t) p.width + (size_t) x]));
    return image;
}

class EditAraEditorWindow : public EditSession
{
protected:
    void SetUp() override
    {
        open (makeClip (kClipLength, 2), kClipStart);
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (host.waitForAnalysis (15000)) << host.getStatus();
        host.setEditorWindowStateCallback ([this] (bool open) { windowStates.push_back (open); });
        host.setEditorTransportCallback ([this] (EditAraHost::TransportRequest r, double a) { stripRequests.push_back ({ (int) r, a, 0.0 }); });
        host.setTransportRequestCallback ([this] (EditAraHost::TransportRequest r, double a, double b) { editorRequests.push_back ({ (int) r, a, b }); });
    }

    void TearDown() override { host.closeSession(); }

    edit_ara::EditorHolder* holder()
    {
        auto* window = host.getImpl().editorWindow.get();
        return window != nullptr ? dynamic_cast<edit_ara::EditorHolder*> (window->getContentComponent()) : nullptr;
    }

    void click (juce::Button& button)
    {
        button.triggerClick(); // delivered through the message loop
        zarn::test::dispatchPendingMessages();
    }

    juce::Image capture()
    {
        auto* peer = host.getImpl().editorWindow->getPeer();
        return peer != nullptr ? toImage (zarn::test::xdisplay::captureWindow (reinterpret_cast<unsigned long> (peer->getNativeHandle())))
                               : juce::Image();
    }

    std::vector<bool> windowStates;
    std::vector<Request> stripRequests, editorRequests;
};
} // namespace

TEST_F (EditAraEditorWindow, ShowsTheStripAboveTheEditorAndLivesWithTheSession)
{
    ASSERT_TRUE (host.openEditor()) << host.getStatus();
    EXPECT_TRUE (host.isEditorOpen());
    EXPECT_EQ (windowStates, std::vector<bool> { true });

    auto* window = host.getImpl().editorWindow.get();
    EXPECT_EQ (window->getName(), juce::String (juce::CharPointer_UTF8 ("Zarn Test Editor \xe2\x80\x94 Zarn EDIT")));
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    auto* content = holder();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 640) << "the test editor is 480 x 200";
    EXPECT_EQ (content->getHeight(), 442);
    // The editor is given the area below the strip; a fixed-size plug-in keeps its own size there.
    EXPECT_EQ (content->getEditor()->getPosition(), juce::Point<int> (0, 42));

    EXPECT_EQ (content->titleLabel.getText(), "Zarn  EDIT");
    EXPECT_EQ (content->transportLabel.getText(), "HOST TRANSPORT");
    EXPECT_EQ (content->liveStateLabel.getText(), "ABLETON STOPPED");
    EXPECT_EQ (content->boundaryLabel.getText(), "ARA EDITOR BELOW");
    EXPECT_EQ (content->boundaryLabel.getTooltip(), "Third-party ARA editor controls begin below this separator.");
    EXPECT_EQ (content->playPauseButton.getName(), "Play or pause Ableton");
    EXPECT_EQ (content->loopButton.getTooltip(), "EDIT host: turn Ableton's Arrangement Loop on or off.");
    EXPECT_FALSE (content->stopButton.getWantsKeyboardFocus());

    // The strip's items from the left: logo space, title, label, the four buttons, Live's state.
    EXPECT_EQ (content->titleLabel.getBounds(), juce::Rectangle<int> (36, 7, 112, 28));
    EXPECT_EQ (content->playPauseButton.getBounds(), juce::Rectangle<int> (274, 7, 30, 28));
    EXPECT_EQ (content->loopButton.getBounds(), juce::Rectangle<int> (376, 7, 30, 28));
    EXPECT_EQ (content->liveStateLabel.getBounds(), juce::Rectangle<int> (420, 7, 128, 28));
    EXPECT_EQ (content->boundaryLabel.getBounds(), juce::Rectangle<int> (560, 7, 70, 28));

    // Centred on the screen; then moved out of the way of other tests' windows on the
    // same display, and read once the strip and the plug-in's window have painted.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    EXPECT_EQ (window->getBounds().getCentre(), screen.getCentre());
    window->setTopLeftPosition (screen.getRight() - window->getWidth(), screen.getBottom() - window->getHeight());
    juce::Image shot;
    auto nextLook = juce::Time::getMillisecondCounter();
    zarn::test::runMessageLoopUntil ([&]
    {
        if (juce::Time::getMillisecondCounter() < nextLook)
            return false;
        nextLook = juce::Time::getMillisecondCounter() + 100;
        shot = capture();
        return shot.isValid() && shot.getPixelAt (1, 20).getARGB() == 0xff02d2c0u && shot.getPixelAt (300, 150).getARGB() != 0xff000000u;
    }, 10000);
    ASSERT_TRUE (shot.isValid());
    const auto output = zarn::test::binaryRoot().getChildFile ("test-output/edit-editor-window");
    ASSERT_TRUE (output.createDirectory());
    {
        const auto png = output.getChildFile ("editor-window.png");
        png.deleteFile();
        juce::FileOutputStream stream (png);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat().writeImageToStream (shot, stream);
    }
    EXPECT_EQ (shot.getPixelAt (1, 20).getARGB(), 0xff02d2c0u) << "the accent edge";
    EXPECT_EQ (shot.getPixelAt (148, 20).getARGB(), 0xff303030u) << "the divider after the title";
    EXPECT_EQ (shot.getPixelAt (8, 38).getARGB(), 0xff252525u) << "the strip";
    EXPECT_EQ (shot.getPixelAt (2, 41).getARGB(), 0xff303030u) << "the strip's lower edge";
    EXPECT_NE (shot.getPixelAt (300, 150).getARGB(), 0xff1e1e1eu) << "the hosted editor draws below the strip";

    // Opening again only brings the window forward.
    EXPECT_TRUE (host.openEditor());
    EXPECT_EQ (host.getImpl().editorWindow.get(), window);
    EXPECT_EQ (windowStates, std::vector<bool> { true });
    EXPECT_TRUE (host.focusEditor());

    // The close button, then a new window.
    window->closeButtonPressed();
    EXPECT_FALSE (host.isEditorOpen());
    EXPECT_EQ (windowStates, (std::vector<bool> { true, false }));
    EXPECT_EQ (host.getImpl().instance->getActiveEditor(), nullptr);
    EXPECT_FALSE (host.focusEditor());
    ASSERT_TRUE (host.openEditor());
    zarn::test::runMessageLoopFor (200);
    EXPECT_EQ (windowStates, (std::vector<bool> { true, false, true }));

    host.closeEditor();
    EXPECT_EQ (windowStates, (std::vector<bool> { true, false, true, false }));
    ASSERT_TRUE (host.openEditor());
    zarn::test::runMessageLoopFor (200);

    // Closing the session with the window open takes the window along, untold.
    host.closeSession();
    EXPECT_FALSE (host.isEditorOpen());
    EXPECT_FALSE (host.hasSession());
    EXPECT_EQ (windowStates.size(), 5u);
    zarn::test::runMessageLoopFor (100);
}

TEST_F (EditAraEditorWindow, ANarrowWindowSqueezesTheStripWithoutOverlap)
{
    ASSERT_TRUE (host.openEditor());
    auto* content = holder();
    ASSERT_NE (content, nullptr);
    content->setSize (300, 442);

    EXPECT_EQ (content->boundaryLabel.getWidth(), 0);
    EXPECT_EQ (content->liveStateLabel.getWidth(), 0);
    EXPECT_EQ (content->loopButton.getWidth(), 0);
    EXPECT_EQ (content->playPauseButton.getWidth(), 16);
    int right = 0;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &content->titleLabel, &content->transportLabel, &content->playPauseButton,
                                                                         &content->stopButton, &content->clipStartButton, &content->loopButton,
                                                                         &content->liveStateLabel, &content->boundaryLabel })
    {
        EXPECT_GE (c->getX(), right) << c->getName();
        EXPECT_LE (c->getRight(), 290);
        right = c->getRight();
    }
    EXPECT_EQ (content->getEditor()->getPosition(), juce::Point<int> (0, 42));
}

TEST_F (EditAraEditorWindow, StripButtonsAskLiveAndTheLoopShowsAtOnce)
{
    ASSERT_TRUE (host.openEditor());
    auto* content = holder();
    ASSERT_NE (content, nullptr);
    auto& d = host.getImpl();

    click (content->playPauseButton); // Live stopped: play
    host.setHostTransportState (1000, true, false, 0, 0, 120.0, 4, 4);
    content->updateShownState();
    EXPECT_TRUE (content->playPauseButton.showPause);
    EXPECT_EQ (content->liveStateLabel.getText(), "ABLETON PLAYING");
    click (content->playPauseButton); // Live playing: stop
    click (content->stopButton);
    click (content->clipStartButton);
    const std::vector<Request> expected { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } };
    EXPECT_EQ (stripRequests, expected);

    // Live stops; the loop button shows its new state at once and keeps it until Live plays.
    host.setHostTransportState (1000, false, false, 0, 0, 120.0, 4, 4);
    content->updateShownState();
    d.playHead->transportChanged = false;
    click (content->loopButton);
    EXPECT_EQ (stripRequests.back(), (Request { 4, 1.0, 0.0 }));
    EXPECT_TRUE (content->loopButton.loopOn);
    EXPECT_TRUE (d.looping.load());
    EXPECT_TRUE (d.playHead->looping.load());
    EXPECT_TRUE (d.playHead->enableCycleRequested.load());
    EXPECT_TRUE (host.refreshEditorTransport());

    host.setHostTransportState (1000, false, false, 0, 0, 120.0, 4, 4);
    zarn::test::runMessageLoopFor (250); // the strip's own refresh
    EXPECT_TRUE (content->loopButton.loopOn);
    EXPECT_TRUE (d.playHead->looping.load());

    host.setHostTransportState (2000, true, false, 0, 0, 120.0, 4, 4);
    zarn::test::runMessageLoopFor (250);
    EXPECT_FALSE (content->loopButton.loopOn);
    EXPECT_FALSE (d.playHead->looping.load());
    EXPECT_TRUE (editorRequests.empty());
}

TEST_F (EditAraEditorWindow, TheHostedEditorsTransportButtonsReachTheHost)
{
    ASSERT_TRUE (host.openEditor());
    auto* content = holder();
    ASSERT_NE (content, nullptr);
    auto& d = host.getImpl();
    auto& head = *d.playHead;
    // Out of the way of other tests' windows on the same display, as the pointer goes there.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    auto* window = d.editorWindow.get();
    window->setTopLeftPosition (screen.getRight() - window->getWidth(), screen.getBottom() - window->getHeight());
    zarn::test::runMessageLoopFor (700); // the plug-in's window maps

    // Live stopped somewhere else, so that each request visibly moves the head.
    host.setHostTransportState (50000, false, false, 0, 0, 120.0, 4, 4);
    host.refreshEditorTransport();

    // The test editor's row of buttons: 84 wide, 6 apart, from (12, 76), 30 high.
    const auto origin = content->getEditor()->getScreenPosition();
    struct Case
    {
        const char* button;
        int index;
        Request expected;
        std::function<void()> check;
    };
    const Case cases[] {
        { "Play", 0, { 0, 0.0, 0.0 }, [&] { EXPECT_EQ (head.position.load(), 50000); } },
        { "Stop", 1, { 1, 0.0, 0.0 }, [&] { EXPECT_FALSE (head.transportChanged.load()); } },
        { "To Start", 2, { 2, 0.0, 0.0 }, [&]
          {
              EXPECT_EQ (head.position.load(), 0);
              EXPECT_TRUE (head.positionRequested.load());
              EXPECT_TRUE (host.refreshEditorTransport());
          } },
        { "Cycle Clip", 3, { 3, 3.5, 0.5 }, [&]
          {
              EXPECT_EQ (head.loopStart.load(), kClipStart);
              EXPECT_EQ (head.loopEnd.load(), kClipStart + kClipLength);
              EXPECT_TRUE (head.cycleRangeRequested.load());
          } },
        { "Loop", 4, { 4, 1.0, 0.0 }, [&]
          {
              EXPECT_TRUE (head.looping.load());
              EXPECT_TRUE (d.looping.load());
              EXPECT_TRUE (d.loopOverride.load());
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        const auto count = editorRequests.size();
        ASSERT_TRUE (zarn::test::xpointer::clickAt (origin.x + 12 + c.index * 90 + 42, origin.y + 91));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return editorRequests.size() > count; }, 5000));
        EXPECT_EQ (editorRequests.back(), c.expected);
        c.check();
    }

    // The mirror keeps the editor's values while Live stays stopped.
    host.setHostTransportState (50000, false, false, 0, 0, 120.0, 4, 4);
    EXPECT_EQ (head.position.load(), 0);
    EXPECT_TRUE (head.looping.load());
    EXPECT_EQ (head.loopStart.load(), kClipStart);

    const auto log = host.getRecentTransportRequests();
    ASSERT_EQ (log.size(), 5);
    EXPECT_TRUE (log[0].endsWith ("ms  START"));
    EXPECT_TRUE (log[3].endsWith ("ms  CYCLE 3.500s"));
    EXPECT_TRUE (log[4].endsWith ("ms  LOOP on"));
    EXPECT_TRUE (stripRequests.empty());
}

namespace
{
/** A session with its editor open, and a descriptor of the test's own made before the
    plug-in loads: its number is below every descriptor of the plug-in's. */
class EditEditorTeardown : public EditSession
{
protected:
    void SetUp() override
    {
        ASSERT_GE (early, 0);
        open (makeClip (kClipLength, 2), kClipStart);
    }

    void TearDown() override
    {
        host.closeSession();
        ::close (early);
    }

    const int early = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
};
} // namespace

/*  Closing a session with the editor open, in the turn of the message loop in which one of
    the plug-in's descriptors is ready too: the session's handler runs first (its descriptor
    is lower), the plug-in's copied handler after it. The host's run loop that handler calls
    into must still exist then, so the plug-in's last instance goes on a later turn. */
TEST_F (EditEditorTeardown, ClosingWithTheEditorOpenLeavesTheRunLoopToThePlugInsPendingHandler)
{
    ASSERT_TRUE (host.openEditor()) << host.getStatus();
    zarn::test::runMessageLoopFor (300); // the view attached: its descriptors are watched
    const auto bundle = zarn::test::ara::editorBundle();
    auto post = zarn::test::ara::loadedModuleFunction<void (*)()> (bundle, "zarnTestPlugInPostMessage");
    ASSERT_NE (post, nullptr);
    ASSERT_EQ (zarn::test::testPlugInCounter (bundle, "processorsAlive"), 1);

    bool closed = false;
    int aliveAfterClose = -1;
    juce::MessageManager::callAsync ([&]
    {
        // Both ready for the next turn's poll.
        post();
        const std::uint64_t one = 1;
        ASSERT_EQ (::write (early, &one, sizeof one), (ssize_t) sizeof one);
        juce::LinuxEventLoop::registerFdCallback (early, [&] (int)
        {
            juce::LinuxEventLoop::unregisterFdCallback (early);
            std::uint64_t value = 0;
            [[maybe_unused]] const auto got = ::read (early, &value, sizeof value);
            host.closeSession();
            aliveAfterClose = zarn::test::testPlugInCounter (bundle, "processorsAlive");
            closed = true;
        });
    });
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return closed; }, 5000));
    EXPECT_FALSE (host.isEditorOpen());
    EXPECT_FALSE (host.hasPlugin());
    EXPECT_EQ (aliveAfterClose, 1) << "the instance outlives the turn that closed the session";
    EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return zarn::test::testPlugInCounter (bundle, "processorsAlive") == 0; }, 5000))
        << "and goes on a later one";
}
