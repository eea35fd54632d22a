// The controller sanitizes the whole log (up to 120000 characters) on the message
// thread each time it is shown or published. Goals: a log of realistic lines in
// under 5 ms; a single 120000-character line of any shape in under 50 ms.
#include "shared/DiagnosticsSanitizer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// The size cap the controller sanitizes; realisticLog returns exactly this many characters, and
// each long line is built to stay at or under it.
constexpr std::size_t logSize = 120000;

// Cycles through the block of lines, each followed by a newline, until the text reaches logSize,
// then cuts it to exactly logSize, so the final line is usually truncated partway.
std::string realisticLog()
{
    const std::string root = "/Users/alex/Music/Zarn";
    const std::vector<std::string> block {
        "Root: " + root,
        "Input:  " + root + "/in",
        "Output: " + root + "/out",
        "Sessions: " + root + "/sessions",
        "Backups: " + root + "/Backups",
        "Guide:  " + root + "/in/guide.wav (missing)",
        "Dub:    " + root + "/in/dub.wav (present)",
        "Export: " + root + "/out/aligned.wav",
        "VocAlign 6: /Library/Audio/Plug-Ins/VST3/VocAlign 6.vst3 (supported)",
        "Live bridge listening on 127.0.0.1:47150",
        "Session: Demo Song",
        "Guide: Lead Vocal on \"Vox\" @ 16.00 beats, 32.00 beats long [Lead Vocal 0001.wav]",
        "Dub: Double 2 on \"Vox Double\" @ 16.50 beats, 31.75 beats long [Double 2.wav]",
        "Converting Dub from 44100 Hz to Live 48000 Hz",
        "Imported Guide -> " + root + "/sessions/Demo Song-3/guide.wav (1411200 samples)",
        "Imported Dub -> " + root + "/sessions/Demo Song-3/dub.wav (1411200 samples)",
        "[AUDIO-IMPORT] Could not read '/Users/alex/Music/Ableton/Demo Song Project/Samples/Recorded/Take 3.wav' (error 2)",
        "Could not find Dub file: /Volumes/Studio SSD/Projects/Demo Song Project/Samples/Recorded/Take 4.wav",
        "",
        "Live bridge: replacement failed. Live reported no change. [observed clip: path=/Users/alex/Music/Ableton/"
        "Demo Song Project/Samples/Imported/aligned-Double 2.wav lengthBeats=31.75 startBeats=16.50 warping=0]",
        "[EDIT] Ableton Live quit with a clip open in EDIT; closing the session.",
        "EDIT: opened clip /Users/alex/Music/Ableton/Demo Song Project/Samples/Recorded/Take 5.wav rate=48000 frames=96000",
        "ALIGN: capture started (VocAlign 6) id=7f3c2a guide=1 dubs=2",
    };
    std::string log;
    // The last line appended may overshoot the cap; the resize below trims it back.
    for (std::size_t i = 0; log.size() < logSize; ++i)
        log += block[i % block.size()] + "\n";
    log.resize (logSize);
    return log;
}

// Appends whole copies of piece only while the tail still fits. For example, a head of 10, a piece
// of 20 and a tail of 5 take 5999 pieces, for 119995 characters. Head and tail are never cut, so
// the result is longer than logSize only if they alone are.
std::string repeatedTo (const std::string& head, const std::string& piece, const std::string& tail = {})
{
    std::string line = head;
    while (line.size() + piece.size() + tail.size() <= logSize)
        line += piece;
    return line + tail;
}

// Sanitizes the same text on every iteration. DoNotOptimize keeps the report from being discarded.
// Bytes processed are counted from the input length, so the throughput of different shapes can be
// compared directly.
void runSanitizer (benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        auto report = zarn::diagnostics::sanitizeDiagnostics (text);
        benchmark::DoNotOptimize (report);
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.size()));
}

void BM_RealisticLog (benchmark::State& state)
{
    runSanitizer (state, realisticLog());
}

// Single lines of 120000 characters, from ordinary to the shapes that make a
// backtracking matcher work hardest.
void BM_LongLine (benchmark::State& state)
{
    // Used only by case 4.
    const std::string name (logSize, 'a');
    std::string line;
    switch (state.range (0))
    {
        case 0: // a device request echoed into the log: many quoted paths
            state.SetLabel ("request with quoted paths");
            line = repeatedTo ("{\"cmd\":\"setDubs\",\"clips\":[", "{\"name\":\"Take 1\",\"filePath\":\"/Users/alex/Music/Demo/Take 1.wav\"},", "]}");
            break;
        case 1:
            state.SetLabel ("plain words");
            line = repeatedTo ("", "the quick brown fox ");
            break;
        case 2:
            state.SetLabel ("one path of words");
            line = repeatedTo ("copy to /Users/alex/", "Music Demo ");
            break;
        case 3:
            state.SetLabel ("path with annotation paths");
            line = repeatedTo ("/Users/alex/a.wav", " k=/tmp/x");
            break;
        case 4:
            state.SetLabel ("indented path");
            // Four spaces and a slash plus logSize - 5 letters make exactly logSize characters.
            line = "    /" + name.substr (0, logSize - 5);
            break;
        case 5:
            state.SetLabel ("assignment near misses");
            line = repeatedTo ("Dub: ", " on \"x\" @ 1 beats, ");
            break;
        case 6:
            state.SetLabel ("imported with blanks");
            // The 17-character prefix plus logSize - 18 spaces comes to 119999 characters.
            line = "Imported Dub -> a" + std::string (logSize - 18, ' ');
            break;
        case 7:
            state.SetLabel ("quotes without paths");
            line = repeatedTo ("", "'/ \"~/ ");
            break;
        // Reached by range value 8, the last value that DenseRange registers.
        default:
            state.SetLabel ("observed clip near misses");
            line = repeatedTo ("[observed clip: path=x", " lengthBeats=1");
            break;
    }
    runSanitizer (state, line);
}
} // namespace

BENCHMARK (BM_RealisticLog)->Unit (benchmark::kMillisecond);
// DenseRange (0, 8) registers nine cases, one for each shape in the switch, each reported in
// milliseconds.
BENCHMARK (BM_LongLine)->DenseRange (0, 8)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
