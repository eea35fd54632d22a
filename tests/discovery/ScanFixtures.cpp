/*
 * Helpers for scan tests that need real modules and a real pass. Module paths come from
 * compile-time definitions. swapInAbortingModule replaces a bundle's module bytes while keeping
 * its size and file times. runPassInChild runs a scan pass in a separate process and parses its
 * line-based report into a ChildPass.
 */
#include "discovery/ScanFixtures.h"

#include "discovery/FileFacts.h"

#include "platform/ChildProcessRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::test::scan
{
namespace
{
    // Resolves the module file inside a bundle whose path is fixed at build time.
    juce::File builtModuleOf (const char* bundlePath)
    {
        return moduleFileOf (juce::File (bundlePath));
    }
} // namespace

juce::File catalogAlignerModule() { return juce::File (ZARN_CATALOG_ALIGNER_MODULE); }
juce::File abortingModule() { return juce::File (ZARN_ABORTING_MODULE); }
juce::File testAlignerModule() { return builtModuleOf (ZARN_TEST_ALIGNER_BUNDLE); }
juce::File testEditorModule() { return builtModuleOf (ZARN_TEST_EDITOR_BUNDLE); }

std::vector<std::pair<juce::String, juce::String>> vocAlign7Plist()
{
    return { { "CFBundleIdentifier", "com.synchroarts.VocAlign" },
             { "CFBundleName", "VocAlign" },
             { "CFBundleVersion", "7.0.4" },
             { "CFBundlePackageType", "BNDL" } };
}

// Returns false on any failed step, and also when the aborting module is larger than the target,
// since padding can only grow it.
bool swapInAbortingModule (const juce::File& bundle)
{
    const auto target = moduleFileOf (bundle);
    struct stat before {};
    if (::stat (target.getFullPathName().toRawUTF8(), &before) != 0)
        return false;

    juce::MemoryBlock bytes;
    // The replacement must fit, so the stored size can stay the same as before.
    if (! abortingModule().loadFileAsData (bytes) || (off_t) bytes.getSize() > before.st_size)
        return false;
    // Trailing zeros are ignored by the loader.
    bytes.setSize ((size_t) before.st_size, true);

    // Rewritten in place, so that the folder listing stays as it was.
    int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto written = ::write (fd, bytes.getData(), bytes.getSize());
    ::close (fd);
    if (written != (ssize_t) bytes.getSize())
        return false;

    // Puts back the access and modification times read before the write, so both read as they did
    // before the swap.
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    return ::utimensat (AT_FDCWD, target.getFullPathName().toRawUTF8(), times, 0) == 0;
}

ChildPass runPassInChild (bool force)
{
    // The child program comes from a build-time path; "--force" asks it for a forced pass.
    juce::StringArray arguments { ZARN_SCAN_PASS_CHILD };
    if (force)
        arguments.add ("--force");
    zarn::platform::ChildProcessOptions options;
    options.timeLimitMs = 120000; // a hung pass fails the test instead of holding it
    const auto run = zarn::platform::runChildProcess (arguments, options);

    ChildPass pass;
    // signal stays 0 unless the child ended by a signal; exitCode is copied as the runner gives
    // it.
    pass.exited = run.ending == zarn::platform::ChildProcessResult::Ending::exited;
    pass.exitCode = run.exitCode;
    pass.signal = run.ending == zarn::platform::ChildProcessResult::Ending::signalled ? run.signal : 0;
    const auto& output = run.output;

    // Each output line is "key value", split at the first space; for example "usedCache 1" sets
    // usedCache to true. Unknown keys are ignored.
    for (auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (output.data(), (int) output.size())))
    {
        auto key = line.upToFirstOccurrenceOf (" ", false, false);
        auto value = line.fromFirstOccurrenceOf (" ", false, false);
        if (key == "phase")
            pass.phase = value.getIntValue();
        else if (key == "usedCache")
            pass.usedCache = value == "1";
        else if (key == "interrupted")
            pass.interrupted = value;
        else if (key == "failure")
            pass.failure = value;
        else if (key == "plugin")
        {
            auto fields = juce::StringArray::fromTokens (value, "\t", "");
            // Plugin lines must have exactly four tab-separated fields, the second read as an
            // integer; any other line is skipped.
            if (fields.size() == 4)
                pass.plugins.push_back ({ fields[0], fields[1].getIntValue(), fields[2], fields[3] });
        }
    }
    return pass;
}
} // namespace zarn::test::scan
