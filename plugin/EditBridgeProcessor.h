#pragma once

// The EDIT Bridge's audio processor: the plug-in's end of the shared region. Each block it
// reads Live's transport, competes for the one-active-Bridge lease, publishes the transport
// while it holds the lease, reads the application's status and either keeps its input or
// plays the application's rendered audio inside the clip's range, with de-click ramps.
// Threads: processBlock on the host's audio thread (never waits, never allocates);
// construction, the timer, the editor and destruction on the message thread.

#include "plugin/BridgeTelemetryInterface.h"
#include "plugin/EditedAudioReader.h"
#include "shared/SharedRegionMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class EditBridgeProcessor : public juce::AudioProcessor, public juce::Timer, public juce::VST3ClientExtensions
{
public:
    /** What each block did; written on the audio thread, read by the editor without a lock.
        Every field is one relaxed atomic word. */
    struct Telemetry
    {
        std::atomic<std::uint64_t> blocksProcessed { 0 };
        std::atomic<std::uint64_t> blocksSubstituted { 0 };
        std::atomic<std::uint64_t> fallbackBlocks { 0 };
        std::atomic<std::uint64_t> underruns { 0 };
        std::atomic<std::uint64_t> staleRejections { 0 };
        std::atomic<std::uint64_t> discontinuities { 0 };
        std::atomic<std::uint64_t> tornReads { 0 };
        std::atomic<std::int64_t> lastPlayheadSample { 0 };
        std::atomic<std::int64_t> lastTimelineSample { 0 };
        std::atomic<std::int64_t> lastSubstitutedSample { 0 };
        std::atomic<std::uint32_t> armToken { 0 };
        std::atomic<std::uint32_t> lastFallbackReason { 0 };
        std::atomic<std::uint32_t> leadFrames { 0 };
        std::atomic<std::uint32_t> playing { 0 };
        std::atomic<std::uint32_t> looping { 0 };
        std::atomic<std::uint32_t> connected { 0 };
        std::atomic<std::int32_t> blockSize { 0 };
        std::atomic<double> sampleRate { 0.0 };
        std::atomic<std::uint64_t> rendererHeartbeat { 0 };
        std::atomic<std::uint32_t> sessionState { 0 };
        std::atomic<std::uint32_t> editorLoaded { 0 };
        std::atomic<std::uint32_t> araReady { 0 };
        std::atomic<std::uint64_t> sessionId { 0 };
        std::atomic<std::uint32_t> playheadUnavailable { 0 };
        std::atomic<std::uint32_t> leaseOwned { 1 };
        std::atomic<std::uint64_t> instanceNumber { 0 };
        std::atomic<std::uint32_t> incompatible { 0 };
    };

    /** The last status block read successfully. */
    struct StatusSnapshot
    {
        std::uint32_t blockVersion = 0;
        std::uint64_t sessionId = 0;
        std::uint64_t rendererHeartbeat = 0;
        std::uint32_t processId = 0;
        std::uint32_t sessionState = 0;
        std::uint32_t editorLoaded = 0;
        std::uint32_t araReady = 0;
        std::int64_t renderedThrough = 0;
        std::uint32_t leadFrames = 0;
        std::uint32_t lastBlockMicros = 0;
        std::uint32_t longestBlockMicros = 0;
        std::uint32_t runtimeEngaged = 0;
        std::int64_t clipStart = 0;
        std::int64_t clipLength = 0;
        std::uint32_t buildStamp = 0;
    };

    /** Blocks without a change of the renderer heartbeat after which the application counts as
        gone, unless less than kConnectedAudioSeconds of audio has passed since the change. */
    static constexpr std::uint64_t kConnectedBlocks = 32;
    static constexpr double kConnectedAudioSeconds = 0.1;
    /** Own blocks with the owner's heartbeat unchanged after which an instance takes the lease. */
    static constexpr std::uint64_t kLeaseTakeoverBlocks = 32;
    static constexpr int kStatusReadAttempts = 16;
    static constexpr int kRampLength = 96;
    static constexpr int kTimerPeriodMs = 250;

    EditBridgeProcessor();
    /** An instance over another region object (tests run several regions side by side). */
    explicit EditBridgeProcessor (const juce::String& regionObjectName);
    ~EditBridgeProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Every 250 ms on the message thread: while the application is not connected, frees
        this instance's lease, re-maps the region and draws a new instance number. */
    void timerCallback() override;

    // Read by the editor on the message thread without the lock.
    const Telemetry& getTelemetry() const noexcept { return telemetry; }
    std::uint32_t getBridgeEngaged() const noexcept { return bridgeEngaged.load (std::memory_order_relaxed); }
    juce::AudioParameterBool* getActiveParameter() const noexcept { return activeParameter; }
    const zarnedit::SharedRegionMap& getRegion() const noexcept { return region; }

    /** Answers the telemetry interface (BridgeTelemetryInterface.h) on the VST3 component. */
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** object) override;

    /** The lock over the mapping: the audio thread only tries it. */
    juce::SpinLock& getRegionLock() noexcept { return regionLock; }

private:
    struct HostTransport
    {
        bool hasPosition = false;
        bool hasTimeInSamples = false;
        std::int64_t position = 0;
        bool playing = false;
        bool looping = false;
        double tempo = 0.0;
        std::int32_t numerator = 0;
        std::int32_t denominator = 0;
        std::int64_t loopStart = 0;
        std::int64_t loopEnd = 0;
    };

    class TelemetryInterface final : public zarnedit::IBridgeTelemetry
    {
    public:
        explicit TelemetryInterface (const EditBridgeProcessor& p) : owner (p) {}
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        void PLUGIN_API getTelemetry (zarnedit::BridgeTelemetryRecord* out) override;

    private:
        const EditBridgeProcessor& owner;
    };

    HostTransport readHostTransport() const noexcept;
    void updateArmToken (const HostTransport& transport, int numSamples) noexcept;
    bool isActive() const noexcept;
    void openRegionAndDrawInstanceNumber();
    void releaseLeaseIfOwned() noexcept;
    bool runLeaseStep (zarnedit::SharedRegion* r, bool valid, bool active) noexcept;
    void publishTransport (zarnedit::SharedRegion& r, const HostTransport& transport) noexcept;
    bool readStatus (const zarnedit::SharedRegion& r) noexcept;
    zarnedit::FallbackReason substitute (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                         const HostTransport& transport, bool regionValid, bool mismatch,
                                         bool holdsLease, bool statusRead, bool connected, bool incompatible,
                                         bool engagedByApplication, int& offset, int& count) noexcept;
    void applyRamps (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool substituted,
                     int offset, int count) noexcept;

    zarnedit::SharedRegionMap region;
    const juce::String regionName;
    juce::SpinLock regionLock;
    Telemetry telemetry;
    std::atomic<std::uint32_t> bridgeEngaged { 0 };
    std::int64_t expectedNextSample = 0;
    std::int64_t ringOrigin = 0;
    bool trackingPosition = false;
    std::uint32_t armToken = 0;
    std::uint64_t transportBlockCounter = 0;
    std::uint64_t lastRendererHeartbeat = 0;
    std::uint64_t blocksSinceRendererHeartbeat = 0;
    std::uint64_t samplesSinceRendererHeartbeat = 0;
    float lastOutputSample[2] = { 0.0f, 0.0f };
    bool haveLastOutput = false;
    bool lastBlockEndedSubstituted = false;
    double sampleRate = 0.0;
    int maximumBlockSize = 0;
    StatusSnapshot statusSnapshot;
    juce::AudioParameterBool* activeParameter = nullptr;
    std::uint64_t instanceNumber = 0;
    std::uint64_t lastOwnerHeartbeat = 0;
    std::uint64_t ownerHeartbeatUnchangedBlocks = 0;
    juce::AudioBuffer<float> scratch;
    TelemetryInterface telemetryInterface { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditBridgeProcessor)
};
