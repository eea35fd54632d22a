#include "EditorDocument.h"

namespace zarn::testplugins
{
using namespace araplug;

EditorDocument::EditorDocument (const ARA::ARADocumentControllerHostInstance& h, const ARA::ARAFactory& f, const ARA::ARADocumentProperties* p)
    : CachingDocument (h, f, p)
{
}

EditorDocument::~EditorDocument()
{
    stopWorker();
    shutdownController();
}

EditorDocument::Facts EditorDocument::getFacts() const
{
    std::lock_guard lock (stateLock);
    auto f = facts;
    f.sourcesAnalysed = (int) analysed.size();
    f.peak = 0;
    f.notes = 0;
    for (auto& [s, a] : analysed)
    {
        f.peak = std::max (f.peak, a.first);
        f.notes += a.second;
    }
    return f;
}

void EditorDocument::readTiming()
{
    const MusicalContext* context = nullptr;
    {
        std::shared_lock lock (getModelLock());
        if (! getMusicalContexts().empty())
            context = getMusicalContexts().front().get();
    }
    if (context == nullptr)
        return;

    const auto tempo = readTempoEntries (*context);
    const auto bars = readBarSignatures (*context);
    std::lock_guard lock (stateLock);
    if (tempo.size() >= 2 && tempo[1].timePosition > tempo[0].timePosition)
        facts.bpm = 60.0 * (tempo[1].quarterPosition - tempo[0].quarterPosition) / (tempo[1].timePosition - tempo[0].timePosition);
    if (! bars.empty() && bars[0].numerator > 0 && bars[0].denominator > 0)
    {
        facts.numerator = bars[0].numerator;
        facts.denominator = bars[0].denominator;
    }
    timingRead = true;
}

void EditorDocument::didEndEditing()
{
    if (! timingRead)
        readTiming();
}

void EditorDocument::musicalContextContentChanged (MusicalContext&, ARA::ARAContentUpdateFlags flags)
{
    if ((flags & ARA::kARAContentUpdateTimingScopeRemainsUnchanged) == 0)
        timingRead = false; // read again when the edit ends
}

void EditorDocument::sourceReadStarted (const AudioSource& source)
{
    queueAnalysisProgress (source, ARA::kARAAnalysisProgressStarted, 0.0f);
}

void EditorDocument::sourceReadFinished (const AudioSource& source, const SharedAudio& audio)
{
    // Runs on the worker thread: the analysis proper.

    float peak = 0;
    int notes = 0;
    const int window = 1024;
    float previous = 0;
    for (int start = 0; start < audio->getNumSamples(); start += window)
    {
        const int n = std::min (window, audio->getNumSamples() - start);
        float rms = 0;
        for (int c = 0; c < audio->getNumChannels(); ++c)
        {
            peak = std::max (peak, audio->getMagnitude (c, start, n));
            rms = std::max (rms, audio->getRMSLevel (c, start, n));
        }
        if (rms > 0.05f && rms > 2.0f * previous)
            ++notes;
        previous = rms;
    }

    {
        std::lock_guard lock (stateLock);
        analysed[&source] = { peak, notes };
    }
    queueAnalysisProgress (source, ARA::kARAAnalysisProgressCompleted, 1.0f);
    notifyStateChanged();
}

void EditorDocument::willDestroyAudioSource (AudioSource& source)
{
    CachingDocument::willDestroyAudioSource (source);
    std::lock_guard lock (stateLock);
    analysed.erase (&source);
}

void EditorDocument::analysisRequested (AudioSource&, const std::vector<ARA::ARAContentType>&)
{
    // Every readable source is analysed once its samples are read.
}

bool EditorDocument::isAnalysisIncomplete (AudioSource& source, ARA::ARAContentType type)
{
    if (type != ARA::kARAContentTypeNotes)
        return false;
    std::lock_guard lock (stateLock);
    return analysed.count (&source) == 0;
}
} // namespace zarn::testplugins
