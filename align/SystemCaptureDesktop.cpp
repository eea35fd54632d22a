/*
 * Implements the capture desktop on top of the X11 helpers and the text recogniser. It answers
 * whether a dialog blocks, maps a plug-in's native handle to its top-level window, and lists,
 * raises and images windows. It also reads text from images and posts synthetic input. Clicks,
 * thumb drags and entry choices return at once and finish in chained one-shot timers, and before
 * most presses and releases those timers check again that the target window still exists. The
 * single instance is handed out by systemCaptureDesktop.
 */
#include "align/SystemCaptureDesktop.h"

#include "platform/TextRecognizer.h"
#include "platform/X11Windows.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace zarn::align
{
namespace
{
    namespace x11 = platform::x11;

    // True only for a window the X server still knows and shows; the delayed input steps use it so
    // nothing is pressed into a window that was closed or hidden meanwhile.
    bool liveAndShown (x11::WindowId w) { return x11::windowExists (w) && x11::isViewable (w); }

    class SystemDesktop final : public CaptureDesktop
    {
    public:
        bool dialogIsBlocking() override
        {
            // Blocking is judged from JUCE's own modal components and from every viewable modal
            // window of this process; each window also goes into the scan so dialogBlocks can look
            // at titles and sheets.
            bool modal = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
            std::vector<DialogScanWindow> scan;
            for (const auto& w : x11::windowsOfProcess ((int) ::getpid()))
            {
                modal = modal || (w.viewable && w.modal);
                DialogScanWindow d;
                d.title = juce::String::fromUTF8 (w.title.c_str());
                d.visible = w.viewable;
                // A window that belongs to another and is no menu is the sheet of this system.
                d.isSheet = w.transientFor && ! w.overrideRedirect;
                // There is no separate parent test here, so a sheet always counts as having a
                // sheet parent.
                d.hasSheetParent = d.isSheet;
                scan.push_back (d);
            }
            return dialogBlocks (modal, scan);
        }

        std::optional<WindowId> resolveWindow (void* handle) override
        {
            if (handle == nullptr)
                return std::nullopt;
            // The handle is taken as an X window id held in a pointer, and the top-level window
            // above it is what the rest of the capture works with.
            return x11::topLevelOf ((x11::WindowId) reinterpret_cast<std::uintptr_t> (handle));
        }

        void raise (WindowId w) override { x11::raiseAndFocus (w); }
        bool isKey (WindowId w) override { return x11::hasFocus (w); }
        bool isVisible (WindowId w) override { return x11::isViewable (w); }

        Frame frame (WindowId w) override
        {
            const auto f = x11::frameOf (w);
            return f.has_value() ? Frame { (double) f->x, (double) f->y, (double) f->width, (double) f->height } : Frame {};
        }

        std::vector<WindowId> otherWindows (WindowId plugin) override
        {
            std::vector<WindowId> others;
            const auto windows = x11::windowsOfProcess ((int) ::getpid());
            // Stacking order runs from the bottom; the application's order from the front.
            for (auto it = windows.rbegin(); it != windows.rend(); ++it)
                if (it->id != plugin && it->viewable)
                    others.push_back (it->id);
            return others;
        }

        bool pressNativeControl (WindowId, int, juce::String&) override { return false; }
        bool isTrusted (bool) override { return true; }
        bool pressAccessibilityElement (WindowId, int, juce::String&) override { return false; }

        ImageResult windowImage (WindowId w) override
        {
            ImageResult result;
            if (! x11::available())
            {
                result.source = "view-cache (window-server API missing)";
                return result;
            }
            // An empty image sends the caller to the view cache; the source text records which
            // route the image came from.
            result.image = x11::windowImage (w);
            result.source = result.image.has_value() ? "window-server" : "view-cache (window-server image unavailable)";
            return result;
        }

        CaptureHits recognise (const CaptureImage& image) override
        {
            CaptureHits hits;
            if (image.isEmpty())
                return hits;
            // Each hit is the centre of its text box as a fraction of the image, with y turned so
            // 0 is the bottom: a box from x 100 to 200 and y 0 to 100 in a 1000 by 500 image gives
            // 0.15 and 0.9.
            for (const auto& t : platform::recogniseText (image))
                hits.push_back ({ juce::String::fromUTF8 (t.text.c_str()), (t.left + t.right) / 2.0 / image.width,
                                  1.0 - (t.top + t.bottom) / 2.0 / image.height });
            return hits;
        }

        bool postClick (WindowId w, double sx, double sy, std::int64_t) override
        {
            // The pointer moves at once and the press follows 80 ms later, only while the window
            // is alive, shown and focused. The release comes another 80 ms on and needs only the
            // window to be alive, so a press that was made is still released. The timestamp is not
            // used, and false comes only when the pointer could not be moved.
            const int x = juce::roundToInt (sx), y = juce::roundToInt (sy);
            if (! x11::movePointer (x, y))
                return false;
            juce::Timer::callAfterDelay (80, [w, x, y]
            {
                if (! liveAndShown (w) || ! x11::hasFocus (w))
                    return;
                x11::movePointer (x, y);
                x11::pressButton (true);
                juce::Timer::callAfterDelay (80, [w]
                {
                    if (liveAndShown (w))
                        x11::pressButton (false);
                });
            });
            return true;
        }

        void postThumbDrag (WindowId w, double sx, double sy, double distance, std::int64_t) override
        {
            const int x = juce::roundToInt (sx);
            // Each quarter of the drag moves the pointer up by a quarter of distance: from sy 400
            // with distance 80 the pointer goes through 380, 360, 340 and 320.
            const auto yAt = [sy, distance] (int quarter) { return juce::roundToInt (sy - distance * quarter / 4.0); };
            x11::movePointer (x, yAt (0));
            // The press comes 60 ms after the pointer is placed; the four moves follow 30, 60, 90
            // and 120 ms after the press, and the release 40 ms after the last move.
            juce::Timer::callAfterDelay (60, [w, x, yAt]
            {
                if (x11::windowExists (w))
                    x11::pressButton (true);
                for (int quarter = 1; quarter <= 4; ++quarter)
                    juce::Timer::callAfterDelay (30 * quarter, [w, x, yAt, quarter]
                    {
                        if (x11::windowExists (w))
                            x11::movePointer (x, yAt (quarter));
                        if (quarter == 4)
                            juce::Timer::callAfterDelay (40, [w]
                            {
                                if (x11::windowExists (w))
                                    x11::pressButton (false);
                            });
                    });
            });
        }

        void chooseEntryAt (WindowId plugin, double sx, double sy) override
        {
            // The pointer is put back where it was once Return has been sent; when its position
            // could not be read it stays on the entry.
            const auto before = x11::pointerPosition();
            x11::movePointer (juce::roundToInt (sx), juce::roundToInt (sy));
            // After 180 ms Return is pressed and released only if the plug-in window is still
            // shown, and the pointer is restored 80 ms later in either case.
            juce::Timer::callAfterDelay (180, [plugin, before]
            {
                if (liveAndShown (plugin))
                {
                    x11::pressReturn (true);
                    x11::pressReturn (false);
                }
                juce::Timer::callAfterDelay (80, [before]
                {
                    if (before.has_value())
                        x11::movePointer (before->first, before->second);
                });
            });
        }

        // Seconds since JUCE's high-resolution millisecond counter started, not wall-clock time.
        double uptimeSeconds() override { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

        bool writePng (const CaptureImage& image, const juce::File& file) override
        {
            if (image.isEmpty())
                return false;
            juce::Image out (juce::Image::ARGB, image.width, image.height, false);
            {
                // The bitmap data is scoped so its pixels are written back into out before the
                // image is encoded.
                juce::Image::BitmapData bits (out, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < image.height; ++y)
                    for (int x = 0; x < image.width; ++x)
                    {
                        // rgba is row-major with four bytes per pixel, in red, green, blue, alpha
                        // order.
                        const auto* p = image.rgba.data() + ((size_t) y * (size_t) image.width + (size_t) x) * 4;
                        bits.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2], p[3]));
                    }
            }
            file.getParentDirectory().createDirectory();
            // Writing goes to a temporary file beside the target, which replaces the target only
            // after a complete write; on failure the target is untouched and the temporary file
            // goes away with temp.
            juce::TemporaryFile temp (file);
            {
                // The stream is closed at the end of its block, before the temporary file is moved
                // over the target.
                juce::FileOutputStream stream (temp.getFile());
                if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (out, stream))
                    return false;
                stream.flush();
            }
            return temp.overwriteTargetFileWithTemporary();
        }
    };
} // namespace

CaptureDesktop& systemCaptureDesktop()
{
    // Built on the first call and shared by every caller afterwards.
    static SystemDesktop desktop;
    return desktop;
}
} // namespace zarn::align
