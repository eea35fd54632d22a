/*
 * Maps each registry enum to the name it is written under, and back, through small constant
 * tables. It also keeps one RuntimeSnapshot behind a mutex. Each public method takes the lock and
 * then does one of two things. It either resets the snapshot through resetLocked, or it compares a
 * new value with the stored one and, only when they differ, stores it and advances the revision.
 * So within one lifecycle id, two snapshot copies with the same revision saw no change in between.
 * Integration updates go through setIntegrationLocked, which derives the module state and failure
 * from the integration state's failure code.
 */
#include "bridge/RuntimeRegistry.h"

#include <array>
#include <limits>
#include <utility>

namespace zarn::platform
{
namespace
{
// Linear search of a name table. A value with no entry, such as an integer cast outside the
// enumerators, gives an empty view rather than failing.
template <typename Enum, size_t N>
std::string_view nameOf (Enum value, const std::array<std::pair<Enum, std::string_view>, N>& names)
{
    for (auto& [v, name] : names)
        if (v == value)
            return name;
    return {};
}

// Exact byte comparison, so "Ready" or " ready" gives nothing. Each table is searched on its own,
// so the "ready" that several tables share is no clash: integrationStateFromName("ready") gives
// IntegrationState::ready.
template <typename Enum, size_t N>
std::optional<Enum> valueOf (std::string_view name, const std::array<std::pair<Enum, std::string_view>, N>& names)
{
    for (auto& [v, n] : names)
        if (n == name)
            return v;
    return std::nullopt;
}

// Only the module id, integration and compatibility tables have a reverse lookup below. The
// connection and module-state tables are used only for writing names.
constexpr std::array<std::pair<ModuleId, std::string_view>, 2> moduleIdNames { {
    { ModuleId::align, "align" }, { ModuleId::edit, "edit" } } };

constexpr std::array<std::pair<RuntimeConnectionState, std::string_view>, 6> connectionNames { {
    { RuntimeConnectionState::starting, "starting" },
    { RuntimeConnectionState::ready, "ready" },
    { RuntimeConnectionState::degraded, "degraded" },
    { RuntimeConnectionState::disconnected, "disconnected" },
    { RuntimeConnectionState::shuttingDown, "shuttingDown" },
    { RuntimeConnectionState::stopped, "stopped" } } };

constexpr std::array<std::pair<ModuleState, std::string_view>, 6> moduleStateNames { {
    { ModuleState::unavailable, "unavailable" },
    { ModuleState::starting, "starting" },
    { ModuleState::ready, "ready" },
    { ModuleState::degraded, "degraded" },
    { ModuleState::failed, "failed" },
    { ModuleState::hidden, "hidden" } } };

constexpr std::array<std::pair<IntegrationState, std::string_view>, 8> integrationNames { {
    { IntegrationState::none, "none" },
    { IntegrationState::notDetected, "notDetected" },
    { IntegrationState::detectedUnqualified, "detectedUnqualified" },
    { IntegrationState::supported, "supported" },
    { IntegrationState::experimental, "experimental" },
    { IntegrationState::unsupportedVersion, "unsupportedVersion" },
    { IntegrationState::loadFailed, "loadFailed" },
    { IntegrationState::ready, "ready" } } };

constexpr std::array<std::pair<CompatibilityStatus, std::string_view>, 4> compatibilityNames { {
    { CompatibilityStatus::unknown, "unknown" },
    { CompatibilityStatus::compatible, "compatible" },
    { CompatibilityStatus::degraded, "degraded" },
    { CompatibilityStatus::rejected, "rejected" } } };

// The switch covers all eight named states, so 25 is reached only for an out-of-range value.
// Example: detectedUnqualified and experimental both give 20, which setIntegrationLocked turns
// into ModuleState::failed.
std::uint16_t failureCodeFor (IntegrationState s)
{
    switch (s)
    {
        case IntegrationState::none:
        case IntegrationState::notDetected:         return 19;
        case IntegrationState::detectedUnqualified:
        case IntegrationState::experimental:        return 20;
        case IntegrationState::unsupportedVersion:  return 21;
        case IntegrationState::loadFailed:          return 22;
        case IntegrationState::supported:
        case IntegrationState::ready:               return 0;
    }
    return 25;
}
} // namespace

std::string_view moduleIdName (ModuleId v)                          { return nameOf (v, moduleIdNames); }
std::string_view connectionStateName (RuntimeConnectionState v)     { return nameOf (v, connectionNames); }
std::string_view moduleStateName (ModuleState v)                    { return nameOf (v, moduleStateNames); }
std::string_view integrationStateName (IntegrationState v)          { return nameOf (v, integrationNames); }
std::string_view compatibilityStatusName (CompatibilityStatus v)    { return nameOf (v, compatibilityNames); }

std::optional<ModuleId> moduleIdFromName (std::string_view n)                         { return valueOf (n, moduleIdNames); }
std::optional<IntegrationState> integrationStateFromName (std::string_view n)         { return valueOf (n, integrationNames); }
std::optional<CompatibilityStatus> compatibilityStatusFromName (std::string_view n)   { return valueOf (n, compatibilityNames); }

RuntimeRegistry::RuntimeRegistry()
{
    // resetLocked expects the mutex to be held by its caller, and the constructor keeps that rule
    // too.
    std::lock_guard lock (mutex);
    resetLocked ("runtime-unstarted");
}

void RuntimeRegistry::start (std::string_view lifecycleId)
{
    std::lock_guard lock (mutex);
    // An empty id is replaced, so after any start the lifecycle id is never empty.
    resetLocked (lifecycleId.empty() ? std::string_view ("runtime-unknown") : lifecycleId);
}

void RuntimeRegistry::resetLocked (std::string_view lifecycleId)
{
    // A fresh snapshot puts the revision back to 0 and the connection to starting, and clears the
    // lease and every integration field. The descriptors are then rebuilt: ALIGN as starting with
    // a default integration id, EDIT as unavailable with failure 19 and no default.
    state = RuntimeSnapshot {};
    state.lifecycleId = std::string (lifecycleId);

    auto& align = state.align;
    align.id = ModuleId::align;
    align.name = "ALIGN";
    align.state = ModuleState::starting;
    align.compatibility = CompatibilityStatus::compatible;
    align.defaultIntegrationId = "integration.synchroarts.vocalign-pro.vst3";
    align.integrationState = IntegrationState::none;
    align.failure = {};

    auto& edit = state.edit;
    edit.id = ModuleId::edit;
    edit.name = "EDIT";
    edit.state = ModuleState::unavailable;
    edit.compatibility = CompatibilityStatus::compatible;
    edit.integrationState = IntegrationState::none;
    // Matches exactly what setIntegrationLocked builds for code 19 with product "EDIT" and no
    // failure text.
    edit.failure = { 19, "No qualified EDIT integration is available." };
}

void RuntimeRegistry::setIntegrationLocked (ModuleDescriptor& descriptor, const char* product,
                                            std::string_view integrationId, std::string_view integrationName,
                                            IntegrationState integrationState, CompatibilityStatus compatibility,
                                            std::string_view failureText)
{
    // Works on a copy, so the comparison with the stored descriptor decides whether anything
    // changes. A call that repeats the stored values leaves the revision alone.
    // defaultIntegrationId, id and name carry over unchanged.
    auto updated = descriptor;
    updated.integrationId = std::string (integrationId);
    updated.integrationName = std::string (integrationName);
    updated.integrationState = integrationState;
    updated.compatibility = compatibility;
    updated.failure = {};

    const auto code = failureCodeFor (integrationState);

    // Code 0 (supported or ready): any compatibility other than compatible (unknown, degraded or
    // rejected) gives degraded. failureText is ignored and the failure stays empty.
    if (code == 0)
    {
        updated.state = compatibility == CompatibilityStatus::compatible ? ModuleState::ready : ModuleState::degraded;
    }
    else if (code == 19)
    {
        updated.state = ModuleState::unavailable;
        updated.failure.code = code;
        updated.failure.message = failureText.empty()
                                      ? std::string ("No qualified ") + product + " integration is available."
                                      : std::string (failureText);
    }
    else
    {
        // Codes 20, 21, 22 and 25 all mark the module failed and keep the code, so callers can
        // tell the cause apart.
        updated.state = ModuleState::failed;
        updated.failure.code = code;
        updated.failure.message = failureText.empty()
                                      ? std::string ("The selected ") + product + " integration is not ready."
                                      : std::string (failureText);
    }

    if (! descriptorsEqual (updated, descriptor))
    {
        descriptor = std::move (updated);
        state.revision = advancedRevision (state.revision);
    }
}

void RuntimeRegistry::setAlignIntegration (std::string_view integrationId, std::string_view integrationName,
                                           IntegrationState integrationState, CompatibilityStatus compatibility,
                                           std::string_view failureText)
{
    std::lock_guard lock (mutex);
    setIntegrationLocked (state.align, "ALIGN", integrationId, integrationName, integrationState, compatibility, failureText);
}

void RuntimeRegistry::setEditIntegration (std::string_view integrationId, std::string_view integrationName,
                                          IntegrationState integrationState, CompatibilityStatus compatibility,
                                          std::string_view failureText)
{
    std::lock_guard lock (mutex);
    setIntegrationLocked (state.edit, "EDIT", integrationId, integrationName, integrationState, compatibility, failureText);
}

void RuntimeRegistry::setDefaultIntegration (ModuleId moduleId, std::string_view integrationId)
{
    std::lock_guard lock (mutex);
    // Any id other than edit, including an out-of-range value, selects ALIGN.
    auto& descriptor = moduleId == ModuleId::edit ? state.edit : state.align;

    // Only the default id changes; the selected integration, state and failure are left as they
    // were.
    if (descriptor.defaultIntegrationId != integrationId)
    {
        descriptor.defaultIntegrationId = std::string (integrationId);
        state.revision = advancedRevision (state.revision);
    }
}

void RuntimeRegistry::setDeviceLease (const DeviceLeaseSnapshot& lease)
{
    std::lock_guard lock (mutex);

    // Uses the defaulted field-wise operator== of DeviceLeaseSnapshot, so a change in ownerChanges
    // alone also advances the revision.
    if (! (state.lease == lease))
    {
        state.lease = lease;
        state.revision = advancedRevision (state.revision);
    }
}

void RuntimeRegistry::setConnection (RuntimeConnectionState connection)
{
    std::lock_guard lock (mutex);

    if (state.connection != connection)
    {
        state.connection = connection;
        state.revision = advancedRevision (state.revision);
    }
}

std::string RuntimeRegistry::lifecycleId() const
{
    std::lock_guard lock (mutex);
    return state.lifecycleId;
}

RuntimeSnapshot RuntimeRegistry::snapshot() const
{
    std::lock_guard lock (mutex);
    return state;
}

// ModuleDescriptor declares no operator==, so the fields are listed here. A field added to the
// struct but not here would not advance the revision when only it changes.
bool RuntimeRegistry::descriptorsEqual (const ModuleDescriptor& a, const ModuleDescriptor& b)
{
    return a.id == b.id
        && a.name == b.name
        && a.state == b.state
        && a.compatibility == b.compatibility
        && a.integrationId == b.integrationId
        && a.integrationName == b.integrationName
        && a.defaultIntegrationId == b.defaultIntegrationId
        && a.integrationState == b.integrationState
        && a.failure == b.failure;
}

std::uint64_t RuntimeRegistry::advancedRevision (std::uint64_t revision)
{
    // Saturates instead of wrapping to 0, so the revision never moves backwards within one
    // lifecycle.
    return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}
} // namespace zarn::platform
