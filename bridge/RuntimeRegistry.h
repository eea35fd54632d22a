#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/*  The application's runtime state as the Live device sees it: the lifecycle id the device
    must echo, a revision that moves on every real change, the connection state, one
    descriptor per module (ALIGN, EDIT) and the device lease summary.

    The bridge server owns one registry. Any thread may call it: every operation holds the
    one mutex for its whole run and never calls out; readers only get copies. Texts are
    UTF-8.
*/
namespace zarn::platform
{
enum class ModuleId : std::uint8_t { align = 0, edit = 1 };

enum class RuntimeConnectionState : std::uint8_t
{
    starting = 0, ready = 1, degraded = 2, disconnected = 3, shuttingDown = 4, stopped = 5
};

/** A module's state. 2 is not used; the registry never sets hidden, which names the third
    module in replies. */
enum class ModuleState : std::uint8_t
{
    unavailable = 0, starting = 1, ready = 3, degraded = 4, failed = 5, hidden = 6
};

enum class IntegrationState : std::uint8_t
{
    none = 0, notDetected = 1, detectedUnqualified = 2, supported = 3,
    experimental = 4, unsupportedVersion = 5, loadFailed = 6, ready = 7
};

enum class CompatibilityStatus : std::uint8_t { unknown = 0, compatible = 1, degraded = 2, rejected = 3 };

/** The names by which the values are written in replies and files. Unknown values give
    empty text. */
std::string_view moduleIdName (ModuleId);
std::string_view connectionStateName (RuntimeConnectionState);
std::string_view moduleStateName (ModuleState);
std::string_view integrationStateName (IntegrationState);
std::string_view compatibilityStatusName (CompatibilityStatus);

/** The value of a written name (exact, case-sensitive), or nothing for any other text. */
std::optional<ModuleId> moduleIdFromName (std::string_view);
std::optional<IntegrationState> integrationStateFromName (std::string_view);
std::optional<CompatibilityStatus> compatibilityStatusFromName (std::string_view);

/** Why a module is not ready: code 0 means no failure; 19 no integration, 20 unqualified or
    experimental, 21 unsupported version, 22 load failed, 25 an unknown integration state. */
struct FailureState
{
    std::uint16_t code = 0;
    std::string message;

    bool operator== (const FailureState&) const = default;
};

struct ModuleDescriptor
{
    ModuleId id = ModuleId::align;
    std::string name;
    ModuleState state = ModuleState::unavailable;
    CompatibilityStatus compatibility = CompatibilityStatus::unknown;
    std::string integrationId;
    std::string integrationName;
    std::string defaultIntegrationId;
    IntegrationState integrationState = IntegrationState::none;
    FailureState failure;
};

struct DeviceLeaseSnapshot
{
    bool held = false;
    std::string owner;
    std::string runtimeLifecycleId;
    std::uint64_t ownerChanges = 0;

    bool operator== (const DeviceLeaseSnapshot&) const = default;
};

/** A value copy of the registry's state; every bridge reply carries values from one. */
struct RuntimeSnapshot
{
    std::string lifecycleId;
    std::uint64_t revision = 0;
    RuntimeConnectionState connection = RuntimeConnectionState::starting;
    ModuleDescriptor align;
    ModuleDescriptor edit;
    DeviceLeaseSnapshot lease;
};

class RuntimeRegistry
{
public:
    /** Reset with the lifecycle id "runtime-unstarted". */
    RuntimeRegistry();

    /** Full reset with the given lifecycle id ("runtime-unknown" when empty); the revision
        goes back to 0 and integrations, defaults and lease are forgotten. */
    void start (std::string_view lifecycleId);

    /** Record the selected integration of one module; the module's state and failure
        follow from the integration state alone. */
    void setAlignIntegration (std::string_view integrationId, std::string_view integrationName,
                              IntegrationState integrationState, CompatibilityStatus compatibility,
                              std::string_view failureText);
    void setEditIntegration (std::string_view integrationId, std::string_view integrationName,
                             IntegrationState integrationState, CompatibilityStatus compatibility,
                             std::string_view failureText);

    /** Stores the default integration of EDIT when `moduleId` is edit, of ALIGN otherwise. */
    void setDefaultIntegration (ModuleId moduleId, std::string_view integrationId);

    void setDeviceLease (const DeviceLeaseSnapshot& lease);
    void setConnection (RuntimeConnectionState state);

    std::string lifecycleId() const;
    RuntimeSnapshot snapshot() const;

    static bool descriptorsEqual (const ModuleDescriptor& a, const ModuleDescriptor& b);

    /** The revision after one more change: it stops at its largest value. */
    static std::uint64_t advancedRevision (std::uint64_t revision);

private:
    void resetLocked (std::string_view lifecycleId);
    void setIntegrationLocked (ModuleDescriptor& descriptor, const char* product,
                               std::string_view integrationId, std::string_view integrationName,
                               IntegrationState integrationState, CompatibilityStatus compatibility,
                               std::string_view failureText);

    mutable std::mutex mutex;
    RuntimeSnapshot state;
};
} // namespace zarn::platform
