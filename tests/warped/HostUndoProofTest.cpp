#include "warped/HostUndoProof.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zarn::warpedpoc;

namespace
{
HostUndoProof exampleProof()
{
    HostUndoProof p;
    p.generation = 3;
    p.operationId = "op-1";
    p.clipId = "7";
    p.track = "2";
    p.selectionFingerprint = "sel";
    p.hostFingerprint = "h";
    p.sourcePath = "/a b.wav";
    p.undoTitle = "Undo Consolidate";
    p.undoEnabled = true;
    p.undoTopState = UndoTopState::itemPresent;
    return p;
}

const std::string exampleText =
    "v1|gen=3|op=op-1|clip=7|track=2|sel=sel|host=h|src=%2Fa%20b.wav|ev=undo-title|undo=Undo%20Consolidate|enabled=1|state=item-present";

void expectSameProof (const HostUndoProof& a, const HostUndoProof& b)
{
    EXPECT_EQ (a.evidence, b.evidence);
    EXPECT_EQ (a.generation, b.generation);
    EXPECT_EQ (a.operationId, b.operationId);
    EXPECT_EQ (a.clipId, b.clipId);
    EXPECT_EQ (a.track, b.track);
    EXPECT_EQ (a.selectionFingerprint, b.selectionFingerprint);
    EXPECT_EQ (a.hostFingerprint, b.hostFingerprint);
    EXPECT_EQ (a.sourcePath, b.sourcePath);
    EXPECT_EQ (a.undoTitle, b.undoTitle);
    EXPECT_EQ (a.undoEnabled, b.undoEnabled);
    EXPECT_EQ (a.undoTopState, b.undoTopState);
}

// The example text with one field's value replaced.
std::string withField (const std::string& key, const std::string& value)
{
    auto text = exampleText;
    const auto at = text.find ("|" + key + "=");
    const auto from = at + key.size() + 2;
    const auto to = text.find ('|', from);
    return text.replace (from, (to == std::string::npos ? text.size() : to) - from, value);
}

const char* const missingIdentity = "Undo proof is missing bound host identity.";
const char* const notPresent = "Undo menu observation did not show a present top item.";
const char* const notOwned = "Undo title does not name Consolidate, so this mutation is not owned.";
const char* const canUndo = "can_undo alone does not prove this Consolidate is the top Undo entry.";
} // namespace

TEST (HostUndoProof, WritesTheDocumentedLine)
{
    std::string text = "untouched", error = "stale";
    ASSERT_TRUE (makeHostUndoProof (exampleProof(), text, error)) << error;
    EXPECT_EQ (text, exampleText);
    EXPECT_TRUE (error.empty());

    auto unbound = exampleProof();
    unbound.undoEnabled = false;
    text = "untouched";
    EXPECT_FALSE (makeHostUndoProof (unbound, text, error));
    EXPECT_EQ (text, "untouched");
    EXPECT_EQ (error, missingIdentity);
}

TEST (HostUndoProof, MakeThenParseGivesBackEveryField)
{
    std::vector<HostUndoProof> proofs;
    proofs.push_back (exampleProof());
    {
        auto p = exampleProof();
        p.generation = std::numeric_limits<std::int64_t>::max();
        p.operationId = "align-warped|op=1%|\xE2\x80\xA6";
        p.clipId = "id with spaces & = signs";
        p.track = "-_.~";
        p.selectionFingerprint = "arr=1|focus=1|clips=1|clip=Vox|track=Lead|start=9.1.1|end=13.1.1|startBeats=32.000000|endBeats=48.000000";
        p.hostFingerprint = "4242:1700000000123456789:com.ableton.live";
        p.sourcePath = "/Users/\xC3\xBC/Music/Set Project/Samples/Processed/Consolidate/Vox [2026-01-05 090703].wav";
        p.undoTitle = "Undo Consolidate\tCmd+Z";
        proofs.push_back (p);
    }
    {
        auto p = exampleProof();
        p.evidence = UndoEvidence::consolidateFile;
        p.undoTitle = "Consolidate";
        proofs.push_back (p);
    }
    {
        auto p = exampleProof();
        std::string everyByte;
        for (int b = 1; b < 256; ++b)
            everyByte += static_cast<char> (b);
        p.sourcePath = everyByte;
        proofs.push_back (p);
    }

    for (const auto& proof : proofs)
    {
        SCOPED_TRACE (proof.operationId);
        std::string text, error;
        ASSERT_TRUE (makeHostUndoProof (proof, text, error)) << error;
        EXPECT_EQ (text.find_first_of ("\r\n "), std::string::npos);
        HostUndoProof parsed;
        ASSERT_TRUE (parseHostUndoProof (text, parsed, error)) << error;
        EXPECT_TRUE (error.empty());
        expectSameProof (parsed, proof);
    }
}

TEST (HostUndoProof, AStructuralByteChangedAnywhereIsRefused)
{
    // Any byte of the text replaced by a blank, a separator or an "=" breaks the line.
    for (const char replacement : { ' ', '|', '=' })
    {
        for (size_t i = 0; i < exampleText.size(); ++i)
        {
            if (exampleText[i] == replacement)
                continue;
            auto changed = exampleText;
            changed[i] = replacement;
            SCOPED_TRACE (changed);
            HostUndoProof parsed;
            std::string error;
            EXPECT_FALSE (parseHostUndoProof (changed, parsed, error));
            EXPECT_FALSE (error.empty());
        }
    }
}

TEST (HostUndoProof, ParserTable)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* error;  // nullptr: parses
    };
    auto reordered = std::string ("v1|state=item-present|enabled=1|undo=Undo%20Consolidate|ev=undo-title|src=%2Fa%20b.wav|host=h|sel=sel|track=2|clip=7|op=op-1|gen=3");
    const Case cases[] = {
        { "documented", exampleText, nullptr },
        { "fields in another order", reordered, nullptr },
        { "lower-case escapes", withField ("src", "%2fa%20b.wav"), nullptr },
        { "generation with a tail", withField ("gen", "3abc"), nullptr },
        { "generation after a blank and a sign", withField ("gen", "%20%2B3"), nullptr },
        { "empty evidence", withField ("ev", ""), nullptr },
        { "no version", exampleText.substr (3), "Undo proof is not a bound host observation." },
        { "other version", "v2" + exampleText.substr (2), "Undo proof is not a bound host observation." },
        { "only the version", "v1", "Undo proof is not a bound host observation." },
        { "version and separator", "v1|", "Undo proof contains a malformed field." },
        { "trailing separator", exampleText + "|", "Undo proof contains a trailing separator." },
        { "empty field", "v1|gen=3||op=op-1", "Undo proof contains a malformed field." },
        { "field without =", "v1|gen", "Undo proof contains a malformed field." },
        { "field without key", "v1|=3", "Undo proof contains a malformed field." },
        { "unknown key", exampleText + "|extra=1", "Undo proof contains an unknown field." },
        { "key in upper case", "v1|GEN=3", "Undo proof contains an unknown field." },
        { "duplicate key", "v1|gen=3|gen=3", "Undo proof contains a duplicate field." },
        { "raw space", withField ("undo", "Undo Consolidate"), "Undo proof contains an invalid escaped field." },
        { "raw slash", withField ("src", "/a.wav"), "Undo proof contains an invalid escaped field." },
        { "short escape", withField ("src", "a%2"), "Undo proof contains an invalid escaped field." },
        { "lone percent", withField ("src", "%"), "Undo proof contains an invalid escaped field." },
        { "non-hex escape", withField ("src", "%zz"), "Undo proof contains an invalid escaped field." },
        { "missing state", exampleText.substr (0, exampleText.find ("|state=")), "Undo proof is missing a bound field." },
        { "no digits in generation", withField ("gen", "abc"), "Undo proof generation is missing or invalid." },
        { "empty generation", withField ("gen", ""), "Undo proof generation is missing or invalid." },
        { "generation too large", withField ("gen", "9223372036854775808"), "Undo proof generation is missing or invalid." },
        { "negative generation", withField ("gen", "-3"), missingIdentity },
        { "zero generation", withField ("gen", "0"), missingIdentity },
        { "unknown evidence", withField ("ev", "file"), "Undo proof names an unknown kind of evidence." },
        { "enabled as a word", withField ("enabled", "true"), missingIdentity },
        { "not enabled", withField ("enabled", "0"), missingIdentity },
        { "nothing to undo", withField ("state", "no-item"), notPresent },
        { "unknown state", withField ("state", "present"), notPresent },
        { "empty operation", withField ("op", ""), missingIdentity },
        { "title not Consolidate", withField ("undo", "Undo%20Paste"), notOwned },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostUndoProof parsed;
        std::string error = "stale";
        const bool ok = parseHostUndoProof (c.text, parsed, error);
        EXPECT_EQ (ok, c.error == nullptr);
        EXPECT_EQ (error, c.error == nullptr ? "" : c.error);
        if (ok)
            expectSameProof (parsed, exampleProof());
    }
}

TEST (HostUndoProof, BindingRules)
{
    struct Case
    {
        const char* name;
        void (*change) (HostUndoProof&);
        const char* error;  // nullptr: bound
    };
    const Case cases[] = {
        { "undo title with shortcut", [] (auto& p) { p.undoTitle = "Undo Consolidate\tCmd+Z"; }, nullptr },
        { "title case and padding", [] (auto& p) { p.undoTitle = "  UNDO CONSOLIDATE  "; }, nullptr },
        { "shortcut text is ignored", [] (auto& p) { p.undoTitle = "Undo Consolidate\tRedo"; }, nullptr },
        { "redo", [] (auto& p) { p.undoTitle = "Redo Consolidate"; }, notOwned },
        { "time to new scene", [] (auto& p) { p.undoTitle = "Undo Consolidate Time to New Scene"; }, notOwned },
        { "paste", [] (auto& p) { p.undoTitle = "Undo Paste"; }, notOwned },
        { "consolidate after the tab", [] (auto& p) { p.undoTitle = "Undo Paste\tConsolidate"; }, notOwned },
        { "can_undo", [] (auto& p) { p.undoTitle = "can_undo"; }, canUndo },
        { "can_undo inside", [] (auto& p) { p.undoTitle = "Undo Consolidate (CAN_UNDO)"; }, canUndo },
        { "one", [] (auto& p) { p.undoTitle = " 1 "; }, canUndo },
        { "true", [] (auto& p) { p.undoTitle = "TRUE"; }, canUndo },
        { "can_undo before the state", [] (auto& p) { p.undoTitle = "true"; p.undoTopState = UndoTopState::unknown; }, canUndo },
        { "no item", [] (auto& p) { p.undoTopState = UndoTopState::noItem; }, notPresent },
        { "generation 0", [] (auto& p) { p.generation = 0; }, missingIdentity },
        { "no clip", [] (auto& p) { p.clipId.clear(); }, missingIdentity },
        { "no track", [] (auto& p) { p.track.clear(); }, missingIdentity },
        { "no selection", [] (auto& p) { p.selectionFingerprint.clear(); }, missingIdentity },
        { "no host", [] (auto& p) { p.hostFingerprint.clear(); }, missingIdentity },
        { "no source", [] (auto& p) { p.sourcePath.clear(); }, missingIdentity },
        { "no title", [] (auto& p) { p.undoTitle.clear(); }, missingIdentity },
        { "consolidate item", [] (auto& p) { p.evidence = UndoEvidence::consolidateFile; p.undoTitle = "Paste"; }, nullptr },
        { "consolidate item absent", [] (auto& p) { p.evidence = UndoEvidence::consolidateFile; p.undoTopState = UndoTopState::noItem; }, notPresent },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto proof = exampleProof();
        c.change (proof);
        std::string error = "stale";
        EXPECT_EQ (hostUndoProofIsBound (proof, error), c.error == nullptr);
        EXPECT_EQ (error, c.error == nullptr ? "" : c.error);
    }
}

TEST (HostUndoProof, EvidenceNames)
{
    EXPECT_EQ (toString (UndoEvidence::undoTitle), "undo-title");
    EXPECT_EQ (toString (UndoEvidence::consolidateFile), "consolidate-file");
    EXPECT_EQ (toString (static_cast<UndoEvidence> (7)), "undo-title");

    UndoEvidence evidence = UndoEvidence::consolidateFile;
    EXPECT_TRUE (parseUndoEvidence ("", evidence));
    EXPECT_EQ (evidence, UndoEvidence::undoTitle);
    EXPECT_TRUE (parseUndoEvidence ("consolidate-file", evidence));
    EXPECT_EQ (evidence, UndoEvidence::consolidateFile);
    EXPECT_TRUE (parseUndoEvidence ("undo-title", evidence));
    EXPECT_EQ (evidence, UndoEvidence::undoTitle);
    EXPECT_FALSE (parseUndoEvidence ("Undo-Title", evidence));
}

TEST (HostUndoProof, FreshObservationTable)
{
    auto consolidateProof = exampleProof();
    consolidateProof.evidence = UndoEvidence::consolidateFile;
    std::string consolidateText, error;
    ASSERT_TRUE (makeHostUndoProof (consolidateProof, consolidateText, error));

    MenuObservation fresh;
    fresh.available = true;
    fresh.undoTopState = UndoTopState::itemPresent;
    fresh.undoEnabled = true;
    fresh.undoTitle = "Undo Consolidate";

    struct Case
    {
        const char* name;
        std::string text;
        void (*change) (MenuObservation&);
        const char* error;  // nullptr: matches
    };
    const char* const notEnabled = "Fresh Undo observation does not show an enabled top item.";
    const Case cases[] = {
        { "same item", exampleText, [] (auto&) {}, nullptr },
        { "proof refused", exampleText + "|", [] (auto& m) { m.available = false; }, "Undo proof contains a trailing separator." },
        { "menu unreadable", exampleText, [] (auto& m) { m.available = false; }, "Fresh Undo menu observation is unavailable." },
        { "nothing to undo", exampleText, [] (auto& m) { m.undoTopState = UndoTopState::noItem; }, notEnabled },
        { "undo disabled", exampleText, [] (auto& m) { m.undoEnabled = false; }, notEnabled },
        { "title differs in case", exampleText, [] (auto& m) { m.undoTitle = "Undo consolidate"; },
          "Fresh Undo title does not match the copied Consolidate proof." },
        { "user did something since", exampleText, [] (auto& m) { m.undoTitle = "Undo Paste"; },
          "Fresh Undo title does not match the copied Consolidate proof." },
        { "undo-title ignores Consolidate state", exampleText, [] (auto& m) { m.consolidateFound = true; }, nullptr },
        { "consolidate disabled", consolidateText, [] (auto& m) { m.consolidateFound = true; },
          "Live no longer offers Consolidate for the selection this proof was made for." },
        { "consolidate enabled", consolidateText, [] (auto& m) { m.consolidateFound = m.consolidateEnabled = true; }, nullptr },
        { "consolidate not found", consolidateText, [] (auto&) {}, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto menu = fresh;
        c.change (menu);
        error = "stale";
        EXPECT_EQ (hostUndoProofMatchesUndoObservation (c.text, menu, error), c.error == nullptr);
        EXPECT_EQ (error, c.error == nullptr ? "" : c.error);
    }
}
