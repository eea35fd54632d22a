// The system ARA factory loader and the ARA flag of bundle descriptions, against the
// built test plug-ins and a bundle whose module offers no ARA.

#include "ara/TestHost.h"
#include "discovery/AraFactoryLoader.h"
#include "discovery/CandidateQualification.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarn::test::ara::alignerBundle;
using zarn::test::ara::editorBundle;

namespace
{
std::unique_ptr<juce::PluginDescription> firstDescription (juce::VST3PluginFormat& format, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    zarn::discovery::findVst3Descriptions (format, bundle, found);
    if (found.isEmpty())
        return {};
    return std::make_unique<juce::PluginDescription> (*found[0]);
}
} // namespace

TEST (AraFactoryLoader, CreatesTheNamedFactoryAndReadsItsIdentity)
{
    juce::VST3PluginFormat format;
    auto description = firstDescription (format, alignerBundle());
    ASSERT_NE (description, nullptr);

    auto wanted = *description;
    wanted.name = "Zarn Test AlignerAra";
    const auto made = zarn::discovery::systemAraFactoryLoader().createFactory (format, wanted);
    EXPECT_TRUE (made.created) << made.error;
    EXPECT_EQ (made.plugInName, "Zarn Test Aligner");
    EXPECT_EQ (made.manufacturerName, "Zarn");
    EXPECT_EQ (made.version, "1.0.0");

    // A class the module does not list: no factory, and no error of the loader's own,
    // so validation words the failure.
    wanted.name = "Some Other Class";
    const auto absent = zarn::discovery::systemAraFactoryLoader().createFactory (format, wanted);
    EXPECT_FALSE (absent.created);
    EXPECT_TRUE (absent.error.isEmpty());

    // A module that cannot be found says so.
    wanted.fileOrIdentifier = "/nonexistent/Nothing.vst3";
    const auto missing = zarn::discovery::systemAraFactoryLoader().createFactory (format, wanted);
    EXPECT_FALSE (missing.created);
    EXPECT_TRUE (missing.error.contains ("does not exist")) << missing.error;
}

TEST (AraFactoryLoader, DescriptionsCarryTheAraFlagOfTheirModule)
{
    juce::VST3PluginFormat format;
    for (const auto& bundle : { alignerBundle(), editorBundle() })
    {
        auto description = firstDescription (format, bundle);
        ASSERT_NE (description, nullptr) << bundle.getFullPathName();
        EXPECT_TRUE (description->hasARAExtension) << bundle.getFullPathName();
        EXPECT_EQ (arahost::araMainFactoryClassNames (bundle).size(), 1);
    }

    // Nothing to read: no description and no ARA classes.
    zarn::test::TemporaryFolder folder;
    auto empty = folder.file ("Empty.vst3");
    ASSERT_TRUE (empty.getChildFile ("Contents/x86_64-linux").createDirectory());
    EXPECT_EQ (firstDescription (format, empty), nullptr);
    EXPECT_TRUE (arahost::araMainFactoryClassNames (empty).isEmpty());
    EXPECT_TRUE (arahost::araMainFactoryClassNames (folder.file ("Missing.vst3")).isEmpty());
}

TEST (AraFactoryLoader, ValidationOfACatalogRowUsesTheLayer)
{
    // A made-up row that names the test aligner's factory: validation loads it and
    // compares its identity; a wrong expected version is refused with what was observed.
    juce::VST3PluginFormat format;
    auto description = firstDescription (format, alignerBundle());
    ASSERT_NE (description, nullptr);

    zarn::discovery::CatalogEntry row {};
    row.id = "test-aligner";
    row.module = zarn::platform::ModuleId::edit;
    row.loadValidationPermitted = true;
    row.araValidationClass = "Zarn Test AlignerAra";
    row.araPlugInName = "Zarn Test Aligner";
    row.vendorAliases = { "Zarn", {}, {} };

    juce::String error;
    EXPECT_TRUE (zarn::discovery::validateAraFactory (format, *description, row, error)) << error;

    row.araValidationClass = "Not A Class";
    EXPECT_FALSE (zarn::discovery::validateAraFactory (format, *description, row, error));
    EXPECT_EQ (error, "The expected ARA factory could not be created.");
}
