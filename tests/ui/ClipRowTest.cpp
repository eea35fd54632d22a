// Clip rows and their waveform previews, drawn off-screen in light and dark (PNGs under
// test-output/clip-rows): the row's states and texts, and the waveform of a real WAV file
// summarised by the waveform cache, checked at the pixels that show its height and fill.

#include "shared/AbletonLookAndFeel.h"
#include "storage/AudioTestFiles.h"
#include "storage/WaveformCache.h"
#include "support/TestSupport.h"
#include "ui/ClipRow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A mono 24-bit WAV of a 220 Hz sine at the given peak. */
juce::File writeSine (const juce::File& file, float peak, double seconds)
{
    // Writes rate × seconds frames, so 2 s gives 88200 frames. The file is returned so that it can
    // be passed straight to WaveformCache::read.
    const double rate = 44100.0;
    EXPECT_TRUE (zarn::test::writeAudioFile (file, rate, 1, 24, (juce::int64) (rate * seconds), [&] (int, juce::int64 i)
    {
        return peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / rate);
    }));
    return file;
}

// Snapshots the component with its children at scale 1.0, so one image pixel equals one component
// unit and preview bounds can be used as pixel coordinates. The PNG is saved under
// test-output/clip-rows; the old file is deleted first because FileOutputStream appends.
juce::Image draw (juce::Component& c, const juce::String& name)
{
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/clip-rows");
    folder.createDirectory();
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    return image;
}

/** The topmost row of column x inside the preview whose pixel is the colour. */
int topOf (const juce::Image& image, juce::Rectangle<int> preview, int x, juce::Colour c)
{
    // Scans the column from the preview's top downward and returns the first match, or −1 when no
    // pixel has the colour; the dub check guards against that case with ASSERT_GE.
    for (int y = preview.getY(); y < preview.getBottom(); ++y)
        if (image.getPixelAt (x, y) == c)
            return y;
    return -1;
}
} // namespace

TEST (ClipRow, StatesTextsAndDuration)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ui::ClipRow dub ("Dub 3", {});
    dub.setSize (560, dub.preferredHeight());
    // The tag is the row name in upper case, so "Dub 3" becomes "DUB 3". With an empty
    // placeholder, the name label starts out empty.
    EXPECT_EQ (dub.getTagLabel().getText(), "DUB 3");
    EXPECT_EQ (dub.getNameLabel().getText(), "");
    EXPECT_FALSE (dub.getDurationLabel().isVisible());
    EXPECT_EQ (dub.getPreview().getState(), ui::WaveformPreview::State::empty);
    // The preferred height is 16 + a bold body line + 2 + 12 + 52 + 16; with a 17-pixel line that
    // comes to 115.
    EXPECT_EQ (dub.preferredHeight(), 16 + ui::lineHeight (ui::font::bodyStrong()) + 2 + 12 + 52 + 16);

    ui::ClipRow guide ("Guide", "No Guide clip yet");
    guide.setSize (560, guide.preferredHeight());
    EXPECT_EQ (guide.getNameLabel().getText(), "No Guide clip yet");
    // All rows share the tag column of "GUIDE".
    EXPECT_EQ (guide.getNameLabel().getX(), dub.getNameLabel().getX());

    // The name joins the track and clip names, and the tooltip and title repeat it. A duration of
    // 12.34 s is shown as minutes:seconds with one decimal, giving "0:12.3".
    guide.setClip ("Lead Vox", "Vocals", 12.34);
    const auto full = juce::String (juce::CharPointer_UTF8 ("Vocals \xe2\x80\x94 Lead Vox"));
    EXPECT_EQ (guide.getNameLabel().getText(), full);
    EXPECT_EQ (guide.getTooltip(), full);
    EXPECT_EQ (guide.getTitle(), full);
    EXPECT_EQ (guide.getDurationLabel().getText(), "0:12.3");
    EXPECT_TRUE (guide.getDurationLabel().isVisible());
    EXPECT_EQ ((int) guide.getNameLabel().getProperties()["zarnTextRole"], (int) ui::TextRole::primary);
    // An empty track name leaves just the clip name.
    guide.setClip ("Lead Vox", {}, 1.0);
    EXPECT_EQ (guide.getNameLabel().getText(), "Lead Vox");

    // Busy text uses the secondary role and hides the duration, and an error switches to the
    // danger role. setEmpty brings back the placeholder and clears the tooltip.
    guide.setBusy ("Transferring audio from Live");
    EXPECT_EQ (guide.getNameLabel().getText(), "Transferring audio from Live");
    EXPECT_EQ ((int) guide.getNameLabel().getProperties()["zarnTextRole"], (int) ui::TextRole::secondary);
    EXPECT_FALSE (guide.getDurationLabel().isVisible());
    EXPECT_EQ (guide.getPreview().getState(), ui::WaveformPreview::State::busy);
    guide.setError ("The clip's audio could not be copied.");
    EXPECT_EQ ((int) guide.getNameLabel().getProperties()["zarnTextRole"], (int) ui::TextRole::danger);
    guide.setEmpty();
    EXPECT_EQ (guide.getNameLabel().getText(), "No Guide clip yet");
    EXPECT_EQ (guide.getTooltip(), "");
}

TEST (ClipRow, WaveformOfARealFileFillsNinetyPercentAndQuietOnesStaySmall)
{
    ui::AbletonLookAndFeel lookAndFeel;
    zarn::test::TemporaryFolder folder;
    const auto loud = WaveformCache::read (writeSine (folder.file ("loud.wav"), 0.5f, 2.0));
    const auto quiet = WaveformCache::read (writeSine (folder.file ("quiet.wav"), 0.01f, 2.0));
    ASSERT_TRUE (loud.valid);
    // The summary holds exactly numBuckets maxima, whatever the file's length.
    ASSERT_EQ (loud.maxs.size(), (size_t) WaveformData::numBuckets);

    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        const juce::String look = appearance == ui::Appearance::light ? "light" : "dark";
        SCOPED_TRACE (look);
        ui::setAppearanceOverride (appearance);
        const auto& p = ui::palette();

        // The rows are built inside the loop, after the override is set, so that they draw with
        // this appearance's palette.
        ui::ClipRow guide ("Guide", "No Guide clip yet"), dub ("Dub", "No Dub clip yet");
        for (auto* row : { &guide, &dub })
            row->setSize (560, row->preferredHeight());
        guide.setClip ("Lead Vox", "Vocals", 2.0);
        guide.setWaveform (loud);
        dub.setClip ("Double", "Vocals", 2.0);
        dub.setWaveform (quiet);
        dub.setAccent (true);

        auto image = draw (guide, "guide-loud-" + look);
        const auto box = guide.getPreview().getBounds();
        // H is the inner height without the one-pixel outline at top and bottom, and cy is its
        // centre row. For a 52-pixel box, H = 50, half = 25 and cy = y + 26, so the loud peak's
        // top is expected about 22.5 pixels above cy.
        const int H = box.getHeight() - 2;
        const int half = H / 2;
        const int cy = box.getY() + 1 + half;
        const int top = topOf (image, box, box.getCentreX(), p[ui::slot::waveformPlain]);
        EXPECT_NEAR (cy - top, 0.9 * half, 2.0); // the peak reaches 90 % of the half height
        EXPECT_EQ (image.getPixelAt (box.getX() + 6, box.getY()), p[ui::slot::divider]); // solid outline

        image = draw (dub, "dub-quiet-accent-" + look);
        const auto dubBox = dub.getPreview().getBounds();
        // The accented dub draws in the accent colour, so its top is found with waveformAccent
        // instead of waveformPlain.
        const int dubTop = topOf (image, dubBox, dubBox.getCentreX(), p[ui::slot::waveformAccent]);
        ASSERT_GE (dubTop, 0);
        // 0.01 drawn against a peak of 0.08: about 11 % of 90 % of the half height.
        EXPECT_NEAR (cy - dubTop, 0.9 * half * 0.01 / 0.08, 2.0);

        // An unreadable file: the danger text in a dashed frame, the name line kept.
        ui::ClipRow broken ("Dub 2", {});
        broken.setSize (560, broken.preferredHeight());
        broken.setClip ("Take 4", {}, 3.0);
        // Reading a file that was never written gives the unreadable state shown below.
        broken.setWaveform (WaveformCache::read (folder.file ("missing.wav")));
        EXPECT_EQ (broken.getPreview().getText(), "Audio could not be read");
        EXPECT_EQ (broken.getNameLabel().getText(), "Take 4");
        image = draw (broken, "dub-unreadable-" + look);
        // Searches the whole preview for any pixel in dangerStrong and stops at the first hit.
        bool dangerText = false;
        const auto b = broken.getPreview().getBounds();
        for (int x = b.getX(); x < b.getRight() && ! dangerText; ++x)
            for (int y = b.getY(); y < b.getBottom() && ! dangerText; ++y)
                dangerText = image.getPixelAt (x, y) == p[ui::slot::dangerStrong];
        EXPECT_TRUE (dangerText);

        ui::ClipRow empty ("Dub 5", {});
        empty.setSize (560, empty.preferredHeight());
        image = draw (empty, "dub-empty-" + look);
        const auto e = empty.getPreview().getBounds();
        // The centre line straddles two pixel rows; away from it the background shows.
        const int mid = e.getY() + 1 + (e.getHeight() - 2) / 2;
        EXPECT_NE (image.getPixelAt (e.getCentreX(), mid), p[ui::slot::waveformBackground]);
        EXPECT_EQ (image.getPixelAt (e.getCentreX(), mid - 10), p[ui::slot::waveformBackground]);
    }
    // This test has no fixture, so the override is cleared here by hand.
    ui::setAppearanceOverride (std::nullopt);
}
