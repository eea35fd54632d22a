// zarn-bridge-host: plays a WAV file through a VST3 effect (made for the built "Zarn EDIT
// Bridge.vst3") as one audio track of a host would, and writes what comes out. The plug-in
// is loaded through JUCE's VST3 hosting; its blocks run on an audio thread of their own,
// paced by the clock like an audio device, while the main thread serves the plug-in's
// message loop. A small script plays, locates and stops the transport.

#include "platform/AtomicFile.h"
#include "plugin/BridgeTelemetryInterface.h"
#include "storage/AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace
{
// Printed for --help; the block range, script grammar and frame-or-seconds positions it states are
// the rules parseArguments and parseScript enforce.
const char* const usage =
    "usage: zarn-bridge-host --plugin BUNDLE.vst3 --input IN.wav --output OUT.wav [options]\n"
    "\n"
    "Plays IN.wav through the plug-in as the audio track of a host would and writes every\n"
    "block the plug-in returns, in order, to OUT.wav. The input lies on the host's timeline\n"
    "from sample --at on; while the transport plays, each block carries the timeline's audio\n"
    "at the play head (silence outside the file), while it is stopped, silence.\n"
    "\n"
    "  --plugin PATH      the VST3 bundle to load (one plug-in class, 1 or 2 channels in and out)\n"
    "  --input PATH       the track's audio (WAV, AIFF or FLAC; mono or stereo)\n"
    "  --output PATH      where the plug-in's output goes (WAV, replaced)\n"
    "  --rate HZ          the host's sample rate (default: the input's; it must equal the input's)\n"
    "  --block N          frames per audio block, 16 to 16384 (512)\n"
    "  --at POS           the input's first frame on the timeline (0)\n"
    "  --start POS        where the play head stands before the script (--at)\n"
    "  --tempo BPM        the transport's tempo (120); the time signature is 4/4\n"
    "  --script STEPS     what the transport does (below)\n"
    "  --script-file PATH the same, read from a file\n"
    "  --pace realtime|free   realtime (default): one block per block duration, as an audio\n"
    "                     device asks; free: as fast as the plug-in goes\n"
    "  --bits 16|24|32    the output's sample format (32: floating point, the default)\n"
    "  --block-log PATH   one line per block: output frame, timeline position, playing, and\n"
    "                     for the EDIT Bridge its fallback reason (0: it played the edit)\n"
    "  --help             this text\n"
    "\n"
    "A script is steps separated by ';' or new lines ('#' starts a comment):\n"
    "  play [POS]   the transport plays, from POS when given\n"
    "  stop         the transport stops; the play head stays\n"
    "  locate POS   the play head jumps to POS (playing or not)\n"
    "  run LEN      LEN frames of blocks in the current state\n"
    "POS and LEN are frames, or seconds with the suffix 's' (1.5s). Without a script the\n"
    "host plays from --start to the end of the input.\n"
    "\n"
    "At the end one line \"ZARN-BRIDGE-HOST {...}\" on standard output gives frames, blocks,\n"
    "late blocks (realtime only: begun more than a block late) and, for the EDIT Bridge,\n"
    "its block telemetry.\n"
    "Exit status: 0 done, 1 a file or the plug-in failed, 2 bad command line or script.\n";

// Exit statuses as the usage text lists them; success returns 0 directly.
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
// The longest input and the longest total script run accepted, 30 minutes, checked in frames as
// seconds times the rate: 86,400,000 frames at 48000 Hz.
constexpr double kMaxSeconds = 30.0 * 60.0;

// One script instruction: play, stop and locate change only the transport state, and run processes
// that state for a number of frames.
struct Step
{
    enum Kind { play, stop, locate, run } kind = run;
    std::optional<std::int64_t> frames; // play: optional position; locate: position; run: length
};

// Command-line values after parsing; positions stay as text until the input's rate is known, and
// rate stays empty unless --rate was given.
struct Settings
{
    juce::File plugin, input, output;
    std::optional<double> rate;
    int block = 512;
    juce::String atText, startText; // frames or seconds: resolved at the input's rate
    double tempo = 120.0;
    juce::String script;
    bool scriptGiven = false;
    // True paces blocks against the clock. False, from --pace free, runs them back to back and
    // marks the plug-in as non-realtime.
    bool realtime = true;
    int bits = 32;
    juce::File blockLog;
};

/** A failure with its sentence and exit status. */
struct Failure
{
    // The default status is the command-line one; file and plug-in failures set exitFailed
    // explicitly.
    int status = exitUsage;
    juce::String sentence;
};

// Accepts only a trimmed string that strtod reads completely as a finite number; an empty string,
// trailing text such as "12x", inf or nan give no value.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return std::nullopt;
    const auto* begin = s.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (begin, &end);
    if (end == begin || *end != 0 || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

/** Frames, or seconds with 's', at the given rate; never negative. */
std::optional<std::int64_t> parseFrames (const juce::String& text, double rate)
{
    // A trailing s in either case selects seconds: "1.5s" at 48000 Hz gives llround(72000.0) =
    // 72000 frames.
    const bool seconds = text.endsWithIgnoreCase ("s");
    const auto number = parseNumber (seconds ? text.dropLastCharacters (1) : text);
    if (! number || *number < 0)
        return std::nullopt;
    if (! seconds)
    {
        // Frame counts must be whole and at most 9e15, below 2^53, so every accepted value
        // converts to int64 exactly.
        if (*number != std::floor (*number) || *number > 9.0e15)
            return std::nullopt;
        return static_cast<std::int64_t> (*number);
    }
    // The same limit on the product keeps the rounded frame count representable.
    if (*number * rate > 9.0e15)
        return std::nullopt;
    return static_cast<std::int64_t> (std::llround (*number * rate));
}

std::optional<Failure> parseScript (const juce::String& text, double rate, std::vector<Step>& steps)
{
    // addLines splits on new lines, and the counter counts every line, blank ones included, so a
    // message names the line as it stands in the script.
    juce::StringArray lines;
    lines.addLines (text);
    int number = 0;
    for (auto line : lines)
    {
        ++number;
        // Everything from # on is dropped before splitting on semicolons, so a ';' inside a
        // comment has no effect.
        line = line.upToFirstOccurrenceOf ("#", false, false);
        juce::StringArray parts;
        parts.addTokens (line, ";", "");
        for (const auto& part : parts)
        {
            juce::StringArray words;
            words.addTokens (part.trim(), " \t", "");
            words.removeEmptyStrings();
            if (words.isEmpty())
                continue;
            const auto where = " (script line " + juce::String (number) + ": \"" + part.trim() + "\")";
            const auto word = words[0].toLowerCase();
            Step step;
            if (word == "play")
                step.kind = Step::play;
            else if (word == "stop")
                step.kind = Step::stop;
            else if (word == "locate")
                step.kind = Step::locate;
            else if (word == "run")
                step.kind = Step::run;
            else
                return Failure { exitUsage, "Unknown script step \"" + words[0] + "\"; use play, stop, locate or run" + where + "." };

            const bool takesNumber = step.kind != Step::stop;
            const bool needsNumber = step.kind == Step::locate || step.kind == Step::run;
            // stop takes no value, play at most one, and locate and run exactly one; an extra word
            // or a missing value refuses the whole script.
            if (words.size() > (takesNumber ? 2 : 1) || (needsNumber && words.size() < 2))
                return Failure { exitUsage, "Wrong number of values for \"" + word + "\"" + where + "." };
            if (words.size() == 2)
            {
                step.frames = parseFrames (words[1], rate);
                if (! step.frames)
                    return Failure { exitUsage, "\"" + words[1] + "\" is not a frame count or a time like 1.5s" + where + "." };
            }
            steps.push_back (step);
        }
    }
    // A script of only comments and blanks is refused.
    if (steps.empty())
        return Failure { exitUsage, "The script has no steps." };
    return std::nullopt;
}

// Every option but --help takes the next argument as its value. --help returns at once, but an
// error in an earlier argument stops parsing before it is reached.
std::optional<Failure> parseArguments (const juce::StringArray& args, Settings& s, bool& help)
{
    juce::String rateText;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--help" || a == "-h")
        {
            help = true;
            return std::nullopt;
        }
        if (! a.startsWith ("--"))
            return Failure { exitUsage, "Unexpected argument \"" + a + "\"." };
        if (i + 1 >= args.size())
            return Failure { exitUsage, a + " needs a value." };
        const auto value = args[++i];
        // Relative paths resolve against the working directory at parse time.
        const auto file = [&] { return juce::File::getCurrentWorkingDirectory().getChildFile (value); };
        if (a == "--plugin") s.plugin = file();
        else if (a == "--input") s.input = file();
        else if (a == "--output") s.output = file();
        else if (a == "--rate") rateText = value;
        else if (a == "--at") s.atText = value;
        else if (a == "--start") s.startText = value;
        else if (a == "--script") { s.script = value; s.scriptGiven = true; }
        else if (a == "--block-log") s.blockLog = file();
        else if (a == "--script-file")
        {
            // The script file is read at once; a later --script or --script-file replaces its
            // text.
            if (! file().existsAsFile())
                return Failure { exitUsage, "The script file " + file().getFullPathName() + " does not exist." };
            s.script = file().loadFileAsString();
            s.scriptGiven = true;
        }
        else if (a == "--block")
        {
            const auto n = parseNumber (value);
            // 16 and 16384 pass, while 16.5 or 20000 fail.
            if (! n || *n != std::floor (*n) || *n < 16 || *n > 16384)
                return Failure { exitUsage, "--block must be a whole number of frames from 16 to 16384." };
            s.block = static_cast<int> (*n);
        }
        else if (a == "--tempo")
        {
            const auto n = parseNumber (value);
            if (! n || *n < 1 || *n > 999)
                return Failure { exitUsage, "--tempo must be a number of beats per minute from 1 to 999." };
            s.tempo = *n;
        }
        else if (a == "--pace")
        {
            if (value != "realtime" && value != "free")
                return Failure { exitUsage, "--pace must be realtime or free." };
            s.realtime = value == "realtime";
        }
        else if (a == "--bits")
        {
            if (value != "16" && value != "24" && value != "32")
                return Failure { exitUsage, "--bits must be 16, 24 or 32." };
            s.bits = value.getIntValue();
        }
        else
            return Failure { exitUsage, "Unknown option " + a + "; see --help." };
    }

    // Comparing with a default File tells whether the option was never given.
    if (s.plugin == juce::File() || s.input == juce::File() || s.output == juce::File())
        return Failure { exitUsage, "--plugin, --input and --output are all needed; see --help." };
    if (rateText.isNotEmpty())
    {
        const auto r = parseNumber (rateText);
        if (! r || *r < 8000 || *r > 768000)
            return Failure { exitUsage, "--rate must be a sample rate from 8000 to 768000 Hz." };
        s.rate = r;
    }
    // Seconds become frames at the input's rate later; the form is checked here.
    if (s.atText.isNotEmpty() && ! parseFrames (s.atText, 48000.0))
        return Failure { exitUsage, "--at must be a timeline position in frames or seconds (1.5s)." };
    if (s.startText.isNotEmpty() && ! parseFrames (s.startText, 48000.0))
        return Failure { exitUsage, "--start must be a timeline position in frames or seconds (1.5s)." };
    return std::nullopt;
}

/** The play head the plug-in reads; set by the audio thread before each block. */
class ScriptPlayHead final : public juce::AudioPlayHead
{
public:
    // Returns a copy of the position set last.
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void set (std::int64_t position, bool playing, double rate, double tempo)
    {
        info.setTimeInSamples (position);
        info.setTimeInSeconds (static_cast<double> (position) / rate);
        // Quarter-note position from the sample position: 96000 frames at 48000 Hz and 120 BPM is
        // 2 s, so 4 quarter notes.
        info.setPpqPosition (static_cast<double> (position) / rate * tempo / 60.0);
        info.setBpm (tempo);
        // The time signature is fixed at 4/4, and recording and looping are always off, as the
        // usage text states.
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setIsRecording (false);
        info.setIsLooping (false);
    }

private:
    PositionInfo info;
};

/** One processed block, for --block-log. */
struct BlockRecord
{
    // outputFrame is where the block begins in the output, position where it begins on the
    // timeline; they differ once the script stops, locates or plays from elsewhere.
    std::int64_t outputFrame = 0, position = 0;
    bool playing = false;
    int reason = -1; // the Bridge's fallback reason; -1 without its telemetry
};

/** Runs the script's blocks on a thread of its own, as a host's audio thread would. */
class AudioThread final : public juce::Thread
{
public:
    // Holds references to the plug-in, input, steps, settings and output, all owned by run, which
    // waits for the thread to end before they go out of scope. The scratch block is sized once
    // here to the input's channels and the full block length.
    AudioThread (juce::AudioPluginInstance& p, zarnedit::IBridgeTelemetry* t, const juce::AudioBuffer<float>& in,
                 std::int64_t inputAt, const std::vector<Step>& s, std::int64_t startPosition, const Settings& settingsToUse,
                 double rateToUse, juce::AudioBuffer<float>& out, std::size_t expectedBlocks)
        : juce::Thread ("Bridge host audio"), plugin (p), telemetry (t), input (in), at (inputAt), steps (s),
          position (startPosition), settings (settingsToUse), rate (rateToUse), output (out),
          block (in.getNumChannels(), settingsToUse.block)
    {
        records.reserve (expectedBlocks); // nothing grows on the audio thread
    }

    // Filled by the audio thread and read by run only after the thread has finished.
    std::vector<BlockRecord> records;

    void run() override
    {
        // The play head is attached for the whole run and detached at its end, so the plug-in
        // keeps no pointer to it afterwards.
        plugin.setPlayHead (&head);
        const auto begin = std::chrono::steady_clock::now();
        // For example, 512 frames at 48000 Hz last about 10.7 ms.
        const auto blockDuration = std::chrono::duration<double> (settings.block / rate);
        // written counts output frames and grows with every block, while position grows only while
        // playing, so stopped blocks keep the play head still.
        std::int64_t written = 0;
        bool playing = false;

        for (const auto& step : steps)
        {
            switch (step.kind)
            {
                // play without a position keeps the current play head.
                case Step::play: playing = true; position = step.frames.value_or (position); break;
                case Step::stop: playing = false; break;
                case Step::locate: position = *step.frames; break;
                case Step::run:
                    // A run is split into full blocks and one shorter last block: run 1000 with
                    // block 512 gives 512 then 488. threadShouldExit lets the thread be stopped
                    // between blocks.
                    for (std::int64_t left = *step.frames; left > 0 && ! threadShouldExit();)
                    {
                        const int n = static_cast<int> (std::min<std::int64_t> (left, settings.block));
                        if (settings.realtime)
                        {
                            // Each block is due at the time its first output frame would play,
                            // counted from the start, so processing time does not make the
                            // schedule drift.
                            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                         std::chrono::duration<double> (static_cast<double> (written) / rate));
                            const auto now = std::chrono::steady_clock::now();
                            // A block begun more than one block duration past its due time counts
                            // as late and is processed at once without sleeping, which lets the
                            // thread catch up.
                            if (now > due + blockDuration)
                                ++lateBlocks;
                            else
                                std::this_thread::sleep_until (due);
                        }
                        processOne (position, n, playing, written);
                        if (playing)
                            position += n;
                        written += n;
                        left -= n;
                        ++blocks;
                    }
                    break;
            }
        }
        plugin.setPlayHead (nullptr);
    }

    // Counters that run reads after the thread ends.
    std::uint64_t blocks = 0, lateBlocks = 0;

private:
    void processOne (std::int64_t from, int n, bool playing, std::int64_t written)
    {
        // A view on the first n frames of the block: no allocation for a shorter last block.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
        // Stopped blocks stay silent, and playing blocks stay silent wherever the timeline lies
        // outside the input.
        view.clear();
        if (playing)
        {
            // Copies only the overlap of the block [from, from+n) with the input's span [at,
            // at+length). With at 1000, from 512 and n 512, first is 1000 and last 1024, so 24
            // input frames land at offset 488; with no overlap first >= last and nothing is
            // copied.
            const auto first = std::max<std::int64_t> (from, at);
            const auto last = std::min<std::int64_t> (from + n, at + input.getNumSamples());
            for (int ch = 0; ch < view.getNumChannels() && first < last; ++ch)
                view.copyFrom (ch, static_cast<int> (first - from), input, ch, static_cast<int> (first - at),
                               static_cast<int> (last - first));
        }
        // The play head reports the block's first timeline frame before the plug-in runs.
        head.set (from, playing, rate, settings.tempo);
        // The plug-in processes in place, so view holds its output afterwards.
        plugin.processBlock (view, midi);
        BlockRecord record { written, from, playing, -1 };
        if (telemetry != nullptr)
        {
            // Telemetry is read after every block, so each record carries the fallback reason that
            // block left behind.
            zarnedit::BridgeTelemetryRecord t {};
            telemetry->getTelemetry (&t);
            record.reason = static_cast<int> (t.lastFallbackReason);
        }
        // Appends only within the capacity the constructor reserved, so the audio thread never
        // reallocates; blocks past it are left out of the log.
        if (records.size() < records.capacity())
            records.push_back (record);
        // The output is sized to the sum of all run lengths and written counts exactly those
        // frames, so written + n never passes its end.
        for (int ch = 0; ch < view.getNumChannels(); ++ch)
            output.copyFrom (ch, static_cast<int> (written), view, ch, 0, n);
    }

    juce::AudioPluginInstance& plugin;
    zarnedit::IBridgeTelemetry* const telemetry;
    const juce::AudioBuffer<float>& input;
    const std::int64_t at;
    const std::vector<Step>& steps;
    std::int64_t position;
    const Settings& settings;
    const double rate;
    juce::AudioBuffer<float>& output;
    // A scratch buffer of one full block, reused by every call.
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    ScriptPlayHead head;
};

std::optional<Failure> readInput (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    if (! file.existsAsFile())
        return Failure { exitFailed, "The input " + file.getFullPathName() + " does not exist." };
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor returns null when no registered basic format can read the file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return Failure { exitFailed, "The input " + file.getFullPathName() + " is not a readable audio file." };
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return Failure { exitFailed, "The input has " + juce::String (reader->numChannels) + " channels; the host plays mono or stereo." };
    // The length limit is in frames at the file's own rate: 30 minutes at 44100 Hz is 79,380,000
    // frames, which also keeps the int casts below in range.
    if (reader->lengthInSamples > static_cast<juce::int64> (kMaxSeconds * reader->sampleRate))
        return Failure { exitFailed, "The input is longer than 30 minutes." };
    audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // The two true flags have read fill both left and right channels; the buffer has as many
    // channels as the file.
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return Failure { exitFailed, "The input " + file.getFullPathName() + " could not be read." };
    // The rate is set only when the whole read succeeded.
    rate = reader->sampleRate;
    return std::nullopt;
}

// The output is made under a hidden name and replaces the file at --output only when whole,
// so a run that fails part way leaves no short WAV where a reader expects the result.
std::optional<Failure> writeOutput (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    if (! file.getParentDirectory().isDirectory())
        return Failure { exitFailed, "The output's folder " + file.getParentDirectory().getFullPathName() + " does not exist." };
    // The output is first made under a temporary file beside the target, and every later failure
    // deletes it.
    const auto made = zarn::platform::temporarySiblingOf (file);
    auto stream = std::make_unique<juce::FileOutputStream> (made);
    if (! stream->openedOk())
        return Failure { exitFailed, "The output " + file.getFullPathName() + " cannot be written." };
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (audio.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
    {
        // The writer did not take the stream, so the stream is closed before the half-made file is
        // deleted.
        stream.reset();
        made.deleteFile();
        return Failure { exitFailed, "No WAV writer for " + juce::String (bits) + "-bit audio at " + juce::String (rate) + " Hz." };
    }
    stream.release(); // the writer owns it now
    // The last buffer reaches the disk only as the writer closes: finishWavFile checks the file.
    const bool whole = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples())
                    && zarn::storage::finishWavFile (writer, made);
    // Destroying the writer closes the stream, so the file is complete before it replaces the
    // target.
    writer.reset();
    if (! whole || ! zarn::platform::replaceWithMadeFile (made, file))
    {
        made.deleteFile();
        return Failure { exitFailed, "Writing the output " + file.getFullPathName() + " failed." };
    }
    return std::nullopt;
}

// Asks the loaded plug-in's VST3 component for the Bridge telemetry interface through
// queryInterface. A plug-in without that interface, or one not hosted as VST3, yields null, and
// the report then says there is no telemetry.
zarnedit::IBridgeTelemetry* findTelemetry (juce::AudioPluginInstance& instance)
{
    struct FindComponent : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<void*> (client.getIComponentPtr()); }
        void* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    // IComponent derives from FUnknown alone, so its address is the FUnknown's.
    auto* component = static_cast<Steinberg::FUnknown*> (visitor.component);
    void* object = nullptr;
    if (component != nullptr && component->queryInterface (zarnedit::kBridgeTelemetryIid, &object) == Steinberg::kResultOk)
        return static_cast<zarnedit::IBridgeTelemetry*> (object);
    return nullptr;
}

// Arguments and output folders are checked before JUCE starts. The input is read before the script
// so that seconds convert at its rate. The plug-in is prepared at that rate and block size. The
// output is written only after the plug-in instance is released.
int run (const juce::StringArray& args)
{
    Settings settings;
    bool help = false;
    if (auto failure = parseArguments (args, settings, help))
    {
        std::fprintf (stderr, "zarn-bridge-host: %s\n", failure->sentence.toRawUTF8());
        return failure->status;
    }
    if (help)
    {
        std::fputs (usage, stdout);
        return 0;
    }
    const auto fail = [] (const Failure& f)
    {
        std::fprintf (stderr, "zarn-bridge-host: %s\n", f.sentence.toRawUTF8());
        return f.status;
    };

    // Checked before the slow work so a missing folder fails early; an unset block log is skipped.
    for (const auto& file : { settings.output, settings.blockLog })
        if (file != juce::File() && ! file.getParentDirectory().isDirectory())
            return fail ({ exitFailed, "The folder " + file.getParentDirectory().getFullPathName() + " does not exist." });

    // The GUI initialiser provides the message manager that the plug-in and the dispatch loop
    // below rely on.
    juce::ScopedJuceInitialiser_GUI juceRunning;

    juce::AudioBuffer<float> input;
    double inputRate = 0;
    if (auto failure = readInput (settings.input, input, inputRate))
        return fail (*failure);
    // Rates within 0.001 Hz count as equal; any larger difference fails, since the host does not
    // convert rates.
    if (settings.rate && std::abs (*settings.rate - inputRate) > 0.001)
        return fail ({ exitUsage, "The input is at " + juce::String (inputRate) + " Hz, not at --rate " + juce::String (*settings.rate)
                                   + " Hz; the host does not convert rates." });
    const double rate = inputRate;

    // Both were checked for form already; start defaults to the input's first frame on the
    // timeline.
    const auto at = settings.atText.isNotEmpty() ? parseFrames (settings.atText, rate).value_or (0) : 0;
    const auto start = settings.startText.isNotEmpty() ? parseFrames (settings.startText, rate).value_or (0) : at;

    std::vector<Step> steps;
    if (settings.scriptGiven)
    {
        if (auto failure = parseScript (settings.script, rate, steps))
            return fail (*failure);
    }
    else
    {
        const auto end = at + input.getNumSamples();
        if (start >= end)
            return fail ({ exitUsage, "--start lies at or past the end of the input; nothing to play." });
        // The default script plays from start and runs to the input's end: with at 0, start 0 and
        // 48000 input frames, that is one run of 48000.
        steps = { Step { Step::play, start }, Step { Step::run, end - start } };
    }
    std::int64_t total = 0;
    std::size_t expectedBlocks = 0;
    for (const auto& step : steps)
        if (step.kind == Step::run)
        {
            total += *step.frames;
            // Blocks per run are rounded up, so 1000 frames at block 512 give 2, matching the
            // split in AudioThread::run.
            expectedBlocks += static_cast<std::size_t> ((*step.frames + settings.block - 1) / settings.block);
        }
    // A script with only play, stop and locate runs no frames and is refused.
    if (total < 1)
        return fail ({ exitUsage, "The script runs no frames." });
    if (static_cast<double> (total) > kMaxSeconds * rate)
        return fail ({ exitUsage, "The script runs more than 30 minutes of audio." });

    if (! settings.plugin.exists())
        return fail ({ exitFailed, "The plug-in " + settings.plugin.getFullPathName() + " does not exist." });
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, settings.plugin.getFullPathName());
    // A bundle with no class or with several is refused rather than one being picked.
    if (types.size() != 1)
        return fail ({ exitFailed, "The plug-in " + settings.plugin.getFullPathName() + " offers " + juce::String (types.size())
                                    + " VST3 classes; the host needs exactly one." });
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, settings.block, error);
    if (instance == nullptr)
        return fail ({ exitFailed, "The plug-in did not load: " + (error.isEmpty() ? juce::String ("no reason given") : error) + "." });

    // The bus layout takes the input's channel count on both sides, which the scratch block and
    // the output buffer also use.
    const auto channels = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);
    if (! instance->setBusesLayout (layout))
        return fail ({ exitFailed, "The plug-in does not take " + channels.getDescription() + " in and out." });
    // Free pace marks the plug-in as non-realtime, while realtime pace keeps it realtime.
    instance->setNonRealtime (! settings.realtime);
    instance->prepareToPlay (rate, settings.block);

    // One buffer for the whole run, allocated and cleared here, so the audio thread only copies
    // into it.
    juce::AudioBuffer<float> output (input.getNumChannels(), static_cast<int> (total));
    output.clear();
    const auto telemetry = findTelemetry (*instance);
    auto audio = std::make_unique<AudioThread> (*instance, telemetry, input, at, steps, start, settings, rate, output, expectedBlocks);

    // The message loop runs here (the plug-in's timers and messages) until the audio is done.
    std::thread watcher ([&]
    {
        // Highest priority, as an audio device's thread would run.
        audio->startThread (juce::Thread::Priority::highest);
        // Polls every 5 ms and stops the dispatch loop once the audio thread ends, which hands
        // control back to the main thread.
        while (audio->isThreadRunning())
            juce::Thread::sleep (5);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    // Blocks until the watcher stops the loop, serving the plug-in's messages and timers
    // meanwhile.
    juce::MessageManager::getInstance()->runDispatchLoop();
    watcher.join();

    // The final telemetry is read while the instance still exists.
    zarnedit::BridgeTelemetryRecord record {};
    if (telemetry != nullptr)
        telemetry->getTelemetry (&record);
    instance->releaseResources();
    // The instance is released and destroyed before any file is written; the audio thread object
    // still holds the records and counters.
    instance.reset();

    if (auto failure = writeOutput (settings.output, output, rate, settings.bits))
        return fail (*failure);
    if (settings.blockLog != juce::File())
    {
        juce::String log;
        for (const auto& r : audio->records)
            log << r.outputFrame << ' ' << r.position << ' ' << (r.playing ? 1 : 0) << ' ' << r.reason << '\n';
        if (! settings.blockLog.replaceWithText (log))
            return fail ({ exitFailed, "The block log " + settings.blockLog.getFullPathName() + " cannot be written." });
    }

    auto report = std::make_unique<juce::DynamicObject>();
    report->setProperty ("frames", static_cast<juce::int64> (total));
    report->setProperty ("blocks", static_cast<juce::int64> (audio->blocks));
    report->setProperty ("lateBlocks", static_cast<juce::int64> (audio->lateBlocks));
    report->setProperty ("telemetry", telemetry != nullptr);
    if (telemetry != nullptr)
    {
        report->setProperty ("substitutedBlocks", static_cast<juce::int64> (record.blocksSubstituted));
        report->setProperty ("fallbackBlocks", static_cast<juce::int64> (record.fallbackBlocks));
        report->setProperty ("underruns", static_cast<juce::int64> (record.underruns));
        report->setProperty ("staleRejections", static_cast<juce::int64> (record.staleRejections));
        // The discontinuities counter is reported under the key arms.
        report->setProperty ("arms", static_cast<juce::int64> (record.discontinuities));
        report->setProperty ("lastFallbackReason", static_cast<int> (record.lastFallbackReason));
        report->setProperty ("connected", record.connected != 0);
        report->setProperty ("leaseOwned", record.leaseOwned != 0);
    }
    // One line with a fixed prefix for scripts to find; the var takes ownership of the released
    // report object.
    std::printf ("ZARN-BRIDGE-HOST %s\n", juce::JSON::toString (juce::var (report.release()), true).toRawUTF8());
    // A failed flush of standard output fails the run even though the files were written.
    return std::fflush (stdout) == 0 ? 0 : exitFailed;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    // Skips argv[0], the program name, and takes each argument as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
