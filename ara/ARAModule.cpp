// The host half of the module mechanism (see ARAModule.h): loading a module's
// ARA factory by class name and reaching a VST3 instance's ARA entry point.

#include "ara/ARAHosting.h"
#include "ara/ARAModule.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>
#include <sys/utsname.h>

namespace arahost
{
struct ARAFactoryWrapper::Module
{
    Module (void* h, const ARA::ARAFactory* f) noexcept : handle (h), factory (f)
    {
        const ARA::ARAInterfaceConfiguration config { sizeof (ARA::ARAInterfaceConfiguration), ARA::kARAAPIGeneration_2_0_Final };
        factory->initializeARAWithConfiguration (&config);
    }

    ~Module()
    {
        factory->uninitializeARA();
        ::dlclose (handle);
    }

    void* handle;
    const ARA::ARAFactory* factory;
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

    // The VST3 host opens the same file; the loader shares one copy of the module.
    void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* why = ::dlerror();
        return finish ({}, "The plug-in module could not be loaded: " + juce::String::fromUTF8 (why != nullptr ? why : "unknown error"));
    }

    auto list = reinterpret_cast<ZarnAraGetMainFactoriesFunction> (::dlsym (handle, ZARN_ARA_MAIN_FACTORIES_SYMBOL));
    if (list == nullptr)
    {
        ::dlclose (handle);
        return finish ({}, "The plug-in module offers no ARA factory.");
    }

    const ZarnAraMainFactoryEntry* entries = nullptr;
    const int count = list (&entries);
    const ARA::ARAFactory* found = nullptr;
    for (int i = 0; entries != nullptr && i < count; ++i)
        if (entries[i].className != nullptr && entries[i].factory != nullptr
            && juce::String::fromUTF8 (entries[i].className) == description.name)
            found = entries[i].factory;

    if (found == nullptr)
    {
        ::dlclose (handle);
        return finish ({}, {});
    }

    if (! ZARN_ARA_HAS_MEMBER (found, ARA::ARAFactory, supportedPlaybackTransformationFlags)
        || found->lowestSupportedApiGeneration > ARA::kARAAPIGeneration_2_0_Final
        || found->highestSupportedApiGeneration < ARA::kARAAPIGeneration_2_0_Final
        || found->initializeARAWithConfiguration == nullptr || found->uninitializeARA == nullptr
        || found->createDocumentControllerWithDocument == nullptr)
    {
        ::dlclose (handle);
        return finish ({}, "The ARA factory of " + description.name + " is not compatible with this host.");
    }

    finish (ARAFactoryWrapper (std::make_shared<ARAFactoryWrapper::Module> (handle, found)), {});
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
