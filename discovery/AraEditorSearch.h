#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarn::plugins
{
/** What an inspection learnt of one bundle; araClass is the plug-in's ARA main factory
    class, empty when it declares none. */
struct ModuleFacts
{
    juce::String name, vendor, version, araClass;
};

/** One ARA editor that the search found or the user added. */
struct FoundAraEditor
{
    juce::String id, name, vendor, version;
    juce::String path; // full path of the bundle
    juce::String araClass;
    bool manual = false; // added by the user
};

/** Finds VST3 plug-ins with an ARA 2 editor beyond the catalogued integrations, without
    loading unknown code into this process whenever it can: a bundle's own module
    information first, then the probe executable, which loads the bundle in a process of
    its own, and only when the probe is missing a load in this process behind the marker
    "ara-search-in-progress.txt", which lets the next search recognise a crash. Keeps the
    editors, the alignment plug-ins it set aside and the bundles that crashed in
    "ara-editors.json" in its storage folder.

    One lock guards the lists; every member may be called from any thread. The search runs
    on the controller's discovery thread and holds the lock only at its start and end; its
    inspections run on a pool of its own ("Pool", one thread per processor). */
class AraEditorSearch
{
public:
    struct Outcome
    {
        int candidateCount = 0;       // bundles inspected
        int foundCount = 0;           // editors found
        juce::StringArray skipped;    // crashed in an earlier search, not inspected
        juce::StringArray unchecked;  // crashed or timed out in this search
        juce::String error;           // empty, or the save failure sentence
    };

    /** Called with (finished, total) at the start and after each inspection; with the
        probe from several pool threads at once, in any order of completion, so whatever it
        touches must be thread-safe (a throttle keeps its stamp in a SearchProgressThrottle). */
    using Progress = std::function<void (int done, int total)>;

    static constexpr int defaultProbeTimeLimitMs = 10000;

    AraEditorSearch() = default;

    /** Stores the folder and reloads the lists from its "ara-editors.json". */
    void setStorageFolder (const juce::File& folder);

    juce::File listFile() const;
    juce::File markerFile() const;

    std::vector<FoundAraEditor> editors() const;
    std::vector<FoundAraEditor> alignmentPlugins() const;
    juce::StringArray crashedModules() const;

    /** The first EDIT editor with that id (alignment plug-ins are not searched). */
    std::optional<FoundAraEditor> find (const juce::String& id) const;

    /** The probe executable, one value for the whole process (none at first). */
    static void setProbeExecutable (const juce::File& file);
    static juce::File probeExecutable();

    /** How long one probe may run before it is killed and its bundle counts as crashed;
        one value for the whole process, so that tests can shorten it. */
    static void setProbeTimeLimitMs (int ms);
    static int probeTimeLimitMs();

    /** Inspects the VST3 bundles under the roots (three folder levels deep) that are not
        excluded, not our own ("Zarn" at the start of the name) and did not crash before, and
        replaces the found editors and the alignment list with what it learnt; hand-added
        editors stay. When the thread that runs the search is asked to exit, running probes
        are killed at once, the rest is not inspected and the editor lists stay as they were
        (crashes already seen are still recorded). */
    Outcome search (const std::vector<juce::File>& roots, const juce::StringArray& excludedPaths, Progress progress = {});

    /** The VST3 bundles under the folder roots up to depth levels of sub-folders, sorted by
        full path ignoring case; a bundle is never entered. */
    static std::vector<juce::File> findVst3Candidates (const std::vector<juce::File>& roots, int depth);

    /** Adds one bundle chosen by the user; on failure false and one sentence in error. */
    bool addManual (const juce::File& bundle, juce::String& error, FoundAraEditor* editorOut = nullptr);

    /** Removes the hand-added editors with that id; false when there was none or the list
        could not be saved. */
    bool removeManual (const juce::String& id);

    static bool isAlignmentPlugin (const juce::String& name, const juce::String& araClass);
    static juce::String editorIdFor (const juce::String& vendor, const juce::String& name);

    /** The facts of the bundle's "Contents/Resources/moduleinfo.json"; no code runs. */
    static std::optional<ModuleFacts> readModuleInfo (const juce::File& bundle);

    /** Runs the probe executable on the bundle; crashed is set when it crashed, hung, gave
        no usable answer or could not be started. */
    static std::optional<ModuleFacts> inspectInProbe (const juce::File& bundle, bool& crashed);

    /** Loads the bundle in this process with the VST3 format. */
    static std::optional<ModuleFacts> inspectByLoading (const juce::File& bundle);

    /** Module information, else the probe, else a load in this process behind the marker. */
    std::optional<ModuleFacts> inspectGuarded (const juce::File& bundle, bool* crashed);

    /** Read and write "ara-editors.json". Both take the lock, which is re-entrant, so they
        may be called with it held. */
    bool load();
    bool save();

    /** The readers' steps on text alone (the file and process wrappers above go through
        them), so that each can be checked on any input. */
    struct Lists
    {
        std::vector<FoundAraEditor> editors, alignment;
        juce::StringArray crashed;
    };

    /** The text without the commas before a closing bracket; text inside strings is kept. */
    static std::string withoutTrailingCommas (const std::string& text);
    /** The facts of a moduleinfo.json text; none when it is not a JSON object. */
    static std::optional<ModuleFacts> parseModuleInfo (const juce::String& text);
    /** The facts of the last "ZARN-PROBE " line of a probe's output; none when there is
        no usable answer. After a cut (truncated) the first line is never an answer. */
    static std::optional<ModuleFacts> parseProbeOutput (const std::string& output, bool truncated);
    /** The lists of an "ara-editors.json" text; none when it is not a JSON object. */
    static std::optional<Lists> parseListText (const juce::String& text);
    /** The "ara-editors.json" text of the lists. */
    static juce::String listText (const Lists& lists);

private:
    using StopCheck = std::function<bool()>;

    static std::optional<ModuleFacts> runProbe (const juce::File& probe, const juce::File& bundle, bool& crashed, const StopCheck& shouldStop);

    juce::CriticalSection lock;
    juce::File storageFolder;
    std::vector<FoundAraEditor> editorList;
    std::vector<FoundAraEditor> alignment;
    juce::StringArray crashed;
};
} // namespace zarn::plugins
