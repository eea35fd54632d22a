/*
 * Renders the aligned result offline through the host, either to one target, for one Dub, or for
 * several Dubs in one pass. The instance's resources are released before each render and before
 * the session releases or clears its clips. Status lines combine the host's status with the
 * session's ARA audio-read diagnostics.
 */
#include "align/VocAlignAdapter.h"

namespace zarn::align
{
namespace
{
    const char* const alignFirst = "Align in the active editor first, then Commit.";
    constexpr double maximumRenderSpeed = 32.0;
    constexpr int renderBlockSize = 4096;
} // namespace

// Needs playback and a hosted instance, else the error asks to align first; the host gets the
// speed limit 32.0 and block size 4096.
bool VocAlignAdapter::renderTo (const juce::File& target, int bitsPerSample, juce::String& error)
{
    error.clear();
    if (! session.hasPlayback() || ! host.hasInstance())
        return fail (error, alignFirst);

    host.releaseInstanceResources();
    if (! host.renderOffline (session, target, bitsPerSample, isVocAlign7(), maximumRenderSpeed, renderBlockSize))
        return fail (error, host.getStatus());

    statusText = host.getStatus() + "\nARA audio reads:\n" + session.getAudioReadDiagnostics();
    return true;
}

// Dub 1 and below take the single-render path; a Dub n above 1 needs at least n Dubs in the
// session.
bool VocAlignAdapter::renderDubTo (int dub, const juce::File& target, int bitsPerSample, juce::String& error)
{
    if (dub <= 1)
        return renderTo (target, bitsPerSample, error);

    error.clear();
    if (! session.hasPlayback() || session.getDubCount() < dub)
        return fail (error, alignFirst);

    host.releaseInstanceResources();
    if (! host.renderDubOffline (session, dub, target, bitsPerSample, isVocAlign7()))
        return fail (error, host.getStatus());

    statusText = host.getStatus() + "\nARA audio reads:\n" + session.getAudioReadDiagnostics();
    return true;
}

// Returns no rows unless the selected integration is VocAlign, there are two or more jobs, and
// playback exists. Each host row maps to one result, and the status counts the jobs handed in.
std::vector<AlignmentEngineAdapter::DubRender> VocAlignAdapter::renderDubsTogether (const std::vector<std::pair<int, juce::File>>& jobs,
                                                                                    int bitsPerSample)
{
    std::vector<DubRender> result;
    if (! isVocAlignIntegrationId (selected.integrationId) || jobs.size() < 2 || ! session.hasPlayback())
        return result;

    host.releaseInstanceResources();
    for (const auto& row : host.renderDubsTogether (session, jobs, bitsPerSample, isVocAlign7()))
        result.push_back ({ row.dub, row.success, row.message });

    statusText = "Rendered " + juce::String ((int) jobs.size()) + " Dubs together.";
    return result;
}

void VocAlignAdapter::releaseInstanceResources()
{
    host.releaseInstanceResources();
}

void VocAlignAdapter::releaseClipsKeepingSession()
{
    host.releaseInstanceResources();
    session.releaseClips();
    statusText = session.getStatus();
}

void VocAlignAdapter::clearLoadedClips()
{
    host.releaseInstanceResources();
    session.clearLoadedClips();
    statusText = session.getStatus();
}
} // namespace zarn::align
