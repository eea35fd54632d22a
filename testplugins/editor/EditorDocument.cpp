/*
 * Implements the editor's document on top of CachingDocument. The worker calls sourceReadFinished
 * to measure each source's peak and note onsets, didEndEditing pulls tempo and bar signatures and
 * then applies edits restored from an archive, and setEdits turns changed edits into queued
 * content changes. stateLock guards the analysis results, facts and edit maps, while the shared
 * model lock guards walks over the host's model objects. The methods take these two locks one
 * after the other, not nested, gathering data under one and acting on it under the other. Restored
 * edits are kept by persistent ID, so modifications that exist only after a restore still receive
 * them.
 */
#include "EditorDocument.h"
#include "../common/KeyedArchive.h"

#include <chrono>
#include <thread>

namespace zarn::testplugins
{
using namespace araplug;

namespace
{
    int millisecondsFromEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        // The value is clamped to 0..600000 ms. Text that does not parse as a number gives 0, and
        // "2500" gives 2500.
        return value != nullptr ? juce::jlimit (0, 600000, juce::String (value).getIntValue()) : 0;
    }
} // namespace

EditorDocument::EditorDocument (const ARA::ARADocumentControllerHostInstance& h, const ARA::ARAFactory& f, const ARA::ARADocumentProperties* p)
    : CachingDocument (h, f, p), analysisDelayMs (millisecondsFromEnvironment ("ZARN_TEST_EDITOR_ANALYSIS_DELAY_MS")),
      readDelayMs (millisecondsFromEnvironment ("ZARN_TEST_EDITOR_READ_DELAY_MS"))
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
    // Starts from a copy of facts and recomputes the analysis fields from analysed on each call.
    // peak is the maximum over sources and notes is the sum over sources.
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
        // Only the first musical context is read.
        if (! getMusicalContexts().empty())
            context = getMusicalContexts().front().get();
    }
    if (context == nullptr)
        return;

    const auto tempo = readTempoEntries (*context);
    const auto bars = readBarSignatures (*context);
    std::lock_guard lock (stateLock);
    // BPM comes from the first two tempo entries. For example, quarters 0 and 4 at 0 s and 2 s
    // give 60 * 4 / 2 = 120. With fewer than two entries, or times that do not increase, bpm keeps
    // its previous value.
    if (tempo.size() >= 2 && tempo[1].timePosition > tempo[0].timePosition)
        facts.bpm = 60.0 * (tempo[1].quarterPosition - tempo[0].quarterPosition) / (tempo[1].timePosition - tempo[0].timePosition);
    if (! bars.empty() && bars[0].numerator > 0 && bars[0].denominator > 0)
    {
        facts.numerator = bars[0].numerator;
        facts.denominator = bars[0].denominator;
    }
    // Set even when nothing usable was read, so the timing is read again only after
    // musicalContextContentChanged clears this flag.
    timingRead = true;
}

void EditorDocument::didEndEditing()
{
    // Timing is read before restored edits are applied.
    if (! timingRead)
        readTiming();
    applyRestoredEdits();
}

void EditorDocument::musicalContextContentChanged (MusicalContext&, ARA::ARAContentUpdateFlags flags)
{
    {
        std::lock_guard lock (stateLock);
        ++facts.contextChanges;
        facts.lastContextFlags = flags;
    }
    if ((flags & ARA::kARAContentUpdateTimingScopeRemainsUnchanged) == 0)
        timingRead = false; // read again when the edit ends
}

void EditorDocument::sourceReadStarted (const AudioSource& source)
{
    if (readDelayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (readDelayMs)); // the analysis thread
    queueAnalysisProgress (source, ARA::kARAAnalysisProgressStarted, 0.0f);
}

void EditorDocument::sourceReadFinished (const AudioSource& source, const SharedAudio& audio)
{
    // Runs on the worker thread: the analysis proper.

    float peak = 0;
    int notes = 0;
    // Works in 1024-sample windows, using the loudest channel's RMS. An onset is counted when that
    // RMS exceeds 0.05 and more than doubles the previous window's: 0.02 followed by 0.3 counts,
    // while 0.3 followed by 0.5 does not.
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
        // The ready time is the counter plus the delay. Unsigned wraparound is allowed, because
        // isAnalysisIncomplete compares by signed difference.
        analysisReadyAt[&source] = juce::Time::getMillisecondCounter() + (juce::uint32) analysisDelayMs;
    }
    queueAnalysisProgress (source, ARA::kARAAnalysisProgressCompleted, 1.0f);
    // Completion is queued before the state change is announced.
    notifyStateChanged();
}

void EditorDocument::willDestroyAudioSource (AudioSource& source)
{
    // Drops the results keyed by the source's address, so they are not kept for a destroyed
    // object.
    CachingDocument::willDestroyAudioSource (source);
    std::lock_guard lock (stateLock);
    analysed.erase (&source);
    analysisReadyAt.erase (&source);
}

void EditorDocument::analysisRequested (AudioSource&, const std::vector<ARA::ARAContentType>&)
{
    // Every readable source is analysed once its samples are read.
}

bool EditorDocument::isAnalysisIncomplete (AudioSource& source, ARA::ARAContentType type)
{
    // Only notes are analysed, so every other content type is reported complete.
    if (type != ARA::kARAContentTypeNotes)
        return false;
    std::lock_guard lock (stateLock);
    if (analysed.count (&source) == 0)
        return true;
    const auto ready = analysisReadyAt.find (&source);
    // The signed difference copes with counter wraparound. With readyAt 1000 and now 900 it gives
    // -100, which means incomplete. With no delay, readyAt equals the read time and the analysis
    // is complete at once.
    return ready != analysisReadyAt.end() && (juce::int32) (juce::Time::getMillisecondCounter() - ready->second) < 0;
}
//==============================================================================
namespace
{
    // The archive has the magic bytes, version 1, and a 4-byte value per entry, matching the
    // single writeInt of each edit.
    constexpr araplug::ArchiveFormat archiveFormat { { 'Z', 'E', 'D', 'T' }, 1, 4 };
} // namespace

const juce::StringArray& EditorDocument::editNames()
{
    static const juce::StringArray names { "Invert polarity", "Gain -6 dB", "Reverse", "No change" };
    return names;
}

EditorDocument::Edit EditorDocument::getEdit (const AudioModification* m) const
{
    std::lock_guard lock (stateLock);
    auto it = edits.find (m);
    // A modification with no chosen edit plays invertPolarity.
    return it != edits.end() ? it->second : invertPolarity;
}

Availability EditorDocument::tryGetEdit (const AudioModification* m, Edit& out) const
{
    // Only tries the lock, so the audio thread never waits. When stateLock is held elsewhere it
    // returns busy and leaves out untouched.
    std::unique_lock lock (stateLock, std::try_to_lock);
    if (! lock.owns_lock())
        return Availability::busy;
    auto it = edits.find (m);
    out = it != edits.end() ? it->second : invertPolarity;
    return Availability::ready;
}

std::optional<EditorDocument::Edit> EditorDocument::editOf (const PlugInExtension& extension)
{
    const AudioModification* m = nullptr;
    {
        std::shared_lock lock (getModelLock());
        // Playback-renderer regions are searched before editor-renderer regions, and the first
        // modification found wins.
        for (auto* list : { &extension.getPlaybackRendererRegions(), &extension.getEditorRendererRegions() })
            for (auto* g : *list)
                if (m == nullptr && g->modification != nullptr)
                    m = g->modification;
    }
    return m != nullptr ? std::optional<Edit> (getEdit (m)) : std::nullopt;
}

void EditorDocument::setEdit (const PlugInExtension& extension, Edit edit)
{
    std::vector<std::pair<const AudioModification*, Edit>> changes;
    {
        std::shared_lock lock (getModelLock());
        for (auto* list : { &extension.getPlaybackRendererRegions(), &extension.getEditorRendererRegions() })
            for (auto* g : *list)
                if (g->modification != nullptr)
                    changes.emplace_back (g->modification, edit);
    }
    setEdits (changes);
}

void EditorDocument::setEdits (const std::vector<std::pair<const AudioModification*, Edit>>& changes)
{
    std::vector<const AudioModification*> changed;
    {
        std::lock_guard lock (stateLock);
        for (auto& [m, edit] : changes)
        {
            auto it = edits.find (m);
            // Compares against the effective previous edit, so giving a new modification
            // invertPolarity announces nothing. A modification listed twice is announced once.
            const auto before = it != edits.end() ? it->second : invertPolarity;
            edits[m] = edit;
            if (before != edit && std::find (changed.begin(), changed.end(), m) == changed.end())
                changed.push_back (m);
        }
    }
    // Content changes are queued after stateLock is released.
    for (auto* m : changed)
        queueContentChanged (*m);
}

void EditorDocument::applyRestoredEdits()
{
    std::map<std::string, Edit> restored;
    {
        std::lock_guard lock (stateLock);
        if (restoredEdits.empty())
            return;
        // Works on a copy, so the model lock is never taken while stateLock is held.
        restored = restoredEdits;
    }
    std::vector<std::pair<const AudioModification*, Edit>> changes;
    {
        std::shared_lock lock (getModelLock());
        for (auto& m : getAudioModifications())
            if (auto it = restored.find (m->persistentID); it != restored.end())
                changes.emplace_back (m.get(), it->second);
    }
    {
        // A modification whose edit was chosen since keeps that edit.
        std::lock_guard lock (stateLock);
        changes.erase (std::remove_if (changes.begin(), changes.end(), [this] (auto& c) { return edits.count (c.first) != 0; }), changes.end());
    }
    setEdits (changes);
}

void EditorDocument::willDestroyAudioModification (AudioModification& m)
{
    std::lock_guard lock (stateLock);
    // Only the pointer-keyed edit goes; an entry in restoredEdits for the same persistent ID
    // remains.
    edits.erase (&m);
}

bool EditorDocument::storeDocument (juce::MemoryBlock& out, const ARA::ARAStoreObjectsFilter*)
{
    std::map<const AudioModification*, Edit> chosen;
    std::map<std::string, Edit> entries;
    {
        std::lock_guard lock (stateLock);
        chosen = edits;
        // Starts from the restored entries, so IDs of modifications not present now survive into
        // the new archive. Chosen edits then overwrite by ID. A modification that only plays the
        // default is not written.
        entries = restoredEdits;
    }
    {
        std::shared_lock lock (getModelLock());
        for (auto& m : getAudioModifications())
            if (auto it = chosen.find (m.get()); it != chosen.end())
                entries[m->persistentID] = it->second;
    }

    writeKeyedArchive (out, archiveFormat, std::vector<std::pair<std::string, Edit>> (entries.begin(), entries.end()),
                       [] (juce::OutputStream& stream, Edit edit) { stream.writeInt ((int) edit); });
    return true;
}

bool EditorDocument::restoreDocument (const juce::MemoryBlock& in, const ARA::ARARestoreObjectsFilter*)
{
    // An empty archive is accepted and leaves restoredEdits and the chosen edits as they are.
    if (in.getSize() == 0)
        return true; // a document without edits

    // Strict: a damaged archive changes nothing.
    std::map<std::string, Edit> entries;
    const bool read = readKeyedArchive (in, archiveFormat, entries, [] (juce::InputStream& stream, Edit& edit)
    {
        const int value = stream.readInt();
        edit = (Edit) value;
        // A value outside 0..numEdits-1 makes readKeyedArchive refuse the whole archive, so the
        // edit cast above is never kept.
        return value >= 0 && value < numEdits;
    });
    if (! read)
        return false;

    {
        std::lock_guard lock (stateLock);
        // Replaces any earlier restored edits entirely.
        restoredEdits = entries;
    }
    // The archive's edits replace the ones chosen for its modifications.
    std::vector<std::pair<const AudioModification*, Edit>> changes;
    {
        std::shared_lock lock (getModelLock());
        for (auto& m : getAudioModifications())
            if (auto it = entries.find (m->persistentID); it != entries.end())
                changes.emplace_back (m.get(), it->second);
    }
    // Unlike applyRestoredEdits, this overrides edits that were already chosen for these
    // modifications.
    setEdits (changes);
    return true;
}
} // namespace zarn::testplugins
