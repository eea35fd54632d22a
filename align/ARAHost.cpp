/*
 * Manages the alignment plug-in's instances and ARA factory on the host side. createFactory tries
 * candidate ARA class names until the loader's callback leaves a valid factory. createInstance
 * makes the main instance with its own play head and prepares it. createExtraInstances adds one
 * instance per added Dub; each is prepared once, then released until prepareProcessing prepares
 * every instance for a real block size. destroyInstance hands instances to the retirement queue
 * instead of deleting them, shutdown also drops the factory, and each step writes a status
 * sentence.
 */
#include "align/ARAHost.h"

namespace zarn::align
{
namespace
{
    // Block size for the first prepare of each new instance; prepareProcessing later re-prepares
    // every instance with the caller's real size.
    constexpr int initialBlockSize = 512;
}

// Each atomic is read once, and seconds come from the sample position: for example, 96000 samples
// at 48000 Hz gives 2.0 s. A head whose rate is still 0 reports 0 s instead of dividing by zero.
juce::Optional<juce::AudioPlayHead::PositionInfo> ARAHost::SimplePlayHead::getPosition() const
{
    PositionInfo info;
    const auto samples = position.load();
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (sampleRate > 0 ? (double) samples / sampleRate : 0.0);
    info.setIsPlaying (playing.load());
    return info;
}

ARAHost::ARAHost()
{
    // Every creation path goes through this function object, so replacing it with
    // setInstanceCreator redirects all instance creation.
    createPluginInstance = [this] (const juce::PluginDescription& d, double rate, int block, juce::String& error)
    { return format.createInstanceFromDescription (d, rate, block, error); };
}

ARAHost::~ARAHost()
{
    // Instances are retired first and the factory reference is dropped after them.
    shutdown();
    retirement.releaseNow(); // no later turn for these: they go with the host
}

// Returns three names in order: the name itself, the name plus "Ara", and the name cut just after
// its last " vst" (matched case-insensitively) plus "Ara". For example, "Foo VST3" gives "Foo
// VST3", "Foo VST3Ara" and "Foo VSTAra"; without " vst" the third equals the second.
juce::StringArray ARAHost::factoryCandidates (const juce::String& name)
{
    juce::StringArray candidates;
    candidates.add (name);
    candidates.add (name + "Ara");
    const int vst = name.toLowerCase().lastIndexOf (" vst");
    candidates.add ((vst >= 0 ? name.substring (0, vst + 4) : name) + "Ara");
    return candidates;
}

bool ARAHost::createFactory (const juce::PluginDescription& description)
{
    // Instances made under the old factory are retired before its reference is cleared.
    destroyInstance();
    factory = {};
    const juce::String failed ("ARA factory creation failed.");
    // Preset to a sentinel; the callback overwrites status on every attempt, so an unchanged value
    // at the end means no callback ran.
    status = failed;

    // Stops at the first candidate that leaves a valid factory; each failed attempt overwrites
    // status, so the last failure's message is the one kept.
    for (const auto& candidate : factoryCandidates (description.name))
    {
        if (candidate.isEmpty())
            continue;

        // Only the name changes per attempt; the rest of the description goes to the loader
        // unchanged.
        auto copy = description;
        copy.name = candidate;
        // Our loader answers before it returns; the search relies on that.
        arahost::createARAFactoryAsync (copy, [this, &candidate] (arahost::ARAFactoryResult result)
        {
            factory = std::move (result.araFactory);
            if (auto* f = factory.get())
                status = "ARA factory created.\nPlugin: " + juce::String::fromUTF8 (f->plugInName) + "\nManufacturer: "
                         + juce::String::fromUTF8 (f->manufacturerName) + "\nFactory ID: " + juce::String::fromUTF8 (f->factoryID);
            else
                status = result.errorMessage.isNotEmpty() ? result.errorMessage : "No ARA factory for class \"" + candidate + "\".";
        });

        // Checked right after the call because the callback has already run by this point.
        if (factory.isValid())
            return true;
    }

    // Reached with the sentinel still set only when no callback ran, for example when every
    // candidate was empty.
    if (status == failed)
        status = "Could not create an ARA factory for " + description.name + ".";
    return false;
}

// Sets the head's rate before preparing, so the head's seconds match the rate the plug-in is
// prepared at.
void ARAHost::prepare (juce::AudioPluginInstance& plugin, SimplePlayHead& head, double sampleRate, int blockSize)
{
    head.sampleRate = sampleRate;
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
}

// Retires all current instances, extras included, so a failed call leaves no instance at all.
bool ARAHost::createInstance (const juce::PluginDescription& description, double sampleRate)
{
    destroyInstance();
    status = "Plugin instance creation failed.";

    // The negated comparison rejects NaN as well as zero and negative rates.
    if (! (sampleRate > 0))
    {
        status = "A valid audio sample rate is required before creating VocAlign.";
        return false;
    }

    juce::String error;
    auto created = createPluginInstance (description, sampleRate, initialBlockSize, error);
    if (created == nullptr)
    {
        status = error.isNotEmpty() ? error : juce::String ("VST3 instance could not be created.");
        return false;
    }

    // The play head is attached before prepare, so the plug-in can read a position from its first
    // block.
    instance = std::move (created);
    playHead = std::make_unique<SimplePlayHead>();
    instance->setPlayHead (playHead.get());
    prepare (*instance, *playHead, sampleRate, initialBlockSize);

    status = "Plugin instance created.\nName: " + instance->getName() + "\nSample rate: " + juce::String (juce::roundToInt (sampleRate)) + " Hz";
    return true;
}

// Previous extras are always discarded first, so even a rejected call leaves none; a count of 0
// with a main instance succeeds with an empty list.
bool ARAHost::createExtraInstances (const juce::PluginDescription& description, double sampleRate, int count)
{
    for (auto& extra : extraInstances)
        extra->instance->releaseResources();
    extraInstances.clear();

    // Requires the main instance, so extras never exist without one.
    if (count < 0 || ! (sampleRate > 0) || instance == nullptr)
    {
        status = "Create the editor instance before the instances for added Dubs.";
        return false;
    }

    for (int i = 0; i < count; ++i)
    {
        juce::String error;
        auto created = createPluginInstance (description, sampleRate, initialBlockSize, error);
        if (created == nullptr)
        {
            // Dub numbers start at 2 because the main instance renders Dub 1. A failure discards
            // every extra made so far, so the list is all or nothing.
            status = "The instance for Dub " + juce::String (i + 2) + " could not be created." + (error.isNotEmpty() ? " " + error : juce::String());
            for (auto& extra : extraInstances)
                extra->instance->releaseResources();
            extraInstances.clear();
            return false;
        }

        auto extra = std::make_unique<ExtraInstance>();
        extra->instance = std::move (created);
        extra->playHead = std::make_unique<SimplePlayHead>();
        extra->playHead->sampleRate = sampleRate;
        extra->instance->setPlayHead (extra->playHead.get());
        prepare (*extra->instance, *extra->playHead, sampleRate, initialBlockSize);
        // Released right after its first prepare, so an extra holds no processing resources until
        // prepareProcessing.
        extra->instance->releaseResources();
        extraInstances.push_back (std::move (extra));
    }
    return true;
}

// Returns false without touching any instance when the block size, rate, main instance or its head
// is missing. Otherwise it prepares the main instance and then every extra with the same rate and
// block size.
bool ARAHost::prepareProcessing (double sampleRate, int blockSize)
{
    if (instance == nullptr || blockSize <= 0 || ! (sampleRate > 0) || playHead == nullptr)
        return false;

    prepare (*instance, *playHead, sampleRate, blockSize);
    for (auto& extra : extraInstances)
        prepare (*extra->instance, *extra->playHead, sampleRate, blockSize);
    return true;
}

void ARAHost::releaseInstanceResources()
{
    if (instance != nullptr)
        instance->releaseResources();
    for (auto& extra : extraInstances)
        extra->instance->releaseResources();
}

void ARAHost::destroyInstance()
{
    // Resources are released before retiring, so no instance is still prepared when it goes to the
    // queue.
    releaseInstanceResources();
    // An editor of the plug-in's may have gone in this turn of the message loop, with a
    // handler of its still due: the instances go on a later turn, without their play heads.
    while (! extraInstances.empty())
    {
        // Extras leave from the back, each handed to retirement together with the current factory.
        auto& extra = *extraInstances.back();
        retirement.retire (std::move (extra.instance), factory);
        extra.playHead.reset();
        extraInstances.pop_back();
    }
    retirement.retire (std::move (instance), factory);
    playHead.reset();
}

void ARAHost::shutdown()
{
    destroyInstance();
    factory = {};
}

// Negative or past-the-end indexes give null instead of failing.
juce::AudioPluginInstance* ARAHost::getExtraInstance (int index) const
{
    return index >= 0 && index < (int) extraInstances.size() ? extraInstances[(size_t) index]->instance.get() : nullptr;
}

ARAHost::SimplePlayHead* ARAHost::getExtraPlayHead (int index) const
{
    return index >= 0 && index < (int) extraInstances.size() ? extraInstances[(size_t) index]->playHead.get() : nullptr;
}
} // namespace zarn::align
