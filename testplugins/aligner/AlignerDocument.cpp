/*
 * Aligns Dub takes to a Guide take by cross-correlating their audio and keeps one result per audio
 * modification, tagged with the capture stamp it was made under. Capture and role changes
 * (assignTrack, captureLane, restoreRoleArchive) raise captureGeneration and post a pass.
 * alignPass then runs on the worker: it takes one view of the captures, picks the Guide,
 * correlates each region with findLag and stores a result only while the stamp is unchanged.
 * Readers see only entries whose stamp equals the current captureStamp(). Where both locks are
 * held, the model lock is taken before stateLock; environment flags and the static PassGate let an
 * outside test steer and observe passes.
 */
#include "AlignerDocument.h"
#include "RoleArchive.h"
#include "../common/KeyedArchive.h"

#include <juce_dsp/juce_dsp.h>

namespace zarn::testplugins
{
using namespace araplug;

namespace
{
    // Correlation works on at most this many samples of each take.
    constexpr int64_t maximumAnalysisLength = (int64_t) 1 << 20;

    // Sums every channel, without averaging, into one signal of at most maximumAnalysisLength
    // samples. A buffer with no samples gives an empty vector, which findLag answers with lag 0.
    std::vector<float> mono (const juce::AudioBuffer<float>& b)
    {
        const auto n = (size_t) std::min<int64_t> (b.getNumSamples(), maximumAnalysisLength);
        std::vector<float> m (n, 0.0f);
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            auto* p = b.getReadPointer (c);
            for (size_t i = 0; i < n; ++i)
                m[i] += p[i];
        }
        return m;
    }

    // storeDocument writes with this format and restoreDocument reads with it, so the two stay in
    // step.
    constexpr araplug::ArchiveFormat archiveFormat { { 'Z', 'A', 'L', 'N' }, 1, 16 };
} // namespace

// Returns the k in [-maxLag, maxLag] that maximises sum guide[i] * dub[i + k]. Because bestValue
// starts at lag 0 and only a strictly larger value replaces it, lag 0 wins ties, and among other
// equal peaks the most negative lag is kept.
int64_t findLag (const juce::AudioBuffer<float>& guideAudio, const juce::AudioBuffer<float>& dubAudio, int64_t maxLag)
{
    const auto g = mono (guideAudio);
    const auto d = mono (dubAudio);
    if (g.empty() || d.empty())
        return 0;

    // The FFT size is the smallest power of two at least the sum of both lengths, and at least 2,
    // so the circular correlation does not fold lags onto one another: 3000 + 5000 samples gives
    // order 13, n = 8192.
    int order = 1;
    while (((size_t) 1 << order) < g.size() + d.size())
        ++order;
    const size_t n = (size_t) 1 << order;

    juce::dsp::FFT fft (order);
    // JUCE's real-only transform works in place on 2n floats and yields n complex bins, hence the
    // doubled buffers.
    std::vector<float> a (2 * n, 0.0f), b (2 * n, 0.0f);
    std::copy (g.begin(), g.end(), a.begin());
    std::copy (d.begin(), d.end(), b.begin());
    fft.performRealOnlyForwardTransform (a.data());
    fft.performRealOnlyForwardTransform (b.data());

    // conj(G) * D: its inverse is r[k] = sum guide[i] * dub[i + k].
    auto* ga = reinterpret_cast<std::complex<float>*> (a.data());
    auto* db = reinterpret_cast<std::complex<float>*> (b.data());
    for (size_t i = 0; i < n; ++i)
        ga[i] = std::conj (ga[i]) * db[i];
    fft.performRealOnlyInverseTransform (a.data());

    // Lags are clamped below n/2 so a positive and a negative lag never read the same bin. For
    // example, a 5 second limit at 44100 Hz (220500) with n = 8192 becomes 4095.
    maxLag = std::min<int64_t> (maxLag, (int64_t) n / 2 - 1);
    int64_t best = 0;
    float bestValue = a[0];
    for (int64_t k = -maxLag; k <= maxLag; ++k)
    {
        // A negative lag k sits at index n + k of the circular result.
        const float v = a[(size_t) (k >= 0 ? k : (int64_t) n + k)];
        if (v > bestValue)
        {
            bestValue = v;
            best = k;
        }
    }
    // A peak that is not positive counts as no match, so the take is not shifted.
    return bestValue > 0.0f ? best : 0;
}

//==============================================================================
AlignerDocument::AlignerDocument (const ARA::ARADocumentControllerHostInstance& h, const ARA::ARAFactory& f, const ARA::ARADocumentProperties* p)
    : CachingDocument (h, f, p)
{
    // Long takes are read from the host as they play; only what the
    // correlation looks at is kept.
    wholeSourceLimit = (int64_t) 1 << 23;
    // The cached prefix equals what mono reads, so a long take keeps exactly the part the
    // correlation uses.
    prefixFrames = maximumAnalysisLength;
}

AlignerDocument::~AlignerDocument()
{
    // The worker that runs posted passes is stopped before the controller shuts down.
    stopWorker();
    shutdownController();
}

namespace
{
    /** Where the document writes its description whenever its captures or alignments
        change (ZARN_TEST_ALIGNER_REPORT), so that a test outside the host process sees them. */
    void writeReport (const juce::String& text)
    {
        // Read once per process. An empty or relative path turns the report off.
        static const juce::String path = juce::SystemStats::getEnvironmentVariable ("ZARN_TEST_ALIGNER_REPORT", {});
        static std::mutex lock;
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return;
        std::lock_guard guard (lock);
        const juce::File target (path);
        // The text goes to a temporary file that then replaces the target, so a reader never sees
        // half a report. If that write fails, the old report stays.
        juce::TemporaryFile temp (target);
        if (temp.getFile().replaceWithText (text + "\n"))
            temp.overwriteTargetFileWithTemporary();
    }

    std::atomic<bool>& requiredFlag()
    {
        // Starts as "1" from the environment. setCaptureRequired later changes it for every
        // document in the process.
        static std::atomic<bool> flag { juce::SystemStats::getEnvironmentVariable ("ZARN_TEST_ALIGNER_CAPTURE", {}) == "1" };
        return flag;
    }

    // The Guide's region: the captured one while capture is required (none before);
    // else on a sequence named "Guide", else on the sequence with the lowest order
    // index (the first of equals). The caller holds the model lock.
    bool findGuideIn (const DocumentController& dc, RegionPlacement& guide, bool required, const AudioModification* captured)
    {
        bool found = false;
        for (auto& g : dc.getPlaybackRegions())
        {
            RegionPlacement p;
            if (! placementOf (*g, p))
                continue;
            if (required)
            {
                if (p.modification != captured)
                    continue;
                guide = p;
                return true;
            }
            if (p.onGuideSequence)
            {
                guide = p;
                return true;
            }
            // Among takes not on the Guide sequence, the strict comparison keeps the first region
            // of equal order.
            if (! found || p.sequenceOrder < guide.sequenceOrder)
                guide = p;
            found = true;
        }
        return found;
    }
} // namespace

namespace
{
    std::atomic<bool>& refuseRoleArchiveFlag()
    {
        static std::atomic<bool> flag { juce::SystemStats::getEnvironmentVariable ("ZARN_TEST_ALIGNER_REFUSE_SESSION_DATA", {}) == "1" };
        return flag;
    }
} // namespace

namespace
{
    // Lets a test stop every alignPass just after it has chosen its Guide. While held is set, each
    // arriving pass is counted in arrived and waits until released or let through.
    struct PassGate
    {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        int arrived = 0, lettingThrough = 0;

        void arrive()
        {
            std::unique_lock l (lock);
            // With no hold in place, a pass goes on at once and is not counted.
            if (! held)
                return;
            ++arrived;
            // Bounded, so that a test that forgets to let go cannot hang the document's end.
            changed.wait_for (l, std::chrono::seconds (30), [this] { return ! held || lettingThrough > 0; });
            // A pass freed by the timeout or by the hold being lifted does not use up a
            // let-through.
            if (lettingThrough > 0)
                --lettingThrough;
        }
    };

    PassGate& passGate()
    {
        static PassGate gate;
        return gate;
    }
} // namespace

// Both holding and releasing reset the counters. On release, waiting passes wake and go on,
// because held is now false.
void AlignerDocument::holdPasses (bool held)
{
    auto& gate = passGate();
    {
        std::lock_guard l (gate.lock);
        gate.held = held;
        gate.arrived = 0;
        gate.lettingThrough = 0;
    }
    gate.changed.notify_all();
}

// If no pass is waiting, the let-through is kept for the next pass that arrives.
void AlignerDocument::letOnePassThrough()
{
    auto& gate = passGate();
    {
        std::lock_guard l (gate.lock);
        ++gate.lettingThrough;
    }
    gate.changed.notify_all();
}

int AlignerDocument::passesHeldSoFar()
{
    auto& gate = passGate();
    std::lock_guard l (gate.lock);
    return gate.arrived;
}

std::optional<AlignerDocument::Alignment> AlignerDocument::alignmentNow (const AudioModification* m) const
{
    std::lock_guard lock (stateLock);
    if (const auto* alignment = currentAlignment (m))
        return *alignment;
    return std::nullopt;
}

void AlignerDocument::setRefuseRoleArchive (bool refuse)
{
    refuseRoleArchiveFlag() = refuse;
}

// The region snapshot is taken before stateLock. The stable sort keeps snapshot order among equal
// sequence orders, and a track without a sequence name shows its persistent ID.
std::vector<AlignerDocument::Track> AlignerDocument::tracks()
{
    auto regions = snapshotAllRegions (*this);
    std::stable_sort (regions.begin(), regions.end(), [] (const auto& a, const auto& b) { return a.sequenceOrder < b.sequenceOrder; });
    std::vector<Track> list;
    std::lock_guard lock (stateLock);
    for (const auto& r : regions)
    {
        Track t;
        t.modificationID = r.persistentID;
        t.name = juce::String (r.sequenceName.empty() ? r.persistentID : r.sequenceName);
        t.captured = capturedTracks.count (r.modification) != 0;
        t.role = capturedGuide == r.modification ? Role::guide : (capturedDubs.count (r.modification) != 0 ? Role::dub : Role::none);
        list.push_back (t);
    }
    return list;
}

// Marks each modification with this ID as captured, which is what assignTrack requires. It changes
// no role, bumps no generation and posts no pass.
void AlignerDocument::captureTrack (const std::string& modificationID)
{
    {
        std::shared_lock model (getModelLock());
        std::lock_guard lock (stateLock);
        for (auto& m : getAudioModifications())
            if (m->persistentID == modificationID)
                capturedTracks.insert (m.get());
    }
    notifyStateChanged();
}

bool AlignerDocument::assignTrack (const std::string& modificationID, Role role)
{
    {
        std::shared_lock model (getModelLock());
        std::lock_guard lock (stateLock);
        const AudioModification* track = nullptr;
        // No break: with duplicate IDs, the last match is used.
        for (auto& m : getAudioModifications())
            if (m->persistentID == modificationID)
                track = m.get();
        if (track == nullptr || capturedTracks.count (track) == 0)
            return false;
        // The new generation makes every stored alignment stale, so the posted pass aligns all
        // takes again.
        ++captureGeneration;
        if (capturedGuide == track && role != Role::guide)
            capturedGuide = nullptr;
        if (role == Role::guide)
            capturedGuide = track;
        // A track is never both Guide and Dub, and Role::none clears both. A replaced Guide does
        // not become a Dub.
        if (role == Role::dub)
            capturedDubs.insert (track);
        else
            capturedDubs.erase (track);
    }
    // describe takes stateLock itself, so it runs only after the block above has released it.
    writeReport (describe());
    notifyStateChanged();
    postPass();
    return true;
}

void AlignerDocument::setCaptureRequired (bool required)
{
    requiredFlag() = required;
}

bool AlignerDocument::captureRequired()
{
    return requiredFlag();
}

// Lane 0 makes the first modification the Guide, ignores the rest and removes that take from the
// Dubs. Any other lane adds every modification except the current Guide as a Dub. Only an empty
// lane 0 returns early; an empty other lane still bumps the generation and posts a pass.
void AlignerDocument::captureLane (int lane, const std::vector<const AudioModification*>& modifications)
{
    {
        std::lock_guard lock (stateLock);
        if (lane == 0 && modifications.empty())
            return;
        ++captureGeneration;
        if (lane == 0)
        {
            capturedGuide = modifications.front();
            capturedDubs.erase (capturedGuide);
        }
        else
            for (auto* m : modifications)
                if (m != capturedGuide)
                    capturedDubs.insert (m);
    }
    writeReport (describe());
    notifyStateChanged();
    postPass();
}

AlignerDocument::CaptureState AlignerDocument::captured() const
{
    std::lock_guard lock (stateLock);
    return { capturedGuide != nullptr, (int) capturedDubs.size() };
}

// The captured Guide is read and stateLock released before the model lock is taken, so stateLock
// is never held while waiting for the model.
std::optional<RegionPlacement> AlignerDocument::findGuide()
{
    const bool required = captureRequired();
    const AudioModification* captured = nullptr;
    {
        std::lock_guard lock (stateLock);
        captured = capturedGuide;
    }
    RegionPlacement guide;
    std::shared_lock lock (getModelLock());
    return findGuideIn (*this, guide, required, captured) ? std::optional<RegionPlacement> (guide) : std::nullopt;
}

// Never blocks: busy when either lock is taken elsewhere, notReady when no region qualifies as
// Guide.
Availability AlignerDocument::tryFindGuide (RegionPlacement& guide)
{
    const bool required = captureRequired();
    const AudioModification* captured = nullptr;
    {
        std::unique_lock state (stateLock, std::try_to_lock);
        if (! state.owns_lock())
            return Availability::busy;
        captured = capturedGuide;
    }
    std::shared_lock lock (getModelLock(), std::try_to_lock);
    if (! lock.owns_lock())
        return Availability::busy;
    return findGuideIn (*this, guide, required, captured) ? Availability::ready : Availability::notReady;
}

Availability AlignerDocument::tryGetAlignment (const AudioModification* m, Alignment& out) const
{
    std::unique_lock lock (stateLock, std::try_to_lock);
    if (! lock.owns_lock())
        return Availability::busy;
    const auto* alignment = currentAlignment (m);
    if (alignment == nullptr)
        return Availability::notReady;
    out = *alignment;
    return Availability::ready;
}

// The caller holds stateLock. An entry counts only under the current stamp, so a capture change
// hides older results without erasing them.
const AlignerDocument::Alignment* AlignerDocument::currentAlignment (const AudioModification* m) const
{
    auto it = alignments.find (m);
    return it != alignments.end() && it->second.stamp == captureStamp() ? &it->second.alignment : nullptr;
}

// Both offsets use the Dub's rate. For example, at 48000 Hz, a Dub placed at playback 2.0 s from
// modification 0.5 s gives 72000; a Guide at 1.0 s from 0 gives 48000; with lag 100 the shift is
// 100 + 72000 - 48000 = 24100.
int64_t alignedShift (const RegionPlacement& dub, const RegionPlacement& guide, const AlignerDocument::Alignment& alignment)
{
    if (! alignment.aligned)
        return 0;
    // Source position of the Dub that plays with the Guide's content: the
    // correlation lag plus the two placements.
    const auto rate = dub.sourceRate;
    const auto dubOffset = std::llround ((dub.startInPlaybackTime - dub.startInModificationTime) * rate);
    const auto guideOffset = std::llround ((guide.startInPlaybackTime - guide.startInModificationTime) * rate);
    return alignment.lag + dubOffset - guideOffset;
}

// Every edit and every finished source read posts a pass. Passes skip takes that already hold a
// current result, so repeats cost little.
void AlignerDocument::didEndEditing()
{
    postPass();
}

void AlignerDocument::sourceReadFinished (const AudioSource&, const SharedAudio&)
{
    postPass();
}

void AlignerDocument::willDestroyAudioModification (AudioModification& m)
{
    std::lock_guard lock (stateLock);
    alignments.erase (&m);
    alignedIDs.erase (&m);
    capturedDubs.erase (&m);
    capturedTracks.erase (&m);
    // Only losing the Guide bumps the generation, which hides results aligned against it. Losing a
    // Dub only drops that Dub's entries.
    if (capturedGuide == &m)
    {
        capturedGuide = nullptr;
        ++captureGeneration;
    }
}

void AlignerDocument::postPass()
{
    {
        std::lock_guard lock (stateLock);
        // Counted before posting, so waitForAlignment sees a pass that is queued but not yet
        // started.
        ++passesAtWork;
    }
    post ([this]
    {
        alignPass();
        {
            std::lock_guard lock (stateLock);
            --passesAtWork;
        }
        // The count drops before the notification, so waiters woken here can see that no pass
        // remains.
        notifyStateChanged();
    });
}

void AlignerDocument::alignPass()
{
    // One view of the captures for the whole pass. What the pass finds is stored only while
    // that view still stands: a Capture that overtakes it posts a pass of its own, and an
    // alignment taken from the older view would line a take up against the wrong Guide, or
    // align one the capture leaves out.
    bool required = false;
    const AudioModification* guideCapture = nullptr;
    std::set<const AudioModification*> dubCaptures;
    std::uint64_t stamp = 0;
    {
        std::lock_guard lock (stateLock);
        required = captureRequired();
        guideCapture = capturedGuide;
        dubCaptures = capturedDubs;
        stamp = captureStamp();
    }
    std::optional<RegionPlacement> guide;
    {
        RegionPlacement found;
        std::shared_lock model (getModelLock());
        if (findGuideIn (*this, found, required, guideCapture))
            guide = found;
    }
    // The gate comes after the Guide is chosen, so a held test can change captures while this pass
    // still holds the older view.
    passGate().arrive();

    for (auto& r : snapshotAllRegions (*this))
    {
        // Uncaptured takes wait for their Capture.
        if (required && dubCaptures.count (r.modification) == 0)
            continue;
        {
            std::lock_guard lock (stateLock);
            const auto* known = currentAlignment (r.modification);
            const bool guideNowKnown = guide.has_value() && guide->modification != r.modification;
            // A stored result is reused unless it was left unaligned while a Guide other than this
            // take is now known; such a take is tried again.
            if (known != nullptr && (known->aligned || ! guideNowKnown))
                continue;
        }

        Alignment result;
        const auto sampleCount = r.sourceSampleCount;
        result.sampleCount = sampleCount;

        if (! guide.has_value() || guide->modification == r.modification)
        {
            result.aligned = false;
        }
        else
        {
            std::optional<Alignment> fromArchive;
            {
                std::lock_guard lock (stateLock);
                // An archived offset is used only when its sample count matches this take's
                // source. Otherwise the take is correlated.
                if (auto it = restored.find (r.persistentID); it != restored.end() && it->second.sampleCount == sampleCount)
                    fromArchive = it->second;
            }
            if (fromArchive.has_value())
            {
                result = *fromArchive;
            }
            else
            {
                auto guideAudio = getAudio (guide->source);
                auto dubAudio = getAudio (r.source);
                if (guideAudio == nullptr || dubAudio == nullptr)
                    continue; // a later pass, once both are read
                // The rates must be equal and positive. Otherwise nothing is correlated and result
                // keeps only its sample count.
                if (guide->sourceRate == r.sourceRate && r.sourceRate > 0)
                {
                    // The search covers five seconds of source samples each way, further limited
                    // inside findLag.
                    result.lag = findLag (*guideAudio, *dubAudio, (int64_t) (r.sourceRate * 5.0));
                    result.aligned = true;
                }
            }
        }

        {
            // Under the model lock too, so that a modification destroyed
            // meanwhile (its entries are erased under both) gets none back.
            std::shared_lock model (getModelLock());
            const auto& mods = getAudioModifications();
            if (std::none_of (mods.begin(), mods.end(), [&] (auto& m) { return m.get() == r.modification; }))
                continue;
            std::lock_guard lock (stateLock);
            if (captureStamp() != stamp)
                return;
            // An archive restored while this pass correlated wins, as it does for results
            // already stored when it arrives.
            if (auto it = restored.find (r.persistentID); it != restored.end() && it->second.sampleCount == sampleCount)
                result = it->second;
            alignments[r.modification] = { result, stamp };
            alignedIDs[r.modification] = r.persistentID;
        }
        writeReport (describe());
        notifyStateChanged();
    }
}

// Returns nothing for a Dub that the required capture leaves out.
std::optional<AlignerDocument::Alignment> AlignerDocument::waitForAlignment (const AudioModification* m, int timeoutMs)
{
    const auto leftOut = [&] { return captureRequired() && capturedDubs.count (m) == 0; };
    // The limit runs only while no pass is at work: an analysis under way on a slow machine
    // is waited for, and a render gives up only when nothing is left to bring the alignment.
    while (! waitFor ([&] { return leftOut() || currentAlignment (m) != nullptr; }, timeoutMs))
    {
        std::lock_guard lock (stateLock);
        // Waiting stops once no pass is queued or running, or when the worker is stopping.
        if (passesAtWork == 0 || stopRequested())
            break;
    }
    std::lock_guard lock (stateLock);
    if (leftOut())
        return std::nullopt;
    if (const auto* alignment = currentAlignment (m))
        return *alignment;
    // Give up on this one, so that later blocks do not wait again.
    alignments[m] = { Alignment {}, captureStamp() };
    return std::nullopt;
}

juce::String AlignerDocument::describe()
{
    std::lock_guard lock (stateLock);
    juce::String s;
    for (auto& [m, a] : alignments)
        if (a.stamp == captureStamp() && a.alignment.aligned)
            s << juce::String (alignedIDs[m]) << ": moved " << juce::String (-a.alignment.lag) << " samples\n";
    if (s.isEmpty())
        s = "Nothing aligned yet.\n";
    // The capture status is added only while capture is required. trimEnd drops the trailing
    // newline.
    if (captureRequired())
        s << "Guide " << (capturedGuide != nullptr ? "captured" : "not captured") << "; Dubs captured: " << (int) capturedDubs.size();
    return s.trimEnd();
}

bool AlignerDocument::storeDocument (juce::MemoryBlock& out, const ARA::ARAStoreObjectsFilter*)
{
    std::lock_guard lock (stateLock);
    std::vector<std::pair<std::string, Alignment>> entries;
    for (auto& [m, a] : alignments)
        if (a.stamp == captureStamp() && a.alignment.aligned)
            entries.emplace_back (alignedIDs[m], a.alignment);
    // Restored offsets of takes not realigned this session survive a save. A current result with
    // the same ID takes precedence.
    for (auto& [id, a] : restored)
        if (std::none_of (entries.begin(), entries.end(), [&] (auto& e) { return e.first == id; }))
            entries.emplace_back (id, a);

    // A document whose roles came in a track archive keeps that form.
    if (keepsRoleArchive)
    {
        RoleArchive roles;
        if (capturedGuide != nullptr)
            roles.guide = capturedGuide->persistentID;
        for (auto* d : capturedDubs)
            roles.dubs.push_back (d->persistentID);
        // Sorting makes the saved Dub list independent of the set's pointer order.
        std::sort (roles.dubs.begin(), roles.dubs.end());
        for (auto& [id, a] : entries)
            roles.alignments.push_back ({ id, a.lag, a.sampleCount });
        out = writeRoleArchive (roles);
        return true;
    }

    writeKeyedArchive (out, archiveFormat, entries, [] (juce::OutputStream& stream, const Alignment& a)
    {
        stream.writeInt64 (a.lag);
        stream.writeInt64 (a.sampleCount);
    });
    return true;
}

bool AlignerDocument::restoreRoleArchive (const juce::MemoryBlock& in)
{
    // An unreadable role archive returns false and changes nothing.
    const auto roles = readRoleArchive (in);
    if (! roles.has_value())
        return false;
    {
        // The roles name modifications by their persistent IDs; those of this document take them.
        std::shared_lock model (getModelLock());
        std::lock_guard lock (stateLock);
        capturedGuide = nullptr;
        capturedDubs.clear();
        for (auto& m : getAudioModifications())
        {
            // A take named both as Guide and as Dub becomes the Guide. Takes named in neither keep
            // their earlier captured mark.
            if (! roles->guide.empty() && m->persistentID == roles->guide)
                capturedGuide = m.get();
            else if (std::find (roles->dubs.begin(), roles->dubs.end(), m->persistentID) != roles->dubs.end())
                capturedDubs.insert (m.get());
            else
                continue;
            capturedTracks.insert (m.get());
        }
        // The archived offsets replace every earlier restored entry.
        restored.clear();
        for (auto& a : roles->alignments)
            restored[a.modification] = Alignment { a.lag, a.sampleCount, true };
        // New roles: every take is aligned again, the archived offsets first.
        ++captureGeneration;
        keepsRoleArchive = true;
    }
    writeReport (describe());
    notifyStateChanged();
    postPass();
    return true;
}

bool AlignerDocument::restoreDocument (const juce::MemoryBlock& in, const ARA::ARARestoreObjectsFilter*)
{
    if (isRoleArchive (in))
        return ! refuseRoleArchiveFlag() && restoreRoleArchive (in);

    // Strict: a damaged archive changes nothing.
    std::map<std::string, Alignment> entries;
    const bool read = readKeyedArchive (in, archiveFormat, entries, [] (juce::InputStream& stream, Alignment& a)
    {
        a.lag = stream.readInt64();
        a.sampleCount = stream.readInt64();
        a.aligned = true;
        return true;
    });
    if (! read)
        return false;

    {
        std::lock_guard lock (stateLock);
        // No generation bump: stored alignments stay current, and those with a matching ID and
        // sample count take the archived offset in place.
        restored = entries;
        // Modifications aligned already take the archived offsets.
        for (auto& [m, a] : alignments)
            if (auto it = entries.find (alignedIDs[m]); it != entries.end() && it->second.sampleCount == a.alignment.sampleCount)
                a.alignment = it->second;
    }
    notifyStateChanged();
    postPass();
    return true;
}
} // namespace zarn::testplugins
