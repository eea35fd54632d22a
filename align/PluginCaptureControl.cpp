/*
 * Implements the capture press over an injected CaptureDesktop and keeps the process-wide
 * instance. A press first checks for a blocking dialog and resolves the handle to a window. It
 * then hands off to the va7 step machine, or tries in turn native controls, the Accessibility tree
 * and a recognised Capture label clicked with a synthetic event. Each route writes its outcome to
 * debug, and each recognition pass updates editionText. The free functions at the end all go
 * through pluginCaptureControl(), which builds the instance on first use and again after
 * setCaptureDesktopForTesting drops it.
 */
#include "align/PluginCaptureControl.h"

#include "align/SystemCaptureDesktop.h"
#include "platform/LiveAccessibility.h"

namespace zarn::align
{
PluginCaptureControl::PluginCaptureControl (CaptureDesktop& d) : desktop (d)
{
}

std::pair<double, double> PluginCaptureControl::screenPoint (CaptureDesktop::WindowId window, const CaptureHit& hit)
{
    // Hits count upwards from the image's bottom; screen points downwards from the top.
    const auto f = desktop.frame (window);
    // For a frame at (100, 200) of size 400×300 and a hit at (0.5, 0.25), the point is (300, 425):
    // a hit near the image's bottom lands near the frame's bottom.
    return { f.x + hit.x * f.width, f.y + (1.0 - hit.y) * f.height };
}

CaptureHits PluginCaptureControl::recogniseAndNote (const CaptureImage& image)
{
    auto hits = desktop.recognise (image);
    // noteEdition gets the text noted so far along with the new hits, and its result replaces
    // editionText.
    editionText = noteEdition (hits, editionText);
    return hits;
}

bool PluginCaptureControl::clickWindowLocal (CaptureDesktop::WindowId window, double screenX, double screenY)
{
    desktop.raise (window);
    // The window is raised and only then checked; a window that is not key or not visible gets no
    // click, and false lets a later call retry.
    if (! desktop.isKey (window) || ! desktop.isVisible (window))
    {
        debug = "VocAlign's window was not active yet; Capture was not pressed. Retrying.";
        return false;
    }
    // Each synthetic click takes the next event number, counting up from the starting value, so no
    // two posts by this instance share one.
    ++clickNumber;
    return desktop.postClick (window, screenX, screenY, clickNumber);
}

bool PluginCaptureControl::pressCaptureControl (void* handle, int laneNumber, bool isVocAlign7)
{
    // A dialog found by the scan ends the attempt before anything is raised or clicked.
    if (desktop.dialogIsBlocking())
    {
        debug = "Blocked capture; a File Import dialog is already open.";
        return false;
    }
    const auto window = desktop.resolveWindow (handle);
    if (! window.has_value())
    {
        debug = "No plugin window handle.";
        return false;
    }
    desktop.raise (*window);

    if (isVocAlign7)
        return va7Advance (*window, laneNumber);
    return pressGeneric (*window, laneNumber);
}

bool PluginCaptureControl::pressGeneric (CaptureDesktop::WindowId window, int laneNumber)
{
    if (desktop.pressNativeControl (window, laneNumber, debug))
        return true;

    // The shared flag flips only once per process, so only the first press that reaches this point
    // asks the system to prompt; later presses check trust without a prompt.
    const bool firstCheck = ! mac::askForControlPermissionOnce.exchange (true);
    const bool trusted = desktop.isTrusted (firstCheck);
    if (trusted && desktop.pressAccessibilityElement (window, laneNumber, debug))
        return true;

    bool clicked = false;
    auto image = desktop.windowImage (window);
    // The image source is recorded whether or not an image came back, for the debug line and
    // screenshotSource.
    imageSource = image.source;
    if (! image.image.has_value())
        debug = "Could not screenshot VocAlign window.";
    else
    {
        const auto hits = recogniseAndNote (*image.image);
        const auto seen = seenList (hits);
        const auto chosen = chooseCaptureHit (hits, laneNumber);
        if (! chosen.has_value())
            debug = "OCR found no Capture label for lane " + juce::String (laneNumber)
                    + ". Saw: " + (seen.isEmpty() ? juce::String ("(no text)") : seen.joinIntoString (", "));
        else
        {
            const auto [sx, sy] = screenPoint (window, *chosen);
            clicked = clickWindowLocal (window, sx, sy);
            debug = "OCR " + juce::String (clicked ? "clicked" : "did not click") + " '" + chosen->text + "' in window ("
                    + fixedDecimals (chosen->x, 2) + ", " + fixedDecimals (chosen->y, 2) + "); screenshot=" + imageSource
                    + "; key=" + juce::String (desktop.isKey (window) ? 1 : 0) + ". Also saw: " + seen.joinIntoString (", ");
        }
    }

    // When trusted, the image route's result stands. When untrusted and no click landed, the
    // permission hint replaces whatever debug text the image route wrote.
    if (trusted || clicked)
        return clicked;
    debug = "Zarn needs permission to control VocAlign. Allow Zarn in " + juce::String (mac::controlPermissionPath()) + ".";
    return false;
}

juce::String PluginCaptureControl::edition (void* handle)
{
    // Falls back to the last noted edition when the handle names no window or the window gives no
    // image.
    const auto window = desktop.resolveWindow (handle);
    if (! window.has_value())
        return editionText;
    auto image = desktop.windowImage (*window);
    imageSource = image.source;
    if (image.image.has_value())
        recogniseAndNote (*image.image);
    return editionText;
}

bool PluginCaptureControl::saveWindowImage (void* handle, const juce::File& file)
{
    const auto window = desktop.resolveWindow (handle);
    if (! window.has_value())
        return false;
    auto image = desktop.windowImage (*window);
    imageSource = image.source;
    // False when there is no image or the PNG cannot be written; once a window is found, the image
    // source is recorded either way.
    return image.image.has_value() && desktop.writePng (*image.image, file);
}

//==============================================================================
namespace
{
    struct Module
    {
        CaptureDesktop* testDesktop = nullptr;
        std::unique_ptr<PluginCaptureControl> control;
    };

    Module& module()
    {
        // A function-local static, so the module is built on first use and shared by every call
        // below.
        static Module m;
        return m;
    }
} // namespace

PluginCaptureControl& pluginCaptureControl()
{
    auto& m = module();
    if (m.control == nullptr)
    {
        // A test desktop, when set, is used instead of the system's. The dump folder comes from an
        // environment variable, resolved against the working directory, and is read only when the
        // instance is built.
        m.control = std::make_unique<PluginCaptureControl> (m.testDesktop != nullptr ? *m.testDesktop : systemCaptureDesktop());
        if (const auto dump = juce::SystemStats::getEnvironmentVariable ("ZARN_VA7_DUMP", {}); dump.isNotEmpty())
            m.control->dumpFolder = juce::File::getCurrentWorkingDirectory().getChildFile (dump);
    }
    return *m.control;
}

void setCaptureDesktopForTesting (CaptureDesktop* desktop)
{
    auto& m = module();
    m.testDesktop = desktop;
    // Dropping the instance makes the next call rebuild it over the new desktop, which also clears
    // the debug line, the edition, the click count and the va7 state.
    m.control.reset();
}

bool pressPluginCaptureControl (void* handle, int laneNumber, bool isVocAlign7)
{
    return pluginCaptureControl().pressCaptureControl (handle, laneNumber, isVocAlign7);
}

bool pluginUiDialogIsBlocking()
{
    return pluginCaptureControl().dialogIsBlocking();
}

juce::String pluginCaptureClickDebug()
{
    return pluginCaptureControl().debugLine();
}

juce::String pluginEditionSeen()
{
    return pluginCaptureControl().editionSeen();
}

juce::String readPluginEdition (void* handle)
{
    return pluginCaptureControl().edition (handle);
}

bool savePluginWindowImage (void* handle, const juce::File& file)
{
    return pluginCaptureControl().saveWindowImage (handle, file);
}
} // namespace zarn::align
