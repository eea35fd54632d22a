#pragma once

// What the end-to-end tests need around the built Zarn: one request through the device
// simulator as a given device, and environment variables that the started Zarn inherits.

#include "bridge/JsonValue.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace zarn::test
{
/** The simulator's reply to one request: its printed text and the JSON of the reply. */
struct SimulatorReply
{
    juce::var json;
    juce::String text;
};

/** One request through the simulator as device (it claims the device lease first, then
    sends over TCP and waits for the answer) in session sessionId at 48 kHz and 120 beats per
    minute. id empty: one made from the command and the time. */
inline SimulatorReply simulateDevice (const juce::String& device, const juce::String& sessionId, const juce::String& cmd, const juce::String& id,
                                      const juce::StringArray& keys, int timeoutMs = 40000)
{
    juce::StringArray args { binaryRoot().getChildFile ("tools/zarn-device-sim").getFullPathName(),
                             "--tcp", "--claim", "--lifecycle", device, "--sync", "--timeout", juce::String (timeoutMs), cmd,
                             "id=" + (id.isNotEmpty() ? id : cmd + "-" + juce::String (juce::Time::getMillisecondCounter())),
                             "sessionId=" + sessionId, "sampleRate=48000", "tempo=120" };
    args.addArray (keys);
    SimulatorReply reply;
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut))
        return reply;
    reply.text = child.readAllProcessOutput().trim();
    child.waitForProcessToFinish (timeoutMs + 5000);
    // The reply is the last object printed (the claim's lines come before it).
    reply.json = bridge::parseJson (reply.text.fromLastOccurrenceOf ("\n{", true, false).trim());
    return reply;
}

/** An environment variable set for the scope (children started meanwhile inherit it). */
class ScopedVariable
{
public:
    ScopedVariable (const char* n, const juce::String& value) : name (n) { ::setenv (name, value.toRawUTF8(), 1); }
    ~ScopedVariable() { ::unsetenv (name); }
    ScopedVariable (const ScopedVariable&) = delete;
    ScopedVariable& operator= (const ScopedVariable&) = delete;

private:
    const char* name;
};
} // namespace zarn::test
