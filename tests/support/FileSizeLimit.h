#pragma once

// A disk that fills part way through a file, without root and without a small file system:
// while a ScopedFileSizeLimit lives, this process may not write any file past `bytes`. The
// signal the kernel sends for such a write is ignored, so the write itself fails with EFBIG
// after writing what fits, as a write to a full disk stops short with ENOSPC. Files smaller
// than the limit (records, logs) are written as usual. Tests only; one at a time.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace zarn::test
{
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        EXPECT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
        auto limited = previous;
        limited.rlim_cur = bytes;
        EXPECT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
};
} // namespace zarn::test
