// A JUCE GUI application that does only what the framework and the X display need before a
// socket can answer: the framework's start (single instance, message loop) and, unless
// "--no-desktop" is given, a document window that is not on the desktop, which brings up the
// desktop, the X connection and the look-and-feel as the application's main window does. It
// then binds the bridge's UDP port (the first argument, 47150 by default) and answers each
// datagram from a thread of its own. The start-up benchmark times it beside the application.
#include "PingAnswer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <thread>

class JuceResponderApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "ZarnStartupAnchor"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        if (! arguments.contains ("--no-desktop"))
            window = std::make_unique<juce::DocumentWindow> (
                "Anchor",
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                juce::DocumentWindow::allButtons, false);

        const int port = arguments.isEmpty() ? 0 : arguments[0].getIntValue();
        fd = zarn::bench::bindLoopbackUdp (port > 0 && port < 65536 ? port : 47150);
        if (fd < 0)
        {
            setApplicationReturnValue (1);
            quit();
            return;
        }
        answerer = std::thread ([this] { zarn::bench::answerDatagrams (fd, stop); });
    }

    void shutdown() override
    {
        stop.store (true);
        if (answerer.joinable())
            answerer.join();
        if (fd >= 0)
            ::close (fd);
        window.reset();
    }

private:
    std::unique_ptr<juce::DocumentWindow> window;
    int fd = -1;
    std::atomic<bool> stop { false };
    std::thread answerer;
};

START_JUCE_APPLICATION (JuceResponderApp)
