/*
 * Finds text in a window image with Tesseract. The image is turned grey, enlarged threefold and
 * inverted when mostly dark, then read in sparse-text mode by one shared engine behind a mutex.
 * Words are trimmed, low-confidence ones dropped, and close neighbours on one line merged into
 * phrases whose boxes are mapped back to the original pixels. The engine is built lazily on first
 * use and not retried after a failed Init, so textRecognitionAvailable and recogniseText see the
 * same outcome.
 */
#include "platform/TextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace zarn::platform
{
namespace
{
    // Small light-on-dark user-interface labels read far better enlarged and dark on light.
    constexpr int scale = 3;
    // Words below this confidence are mostly edges and icons read as letters.
    constexpr float lowestWordConfidence = 20.0f;

    struct Engine
    {
        std::mutex lock;
        std::unique_ptr<tesseract::TessBaseAPI> api;
        bool tried = false;

        // Callers hold lock. tried is set before Init, so a failing Init runs once and api stays
        // null from then on.
        tesseract::TessBaseAPI* get()
        {
            if (! tried)
            {
                tried = true;
                auto made = std::make_unique<tesseract::TessBaseAPI>();
                // Init returns 0 on success; only then is the engine kept.
                if (made->Init (nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0)
                {
                    made->SetPageSegMode (tesseract::PSM_SPARSE_TEXT);
                    // Sends the library's diagnostic output to /dev/null.
                    made->SetVariable ("debug_file", "/dev/null");
                    api = std::move (made);
                }
            }
            return api.get();
        }
    };

    Engine& engine()
    {
        // A function-local static is built once on first call, even when threads call
        // concurrently.
        static Engine e;
        return e;
    }

    // Needs a non-empty image, which recogniseText checks first. Each output pixel maps back to
    // source coordinate (x + 0.5) / 3 - 0.5: output 4 lands exactly on source 1, output 5 at 1.333
    // blends two thirds of source 1 with a third of source 2.
    std::vector<std::uint8_t> enlargedGrey (const RgbaImage& image, int& width, int& height)
    {
        std::vector<float> grey ((size_t) image.width * (size_t) image.height);
        double sum = 0.0;
        for (size_t i = 0; i < grey.size(); ++i)
        {
            const auto* p = image.rgba.data() + i * 4;
            grey[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
            sum += grey[i];
        }
        // Decided once from the whole image's mean, e.g. white text covering a tenth of a black
        // image gives a mean near 25, so it becomes dark text on white.
        const bool invert = sum / (double) grey.size() < 128.0;

        width = image.width * scale;
        height = image.height * scale;
        std::vector<std::uint8_t> out ((size_t) width * (size_t) height);
        for (int y = 0; y < height; ++y)
        {
            // Clamping keeps edge samples inside the image: output row 0 maps to -0.333 and reads
            // row 0.
            const float sy = std::clamp ((y + 0.5f) / scale - 0.5f, 0.0f, (float) (image.height - 1));
            const int y0 = (int) sy, y1 = std::min (y0 + 1, image.height - 1);
            const float fy = sy - (float) y0;
            for (int x = 0; x < width; ++x)
            {
                const float sx = std::clamp ((x + 0.5f) / scale - 0.5f, 0.0f, (float) (image.width - 1));
                const int x0 = (int) sx, x1 = std::min (x0 + 1, image.width - 1);
                const float fx = sx - (float) x0;
                const auto at = [&] (int px, int py) { return grey[(size_t) py * (size_t) image.width + (size_t) px]; };
                const float v = (at (x0, y0) * (1 - fx) + at (x1, y0) * fx) * (1 - fy) + (at (x0, y1) * (1 - fx) + at (x1, y1) * fx) * fy;
                const float shown = invert ? 255.0f - v : v;
                // Rounded to the nearest level and held within 0..255.
                out[(size_t) y * (size_t) width + (size_t) x] = (std::uint8_t) std::clamp (std::lround (shown), 0L, 255L);
            }
        }
        return out;
    }
} // namespace

bool textRecognitionAvailable()
{
    auto& e = engine();
    std::lock_guard guard (e.lock);
    return e.get() != nullptr;
}

std::vector<RecognisedText> recogniseText (const RgbaImage& image)
{
    std::vector<RecognisedText> phrases;
    if (image.isEmpty())
        return phrases;

    int width = 0, height = 0;
    const auto grey = enlargedGrey (image, width, height);

    auto& e = engine();
    std::lock_guard guard (e.lock);
    auto* api = e.get();
    if (api == nullptr)
        return phrases;

    // One byte per pixel with a row stride equal to width; grey stays alive until this function
    // returns, past Recognize.
    api->SetImage (grey.data(), width, height, 1, width);
    api->SetSourceResolution (300);
    // On failure Clear drops the image, so the shared engine holds nothing for the next call.
    if (api->Recognize (nullptr) != 0)
    {
        api->Clear();
        return phrases;
    }

    std::unique_ptr<tesseract::ResultIterator> it (api->GetIterator());
    if (it != nullptr)
    {
        bool lineStart = true;
        do
        {
            // A new text line, like a dropped word below, stops merging, so the next kept word
            // starts a new phrase.
            if (it->IsAtBeginningOf (tesseract::RIL_TEXTLINE))
                lineStart = true;
            std::unique_ptr<char[]> word (it->GetUTF8Text (tesseract::RIL_WORD));
            const float confidence = it->Confidence (tesseract::RIL_WORD);
            int left = 0, top = 0, right = 0, bottom = 0;
            // continue in a do-while jumps to the condition, so Next still advances past a skipped
            // word.
            if (word == nullptr || ! it->BoundingBox (tesseract::RIL_WORD, &left, &top, &right, &bottom))
                continue;
            std::string text (word.get());
            text.erase (0, text.find_first_not_of (" \t\r\n"));
            text.erase (text.find_last_not_of (" \t\r\n") + 1);
            if (text.empty() || confidence < lowestWordConfidence)
            {
                lineStart = true;
                continue;
            }

            // Boxes go back to source pixels with left and top rounded down and right and bottom
            // up, e.g. right 31 becomes (31 + 2) / 3 = 11, so the box still covers the word.
            RecognisedText w { text, left / scale, top / scale, (right + scale - 1) / scale, (bottom + scale - 1) / scale, confidence };
            if (! lineStart && ! phrases.empty())
            {
                auto& last = phrases.back();
                // A word joins the previous phrase when the gap is at most the taller of the two
                // heights, e.g. heights 10 and 12 allow a 12-pixel gap; the phrase keeps its
                // lowest word confidence.
                const int letterHeight = std::max (last.bottom - last.top, w.bottom - w.top);
                if (w.left - last.right <= letterHeight)
                {
                    last.text += " " + w.text;
                    last.left = std::min (last.left, w.left);
                    last.top = std::min (last.top, w.top);
                    last.right = std::max (last.right, w.right);
                    last.bottom = std::max (last.bottom, w.bottom);
                    last.confidence = std::min (last.confidence, w.confidence);
                    continue;
                }
            }
            phrases.push_back (w);
            lineStart = false;
        } while (it->Next (tesseract::RIL_WORD));
    }
    // Clears the image and results once the words are read, leaving the engine empty for the next
    // caller.
    api->Clear();
    return phrases;
}
} // namespace zarn::platform
