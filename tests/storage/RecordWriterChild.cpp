// Writes two alternating recovery records to one file as fast as it can, until killed.
// The kill test in RecordKillTest.cpp stops it at random moments.
#include "storage/RecoveryRecord.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    juce::File file (juce::String::fromUTF8 (argv[1]));

    clipreplacement::RecoveryRecord records[2];
    for (int i = 0; i < 2; ++i)
    {
        auto& r = records[i];
        r.sessionId = "session";
        r.lifecycleId = "life";
        r.operationId = i == 0 ? "first" : "second";
        r.state = i == 0 ? "prepared" : "pendingCommit";
        r.preparedPath = "/w/prepared-dub.wav";
        r.activePath = "/w/take.wav";
        r.pendingPath = "/w/aligned-1.wav";
        r.trackIndex = 1;
        r.startBeats = 4;
        r.lengthBeats = 8;
        // Long enough that a torn write would be visible.
        r.clipName = juce::String::repeatedString (i == 0 ? "a" : "b", 4000);
        clipreplacement::FileSignature s { "/w/x.wav", 123456789, 1767600423123, 48000.0, 24, 2, 1234567 };
        r.prepared = r.active = r.pending = r.source = s;
    }

    // The first record is in place before the test starts its clock, so that every kill lands
    // on a replacement, however slow the first write is (an instrumented build, a busy disk).
    juce::String firstError;
    if (! clipreplacement::writeRecoveryRecordAtomically (file, records[1], firstError))
        return 1;
    std::printf ("ready\n");
    std::fflush (stdout);
    for (unsigned n = 0;; ++n)
    {
        juce::String error;
        if (! clipreplacement::writeRecoveryRecordAtomically (file, records[n % 2], error))
            return 1;
    }
}
