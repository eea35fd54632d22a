#pragma once

/*  The alignment engine over ARA: one plug-in host (factory, the editor
    instance, one extra instance per added Dub, offline renders) and one ARA
    document (sources, bindings, playback graph, selection). It adds the choice
    of a VocAlign integration, the decision whether an open document can take
    new clips, the full rebuild when it cannot, the editor instance's
    preparation and one status sentence that tells the last outcome.

    Its methods live in VocAlignAdapter.cpp (choice, session, editor),
    VocAlignAdapterRender.cpp (renders and clip release) and
    VocAlignAdapterCapture.cpp (capture lanes and the direct role set-up).
    Message thread only; no lock. */

#include "align/ARAHost.h"
#include "align/ARASession.h"
#include "align/AlignmentEngineAdapter.h"

namespace zarn::align
{
class VocAlignAdapter final : public AlignmentEngineAdapter
{
public:
    VocAlignAdapter();
    ~VocAlignAdapter() override;

    VocAlignAdapter (const VocAlignAdapter&) = delete;
    VocAlignAdapter& operator= (const VocAlignAdapter&) = delete;

    const AdapterDescriptor& descriptor() const override { return selected; }
    bool hasSelectedIntegration() const override { return ! selected.integrationId.empty(); }
    juce::String selectedPluginIdentifier() const override { return description.fileOrIdentifier; }
    bool selectIntegration (const DiscoveredPlugin& plugin, juce::String& error) override;
    bool hasActiveSession() const override { return session.isActive(); }
    void setClipPlaybackPlacement (double guideStart, double dubStart) override;
    bool reloadSession (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error) override;
    bool canReuseSession (double sampleRate) const override { return canReuseSession (sampleRate, 0); }
    juce::String sessionReuseState() const override;
    bool reloadSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs, double sampleRate,
                        juce::String& error) override;
    bool canReuseSession (double sampleRate, int extraDubs) const override;
    int dubCount() const override;
    std::vector<DubRender> renderDubsTogether (const std::vector<std::pair<int, juce::File>>& jobs, int bitsPerSample) override;
    bool renderDubTo (int dub, const juce::File& target, int bitsPerSample, juce::String& error) override;
    bool hasInstance() const override { return host.hasInstance(); }
    bool hasPlayback() const override { return session.hasPlayback(); }
    bool hasEditorView() const override { return session.hasEditorView(); }
    juce::AudioPluginInstance* getEditorInstance() const override { return host.getInstance(); }
    double getSampleRate() const override { return session.getSampleRate(); }
    int getBitsPerSample() const override { return session.getBitsPerSample(); }
    bool prepareForEditor (double sampleRate, int blockSize, juce::String& error) override;
    bool selectBothClips() override;
    juce::String prepareCaptureLane (CaptureLane lane) override { return prepareCaptureLane (lane, 1); }
    CaptureResult captureLane (CaptureLane lane, void* window) override { return captureLane (lane, window, 1); }
    bool capturesEachDubSeparately() const override { return isVocAlign7(); }
    juce::String prepareCaptureLane (CaptureLane lane, int dub) override;
    CaptureResult captureLane (CaptureLane lane, void* window, int dub) override;
    juce::String editorEdition() const override;
    bool setUpRolesDirectly (void* window, juce::String& detail) override;
    juce::String parameterSummary() const override;
    bool renderTo (const juce::File& target, int bitsPerSample, juce::String& error) override;
    void releaseInstanceResources() override;
    void clearLoadedClips() override;
    void releaseClipsKeepingSession() override;
    void resetSession() override;
    void shutdown() override;
    juce::String status() const override;

    std::uint64_t instanceGeneration() const override { return generation; }
    void setInstancesEndingCallback (std::function<void()> callback) override { instancesEnding = std::move (callback); }

private:
    bool ensureFactory (juce::String& error);
    bool reuseSessionAudio (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs, double sampleRate,
                            juce::String& error);
    bool fail (juce::String& error, const juce::String& sentence);
    bool isVocAlign7() const { return isVocAlign7Id (selected.integrationId); }
    bool pulseCaptureParameters (CaptureLane lane);

    /** Every path that destroys or replaces instances goes through these two: the
        callback runs while the instances and the document still live, the generation
        moves after. */
    void instancesAboutToEnd();
    void instancesChanged() { ++generation; }
    /** Closes the document and shuts the host down (instances and factory). */
    void closeDocumentAndHost();

    AdapterDescriptor selected;
    juce::PluginDescription description;
    // The host outlives the document: bound instances outlive their bindings.
    ARAHost host;
    ARASession session;
    juce::String statusText;
    std::uint64_t generation = 0;
    std::function<void()> instancesEnding;
};
} // namespace zarn::align
