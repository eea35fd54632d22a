#pragma once

/*  The alignment engine as the controller sees it: one object through which it
    drives the hosted alignment plug-in (choice of the integration, the ARA
    document for a Guide and up to eight Dubs, the editor instance, renders
    and release of the clips). Message thread only; the engine takes no lock.

    Operations that take an error text clear it first and, on failure, write
    one sentence into it and into the engine's status; selectIntegration's
    refusals go into the error text only. */

#include "bridge/RuntimeRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct DiscoveredPlugin;

namespace zarn::align
{
enum class CaptureLane : std::uint8_t
{
    guide = 0,
    dub = 1
};

/** What the engine knows of the selected integration; the default means none. */
struct AdapterDescriptor
{
    zarn::platform::ModuleId module = zarn::platform::ModuleId::align;
    std::string integrationId;
    std::string qualifiedVersion;
    zarn::platform::IntegrationState state = zarn::platform::IntegrationState::none;
    zarn::platform::CompatibilityStatus compatibility = zarn::platform::CompatibilityStatus::unknown;
};

/** The outcome of one capture press. */
struct CaptureResult
{
    enum Code : std::uint8_t
    {
        assigned = 0,
        unavailable = 1,
        dialog = 2
    };

    std::uint8_t code = unavailable;
    juce::String detail;
};

/** The integrations the engine accepts; VocAlign 7 is the first. */
inline constexpr const char* vocAlign7Id = "integration.synchroarts.vocalign-7.vst3";
inline constexpr const char* vocAlignProId = "integration.synchroarts.vocalign-pro.vst3";
inline constexpr const char* vocAlignStandardId = "integration.synchroarts.vocalign-standard.vst3";

/** Exact, case-sensitive. */
bool isVocAlignIntegrationId (const std::string& integrationId);
bool isVocAlign7Id (const std::string& integrationId);

/** ALIGN module, a VocAlign id, a qualified version, supported or ready, compatible. */
bool isQualifiedVocAlignDescriptor (const AdapterDescriptor&);

class AlignmentEngineAdapter
{
public:
    /** One row of rendering several Dubs together. */
    struct DubRender
    {
        int dub = 0;
        bool ok = false;
        juce::String message;
    };

    virtual ~AlignmentEngineAdapter() = default;

    virtual const AdapterDescriptor& descriptor() const = 0;
    virtual bool hasSelectedIntegration() const = 0;
    virtual juce::String selectedPluginIdentifier() const = 0;
    virtual bool selectIntegration (const DiscoveredPlugin& plugin, juce::String& error) = 0;
    virtual bool hasActiveSession() const = 0;
    virtual void setClipPlaybackPlacement (double guideStart, double dubStart) = 0;
    virtual bool reloadSession (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error) = 0;
    virtual bool canReuseSession (double sampleRate) const = 0;
    virtual juce::String sessionReuseState() const = 0;
    virtual bool reloadSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs, double sampleRate,
                                juce::String& error) = 0;
    virtual bool canReuseSession (double sampleRate, int extraDubs) const = 0;
    virtual int dubCount() const = 0;
    virtual std::vector<DubRender> renderDubsTogether (const std::vector<std::pair<int, juce::File>>& jobs, int bitsPerSample) = 0;
    virtual bool renderDubTo (int dub, const juce::File& target, int bitsPerSample, juce::String& error) = 0;
    virtual bool hasInstance() const = 0;
    virtual bool hasPlayback() const = 0;
    virtual bool hasEditorView() const = 0;
    virtual juce::AudioPluginInstance* getEditorInstance() const = 0;
    virtual double getSampleRate() const = 0;
    virtual int getBitsPerSample() const = 0;
    virtual bool prepareForEditor (double sampleRate, int blockSize, juce::String& error) = 0;
    virtual bool selectBothClips() = 0;
    virtual juce::String prepareCaptureLane (CaptureLane lane) = 0;
    virtual CaptureResult captureLane (CaptureLane lane, void* window) = 0;
    virtual bool capturesEachDubSeparately() const = 0;
    virtual juce::String prepareCaptureLane (CaptureLane lane, int dub) = 0;
    virtual CaptureResult captureLane (CaptureLane lane, void* window, int dub) = 0;
    virtual juce::String editorEdition() const = 0;
    virtual bool setUpRolesDirectly (void* window, juce::String& detail) = 0;
    virtual juce::String parameterSummary() const = 0;
    virtual bool renderTo (const juce::File& target, int bitsPerSample, juce::String& error) = 0;
    virtual void releaseInstanceResources() = 0;
    virtual void clearLoadedClips() = 0;
    virtual void releaseClipsKeepingSession() = 0;
    virtual void resetSession() = 0;
    virtual void shutdown() = 0;
    virtual juce::String status() const = 0;

    /** Changes whenever the editor instance is created or destroyed: whoever shows the
        instance's editor compares it rather than the instance's address, which a new
        instance may reuse. */
    virtual std::uint64_t instanceGeneration() const = 0;

    /** Called before any operation destroys the plug-in instances, while they still
        live: an editor of theirs must go first. */
    virtual void setInstancesEndingCallback (std::function<void()> callback) = 0;
};
} // namespace zarn::align
