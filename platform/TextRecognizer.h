#pragma once

/*  Text recognition on a window image (Tesseract, English): the image is
    turned grey, enlarged three times and made dark-on-light, recognised as
    sparse text, and its words are joined into phrases (words of one text line
    closer together than about a letter height), each with its box in the
    image's pixels. Thread-safe: one engine, used under its own lock. */

#include "platform/RgbaImage.h"

#include <string>
#include <vector>

namespace zarn::platform
{
struct RecognisedText
{
    std::string text; // UTF-8
    int left = 0, top = 0, right = 0, bottom = 0; // pixels of the given image, right and bottom exclusive
    float confidence = 0.0f; // the lowest of its words, 0..100
};

/** The phrases found in the image, in the recogniser's reading order; empty when the
    engine or its English data are missing. */
std::vector<RecognisedText> recogniseText (const RgbaImage& image);

/** True when the engine and its English data load. */
bool textRecognitionAvailable();
} // namespace zarn::platform
