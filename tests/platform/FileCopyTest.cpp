/*
 * Checks copyFileContents, which copies a regular file's bytes into a destination that must not
 * exist yet. It refuses missing sources, folders, existing destinations, symbolic links placed
 * under the destination name and missing parent folders. On failure it leaves no partial file, and
 * through an optional CopyFailure it reports whether the source or the destination side failed. A
 * ScopedFileSizeLimit, held for a single copy, caps the bytes that may be written, so that copy
 * fails part way.
 */
#include "platform/FileCopy.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

TEST (FileCopy, CopiesEveryByteIntoANewFileOnly)
{
    zarn::test::TemporaryFolder folder;
    // The odd size leaves a short last chunk for any power-of-two buffer, and the fixed seed 7
    // makes the bytes the same on every run.
    juce::MemoryBlock data (3 * 1024 * 1024 + 17);
    juce::Random random (7);
    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = (char) random.nextInt (256);
    const auto source = folder.file ("source.bin");
    ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));

    const auto copy = folder.file ("copy.bin");
    ASSERT_TRUE (zarn::platform::copyFileContents (source, copy));
    juce::MemoryBlock back;
    ASSERT_TRUE (copy.loadFileAsData (back));
    EXPECT_EQ (back, data);

    ASSERT_TRUE (folder.file ("empty").create());
    ASSERT_TRUE (zarn::platform::copyFileContents (folder.file ("empty"), folder.file ("empty-copy")));
    EXPECT_EQ (folder.file ("empty-copy").getSize(), 0);

    // copy.bin already exists from the first copy, so this call must fail and leave it as it is.
    EXPECT_FALSE (zarn::platform::copyFileContents (source, copy)) << "an existing destination is never overwritten";
    EXPECT_FALSE (zarn::platform::copyFileContents (folder.file ("missing"), folder.file ("x")));
    // A copy that fails because its source is missing creates no destination.
    EXPECT_FALSE (folder.file ("x").exists());
    EXPECT_FALSE (zarn::platform::copyFileContents (folder.path(), folder.file ("y"))) << "a folder is not copied";

    // A planted link under the destination's name is not written through.
    const auto victim = folder.file ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep"));
    // link.bin is a symbolic link pointing at victim.txt, so writing through it would change
    // victim.
    ASSERT_TRUE (victim.createSymbolicLink (folder.file ("link.bin"), true));
    EXPECT_FALSE (zarn::platform::copyFileContents (source, folder.file ("link.bin")));
    EXPECT_EQ (victim.loadFileAsString(), "keep");

    EXPECT_FALSE (zarn::platform::copyFileContents (source, folder.file ("no/such/folder/copy.bin")));
}

TEST (FileCopy, AFailedCopySaysWhichSideFailedAndLeavesNoPart)
{
    zarn::test::TemporaryFolder folder;
    juce::MemoryBlock data (600000);
    data.fillWith (0x5a);
    const auto source = folder.file ("source.bin");
    ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));
    ASSERT_TRUE (folder.file ("taken.bin").replaceWithText ("other"));

    using zarn::platform::CopyFailure;
    struct Case
    {
        const char* name;
        juce::File from, to;
        rlim_t diskRoom; // 0: room enough
        CopyFailure side;
    };
    const Case cases[] {
        { "a missing source", folder.file ("missing.bin"), folder.file ("a.bin"), 0, CopyFailure::source },
        { "a folder as the source", folder.path(), folder.file ("b.bin"), 0, CopyFailure::source },
        { "a destination already there", source, folder.file ("taken.bin"), 0, CopyFailure::destination },
        { "a disk that fills part way", source, folder.file ("c.bin"), 100000, CopyFailure::destination },
        { "a whole copy", source, folder.file ("d.bin"), 0, CopyFailure::none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // side starts as source, so the destination and none cases prove that the call writes the
        // value itself.
        auto side = CopyFailure::source;
        bool copied = false;
        {
            // The limit lives only inside this block, so the existence checks and the next case
            // run without it.
            std::optional<zarn::test::ScopedFileSizeLimit> full;
            if (c.diskRoom > 0)
                full.emplace (c.diskRoom);
            copied = zarn::platform::copyFileContents (c.from, c.to, &side);
        }
        EXPECT_EQ (copied, c.side == CopyFailure::none);
        EXPECT_EQ (side, c.side);
        // taken.bin existed beforehand and must stay. For every other destination, a file is left
        // exactly when the copy succeeded.
        if (c.to != folder.file ("taken.bin"))
            EXPECT_EQ (c.to.existsAsFile(), copied);
    }
    // The refused copy left the earlier contents of taken.bin untouched.
    EXPECT_EQ (folder.file ("taken.bin").loadFileAsString(), "other");
}
