/*
 * Finds test plug-in modules already mapped into this process and reads the counters and violation
 * lines they export, without loading any of them. Each query walks the loaded objects with
 * dl_iterate_phdr, reopens one by path with RTLD_NOLOAD to hold it while its exported functions
 * are called, then closes that handle. The gtest listener records every module's violation count
 * when a test starts and compares at its end. It fails the test when the rise, summed over
 * modules, exceeds what the test passed to acknowledgeTestPlugInViolations, and that sum is reset
 * at each test start.
 */
#include "support/TestPlugInCounters.h"

#include "ara/ARAHosting.h"

#include <atomic>
#include <map>

#include <dlfcn.h>
#include <link.h>

namespace zarn::test
{
namespace
{
    using CounterFunction = int (*) (const char*);
    using LineFunction = int (*) (int, char*, int);

    constexpr const char* counterSymbol = "zarnTestPlugInCounter";
    constexpr const char* lineSymbol = "zarnTestPlugInViolationLine";

    /** The module's own definition of a symbol (not one of its dependencies'),
        or null. The module stays loaded while the handle is open. */
    void* ownSymbol (void* handle, const std::string& path, const char* name)
    {
        // dlsym on a module handle also searches that module's dependencies, so a module that only
        // links against a library exporting the symbol would match too.
        void* symbol = ::dlsym (handle, name);
        Dl_info info {};
        if (symbol == nullptr || ::dladdr (symbol, &info) == 0 || info.dli_fname == nullptr)
            return nullptr;
        // dladdr names the file that actually defines the symbol; only a match with path is
        // accepted.
        return juce::File (info.dli_fname) == juce::File (path) ? symbol : nullptr;
    }

    /** Runs use (handle) on a module that is loaded already; false when it is
        not. Lazy by default, so that no library's binding mode changes. */
    template <typename Use>
    bool withLoadedModule (const std::string& path, Use&& use, int binding = RTLD_LAZY)
    {
        // RTLD_NOLOAD gives a handle only when the object is already mapped, so this never loads
        // anything. The handle keeps the module mapped while use runs, and dlclose releases it
        // again.
        void* handle = ::dlopen (path.c_str(), binding | RTLD_NOLOAD);
        if (handle == nullptr)
            return false;
        use (handle);
        ::dlclose (handle);
        return true;
    }

    std::vector<std::string> loadedModulePaths()
    {
        std::vector<std::string> paths;
        ::dl_iterate_phdr (
            [] (dl_phdr_info* info, size_t, void* data)
            {
                // Only absolute names are kept, because these paths are later reopened with
                // dlopen; the main program is listed with an empty name. Returning 0 continues the
                // walk.
                if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                    static_cast<std::vector<std::string>*> (data)->emplace_back (info->dlpi_name);
                return 0;
            },
            &paths);
        return paths;
    }

    // Reset at each test start; acknowledgeTestPlugInViolations adds to it and OnTestEnd compares
    // the summed rise against it.
    std::atomic<int> acknowledged { 0 };

    class ViolationListener : public ::testing::EmptyTestEventListener
    {
    public:
        void OnTestStart (const ::testing::TestInfo&) override
        {
            acknowledged = 0;
            before.clear();
            // A module first loaded during the test has no entry here and counts from zero at test
            // end, so all of its violations are charged to this test.
            for (auto& m : loadedTestPlugIns())
                before[m.path] = m.violations;
        }

        void OnTestEnd (const ::testing::TestInfo&) override
        {
            int raised = 0;
            std::string lines;
            for (auto& m : loadedTestPlugIns())
            {
                const auto it = before.find (m.path);
                const int first = it != before.end() ? it->second : 0;
                // Counts that stayed the same or fell are skipped.
                if (m.violations <= first)
                    continue;
                raised += m.violations - first;
                for (auto& line : testPlugInViolationLines (m.path, first, m.violations))
                    lines += "\n  " + juce::File (m.path).getFileName().toStdString() + ": " + line;
            }
            // Example: module A rose from 2 to 5 and B from 0 to 1, so raised is 4. A test that
            // acknowledged 4 passes; one that acknowledged 3 fails, listing the lines the modules
            // still keep.
            if (raised > acknowledged.load())
                ADD_FAILURE() << "The test broke ARA rules " << raised << " time(s) in loaded test plug-ins (" << acknowledged.load()
                              << " acknowledged):" << lines;
        }

    private:
        std::map<std::string, int> before;
    };
} // namespace

int testPlugInCounter (const juce::File& bundleOrModuleBinary, const char* name)
{
    // A bundle path is resolved to its module binary first, so both forms match the loaded path.
    // Plain dlsym is used here, so a definition in a dependency also answers.
    const auto path = arahost::moduleBinaryForPlugin (bundleOrModuleBinary).getFullPathName().toStdString();
    int value = -1;
    withLoadedModule (path,
                      [&] (void* handle)
                      {
                          if (auto f = reinterpret_cast<CounterFunction> (::dlsym (handle, counterSymbol)))
                              value = f (name);
                      },
                      RTLD_NOW);
    return value;
}

std::vector<LoadedTestPlugIn> loadedTestPlugIns()
{
    std::vector<LoadedTestPlugIn> result;
    for (auto& path : loadedModulePaths())
        withLoadedModule (path,
                          [&] (void* handle)
                          {
                              // Modules without their own counter export are left out; each listed
                              // module reports its count under the name "violations".
                              if (auto f = reinterpret_cast<CounterFunction> (ownSymbol (handle, path, counterSymbol)))
                                  result.push_back ({ path, f ("violations") });
                          });
    return result;
}

std::vector<std::string> testPlugInViolationLines (const std::string& modulePath, int first, int end)
{
    std::vector<std::string> lines;
    withLoadedModule (modulePath,
                      [&] (void* handle)
                      {
                          auto f = reinterpret_cast<LineFunction> (ownSymbol (handle, modulePath, lineSymbol));
                          char buffer[1024];
                          // first is clamped at zero. An index for which the module's function
                          // returns a negative value is dropped, as for lines the module no longer
                          // keeps.
                          for (int i = std::max (0, first); f != nullptr && i < end; ++i)
                              if (f (i, buffer, (int) sizeof (buffer)) >= 0)
                                  lines.emplace_back (buffer);
                      });
    return lines;
}

void acknowledgeTestPlugInViolations (int count) { acknowledged += count; }

// TestMain releases this into gtest's listener list, which then owns it.
std::unique_ptr<::testing::TestEventListener> makeTestPlugInViolationListener() { return std::make_unique<ViolationListener>(); }
} // namespace zarn::test
