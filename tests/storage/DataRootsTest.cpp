/*
 * Checks how data roots are chosen: a music folder and an application folder under a temporary
 * home, each preferring the current name over a legacy name. Also checks how a user library folder
 * is read from Library.cfg preference files. Each case builds its folders and files in a fresh
 * temporary home and then compares the chosen path. Library.cfg cases cover the first UserLibrary
 * element found, which paths count as usable, and the choice among several preference folders by
 * modification time.
 */
#include "storage/DataRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarn::test::TemporaryHome;

namespace
{
// Resolves against the home directory current when called, so it follows each TemporaryHome.
juce::File home (const juce::String& relative)
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (relative);
}

// Uses ASSERT in a void helper, so a failure ends only this helper. The calling test goes on.
void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

// Wraps the given children in the element nesting that a Library.cfg file uses, under an XML
// declaration.
juce::String libraryCfg (const juce::String& userLibraryChildren)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><ContentLibrary>"
           "<UserLibrary>" + userLibraryChildren + "</UserLibrary></ContentLibrary></Ableton>";
}

// The path and name go into attributes unescaped, so the test values must not hold quotes or angle
// brackets.
juce::String location (const juce::String& path, const juce::String& name)
{
    return "<LibraryProject><ProjectPath Value=\"" + path + "\"/><ProjectName Value=\"" + name + "\"/></LibraryProject>";
}
} // namespace

TEST (DataRoots, MusicRootPrefersCurrentNameUnlessOnlyLegacyFolderExists)
{
    struct Case { const char* name; bool currentFolder; bool currentFile; bool legacyFolder; bool legacyFile; const char* expected; };
    // Only a folder counts: a plain file with either name is ignored, and the legacy name is
    // chosen only when its folder exists alone.
    const Case cases[] = {
        { "nothing exists", false, false, false, false, "Music/Zarn" },
        { "both folders", true, false, true, false, "Music/Zarn" },
        { "only legacy folder", false, false, true, false, "Music/Tovan Helper" },
        { "current is a plain file", false, true, true, false, "Music/Zarn" },
        { "legacy is a plain file", false, false, false, true, "Music/Zarn" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryHome temporaryHome;
        if (c.currentFolder)
        {
            ASSERT_TRUE (home ("Music/Zarn").createDirectory());
        }
        if (c.currentFile)
        {
            writeText (home ("Music/Zarn"), "x");
        }
        if (c.legacyFolder)
        {
            ASSERT_TRUE (home ("Music/Tovan Helper").createDirectory());
        }
        if (c.legacyFile)
        {
            writeText (home ("Music/Tovan Helper"), "x");
        }

        EXPECT_EQ (zarn::storage::musicDataRoot(), home (c.expected));
        // Choosing the root must not create the current folder.
        EXPECT_EQ (home ("Music/Zarn").exists(), c.currentFolder || c.currentFile) << "the root function created a folder";
    }
}

TEST (DataRoots, ApplicationRootFollowsWhereTheSettingsAre)
{
    struct Case { const char* name; const char* legacyFile; const char* currentFile; bool currentFolder; const char* expected; };
    // The legacy folder is chosen when it holds a settings or cache file and the current folder
    // holds neither. An unrelated file does not count.
    const Case cases[] = {
        { "nothing", nullptr, nullptr, false, "Library/Zarn" },
        { "legacy holds the cache only", "discovery-cache.json", nullptr, false, "Library/Tovan Helper" },
        { "legacy holds settings, current is an empty folder", "integration-settings.json", nullptr, true, "Library/Tovan Helper" },
        { "both hold settings", "integration-settings.json", "discovery-cache.json", true, "Library/Zarn" },
        { "legacy holds an unrelated file", "other.json", nullptr, false, "Library/Zarn" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryHome temporaryHome;
        if (c.legacyFile != nullptr)
        {
            writeText (home ("Library/Tovan Helper").getChildFile (c.legacyFile), "{}");
        }
        if (c.currentFolder)
        {
            ASSERT_TRUE (home ("Library/Zarn").createDirectory());
        }
        if (c.currentFile != nullptr)
        {
            writeText (home ("Library/Zarn").getChildFile (c.currentFile), "{}");
        }

        EXPECT_EQ (zarn::storage::applicationDataRoot(), home (c.expected));
    }
}

TEST (LibraryCfg, NamesTheUserLibraryOnlyWhenUsable)
{
    zarn::test::TemporaryFolder folder;
    const auto projects = folder.path().getChildFile ("Projects");
    ASSERT_TRUE (projects.createDirectory());
    const auto p = projects.getFullPathName();

    struct Case { const char* name; juce::String text; juce::File expected; };
    // The first UserLibrary in document order is used, at any depth, even as the root element. Its
    // ProjectPath must be an absolute existing folder and its ProjectName non-empty, though that
    // child folder need not exist.
    const Case cases[] = {
        { "plain", libraryCfg (location (p, "User Library")), projects.getChildFile ("User Library") },
        { "deeply nested element, second UserLibrary ignored",
          "<A><B><C><UserLibrary>" + location (p, "Deep") + "</UserLibrary></C></B><UserLibrary>" + location (p, "Second") + "</UserLibrary></A>",
          projects.getChildFile ("Deep") },
        { "root element itself", "<UserLibrary>" + location (p, "Root") + "</UserLibrary>", projects.getChildFile ("Root") },
        { "later child wins",
          libraryCfg (location ("/nonexistent-folder-zarn", "First") + "<Other><ProjectPath Value=\"" + p + "\"/></Other>"),
          projects.getChildFile ("First") },
        { "project name need not exist", libraryCfg (location (p, "Missing Child")), projects.getChildFile ("Missing Child") },
        { "relative path", libraryCfg (location ("Music/Ableton", "User Library")), {} },
        { "missing folder", libraryCfg (location (p + "/gone", "User Library")), {} },
        { "empty name", libraryCfg (location (p, "")), {} },
        { "no Value attribute", libraryCfg ("<X><ProjectPath/><ProjectName Value=\"N\"/></X>"), {} },
        { "no UserLibrary", "<Ableton><Other/></Ableton>", {} },
        { "not XML", "this is not xml <", {} },
        { "empty", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (zarn::platform::userLibraryFromLibraryCfg (c.text), c.expected);
    }
}

TEST (LibraryCfg, LiveUserLibraryReadsTheNewestPreferencesOrFallsBack)
{
    TemporaryHome temporaryHome;
    const auto fallback = home ("Documents/Ableton/User Library");
    // With no preference files at all, the fallback folder is returned.
    EXPECT_EQ (zarn::platform::liveUserLibrary(), fallback) << "no Live installed";

    const auto projects = home ("Projects");
    ASSERT_TRUE (projects.createDirectory());
    const auto older = home ("Library/Ableton/Live 11.3.4/Preferences/Library.cfg");
    // The folder name is matched without regard to case, while a folder with another name is
    // ignored even though it is newest.
    const auto newer = home ("Library/Ableton/live 12.0/Preferences/Library.cfg");
    const auto ignored = home ("Library/Ableton/Other 13/Preferences/Library.cfg");
    writeText (older, libraryCfg (location (projects.getFullPathName(), "Old")));
    writeText (newer, libraryCfg (location (projects.getFullPathName(), "New")));
    writeText (ignored, libraryCfg (location (projects.getFullPathName(), "Ignored")));

    const auto now = juce::Time::getCurrentTime();
    ASSERT_TRUE (older.setLastModificationTime (now - juce::RelativeTime::hours (2)));
    ASSERT_TRUE (newer.setLastModificationTime (now - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (ignored.setLastModificationTime (now));
    EXPECT_EQ (zarn::platform::liveUserLibrary(), projects.getChildFile ("New"));

    // The newest one names a relative path: no other file is tried, the fallback is used.
    writeText (newer, libraryCfg (location ("relative/path", "New")));
    ASSERT_TRUE (newer.setLastModificationTime (now - juce::RelativeTime::hours (1)));
    EXPECT_EQ (zarn::platform::liveUserLibrary(), fallback);
}

TEST (LibraryCfg, EqualTimesKeepTheFirstListed)
{
    TemporaryHome temporaryHome;
    const auto projects = home ("Projects");
    ASSERT_TRUE (projects.createDirectory());
    const auto time = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // All three get the same modification time, so none is newer than another.
    for (auto name : { "Live 10", "Live 11", "Live 12" })
    {
        const auto cfg = home ("Library/Ableton").getChildFile (name).getChildFile ("Preferences/Library.cfg");
        writeText (cfg, libraryCfg (location (projects.getFullPathName(), name)));
        ASSERT_TRUE (cfg.setLastModificationTime (time));
    }

    juce::String firstListed;
    // The first folder in directory iteration order is taken as the expected winner, since that
    // order is not alphabetical on every file system.
    for (const auto& entry : juce::RangedDirectoryIterator (home ("Library/Ableton"), false, "*", juce::File::findDirectories))
    {
        firstListed = entry.getFile().getFileName();
        break;
    }
    EXPECT_EQ (zarn::platform::liveUserLibrary(), projects.getChildFile (firstListed));
}
