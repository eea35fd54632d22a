/*
 * A test double that owns a real alignment engine and passes each call of the adapter interface
 * straight to it, both overloads of reloadSession, canReuseSession, prepareCaptureLane and
 * captureLane included. A test derives from it and overrides only the calls whose outcome it must
 * set, and the rest behave as the real engine does. wrapEngine puts such a wrapper in front of the
 * engine held in a slot, so the code that owns the slot reaches the test's overrides without any
 * change.
 */
#pragma once

// The controller's real alignment engine behind a wrapper that passes every call on: a test
// derives from it and changes only the calls whose outcome it needs to set (a render's
// results, a load or a start that the plug-in refuses).

#include "align/AlignmentEngineAdapter.h"

#include <memory>

namespace zarn::test
{
class ForwardingEngine : public zarn::align::AlignmentEngineAdapter
{
public:
    // The wrapper takes ownership of the real engine; each forwarding call dereferences it, so it
    // must not be null.
    explicit ForwardingEngine (std::unique_ptr<zarn::align::AlignmentEngineAdapter> e) : real (std::move (e)) {}

    const zarn::align::AdapterDescriptor& descriptor() const override { return real->descriptor(); }
    bool hasSelectedIntegration() const override { return real->hasSelectedIntegration(); }
    juce::String selectedPluginIdentifier() const override { return real->selectedPluginIdentifier(); }
    bool selectIntegration (const DiscoveredPlugin& p, juce::String& e) override { return real->selectIntegration (p, e); }
    bool hasActiveSession() const override { return real->hasActiveSession(); }
    void setClipPlaybackPlacement (double g, double d) override { real->setClipPlaybackPlacement (g, d); }
    bool reloadSession (const juce::File& g, const juce::File& d, double r, juce::String& e) override { return real->reloadSession (g, d, r, e); }
    bool canReuseSession (double r) const override { return real->canReuseSession (r); }
    juce::String sessionReuseState() const override { return real->sessionReuseState(); }
    bool reloadSession (const juce::File& g, const juce::File& d, const juce::Array<juce::File>& x, double r, juce::String& e) override
    {
        return real->reloadSession (g, d, x, r, e);
    }
    bool canReuseSession (double r, int x) const override { return real->canReuseSession (r, x); }
    int dubCount() const override { return real->dubCount(); }
    std::vector<DubRender> renderDubsTogether (const std::vector<std::pair<int, juce::File>>& jobs, int bits) override
    {
        return real->renderDubsTogether (jobs, bits);
    }
    bool renderDubTo (int dub, const juce::File& t, int b, juce::String& e) override { return real->renderDubTo (dub, t, b, e); }
    bool hasInstance() const override { return real->hasInstance(); }
    bool hasPlayback() const override { return real->hasPlayback(); }
    bool hasEditorView() const override { return real->hasEditorView(); }
    juce::AudioPluginInstance* getEditorInstance() const override { return real->getEditorInstance(); }
    double getSampleRate() const override { return real->getSampleRate(); }
    int getBitsPerSample() const override { return real->getBitsPerSample(); }
    bool prepareForEditor (double r, int b, juce::String& e) override { return real->prepareForEditor (r, b, e); }
    bool selectBothClips() override { return real->selectBothClips(); }
    juce::String prepareCaptureLane (zarn::align::CaptureLane l) override { return real->prepareCaptureLane (l); }
    zarn::align::CaptureResult captureLane (zarn::align::CaptureLane l, void* w) override { return real->captureLane (l, w); }
    bool capturesEachDubSeparately() const override { return real->capturesEachDubSeparately(); }
    juce::String prepareCaptureLane (zarn::align::CaptureLane l, int d) override { return real->prepareCaptureLane (l, d); }
    zarn::align::CaptureResult captureLane (zarn::align::CaptureLane l, void* w, int d) override { return real->captureLane (l, w, d); }
    juce::String editorEdition() const override { return real->editorEdition(); }
    bool setUpRolesDirectly (void* w, juce::String& d) override { return real->setUpRolesDirectly (w, d); }
    juce::String parameterSummary() const override { return real->parameterSummary(); }
    bool renderTo (const juce::File& t, int b, juce::String& e) override { return real->renderTo (t, b, e); }
    void releaseInstanceResources() override { real->releaseInstanceResources(); }
    void clearLoadedClips() override { real->clearLoadedClips(); }
    void releaseClipsKeepingSession() override { real->releaseClipsKeepingSession(); }
    void resetSession() override { real->resetSession(); }
    void shutdown() override { real->shutdown(); }
    juce::String status() const override { return real->status(); }
    std::uint64_t instanceGeneration() const override { return real->instanceGeneration(); }
    // The callback is moved into the real engine, which is the one that calls it when its
    // instances end.
    void setInstancesEndingCallback (std::function<void()> c) override { real->setInstancesEndingCallback (std::move (c)); }

private:
    // Destroyed together with the wrapper, so the real engine lives exactly as long as whoever
    // holds the wrapper.
    std::unique_ptr<zarn::align::AlignmentEngineAdapter> real;
};

/** Puts an Engine (a ForwardingEngine) in front of the engine the slot holds. */
template <typename Engine>
Engine& wrapEngine (std::unique_ptr<zarn::align::AlignmentEngineAdapter>& slot)
{
    // The slot's engine moves into the new wrapper, leaving the slot empty until the wrapper is
    // put back in the next steps.
    auto wrapped = std::make_unique<Engine> (std::move (slot));
    auto& engine = *wrapped;
    slot = std::move (wrapped);
    // The returned reference stays valid only while the slot still holds the wrapper; replacing or
    // resetting the slot destroys both the wrapper and the real engine.
    return engine;
}
} // namespace zarn::test
