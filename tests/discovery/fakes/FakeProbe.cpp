// A stand-in for the plug-in probe whose behaviour is chosen by the bundle's name (the
// word it starts with), so that the search's handling of every kind of probe run can be
// tested without plug-ins that really misbehave. When ZARN_FAKE_PROBE_LOG names a file,
// each run appends its bundle path there.

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
std::string baseName (std::string path)
{
    while (! path.empty() && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind ('/');
    auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    auto dot = name.rfind ('.');
    return dot == std::string::npos ? name : name.substr (0, dot);
}

bool startsWith (const std::string& s, const char* word)
{
    return s.rfind (word, 0) == 0;
}

void answer (const std::string& name, const std::string& araClass)
{
    std::printf ("ZARN-PROBE {\"name\": \"%s\", \"vendor\": \"Fake Vendor\", \"version\": \"1.2.3\", \"araClass\": \"%s\"}\n",
                 name.c_str(), araClass.c_str());
}

void flood (std::size_t bytes)
{
    std::string line (1023, 'x');
    line += '\n';
    for (std::size_t written = 0; written < bytes; written += line.size())
        std::fwrite (line.data(), 1, line.size(), stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 64;

    const std::string bundle = argv[1];
    if (const char* log = std::getenv ("ZARN_FAKE_PROBE_LOG"))
        if (FILE* f = std::fopen (log, "a"))
        {
            std::fprintf (f, "%s\n", bundle.c_str());
            std::fclose (f);
        }

    const auto name = baseName (bundle);
    std::printf ("loading %s\n", bundle.c_str()); // plug-ins talk while they load

    if (startsWith (name, "Hang"))
    {
        std::fflush (stdout);
        for (;;)
            pause();
    }
    if (startsWith (name, "NoFacts"))
        return 2;
    if (startsWith (name, "Fail"))
        return 1;
    if (startsWith (name, "Crash"))
    {
        std::fflush (stdout);
        const rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);
        std::abort();
    }
    if (startsWith (name, "NoLine"))
        return 0;
    if (startsWith (name, "NotJson"))
    {
        std::printf ("ZARN-PROBE [\"not\", \"an object\"]\n");
        return 0;
    }
    if (startsWith (name, "Plain"))
    {
        answer (name, "");
        return 0;
    }
    if (startsWith (name, "Several"))
    {
        answer ("Earlier Answer", "Earlier");
        std::printf ("more output\n");
        answer (name, name + " ARA");
        return 0;
    }
    if (startsWith (name, "EndlessFlood"))
    {
        for (;;)
            flood (1 << 20);
    }
    if (startsWith (name, "Flood"))
    {
        // Far more than is kept, with a prefixed line early on that must not count.
        answer ("Buried Answer", "Buried");
        flood (16u << 20);
        answer (name, name + " ARA");
        return 0;
    }

    answer (name, name + " ARA");
    return 0;
}
