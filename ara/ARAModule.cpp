// The host half of the module mechanism (see ARAModule.h): loading a module's
// ARA factory by class name and reaching a VST3 instance's ARA entry point.

#include "ara/ARAHosting.h"
#include "ara/ARAModule.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace arahost
{
namespace
{
    // One loaded and initialised ARA factory, shared by every reference to it.
    struct LoadedFactory
    {
        std::string binaryPath;              // resolved, so that links share the entry
        std::vector<std::string> classNames; // the listed names that led here
        void* handle = nullptr;
        const ARA::ARAFactory* factory = nullptr;
        int references = 0;
    };

    /*  The process-wide table of loaded factories. It owns none of them: each
        lives while references exist and goes with the last. Taking and
        dropping references are serialised under one lock, so that a factory
        is initialised exactly once while referenced and never re-initialised
        before its last release has finished, whichever threads (the scan
        thread, the message thread) take and drop them. */
    class FactoryRegistry
    {
    public:
        struct Acquired
        {
            LoadedFactory* entry = nullptr;
            juce::String error;
        };

        /** The factory whose class name is className, with one more reference. */
        Acquired acquire (const juce::File& binary, const juce::String& className)
        {
            const auto path = resolvedPath (binary);
            const auto name = className.toStdString();

            const std::lock_guard<std::mutex> guard (lock);
            for (auto& e : entries)
                if (e.binaryPath == path && std::find (e.classNames.begin(), e.classNames.end(), name) != e.classNames.end())
                    return { take (e), {} };

            // The VST3 host opens the same file; the loader shares one copy of the module.
            void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
            {
                const char* why = ::dlerror();
                return { nullptr, "The plug-in module could not be loaded: " + juce::String::fromUTF8 (why != nullptr ? why : "unknown error") };
            }

            auto list = reinterpret_cast<ZarnAraGetMainFactoriesFunction> (::dlsym (handle, ZARN_ARA_MAIN_FACTORIES_SYMBOL));
            if (list == nullptr)
            {
                ::dlclose (handle);
                return { nullptr, "The plug-in module offers no ARA factory." };
            }

            const ZarnAraMainFactoryEntry* listed = nullptr;
            const int count = list (&listed);
            const ARA::ARAFactory* found = nullptr;
            for (int i = 0; listed != nullptr && i < count; ++i)
                if (listed[i].className != nullptr && listed[i].factory != nullptr && juce::String::fromUTF8 (listed[i].className) == className)
                    found = listed[i].factory;

            if (found == nullptr)
            {
                ::dlclose (handle);
                return {};
            }

            // Another name (or path) of a factory already in use shares its entry.
            for (auto& e : entries)
                if (e.factory == found)
                {
                    ::dlclose (handle);
                    e.classNames.push_back (name);
                    return { take (e), {} };
                }

            if (! ZARN_ARA_HAS_MEMBER (found, ARA::ARAFactory, supportedPlaybackTransformationFlags)
                || found->lowestSupportedApiGeneration > ARA::kARAAPIGeneration_2_0_Final
                || found->highestSupportedApiGeneration < ARA::kARAAPIGeneration_2_0_Final
                || found->initializeARAWithConfiguration == nullptr || found->uninitializeARA == nullptr
                || found->createDocumentControllerWithDocument == nullptr)
            {
                ::dlclose (handle);
                return { nullptr, "The ARA factory of " + className + " is not compatible with this host." };
            }

            const ARA::ARAInterfaceConfiguration config { sizeof (ARA::ARAInterfaceConfiguration), ARA::kARAAPIGeneration_2_0_Final };
            found->initializeARAWithConfiguration (&config);

            auto& added = entries.emplace_back();
            added.binaryPath = path;
            added.classNames.push_back (name);
            added.handle = handle;
            added.factory = found;
            return { take (added), {} };
        }

        /** Drops one reference; the last uninitialises and unloads. */
        void release (LoadedFactory& entry)
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (--entry.references > 0)
                return;

            entry.factory->uninitializeARA();
            ::dlclose (entry.handle);
            entries.remove_if ([&entry] (const LoadedFactory& e) { return &e == &entry; });
        }

    private:
        static std::string resolvedPath (const juce::File& binary)
        {
            char resolved[PATH_MAX] {};
            if (::realpath (binary.getFullPathName().toRawUTF8(), resolved) != nullptr)
                return resolved;
            return binary.getFullPathName().toStdString();
        }

        static LoadedFactory* take (LoadedFactory& entry) noexcept
        {
            ++entry.references;
            return &entry;
        }

        std::mutex lock;
        std::list<LoadedFactory> entries; // stable addresses for the references
    };

    // Each reference keeps the table alive, so that a wrapper released late
    // in the process's shutdown still finds it.
    std::shared_ptr<FactoryRegistry> factoryRegistry()
    {
        static const auto registry = std::make_shared<FactoryRegistry>();
        return registry;
    }
} // namespace

/** One reference to a loaded factory; copies of a wrapper share it. */
struct ARAFactoryWrapper::Module
{
    Module (std::shared_ptr<FactoryRegistry> r, LoadedFactory& e) noexcept : registry (std::move (r)), entry (e), factory (e.factory) {}
    ~Module() { registry->release (entry); }

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    std::shared_ptr<FactoryRegistry> registry;
    LoadedFactory& entry;
    const ARA::ARAFactory* const factory;
};

const ARA::ARAFactory* ARAFactoryWrapper::get() const noexcept
{
    return module != nullptr ? module->factory : nullptr;
}

juce::File moduleBinaryForPlugin (const juce::File& bundleOrModule)
{
    if (! bundleOrModule.isDirectory())
        return bundleOrModule;

    utsname names {};
    juce::String machine = ::uname (&names) == 0 ? juce::String (names.machine) : juce::String ("x86_64");
    return bundleOrModule.getChildFile ("Contents")
        .getChildFile (machine + "-linux")
        .getChildFile (bundleOrModule.getFileNameWithoutExtension() + ".so");
}

juce::StringArray araMainFactoryClassNames (const juce::File& bundleOrModule)
{
    juce::StringArray names;
    const auto binary = moduleBinaryForPlugin (bundleOrModule);
    if (! binary.existsAsFile())
        return names;

    void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return names;

    if (auto list = reinterpret_cast<ZarnAraGetMainFactoriesFunction> (::dlsym (handle, ZARN_ARA_MAIN_FACTORIES_SYMBOL)))
    {
        const ZarnAraMainFactoryEntry* entries = nullptr;
        const int count = list (&entries);
        for (int i = 0; entries != nullptr && i < count; ++i)
            if (entries[i].className != nullptr && entries[i].factory != nullptr)
                names.add (juce::String::fromUTF8 (entries[i].className));
    }

    ::dlclose (handle);
    return names;
}

void createARAFactoryAsync (const juce::PluginDescription& description, std::function<void (ARAFactoryResult)> callback)
{
    auto finish = [&callback] (ARAFactoryWrapper factory, juce::String error)
    {
        if (callback)
            callback (ARAFactoryResult { std::move (factory), std::move (error) });
    };

    const juce::File pluginFile (description.fileOrIdentifier);
    const auto binary = moduleBinaryForPlugin (pluginFile);
    if (! binary.existsAsFile())
        return finish ({}, "The plug-in module " + binary.getFullPathName() + " does not exist.");

    auto registry = factoryRegistry();
    auto acquired = registry->acquire (binary, description.name);
    if (acquired.entry == nullptr)
        return finish ({}, std::move (acquired.error));

    // The callback runs outside the registry's lock: it may drop other references.
    finish (ARAFactoryWrapper (std::make_shared<ARAFactoryWrapper::Module> (std::move (registry), *acquired.entry)), {});
}

//==============================================================================
Steinberg::FUnknown* getVST3Component (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

ScopedPlugInEntryPoint& ScopedPlugInEntryPoint::operator= (ScopedPlugInEntryPoint&& other) noexcept
{
    if (this != &other)
    {
        reset();
        entry = std::exchange (other.entry, nullptr);
    }
    return *this;
}

void ScopedPlugInEntryPoint::reset()
{
    if (auto* e = std::exchange (entry, nullptr))
        e->release();
}

ScopedPlugInEntryPoint queryPlugInEntryPoint (Steinberg::FUnknown* component)
{
    if (component == nullptr)
        return {};

    void* object = nullptr;
    if (component->queryInterface (ARA::IPlugInEntryPoint2::iid, &object) != Steinberg::kResultOk || object == nullptr)
        return {};

    return ScopedPlugInEntryPoint (static_cast<ARA::IPlugInEntryPoint2*> (object));
}
} // namespace arahost
