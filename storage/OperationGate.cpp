/*
 * Implements the gate's single slot. begin moves it from idle to the requested operation with a
 * fresh random id. matches and finish check that id, and the other calls read the current state.
 * Each call takes the one mutex.
 */
#include "storage/OperationGate.h"

namespace clipreplacement
{
juce::String operationName (Operation operation)
{
    switch (operation)
    {
        case Operation::preparing:  return "preparing";
        case Operation::aligning:   return "aligning";
        case Operation::committing: return "committing";
        case Operation::reverting:  return "reverting";
        case Operation::idle:       break;
    }
    return "idle";
}

bool OperationGate::begin (Operation requested, const juce::String& request, juce::String& operationIdOut, juce::String& errorOut)
{
    std::lock_guard<std::mutex> held (lock);

    // This check runs before the busy check, so an incomplete request gets this sentence even
    // while another operation runs.
    if (requested == Operation::idle || request.isEmpty())
    {
        errorOut = "The operation request is incomplete.";
        return false;
    }

    if (operation != Operation::idle)
    {
        errorOut = "ALIGN is already " + operationName (operation) + ". Wait for it to finish.";
        return false;
    }

    operation = requested;
    requestId = request;
    // A new id on every begin means a finish carrying an earlier operation's id no longer matches.
    operationId = juce::Uuid().toString();
    operationIdOut = operationId;
    return true;
}

bool OperationGate::matches (Operation expected, const juce::String& id) const
{
    std::lock_guard<std::mutex> held (lock);
    return operation == expected && operationId.isNotEmpty() && operationId == id;
}

void OperationGate::finish (const juce::String& id)
{
    std::lock_guard<std::mutex> held (lock);
    // An empty id always ends whatever runs; a non-empty id that is not the current one, including
    // any id while idle, changes nothing.
    if (id.isNotEmpty() && id != operationId)
        return;

    operation = Operation::idle;
    operationId.clear();
    requestId.clear();
}

Operation OperationGate::current() const
{
    std::lock_guard<std::mutex> held (lock);
    return operation;
}

bool OperationGate::isBusy() const
{
    std::lock_guard<std::mutex> held (lock);
    return operation != Operation::idle;
}

juce::String OperationGate::currentRequestId() const
{
    std::lock_guard<std::mutex> held (lock);
    return requestId;
}
} // namespace clipreplacement
