#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace clipreplacement
{
/** The ALIGN operations that the gate admits one at a time. */
enum class Operation : int
{
    idle = 0,
    preparing = 1,
    aligning = 2,
    committing = 3,
    reverting = 4
};

/** "preparing", "aligning", "committing", "reverting"; "idle" for idle and any other value. */
juce::String operationName (Operation operation);

/** Admits one ALIGN operation at a time (preparing, aligning, committing or reverting).
    Each admitted operation gets a fresh id, so that a late result or finish can be told
    apart from the operation that runs now. Every call is one step under the gate's own
    lock: safe from the message thread and the bridge workers at once. */
class OperationGate
{
public:
    OperationGate() = default;

    /** Admits the operation when the gate is idle; operationIdOut then holds its new id.
        Otherwise returns false with a sentence for the user in errorOut. */
    bool begin (Operation operation, const juce::String& requestId, juce::String& operationIdOut, juce::String& errorOut);

    /** True when exactly this operation runs under this (non-empty) id. */
    bool matches (Operation operation, const juce::String& operationId) const;

    /** Ends the current operation when the id is empty or the current one; a stale id is ignored. */
    void finish (const juce::String& operationId);

    Operation current() const;
    bool isBusy() const;

    /** The request that started the current operation (empty when idle). */
    juce::String currentRequestId() const;

private:
    mutable std::mutex lock;
    Operation operation = Operation::idle;
    juce::String operationId;
    juce::String requestId;

    JUCE_DECLARE_NON_COPYABLE (OperationGate)
};
} // namespace clipreplacement
