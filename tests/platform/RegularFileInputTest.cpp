/*
 * Checks that openRegularFileForReading opens only regular files, directly or through a symbolic
 * link. FIFOs, sockets, character devices and folders fail with EINVAL, a missing file fails with
 * ENOENT, and no open blocks. Each open runs on a detached thread under a five-second wait, so a
 * blocking open fails the test instead of hanging it. isReadableRegularFile, openRegularFileStream
 * and copyFileContents must agree with the open, and the stream must read, seek and report its
 * length like a file stream.
 */
#include "platform/FileCopy.h"
#include "platform/RegularFileInput.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
/** Runs what on its own thread and waits up to 5 s: a blocking open shows as a timeout
    here rather than as a hung test. The thread of a blocked call is left behind. */
template <typename Result>
std::optional<Result> withinSeconds (std::function<Result()> what, double* tookSeconds = nullptr)
{
    // The packaged_task is held by a shared_ptr so the detached thread keeps it alive after this
    // function returns on a timeout.
    auto task = std::make_shared<std::packaged_task<Result()>> (std::move (what));
    auto answer = task->get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread ([task] { (*task)(); }).detach();
    // On a timeout the thread is not joined, and the call returns nullopt while the thread stays
    // blocked.
    if (answer.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
        return std::nullopt;
    if (tookSeconds != nullptr)
        *tookSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return answer.get();
}
} // namespace

TEST (RegularFileInput, OnlyARegularFileOpensAndNothingElseBlocksTheOpen)
{
    zarn::test::TemporaryFolder folder;
    const auto regular = folder.file ("take.wav");
    ASSERT_TRUE (regular.replaceWithText ("RIFF and more"));
    const auto fifo = folder.file ("fifo.wav");
    // A plain read-only open of a FIFO that nobody writes to waits for a writer, which is the
    // blocking this test guards against.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToRegular = folder.file ("link.wav");
    ASSERT_TRUE (regular.createSymbolicLink (linkToRegular, true));
    const auto linkToFifo = folder.file ("link-fifo.wav");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    const auto socketFile = folder.file ("socket.wav");
    const int listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", socketFile.getFullPathName().toRawUTF8());
    // Binding to a filesystem path creates the socket file. snprintf cuts a path longer than
    // sun_path rather than overrunning it.
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    struct Case
    {
        const char* name;
        juce::File file;
        int error; // 0: opens
    };
    const Case cases[] {
        { "a regular file", regular, 0 },
        { "a link to a regular file", linkToRegular, 0 },
        { "a FIFO nobody writes", fifo, EINVAL },
        { "a link to a FIFO", linkToFifo, EINVAL },
        { "a socket", socketFile, EINVAL },
        { "a character device", juce::File ("/dev/zero"), EINVAL },
        { "a folder", folder.path(), EINVAL },
        { "a missing file", folder.file ("missing.wav"), ENOENT },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double took = 0;
        const auto opened = withinSeconds<std::pair<int, int>> ([&c]
        {
            // errno is cleared and then read right after the call, before EXPECT or close can
            // change it.
            errno = 0;
            const int fd = zarn::platform::openRegularFileForReading (c.file);
            const int error = errno;
            if (fd >= 0)
            {
                // Reads block again, as ordinary reads of a file do.
                EXPECT_EQ (::fcntl (fd, F_GETFL) & O_NONBLOCK, 0);
                ::close (fd);
            }
            return std::pair { fd, error };
        }, &took);
        ASSERT_TRUE (opened.has_value()) << "the open blocked";
        // Under 1 s for every case: not one kind of file made the open wait.
        EXPECT_LT (took, 1.0);
        EXPECT_EQ (opened->first >= 0, c.error == 0);
        if (c.error != 0)
        {
            EXPECT_EQ (opened->second, c.error);
        }
        // The two helpers must give the same answer as the open for every kind of file.
        EXPECT_EQ (zarn::platform::isReadableRegularFile (c.file), c.error == 0);
        EXPECT_EQ (zarn::platform::openRegularFileStream (c.file) != nullptr, c.error == 0);
    }
    ::close (listener);

    // The copy opens its source the same way.
    const auto refused = withinSeconds<bool> ([&] { return zarn::platform::copyFileContents (fifo, folder.file ("copy.wav")); });
    ASSERT_TRUE (refused.has_value()) << "the copy blocked";
    EXPECT_FALSE (*refused);
    EXPECT_FALSE (folder.file ("copy.wav").exists());
}

TEST (RegularFileInput, TheStreamReadsSeeksAndReportsItsLength)
{
    zarn::test::TemporaryFolder folder;
    const auto file = folder.file ("bytes.bin");
    juce::MemoryBlock data (200000);
    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = (char) (i * 7);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

    auto stream = zarn::platform::openRegularFileStream (file);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), 200000);
    juce::MemoryBlock back;
    EXPECT_EQ (stream->readIntoMemoryBlock (back), (size_t) 200000);
    EXPECT_EQ (back, data);
    EXPECT_TRUE (stream->isExhausted());
    ASSERT_TRUE (stream->setPosition (199990));
    char tail[20] {};
    // From 199990, only 10 of the 200000 bytes are left, so a 20-byte read returns 10 and stops at
    // the end.
    EXPECT_EQ (stream->read (tail, 20), 10) << "a read past the end stops at it";
    EXPECT_EQ (tail[0], data[199990]);
    EXPECT_EQ (stream->getPosition(), 200000);
}
