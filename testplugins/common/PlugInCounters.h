#pragma once

/*  Counters of one plug-in module, for tests: ARA initialisations, broken ARA
    rules and real-time blocks the plug-in could not render fully. Each module
    compiles its own copy, so counts are per module. Tests read them through
    the exported C functions below (found with dlsym on the loaded module). */

#include <cstdarg>

namespace zarn::araplug::counters
{
enum class Counter
{
    araInitialisations,     // initialise calls minus uninitialise calls
    araInitialiseCalls,     // initialise calls ever
    violations,             // broken ARA rules
    realtimeBlocksNotReady, // aligner: real-time blocks left (partly) silent, alignment or audio not ready yet
    realtimeBlocksSkipped,  // editor: real-time blocks left (partly) silent, audio not read yet or state busy
    processorsAlive,        // plug-in instances (processors) made minus those destroyed
    count
};

/** Lock-free; any thread, the audio thread included. */
void add (Counter, int delta = 1);
int get (Counter);

/** Counts one broken rule and writes it to standard error as one line.
    Host's thread only (allocates). */
void violation (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
} // namespace zarn::araplug::counters

extern "C"
{
/** The named counter, or -1 for an unknown name. */
__attribute__ ((visibility ("default"))) int zarnTestPlugInCounter (const char* name);

/** Copies the index-th violation line (oldest first; only the most recent
    ones are kept) into buffer and returns its length, or -1 when there is no
    such line. */
__attribute__ ((visibility ("default"))) int zarnTestPlugInViolationLine (int index, char* buffer, int bufferSize);
}
