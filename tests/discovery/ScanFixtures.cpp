#include "discovery/ScanFixtures.h"

#include "discovery/BundleFixture.h"
#include "discovery/FileFacts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zarn::test::scan
{
namespace
{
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

juce::File moduleFileOf (const juce::File& bundle)
{
    return zarn::discovery::bundleExecutableFolder (bundle).getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

juce::File installBundle (const juce::File& root, const juce::String& bundleName, const juce::File& module,
                          const std::vector<std::pair<juce::String, juce::String>>& plist)
{
    auto bundle = root.getChildFile (bundleName);
    zarn::test::makeBundle (bundle, { plist, {} });
    module.copyFileTo (moduleFileOf (bundle));
    return bundle;
}

bool swapInAbortingModule (const juce::File& bundle)
{
    const auto target = moduleFileOf (bundle);
    struct stat before {};
    if (::stat (target.getFullPathName().toRawUTF8(), &before) != 0)
        return false;

    juce::MemoryBlock bytes;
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

    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    return ::utimensat (AT_FDCWD, target.getFullPathName().toRawUTF8(), times, 0) == 0;
}

ChildPass runPassInChild (bool force)
{
    ChildPass pass;

    int pipeFds[2];
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return pass;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);

    std::string program = ZARN_SCAN_PASS_CHILD;
    std::string flag = "--force";
    std::vector<char*> args { program.data() };
    if (force)
        args.push_back (flag.data());
    args.push_back (nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);

    std::string output;
    if (spawned == 0)
    {
        char buffer[4096];
        for (;;)
        {
            auto got = ::read (pipeFds[0], buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            output.append (buffer, (size_t) got);
        }
    }
    ::close (pipeFds[0]);
    if (spawned != 0)
        return pass;

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    pass.exited = WIFEXITED (status);
    pass.exitCode = pass.exited ? WEXITSTATUS (status) : -1;
    pass.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;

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
            if (fields.size() == 4)
                pass.plugins.push_back ({ fields[0], fields[1].getIntValue(), fields[2], fields[3] });
        }
    }
    return pass;
}
} // namespace zarn::test::scan
