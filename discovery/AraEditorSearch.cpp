/*
 * Finds VST3 bundles that offer an ARA factory and keeps them in three lists: editors, alignment
 * plug-ins set aside, and the paths of bundles whose inspection crashed. The lists are stored as a
 * JSON file in a storage folder. A search walks the roots and skips excluded, own-named and
 * previously crashed bundles. It then inspects each remaining bundle in turn of preference: from
 * its moduleinfo.json, through a separate probe executable whose last prefixed output line carries
 * the answer, or, with no probe, by loading it in this process while a marker file names it.
 * Results are merged under the instance lock and saved. The probe path and time limit are
 * file-level statics shared by every instance, while the lists and storage folder belong to one
 * instance.
 */
#include "discovery/AraEditorSearch.h"

#include "bridge/JsonValue.h"
#include "discovery/AraFactoryLoader.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcessRunner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

namespace zarn::plugins
{
namespace
{
    // Both files live directly in the storage folder. With no folder set, neither is read or
    // written.
    const juce::String listFileName ("ara-editors.json");
    const juce::String markerFileName ("ara-search-in-progress.txt");
    // A probe writes this prefix, trailing space included, in front of its JSON answer line.
    const juce::String probePrefix ("ZARN-PROBE ");
    const juce::String saveFailed ("The list of ARA editors could not be saved.");

    // A probe that floods its output keeps only this much, the end, where its answer is.
    constexpr std::size_t maxProbeOutputBytes = 1024 * 1024;

    // Guarded by their own mutex and an atomic, never by an instance lock, because the probe
    // settings are static and shared by all instances.
    std::mutex probeLock;
    juce::File probePath;
    std::atomic<int> probeLimitMs { AraEditorSearch::defaultProbeTimeLimitMs };

    // Keeps only ASCII lowercase letters and digits, so "Acme Audio, Inc." becomes "acmeaudioinc".
    // Names that differ only in spaces, punctuation or non-ASCII letters therefore give the same
    // id.
    juce::String normalise (const juce::String& text)
    {
        return text.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
    }

    juce::String text (const juce::var& object, const char* key)
    {
        return bridge::jsonToText (object.getProperty (juce::Identifier (key), juce::var()));
    }

    /** The JSON text of the last "ZARN-PROBE " line; none when no line has the prefix. */
    std::optional<juce::String> lastProbeLine (const std::string& output, bool truncated)
    {
        std::size_t start = 0;
        // After a cut the first line is only the end of a line: never an answer.
        if (truncated)
        {
            const auto firstBreak = output.find ('\n');
            if (firstBreak == std::string::npos)
                return std::nullopt;
            start = firstBreak + 1;
        }

        const std::string prefix = probePrefix.toStdString();
        std::optional<std::string> found;
        // Uses <= so that a last line without a trailing break is still read. Example:
        // "x\nZARN-PROBE {}\n" is seen as "x", "ZARN-PROBE {}" and "", which yields "{}".
        while (start <= output.size())
        {
            auto end = output.find ('\n', start);
            if (end == std::string::npos)
                end = output.size();
            auto line = std::string_view (output).substr (start, end - start);
            // Removes the carriage return of CR LF output so the JSON text ends cleanly.
            if (! line.empty() && line.back() == '\r')
                line.remove_suffix (1);
            // A later match overwrites an earlier one, so the last prefixed line wins.
            if (line.substr (0, prefix.size()) == prefix)
                found = std::string (line.substr (prefix.size()));
            start = end + 1;
        }
        if (! found)
            return std::nullopt;
        // Invalid UTF-8 gives an empty string rather than nothing: the line was there but could
        // not be read.
        if (! juce::CharPointer_UTF8::isValidString (found->data(), (int) found->size()))
            return juce::String();
        return juce::String::fromUTF8 (found->data(), (int) found->size());
    }

    FoundAraEditor editorFrom (const ModuleFacts& facts, const juce::File& bundle, bool manual)
    {
        FoundAraEditor editor;
        // Falls back to the bundle's file name without extension. The id is then built from vendor
        // and that name, so a manual entry and a found entry for the same plug-in share an id.
        editor.name = facts.name.isNotEmpty() ? facts.name : bundle.getFileNameWithoutExtension();
        editor.vendor = facts.vendor;
        editor.version = facts.version;
        editor.araClass = facts.araClass;
        editor.path = bundle.getFullPathName();
        editor.manual = manual;
        editor.id = AraEditorSearch::editorIdFor (editor.vendor, editor.name);
        return editor;
    }

    bool hasId (const std::vector<FoundAraEditor>& list, const juce::String& id)
    {
        return std::any_of (list.begin(), list.end(), [&] (const FoundAraEditor& e) { return e.id == id; });
    }

    // Rejects non-object elements and entries lacking an id, path or ARA class. manual is true
    // only for a real JSON boolean true.
    std::optional<FoundAraEditor> editorFromJson (const juce::var& element)
    {
        if (element.getDynamicObject() == nullptr)
            return std::nullopt;
        FoundAraEditor editor;
        editor.id = text (element, "id");
        editor.name = text (element, "name");
        editor.vendor = text (element, "vendor");
        editor.version = text (element, "version");
        editor.path = text (element, "path");
        editor.araClass = text (element, "araClass");
        const auto manual = element.getProperty ("manual", juce::var());
        editor.manual = manual.isBool() ? (bool) manual : false;
        if (editor.id.isEmpty() || editor.path.isEmpty() || editor.araClass.isEmpty())
            return std::nullopt;
        return editor;
    }

    juce::var editorToJson (const FoundAraEditor& editor)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("id", editor.id);
        object->setProperty ("name", editor.name);
        object->setProperty ("vendor", editor.vendor);
        object->setProperty ("version", editor.version);
        object->setProperty ("path", editor.path);
        object->setProperty ("araClass", editor.araClass);
        object->setProperty ("manual", editor.manual);
        // release hands the object to the var, which owns it from then on.
        return juce::var (object.release());
    }

    juce::var editorsToJson (const std::vector<FoundAraEditor>& list)
    {
        juce::Array<juce::var> array;
        for (auto& e : list)
            array.add (editorToJson (e));
        return array;
    }

    // An entry with the .vst3 extension is never descended into, whether it is a file or a bundle
    // folder. depth counts folder levels below the root (search passes 3). seen drops a path
    // already found through another root.
    void collectVst3 (const juce::File& folder, int depth, std::vector<juce::File>& found, std::unordered_set<std::string>& seen)
    {
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            if (entry.hasFileExtension (".vst3"))
            {
                if (seen.insert (entry.getFullPathName().toStdString()).second)
                    found.push_back (entry);
            }
            else if (depth > 0 && entry.isDirectory())
            {
                collectVst3 (entry, depth - 1, found, seen);
            }
        }
    }

    // Relative paths are ignored. A bundle is excluded when it equals an excluded path, lies
    // inside one, or contains one.
    bool isExcluded (const juce::File& bundle, const juce::StringArray& excludedPaths)
    {
        for (const auto& path : excludedPaths)
        {
            if (! juce::File::isAbsolutePath (path))
                continue;
            const juce::File excluded (path);
            if (bundle == excluded || excluded.isAChildOf (bundle) || bundle.isAChildOf (excluded))
                return true;
        }
        return false;
    }
} // namespace

//==============================================================================
void AraEditorSearch::setStorageFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    storageFolder = folder;
    // Replaces the in-memory lists with the new folder's file, or with empty lists when it has
    // none.
    load();
}

juce::File AraEditorSearch::listFile() const
{
    const juce::ScopedLock sl (lock);
    // An empty File stands for no storage folder, and callers test against juce::File().
    return storageFolder == juce::File() ? juce::File() : storageFolder.getChildFile (listFileName);
}

juce::File AraEditorSearch::markerFile() const
{
    const juce::ScopedLock sl (lock);
    return storageFolder == juce::File() ? juce::File() : storageFolder.getChildFile (markerFileName);
}

std::vector<FoundAraEditor> AraEditorSearch::editors() const
{
    const juce::ScopedLock sl (lock);
    return editorList;
}

std::vector<FoundAraEditor> AraEditorSearch::alignmentPlugins() const
{
    const juce::ScopedLock sl (lock);
    return alignment;
}

juce::StringArray AraEditorSearch::crashedModules() const
{
    const juce::ScopedLock sl (lock);
    return crashed;
}

// Looks only at editorList; alignment plug-ins are never returned here.
std::optional<FoundAraEditor> AraEditorSearch::find (const juce::String& id) const
{
    const juce::ScopedLock sl (lock);
    for (auto& e : editorList)
        if (e.id == id)
            return e;
    return std::nullopt;
}

void AraEditorSearch::setProbeExecutable (const juce::File& file)
{
    const std::lock_guard<std::mutex> sl (probeLock);
    probePath = file;
}

juce::File AraEditorSearch::probeExecutable()
{
    const std::lock_guard<std::mutex> sl (probeLock);
    return probePath;
}

void AraEditorSearch::setProbeTimeLimitMs (int ms)
{
    // Clamps to at least 1 ms, so 0 or a negative limit becomes 1.
    probeLimitMs = std::max (1, ms);
}

int AraEditorSearch::probeTimeLimitMs()
{
    return probeLimitMs.load();
}

//==============================================================================
bool AraEditorSearch::isAlignmentPlugin (const juce::String& name, const juce::String& araClass)
{
    // Lowercases and removes spaces, hyphens and underscores before looking for any of three fixed
    // substrings, so spacing and case variants of a name still match. Either the name or the ARA
    // class matching is enough.
    const auto matches = [] (const juce::String& s)
    {
        const auto squeezed = s.toLowerCase().removeCharacters (" -_");
        return squeezed.contains ("syncvx") || squeezed.contains ("vocalign") || squeezed.contains ("revoice");
    };
    return matches (name) || matches (araClass);
}

juce::String AraEditorSearch::editorIdFor (const juce::String& vendor, const juce::String& name)
{
    // Example: vendor "Acme Audio", name "Edit 2" gives "ara.acmeaudio.edit2". An empty vendor
    // leaves two dots in a row.
    return "ara." + normalise (vendor) + "." + normalise (name);
}

std::vector<juce::File> AraEditorSearch::findVst3Candidates (const std::vector<juce::File>& roots, int depth)
{
    std::vector<juce::File> found;
    std::unordered_set<std::string> seen;
    for (const auto& root : roots)
        if (root.isDirectory())
            collectVst3 (root, depth, found, seen);

    // Sorts case-insensitively and breaks ties by exact comparison, so the order stays fixed even
    // for paths that differ only in case.
    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
    {
        const auto byCase = a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        return byCase != 0 ? byCase < 0 : a.getFullPathName() < b.getFullPathName();
    });
    return found;
}

//==============================================================================
// The module information of the VST3 SDK allows a comma before a closing bracket; JSON
// does not. Commas inside strings are kept.
std::string AraEditorSearch::withoutTrailingCommas (const std::string& in)
{
    // Example: {"a":[1,2 ,]} becomes {"a":[1,2 ]}; the whitespace before the bracket is kept. A
    // backslash inside a string copies the next character too, so an escaped quote does not end
    // the string.
    std::string out;
    out.reserve (in.size());
    bool inString = false;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const char c = in[i];
        if (inString)
        {
            out += c;
            if (c == '\\' && i + 1 < in.size())
                out += in[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
        {
            inString = true;
            out += c;
            continue;
        }
        // A comma that is the very last character is kept, since nothing follows it.
        if (c == ',' && i + 1 < in.size())
        {
            auto next = i + 1;
            while (next < in.size() && (in[next] == ' ' || in[next] == '\t' || in[next] == '\r' || in[next] == '\n'))
                ++next;
            if (next < in.size() && (in[next] == '}' || in[next] == ']'))
                continue;
        }
        out += c;
    }
    return out;
}

std::optional<ModuleFacts> AraEditorSearch::readModuleInfo (const juce::File& bundle)
{
    // A bundle without this file gives nothing, and callers then fall back to the probe or to
    // loading.
    const auto file = bundle.getChildFile ("Contents").getChildFile ("Resources").getChildFile ("moduleinfo.json");
    if (! file.existsAsFile())
        return std::nullopt;

    return parseModuleInfo (file.loadFileAsString());
}

std::optional<ModuleFacts> AraEditorSearch::parseModuleInfo (const juce::String& moduleInfo)
{
    const auto cleaned = withoutTrailingCommas (moduleInfo.toStdString());
    const auto root = bridge::parseJson (juce::String::fromUTF8 (cleaned.data(), (int) cleaned.size()));
    if (root.getDynamicObject() == nullptr)
        return std::nullopt;

    ModuleFacts facts;
    // The vendor comes from the "Factory Info" object and the version from the top level; either
    // may be empty.
    facts.vendor = text (root.getProperty ("Factory Info", juce::var()), "Vendor");
    facts.version = text (root, "Version");

    if (const auto* classes = root.getProperty ("Classes", juce::var()).getArray())
    {
        for (const auto& c : *classes)
        {
            const auto category = text (c, "Category");
            // Only the first class of each category counts. The audio module class supplies the
            // name, its own version when it has one, and its vendor only when the factory vendor
            // was empty.
            if (category == "Audio Module Class" && facts.name.isEmpty())
            {
                facts.name = text (c, "Name");
                if (const auto version = text (c, "Version"); version.isNotEmpty())
                    facts.version = version;
                if (facts.vendor.isEmpty())
                    facts.vendor = text (c, "Vendor");
            }
            else if (category == "ARA Main Factory Class" && facts.araClass.isEmpty())
            {
                facts.araClass = text (c, "Name");
            }
        }
    }
    // Returned even with empty fields. An empty araClass is what callers read as "not an ARA
    // editor".
    return facts;
}

std::optional<ModuleFacts> AraEditorSearch::inspectInProbe (const juce::File& bundle, bool& crashedOut)
{
    // Uses the current probe path and gives the probe no stop check.
    return runProbe (probeExecutable(), bundle, crashedOut, {});
}

std::optional<ModuleFacts> AraEditorSearch::runProbe (const juce::File& probe, const juce::File& bundle, bool& crashedOut,
                                                      const StopCheck& shouldStop)
{
    // Set first so that every return below leaves a defined value.
    crashedOut = false;

    platform::ChildProcessOptions options;
    // The limit is read on every run, so setProbeTimeLimitMs affects the next probe.
    options.timeLimitMs = probeTimeLimitMs();
    options.maxOutputBytes = maxProbeOutputBytes;
    options.shouldStop = shouldStop;
    const auto run = platform::runChildProcess ({ probe.getFullPathName(), bundle.getFullPathName() }, options);

    using Ending = platform::ChildProcessResult::Ending;
    if (run.ending == Ending::stopped)
        return std::nullopt; // our own shutdown, not the bundle's fault

    // Exit code 2 is taken as a plain "no facts", not a crash, so the bundle is not put on the
    // crashed list.
    if (run.exitedWith (2))
        return std::nullopt;

    // Exit 0 without a usable answer falls through and counts as a crash.
    if (run.exitedWith (0))
        if (auto facts = parseProbeOutput (run.output, run.outputTruncated))
            return facts;

    // Not started, crashed, hung, another exit code or no usable answer.
    crashedOut = true;
    return std::nullopt;
}

std::optional<ModuleFacts> AraEditorSearch::parseProbeOutput (const std::string& output, bool truncated)
{
    const auto line = lastProbeLine (output, truncated);
    if (! line)
        return std::nullopt;
    // Trimmed before parsing. Anything that is not a JSON object gives nothing.
    const auto answer = bridge::parseJson (line->trim());
    if (answer.getDynamicObject() == nullptr)
        return std::nullopt;
    return ModuleFacts { text (answer, "name"), text (answer, "vendor"), text (answer, "version"), text (answer, "araClass") };
}

// Loads the bundle in this process. Only the first non-null description is used, and its name
// doubles as the ARA class when it reports the ARA extension.
std::optional<ModuleFacts> AraEditorSearch::inspectByLoading (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    zarn::discovery::findVst3Descriptions (format, bundle, found);
    for (const auto* description : found)
    {
        if (description == nullptr)
            continue;
        return ModuleFacts { description->name, description->manufacturerName, description->version,
                             description->hasARAExtension ? description->name : juce::String() };
    }
    return std::nullopt;
}

// crashedOut is written only in the probe branch, so callers must set it beforehand.
std::optional<ModuleFacts> AraEditorSearch::inspectGuarded (const juce::File& bundle, bool* crashedOut)
{
    if (auto facts = readModuleInfo (bundle))
        return facts;

    const auto probe = probeExecutable();
    if (probe.existsAsFile())
    {
        bool probeCrashed = false;
        auto facts = runProbe (probe, bundle, probeCrashed, {});
        if (crashedOut != nullptr)
            *crashedOut = probeCrashed;
        return facts;
    }

    // No probe: the load happens here, and the marker outlives us if it kills us.
    const auto marker = markerFile();
    // The marker is written only when a storage folder is set and the write succeeds. If the load
    // kills the process, the file stays behind, and the next search records its path as crashed.
    const bool marked = marker != juce::File() && platform::writeTextAtomically (marker, bundle.getFullPathName());
    auto facts = inspectByLoading (bundle);
    if (marked)
        marker.deleteFile();
    return facts;
}

//==============================================================================
AraEditorSearch::Outcome AraEditorSearch::search (const std::vector<juce::File>& roots, const juce::StringArray& excludedPaths,
                                                  Progress progress)
{
    Outcome outcome;
    juce::StringArray crashedBefore;
    {
        // markerFile takes the same lock again; juce::CriticalSection is re-entrant. A marker left
        // by a run that died is turned into a crashed entry, deleted and saved.
        const juce::ScopedLock sl (lock);
        const auto marker = markerFile();
        if (marker != juce::File() && marker.existsAsFile())
        {
            const auto interrupted = marker.loadFileAsString().trim();
            if (interrupted.isNotEmpty())
                crashed.addIfNotAlreadyThere (interrupted);
            marker.deleteFile();
            save();
        }
        // A copy, so the candidate loop below runs without the lock.
        crashedBefore = crashed;
    }

    std::vector<juce::File> bundles;
    for (const auto& bundle : findVst3Candidates (roots, 3))
    {
        // Bundles whose file name starts with "Zarn", in any case, are never inspected.
        if (isExcluded (bundle, excludedPaths) || bundle.getFileName().startsWithIgnoreCase ("Zarn"))
            continue;
        // Previously crashed bundles are reported as skipped, are not inspected and are not
        // counted in candidateCount.
        if (crashedBefore.contains (bundle.getFullPathName()))
            outcome.skipped.add (bundle.getFullPathName());
        else
            bundles.push_back (bundle);
    }

    const auto total = (int) bundles.size();
    outcome.candidateCount = total;
    // One slot per bundle, so workers write disjoint entries without a lock.
    std::vector<std::optional<ModuleFacts>> facts (bundles.size());
    std::vector<char> crashedFlags (bundles.size(), 0); // one byte each: written by different threads
    std::atomic<int> finished { 0 };
    if (progress)
        progress (0, total);

    // Shutdown stops the thread that runs the search; the probes must not hold it.
    auto* caller = juce::Thread::getCurrentThread();
    // getCurrentThread gives nullptr off a juce::Thread, and then a stop is never requested.
    const StopCheck shouldStop = [caller] { return caller != nullptr && caller->threadShouldExit(); };

    // Called from pool threads when a probe exists, so progress may be called from several threads
    // at once, not strictly in order of done.
    const auto inspect = [&] (std::size_t i, const juce::File& probe)
    {
        bool bundleCrashed = false;
        std::optional<ModuleFacts> result;
        if (probe == juce::File())
            result = inspectGuarded (bundles[i], &bundleCrashed);
        else if (! (result = readModuleInfo (bundles[i])))
            result = runProbe (probe, bundles[i], bundleCrashed, shouldStop);
        facts[i] = std::move (result);
        crashedFlags[i] = bundleCrashed ? 1 : 0;
        const int done = ++finished;
        if (progress)
            progress (done, total);
    };

    const auto probe = probeExecutable();
    if (probe.existsAsFile())
    {
        // One worker per CPU, at least one.
        juce::ThreadPool pool (std::max (1, juce::SystemStats::getNumCpus()));
        for (std::size_t i = 0; i < bundles.size(); ++i)
            pool.addJob ([&, i]
            {
                // Jobs that start after a stop do nothing, leaving their facts empty and their
                // flags 0.
                if (! shouldStop())
                    inspect (i, probe);
            });
        // Waits for every job, because they capture locals by reference and their results are read
        // below.
        while (pool.getNumJobs() > 0)
            juce::Thread::sleep (50);
    }
    else
    {
        // Without a probe, loading happens one bundle at a time in this thread, checking for a
        // stop between bundles.
        for (std::size_t i = 0; i < bundles.size() && ! shouldStop(); ++i)
            inspect (i, {});
    }

    std::vector<FoundAraEditor> found, setAside;
    for (std::size_t i = 0; i < bundles.size(); ++i)
    {
        // Recorded both in the outcome and in the stored crashed list, so the next search skips
        // this bundle.
        if (crashedFlags[i] != 0)
        {
            outcome.unchecked.add (bundles[i].getFullPathName());
            const juce::ScopedLock sl (lock);
            crashed.addIfNotAlreadyThere (bundles[i].getFullPathName());
        }
        else if (facts[i] && facts[i]->araClass.isNotEmpty())
        {
            auto editor = editorFrom (*facts[i], bundles[i], false);
            // Within each list the first bundle in sorted path order keeps an id; later duplicates
            // are dropped.
            auto& list = isAlignmentPlugin (facts[i]->name, facts[i]->araClass) ? setAside : found;
            if (! hasId (list, editor.id))
                list.push_back (std::move (editor));
        }
    }
    // Counted before the merge, so it includes found editors whose id a manual entry already
    // holds.
    outcome.foundCount = (int) found.size();

    const juce::ScopedLock sl (lock);
    if (! shouldStop())
    {
        // A search that was cut short saw too little to drop anything.
        std::vector<FoundAraEditor> next;
        // Manual entries come first and win over found ones with the same id. Earlier found
        // entries missing from this search disappear, and the alignment list is replaced whole.
        for (auto& e : editorList)
            if (e.manual)
                next.push_back (e);
        for (auto& e : found)
            if (! hasId (next, e.id))
                next.push_back (e);
        editorList = std::move (next);
        alignment = std::move (setAside);
    }
    // Saves even after a stop, so crashed paths learnt so far are kept.
    if (! save())
        outcome.error = saveFailed;
    return outcome;
}

//==============================================================================
bool AraEditorSearch::addManual (const juce::File& bundle, juce::String& error, FoundAraEditor* editorOut)
{
    if (! bundle.exists() || ! bundle.hasFileExtension (".vst3"))
    {
        error = "Choose a .vst3 plug-in.";
        return false;
    }

    // The crash flag is discarded here: a crashing probe shows up only as "could not be read".
    const auto facts = inspectGuarded (bundle, nullptr);
    if (! facts)
    {
        error = "This plug-in could not be read.";
        return false;
    }
    if (facts->araClass.isEmpty())
    {
        error = "This plug-in isn't an editor EDIT can open.";
        return false;
    }
    if (isAlignmentPlugin (facts->name, facts->araClass))
    {
        error = facts->name + " lines up timing; it isn't an editor, so EDIT can't open it.";
        return false;
    }

    const auto editor = editorFrom (*facts, bundle, true);
    const juce::ScopedLock sl (lock);
    // Any entry with the same id, manual or found, is replaced, and the new one moves to the end.
    editorList.erase (std::remove_if (editorList.begin(), editorList.end(), [&] (const FoundAraEditor& e) { return e.id == editor.id; }),
                      editorList.end());
    editorList.push_back (editor);
    if (editorOut != nullptr)
        *editorOut = editor;
    // On a failed save the new entry stays in memory and editorOut is already filled, even though
    // false is returned.
    if (! save())
    {
        error = saveFailed;
        return false;
    }
    return true;
}

bool AraEditorSearch::removeManual (const juce::String& id)
{
    const juce::ScopedLock sl (lock);
    const auto before = editorList.size();
    // Only manual entries are removed; a found entry with the same id stays. Returns false when
    // nothing matched or the save failed.
    editorList.erase (std::remove_if (editorList.begin(), editorList.end(),
                                      [&] (const FoundAraEditor& e) { return e.manual && e.id == id; }),
                      editorList.end());
    if (editorList.size() == before)
        return false;
    return save();
}

//==============================================================================
bool AraEditorSearch::load()
{
    const juce::ScopedLock sl (lock);
    // Cleared first, so a missing or unreadable file leaves all three lists empty. Only a file
    // whose root is not a JSON object returns false.
    editorList.clear();
    alignment.clear();
    crashed.clear();

    const auto file = listFile();
    if (file == juce::File() || ! file.existsAsFile())
        return true;

    auto lists = parseListText (file.loadFileAsString());
    if (! lists)
        return false;
    editorList = std::move (lists->editors);
    alignment = std::move (lists->alignment);
    crashed = std::move (lists->crashed);
    return true;
}

std::optional<AraEditorSearch::Lists> AraEditorSearch::parseListText (const juce::String& listJson)
{
    const auto root = bridge::parseJson (listJson);
    if (root.getDynamicObject() == nullptr)
        return std::nullopt;

    Lists lists;
    // Entries under "editors" that match the alignment pattern are moved to the alignment list on
    // load. Entries under "alignment" are added only when their id is not there yet.
    if (const auto* list = root.getProperty ("editors", juce::var()).getArray())
        for (const auto& element : *list)
            if (auto editor = editorFromJson (element))
                (isAlignmentPlugin (editor->name, editor->araClass) ? lists.alignment : lists.editors).push_back (std::move (*editor));

    if (const auto* list = root.getProperty ("alignment", juce::var()).getArray())
        for (const auto& element : *list)
            if (auto editor = editorFromJson (element); editor && ! hasId (lists.alignment, editor->id))
                lists.alignment.push_back (std::move (*editor));

    // Only non-empty strings are kept, without duplicates.
    if (const auto* list = root.getProperty ("crashed", juce::var()).getArray())
        for (const auto& element : *list)
            if (element.isString() && element.toString().isNotEmpty())
                lists.crashed.addIfNotAlreadyThere (element.toString());

    return lists;
}

bool AraEditorSearch::save()
{
    const juce::ScopedLock sl (lock);
    const auto file = listFile();
    // Without a storage folder nothing is written and the save counts as failed.
    if (file == juce::File())
        return false;
    return platform::writeTextAtomically (file, listText ({ editorList, alignment, crashed }));
}

juce::String AraEditorSearch::listText (const Lists& lists)
{
    auto root = std::make_unique<juce::DynamicObject>();
    // Written for readers of the file; parseListText does not check it.
    root->setProperty ("version", 1);
    root->setProperty ("editors", editorsToJson (lists.editors));
    juce::Array<juce::var> crashedPaths;
    for (auto& path : lists.crashed)
        crashedPaths.add (path);
    root->setProperty ("crashed", crashedPaths);
    root->setProperty ("alignment", editorsToJson (lists.alignment));

    // Every line break CR LF, whatever the writer's own habit.
    return bridge::writeJsonMultiLine (juce::var (root.release()), 15)
        .replace ("\r\n", "\n")
        .replace ("\n", "\r\n");
}
} // namespace zarn::plugins
