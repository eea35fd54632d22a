/*
 * Loads one VST3 bundle's ARA factory and plug-in instance, and supplies the shared format
 * registry, the timing helpers and the play head that the instance reads. loadPlugin closes any
 * session, scans the bundle for descriptions, tries candidate ARA class names until one yields a
 * factory, then creates the instance from the first description and attaches a HostPlayHead that
 * points at the host's timing. Each failure path writes a sentence to status and returns false.
 * unloadPlugin and the destructor both go through closeSession first.
 */
#include "edit/EditAraHost.h"

#include "edit/EditAraDocument.h"
#include "edit/EditAraEditorWindow.h"

#include <cmath>
#include <mutex>

namespace zarnedit
{
namespace edit_ara
{
    juce::AudioFormatManager& formats()
    {
        // A function-local static is created once, also under concurrent first use.
        static const std::unique_ptr<juce::AudioFormatManager> manager = []
        {
            auto m = std::make_unique<juce::AudioFormatManager>();
            m->registerBasicFormats();
            return m;
        }();
        return *manager;
    }

    // Example: 48000 Hz at 120 bpm gives 60 / 120 * 48000 = 24000 samples per quarter note. The
    // result 0 makes getPosition leave the musical positions unset.
    double samplesPerQuarterNote (double sampleRate, double bpm)
    {
        return sampleRate > 0 && bpm > 0 ? 60.0 / bpm * sampleRate : 0.0;
    }

    // A zero or negative value keeps the earlier field, so a caller that sends 0 for an unknown
    // tempo or signature keeps the last known one.
    void applyTiming (MusicalTiming& timing, double bpm, int numerator, int denominator)
    {
        if (bpm > 0)
            timing.bpm = bpm;
        if (numerator > 0)
            timing.numerator = numerator;
        if (denominator > 0)
            timing.denominator = denominator;
    }

    juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
    {
        PositionInfo info;
        const auto samples = position.load();
        info.setTimeInSamples (samples);
        info.setTimeInSeconds (sampleRate > 0 ? (double) samples / sampleRate : 0.0);
        // During a render block the plug-in always sees playback. Otherwise it sees Live's flag
        // when reportHostPlaying is set, and the renderer's own flag when it is not.
        info.setIsPlaying (renderInProgress.load() ? true : (reportHostPlaying.load() ? hostPlaying.load() : renderPlaying.load()));
        info.setIsLooping (looping.load());
        info.setIsRecording (false);

        // Falls back to 120 bpm in 4/4 when there is no timing or a field is not positive, so the
        // bar length below never divides by zero.
        const double bpm = timing != nullptr && timing->bpm > 0 ? timing->bpm : 120.0;
        const int numerator = timing != nullptr && timing->numerator >= 1 ? timing->numerator : 4;
        const int denominator = timing != nullptr && timing->denominator >= 1 ? timing->denominator : 4;
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });

        const double q = samplesPerQuarterNote (sampleRate, bpm);
        if (q > 0)
        {
            const double quarters = (double) samples / q;
            // barLength is counted in quarter notes: 6/8 gives 6 * 4 / 8 = 3. At 24000 samples per
            // quarter, sample 100000 is 4.1667 quarters, and the last bar start is floor (4.1667 /
            // 3) * 3 = 3.
            const double barLength = numerator * 4.0 / denominator;
            info.setPpqPosition (quarters);
            info.setPpqPositionOfLastBarStart (std::floor (quarters / barLength) * barLength);
            if (looping.load())
                info.setLoopPoints (juce::AudioPlayHead::LoopPoints { (double) loopStart.load() / q, (double) loopEnd.load() / q });
        }
        return info;
    }
} // namespace edit_ara

EditAraHost::Impl::Impl() = default;
EditAraHost::Impl::~Impl() = default;

EditAraHost::EditAraHost() : impl (std::make_unique<Impl>()) {}

EditAraHost::~EditAraHost()
{
    closeSession();
    impl->retirement.releaseNow(); // no later turn for these: they go with the host
    // Impl's members go in reverse order: the instance before the factory
    // reference, so the plug-in's code stays loaded while any of it lives.
}

// Example: with no preferred name and a description named "Tool VST3", the candidates are "Tool
// VST3", "Tool VST3Ara" and "Tool VSTAra". For "Tool" the third candidate would repeat "ToolAra"
// and is dropped.
juce::StringArray EditAraHost::factoryCandidates (const juce::String& preferredName, const juce::StringArray& descriptionNames)
{
    juce::StringArray candidates;
    const auto add = [&] (const juce::String& c)
    {
        if (! candidates.contains (c)) // compared with case
            candidates.add (c);
    };
    if (preferredName.isNotEmpty())
        add (preferredName);
    for (const auto& name : descriptionNames)
    {
        add (name);
        add (name + "Ara");
        const int vst = name.toLowerCase().lastIndexOf (" vst");
        add ((vst >= 0 ? name.substring (0, vst + 4) : name) + "Ara");
    }
    return candidates;
}

bool EditAraHost::loadPlugin (const juce::File& bundle, double sampleRate, const juce::String& preferredName)
{
    auto& d = *impl;
    closeSession();
    d.status = "Loading plug-in...";

    // A factory of another bundle cannot bind this bundle's instances.
    if (d.factory.isValid() && bundle != d.bundleFile)
        d.factory = {};

    if (! bundle.exists())
    {
        d.status = "Plug-in bundle not found: " + bundle.getFullPathName();
        return false;
    }

    juce::OwnedArray<juce::PluginDescription> descriptions;
    {
        juce::KnownPluginList list;
        // The scan fills descriptions and the list itself is discarded. If the scan finds nothing,
        // the format is asked directly as a second attempt.
        list.scanAndAddFile (bundle.getFullPathName(), true, descriptions, d.format);
    }
    if (descriptions.isEmpty())
        d.format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    if (descriptions.isEmpty())
    {
        d.status = "No VST3 description in " + bundle.getFileName() + ". The plug-in may be broken or not loadable by this host.";
        return false;
    }

    juce::StringArray names;
    for (auto* description : descriptions)
        names.add (description->name);

    juce::String lastError;
    // Candidates are tried in order. Once one gives a valid factory the rest are skipped, and
    // lastError keeps only the most recent failure message.
    for (const auto& candidate : factoryCandidates (preferredName, names))
    {
        if (candidate.isEmpty() || d.factory.isValid())
            continue;
        // Each attempt copies the first description, renames it to the candidate and marks it as
        // ARA-capable, so only the name differs between attempts.
        auto copy = *descriptions[0];
        copy.name = candidate;
        copy.hasARAExtension = true;
        // Our loader answers before it returns; the search relies on that.
        arahost::createARAFactoryAsync (copy, [&] (arahost::ARAFactoryResult result)
        {
            if (result.araFactory.isValid())
                d.factory = std::move (result.araFactory);
            else if (result.errorMessage.isNotEmpty())
                lastError = result.errorMessage;
        });
    }

    if (! d.factory.isValid())
    {
        d.status = "No ARA factory for " + bundle.getFileName() + (lastError.isNotEmpty() ? ": " + lastError : juce::String());
        return false;
    }

    juce::String error;
    // The instance is built from the unchanged first description. If it cannot be created, the
    // factory is dropped as well, so a failed load leaves no factory behind.
    d.instance = d.format.createInstanceFromDescription (*descriptions[0], sampleRate, d.blockSize, error);
    if (d.instance == nullptr)
    {
        d.status = "Could not instantiate: " + error;
        d.factory = {};
        return false;
    }

    // The play head reads d.timing through a pointer on every getPosition call, so later tempo and
    // signature changes reach the plug-in without rebuilding the play head.
    d.playHead = std::make_unique<edit_ara::HostPlayHead> (sampleRate, &d.timing);
    d.instance->setPlayHead (d.playHead.get());
    d.sampleRate = sampleRate;
    d.bundleFile = bundle;
    d.pluginName = juce::String::fromUTF8 (d.factory.get()->plugInName);
    d.status = "Loaded " + d.pluginName + " (" + juce::String::fromUTF8 (d.factory.get()->version) + ").";
    return true;
}

void EditAraHost::unloadPlugin()
{
    closeSession();
    impl->factory = {};
    impl->bundleFile = juce::File();
    impl->pluginName = {};
    impl->status = "Plug-in unloaded.";
}

bool EditAraHost::hasPlugin() const { return impl->instance != nullptr; }
bool EditAraHost::hasSession() const { return impl->playbackRegion != nullptr; }
juce::String EditAraHost::getStatus() const { return impl->status; }
juce::String EditAraHost::getPluginName() const { return impl->pluginName; }
EditAraHost::ClipPlacement EditAraHost::getPlacement() const { return impl->placement; }
} // namespace zarnedit
