/*
 * Checks RuntimeRegistry, which holds one snapshot of the runtime: a lifecycle id, the connection
 * state, the align and edit module descriptors, the device lease and a revision counter. Setters
 * derive each module's state and failure from its integration state and compatibility. The
 * revision rises only when a setter actually changes the snapshot. start clears everything and
 * sets the revision back to zero. Other tests cover the saturating revision helper, descriptor
 * equality, the enum name conversions, and concurrent readers that must never see a failure
 * mismatched with its integration state.
 */
#include "bridge/RuntimeRegistry.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace zarn::platform;

TEST (RuntimeRegistry, ANewRegistryIsUnstarted)
{
    RuntimeRegistry registry;
    auto s = registry.snapshot();
    // Before start the lifecycle id is a fixed placeholder; align begins as starting with a
    // default integration, while edit begins unavailable with failure 19, the code also used for a
    // missing integration.
    EXPECT_EQ (s.lifecycleId, "runtime-unstarted");
    EXPECT_EQ (s.revision, 0u);
    EXPECT_EQ (s.connection, RuntimeConnectionState::starting);

    EXPECT_EQ (s.align.id, ModuleId::align);
    EXPECT_EQ (s.align.name, "ALIGN");
    EXPECT_EQ (s.align.state, ModuleState::starting);
    EXPECT_EQ (s.align.compatibility, CompatibilityStatus::compatible);
    EXPECT_EQ (s.align.defaultIntegrationId, "integration.synchroarts.vocalign-pro.vst3");
    EXPECT_EQ (s.align.integrationState, IntegrationState::none);
    EXPECT_EQ (s.align.failure.code, 0);

    EXPECT_EQ (s.edit.id, ModuleId::edit);
    EXPECT_EQ (s.edit.name, "EDIT");
    EXPECT_EQ (s.edit.state, ModuleState::unavailable);
    EXPECT_EQ (s.edit.defaultIntegrationId, "");
    EXPECT_EQ (s.edit.failure.code, 19);
    EXPECT_EQ (s.edit.failure.message, "No qualified EDIT integration is available.");

    EXPECT_FALSE (s.lease.held);
    EXPECT_EQ (s.lease.ownerChanges, 0u);
}

TEST (RuntimeRegistry, StartForgetsEverythingAndResetsTheRevision)
{
    RuntimeRegistry registry;
    registry.setAlignIntegration ("a", "A", IntegrationState::ready, CompatibilityStatus::compatible, "");
    registry.setDefaultIntegration (ModuleId::edit, "e");
    // Only the held flag, the owner and ownerChanges of this lease are checked by name below.
    registry.setDeviceLease ({ true, "dev", "runtime-unstarted", 2 });
    registry.setConnection (RuntimeConnectionState::ready);
    // Each of the four setters changed something, so the revision is 4.
    EXPECT_EQ (registry.snapshot().revision, 4u);

    // An empty id becomes "runtime-unknown", and start drops the integrations, defaults, lease and
    // connection state as well as resetting the revision.
    registry.start ("");
    auto s = registry.snapshot();
    EXPECT_EQ (s.lifecycleId, "runtime-unknown");
    EXPECT_EQ (s.revision, 0u);
    EXPECT_EQ (s.connection, RuntimeConnectionState::starting);
    EXPECT_EQ (s.align.state, ModuleState::starting);
    EXPECT_EQ (s.align.integrationId, "");
    EXPECT_EQ (s.edit.defaultIntegrationId, "");
    EXPECT_FALSE (s.lease.held);
    EXPECT_EQ (s.lease.owner, "");

    // A non-empty id is kept exactly as given.
    registry.start ("helper-1234");
    EXPECT_EQ (registry.lifecycleId(), "helper-1234");
}

TEST (RuntimeRegistry, IntegrationStatesDecideTheModuleState)
{
    struct Case
    {
        const char* name;
        IntegrationState integration;
        CompatibilityStatus compatibility;
        const char* failureText;
        ModuleState state;
        std::uint16_t code;
        const char* alignMessage;
        const char* editMessage;
    };

    // Module state follows the integration: supported and ready give ready, or degraded unless
    // compatibility is compatible; none and notDetected give unavailable with 19;
    // detectedUnqualified and experimental give failed 20, unsupportedVersion 21, loadFailed 22,
    // and any unnamed value 25. A given failure text replaces the module's default message, except
    // for ready states, where it is dropped, as with "x" in the first case.
    const Case cases[] = {
        { "supported, compatible", IntegrationState::supported, CompatibilityStatus::compatible, "x", ModuleState::ready, 0, "", "" },
        { "ready, degraded", IntegrationState::ready, CompatibilityStatus::degraded, "", ModuleState::degraded, 0, "", "" },
        { "ready, unknown", IntegrationState::ready, CompatibilityStatus::unknown, "", ModuleState::degraded, 0, "", "" },
        { "none", IntegrationState::none, CompatibilityStatus::compatible, "",
          ModuleState::unavailable, 19, "No qualified ALIGN integration is available.", "No qualified EDIT integration is available." },
        { "not detected with text", IntegrationState::notDetected, CompatibilityStatus::compatible, "Install it.",
          ModuleState::unavailable, 19, "Install it.", "Install it." },
        { "unqualified", IntegrationState::detectedUnqualified, CompatibilityStatus::rejected, "",
          ModuleState::failed, 20, "The selected ALIGN integration is not ready.", "The selected EDIT integration is not ready." },
        { "experimental", IntegrationState::experimental, CompatibilityStatus::compatible, "",
          ModuleState::failed, 20, "The selected ALIGN integration is not ready.", "The selected EDIT integration is not ready." },
        { "unsupported version", IntegrationState::unsupportedVersion, CompatibilityStatus::rejected, "Too old.",
          ModuleState::failed, 21, "Too old.", "Too old." },
        { "load failed", IntegrationState::loadFailed, CompatibilityStatus::compatible, "",
          ModuleState::failed, 22, "The selected ALIGN integration is not ready.", "The selected EDIT integration is not ready." },
        { "unknown state", (IntegrationState) 9, CompatibilityStatus::compatible, "",
          ModuleState::failed, 25, "The selected ALIGN integration is not ready.", "The selected EDIT integration is not ready." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RuntimeRegistry registry;
        registry.setAlignIntegration ("id.a", "Name A", c.integration, c.compatibility, c.failureText);
        registry.setEditIntegration ("id.e", "Name E", c.integration, c.compatibility, c.failureText);
        auto s = registry.snapshot();

        EXPECT_EQ (s.align.state, c.state);
        EXPECT_EQ (s.align.failure.code, c.code);
        EXPECT_EQ (s.align.failure.message, c.alignMessage);
        EXPECT_EQ (s.align.integrationId, "id.a");
        EXPECT_EQ (s.align.integrationName, "Name A");
        EXPECT_EQ (s.align.integrationState, c.integration);
        EXPECT_EQ (s.align.compatibility, c.compatibility);
        // Setting an integration leaves the module's default integration untouched.
        EXPECT_EQ (s.align.defaultIntegrationId, "integration.synchroarts.vocalign-pro.vst3");

        EXPECT_EQ (s.edit.state, c.state);
        EXPECT_EQ (s.edit.failure.code, c.code);
        EXPECT_EQ (s.edit.failure.message, c.editMessage);
        EXPECT_EQ (s.edit.integrationId, "id.e");
    }
}

TEST (RuntimeRegistry, TheRevisionCountsOnlyRealChanges)
{
    RuntimeRegistry registry;
    // Repeating identical arguments leaves the revision at 1.
    registry.setAlignIntegration ("a", "A", IntegrationState::ready, CompatibilityStatus::compatible, "");
    registry.setAlignIntegration ("a", "A", IntegrationState::ready, CompatibilityStatus::compatible, "");
    EXPECT_EQ (registry.snapshot().revision, 1u);

    // A failure text is dropped for a ready integration, so it changes nothing either.
    registry.setAlignIntegration ("a", "A", IntegrationState::ready, CompatibilityStatus::compatible, "ignored");
    EXPECT_EQ (registry.snapshot().revision, 1u);

    // Setting the default to the value it already holds is not a change.
    registry.setDefaultIntegration (ModuleId::align, "integration.synchroarts.vocalign-pro.vst3");
    EXPECT_EQ (registry.snapshot().revision, 1u);

    // starting is already the connection state, so only the move to ready counts.
    registry.setConnection (RuntimeConnectionState::starting);
    EXPECT_EQ (registry.snapshot().revision, 1u);
    registry.setConnection (RuntimeConnectionState::ready);
    registry.setConnection (RuntimeConnectionState::ready);
    EXPECT_EQ (registry.snapshot().revision, 2u);

    DeviceLeaseSnapshot lease { true, "device-1", "runtime-unstarted", 1 };
    // An identical lease counts once; a change to ownerChanges alone counts again, since the whole
    // lease is compared.
    registry.setDeviceLease (lease);
    registry.setDeviceLease (lease);
    EXPECT_EQ (registry.snapshot().revision, 3u);
    lease.ownerChanges = 2;
    registry.setDeviceLease (lease);
    EXPECT_EQ (registry.snapshot().revision, 4u);
    EXPECT_EQ (registry.snapshot().lease, lease);
}

TEST (RuntimeRegistry, DefaultIntegrationGoesToOneModule)
{
    RuntimeRegistry registry;
    registry.setDefaultIntegration (ModuleId::edit, "editor.x");
    auto s = registry.snapshot();
    EXPECT_EQ (s.edit.defaultIntegrationId, "editor.x");
    EXPECT_EQ (s.align.defaultIntegrationId, "integration.synchroarts.vocalign-pro.vst3");

    // The unnamed value 7 updates align, not edit, so only edit is matched explicitly; the two
    // real changes give revision 2.
    registry.setDefaultIntegration ((ModuleId) 7, "aligner.y");
    s = registry.snapshot();
    EXPECT_EQ (s.align.defaultIntegrationId, "aligner.y");
    EXPECT_EQ (s.edit.defaultIntegrationId, "editor.x");
    EXPECT_EQ (s.revision, 2u);
}

TEST (RuntimeRegistry, TheRevisionStopsAtItsLargestValue)
{
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    // advancedRevision adds one but stays at the largest uint64 instead of wrapping to zero.
    EXPECT_EQ (RuntimeRegistry::advancedRevision (0), 1u);
    EXPECT_EQ (RuntimeRegistry::advancedRevision (largest - 1), largest);
    EXPECT_EQ (RuntimeRegistry::advancedRevision (largest), largest);
}

TEST (RuntimeRegistry, DescriptorsCompareEveryMember)
{
    RuntimeRegistry registry;
    // Starting from the default align descriptor, changing any one of failure message, integration
    // name or compatibility must make the two unequal.
    const auto base = registry.snapshot().align;
    EXPECT_TRUE (RuntimeRegistry::descriptorsEqual (base, base));

    auto changed = base;
    changed.failure.message = "x";
    EXPECT_FALSE (RuntimeRegistry::descriptorsEqual (base, changed));
    changed = base;
    changed.integrationName = "x";
    EXPECT_FALSE (RuntimeRegistry::descriptorsEqual (base, changed));
    changed = base;
    changed.compatibility = CompatibilityStatus::rejected;
    EXPECT_FALSE (RuntimeRegistry::descriptorsEqual (base, changed));
}

TEST (RuntimeRegistry, NamesRoundTrip)
{
    EXPECT_EQ (connectionStateName (RuntimeConnectionState::shuttingDown), "shuttingDown");
    EXPECT_EQ (moduleStateName (ModuleState::hidden), "hidden");
    // A value with no name gives an empty string.
    EXPECT_EQ (moduleStateName ((ModuleState) 2), "");
    EXPECT_EQ (moduleIdName (ModuleId::edit), "edit");

    // For each of these values, the name converts back to the same enum value.
    for (int i = 0; i <= 7; ++i)
    {
        auto state = (IntegrationState) i;
        EXPECT_EQ (integrationStateFromName (integrationStateName (state)), state);
    }
    for (int i = 0; i <= 3; ++i)
    {
        auto status = (CompatibilityStatus) i;
        EXPECT_EQ (compatibilityStatusFromName (compatibilityStatusName (status)), status);
    }
    EXPECT_EQ (integrationStateName (IntegrationState::detectedUnqualified), "detectedUnqualified");
    // Lookup is case-sensitive, and unknown text, the empty string included, gives an empty
    // optional.
    EXPECT_FALSE (integrationStateFromName ("Ready").has_value());
    EXPECT_FALSE (compatibilityStatusFromName ("").has_value());
    EXPECT_EQ (moduleIdFromName ("align"), ModuleId::align);
}

TEST (RuntimeRegistry, ConcurrentWritersAndReadersSeeWholeStates)
{
    RuntimeRegistry registry;
    std::atomic<bool> stop { false };

    // A state written partly would show as ready with a non-zero code, or as loadFailed with a
    // code other than 22.
    std::thread reader ([&] {
        while (! stop)
        {
            auto s = registry.snapshot();
            // The failure always matches the state it was stored with.
            if (s.align.integrationState == IntegrationState::ready)
            {
                ASSERT_EQ (s.align.failure.code, 0);
            }
            else if (s.align.integrationState == IntegrationState::loadFailed)
            {
                ASSERT_EQ (s.align.failure.code, 22);
            }
        }
    });

    // The state alternates, so each of the 2000 calls is a real change and the final revision is
    // 2000.
    for (int i = 0; i < 2000; ++i)
        registry.setAlignIntegration ("a", "A", i % 2 == 0 ? IntegrationState::ready : IntegrationState::loadFailed,
                                      CompatibilityStatus::compatible, "");

    stop = true;
    reader.join();
    EXPECT_EQ (registry.snapshot().revision, 2000u);
}
