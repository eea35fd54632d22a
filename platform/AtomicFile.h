#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zarn::platform
{
/** Crash-safe replacement of a whole file: the parent folder is created (createFolderDurably),
    the bytes go to a temporary file ".<name>.<random>.tmp" in the same folder, flushed and
    renamed over the target, and then the folder itself is flushed, so that a reader finds
    either the old file or the new one, even after a power cut. Safe to call from any
    thread; concurrent writers of one target each leave a whole file (the last rename wins).

    Returns true once the rename is done: the new file is then what every reader finds, so
    a caller must treat it as written (and never delete what it names). A folder flush that
    fails after the rename is logged (juce::Logger) and still counts as success. Before the
    rename, any failure removes the temporary file and returns false, the target untouched,
    with one sentence naming the file when error is given. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error = nullptr);

/** writeFileAtomically with the text's UTF-8 bytes (no byte-order mark). */
bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String* error = nullptr);

/** True for the names writeFileAtomically gives its temporary files, so that folder scans
    never mistake one left by a killed process for a record. */
bool isAtomicWriteTemporaryName (const juce::String& fileName);

/** A fresh hidden name ".<name>.<random hex>.tmp" beside target, for a file being made
    until it is complete: no scan takes it for a kept or committed file. Any thread. */
juce::File temporarySiblingOf (const juce::File& target);

/** The final name of a file made under temporarySiblingOf's name (unwrapped as often as it
    was wrapped); an empty text for any other name. */
juce::String finalNameOfTemporary (const juce::String& fileName);

/** Moves a complete file to its final name in one step that never replaces a file already
    there: false (errno EEXIST) when the name is taken, and false where the file system offers
    no such move. Any thread. */
bool moveWithoutReplacing (const juce::File& from, const juce::File& to);

/** Gives a complete file made under temporarySiblingOf's name its final name: its bytes are
    flushed, it is moved without replacing a file already there (moveWithoutReplacing) and
    the folder entry is flushed, so that a record written next never names a short file.
    False when any step fails; the made file is then gone, and so is destination when the
    move had already given it that name. Any thread. */
bool placeMadeFile (const juce::File& made, const juce::File& destination);

/** Gives a complete file made under temporarySiblingOf's name the name of a file of Zarn's
    own that it is meant to replace (an export, the installed device): its bytes are flushed,
    it is renamed over destination in one step and the folder entry is flushed, so that
    readers find either the old file or the whole new one. False when the flush or the rename
    fails; the made file is then gone and destination as it was. A folder flush that fails
    after the rename is logged and still counts: readers already find the new file. Any thread. */
bool replaceWithMadeFile (const juce::File& made, const juce::File& destination);

/** Creates folder with its missing parents and flushes the parent of every folder it
    created, so that a record written next never names a file in a folder that a power cut
    could lose. True when folder is a folder afterwards and every flush succeeded. Any thread. */
bool createFolderDurably (const juce::File& folder);

/** Flushes a finished file's bytes to disk and, with withFolder (for a file created just
    now), the folder entry that names it: a record written next then never names a file
    that a power cut could leave empty or short. False when either flush fails. Any thread. */
bool syncFileToDisk (const juce::File& file, bool withFolder = true);

/** Test seam: replaces the flush of a folder (writeFileAtomically's last step and
    syncFileToDisk's and createFolderDurably's) for every later call in the process; an empty
    function restores it. */
void setFolderSyncForTesting (std::function<bool (const juce::File& folder)> folderSync);

/** Benchmark seam: replaces syncFileToDisk for every later call in the process (to measure
    what the flushes cost); an empty function restores it. */
void setFileSyncForTesting (std::function<bool (const juce::File& file, bool withFolder)> fileSync);
} // namespace zarn::platform
