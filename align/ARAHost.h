#pragma once

/*  Loads the alignment plug-in into our process and keeps what belongs to the
    plug-in rather than to the alignment document: its ARA factory, the main
    instance (whose editor the user sees; it also renders Dub 1), one extra
    instance per added Dub (Dubs 2 to 8) and a play head per instance. It never
    touches ARA document objects. Message thread only; no lock. Every
    operation leaves one status sentence behind. */

#include "ara/ARAHosting.h"
#include "ara/InstanceRetirement.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zarn::align
{
class ARASession;

class ARAHost
{
public:
    /** A plain sample clock: time in samples and seconds and the playing flag. */
    class SimplePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;

        std::atomic<juce::int64> position { 0 }; // written by render loops, before each block
        std::atomic<bool> playing { false };
        double sampleRate = 0;                    // written only while no render runs
    };

    /** The play head is declared first so that it outlives the instance,
        which may read it until it is gone. */
    struct ExtraInstance
    {
        std::unique_ptr<SimplePlayHead> playHead;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    /** One render of one instance into one WAV file (RenderJob.h). */
    struct RenderJob;

    /** One result row of rendering several Dubs together. */
    struct DubRender
    {
        int dub = 0;
        bool success = false;
        juce::String message;
    };

    ARAHost();
    ~ARAHost();

    ARAHost (const ARAHost&) = delete;
    ARAHost& operator= (const ARAHost&) = delete;

    bool createFactory (const juce::PluginDescription&);
    bool createInstance (const juce::PluginDescription&, double sampleRate);
    bool createExtraInstances (const juce::PluginDescription&, double sampleRate, int count);
    bool prepareProcessing (double sampleRate, int blockSize);
    void releaseInstanceResources();
    void destroyInstance();
    void shutdown();

    bool hasFactory() const { return factory.isValid(); }
    arahost::ARAFactoryWrapper getFactory() const { return factory; }
    bool hasInstance() const { return instance != nullptr; }
    juce::AudioPluginInstance* getInstance() const { return instance.get(); }
    SimplePlayHead* getPlayHead() const { return playHead.get(); }
    int getExtraInstanceCount() const { return (int) extraInstances.size(); }
    juce::AudioPluginInstance* getExtraInstance (int index) const;
    SimplePlayHead* getExtraPlayHead (int index) const;
    juce::String getStatus() const { return status; }

    /** Offline renders of the bound document into WAV files (RenderJob.cpp).
        A bit depth of 0 or less means the main Dub's. Message thread; the
        instances rendered must not be processed elsewhere meanwhile. */
    bool renderOffline (ARASession&, const juce::File& output, int bitsPerSample, bool paced, double maximumSpeed, int blockSize);
    bool renderDubOffline (ARASession&, int dub, const juce::File& output, int bitsPerSample, bool paced);
    std::vector<DubRender> renderDubsTogether (ARASession&, const std::vector<std::pair<int, juce::File>>& dubs, int bitsPerSample, bool paced);

    /** The ARA class names tried for a plug-in name, in order (duplicates kept). */
    static juce::StringArray factoryCandidates (const juce::String& name);

    /** Creates instances; the VST3 format unless a test replaces it. */
    using InstanceCreator = std::function<std::unique_ptr<juce::AudioPluginInstance> (const juce::PluginDescription&, double rate, int block,
                                                                                     juce::String& error)>;
    void setInstanceCreator (InstanceCreator creator) { createPluginInstance = std::move (creator); }

private:
    bool renderWith (ARASession&, juce::AudioPluginInstance&, SimplePlayHead&, juce::int64 sampleCount, const juce::File& output,
                     int bitsPerSample, bool paced, double maximumSpeed, int blockSize);

    static void prepare (juce::AudioPluginInstance&, SimplePlayHead&, double sampleRate, int blockSize);

    // The destructor's shutdown destroys the instances before their play
    // heads and the factory reference last: a bound instance keeps the
    // plug-in's ARA initialised until it is gone.
    arahost::ARAFactoryWrapper factory;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<SimplePlayHead> playHead;
    std::vector<std::unique_ptr<ExtraInstance>> extraInstances;
    juce::String status;

    juce::VST3PluginFormat format;
    InstanceCreator createPluginInstance;
    // Instances let go, destroyed on a later turn of the message loop (destroyInstance).
    arahost::InstanceRetirement retirement;
};
} // namespace zarn::align
