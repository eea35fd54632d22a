// The binary of a fake VST3 bundle: it offers no plug-in class, but when it is loaded it
// can report what the ARA editor search's marker file holds at that moment
// (ZARN_FAKE_MODULE_MARKER: the marker, ZARN_FAKE_MODULE_REPORT: where to copy it) and can
// kill the process that loads it (ZARN_FAKE_MODULE_ABORT), as a plug-in that crashes on load.

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace
{
struct OnLoad
{
    OnLoad()
    {
        const char* marker = std::getenv ("ZARN_FAKE_MODULE_MARKER");
        const char* report = std::getenv ("ZARN_FAKE_MODULE_REPORT");
        if (marker != nullptr && report != nullptr)
        {
            FILE* out = std::fopen (report, "w");
            if (out != nullptr)
            {
                if (FILE* in = std::fopen (marker, "r"))
                {
                    char buffer[4096];
                    const auto n = std::fread (buffer, 1, sizeof (buffer), in);
                    std::fwrite (buffer, 1, n, out);
                    std::fclose (in);
                }
                else
                {
                    std::fputs ("<no marker>", out);
                }
                std::fclose (out);
            }
        }
        if (std::getenv ("ZARN_FAKE_MODULE_ABORT") != nullptr)
        {
            const rlimit noCore { 0, 0 };
            setrlimit (RLIMIT_CORE, &noCore);
            std::abort();
        }
    }
} onLoad;
} // namespace
