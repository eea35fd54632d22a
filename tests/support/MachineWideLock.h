#pragma once

// For tests that start the built application: its single-instance lock and its loopback
// ports are machine-wide, and other build trees run such tests too.

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zarn::test
{
/** Holds the machine-wide lock of the application's end-to-end tests while it lives. */
class MachineWideLock
{
public:
    MachineWideLock() : descriptor (::open ("/tmp/zarn-app-e2e-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (descriptor >= 0)
            ::flock (descriptor, LOCK_EX);
    }

    ~MachineWideLock()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    MachineWideLock (const MachineWideLock&) = delete;
    MachineWideLock& operator= (const MachineWideLock&) = delete;

private:
    int descriptor;
};

/** While it lives, applications this test starts use a shared region of their own
    (ZARN_EDIT_REGION) instead of resetting the real "/zedit.v1" that a Bridge in another
    test may be playing from. Tests that play through the Bridge with the application keep
    the real one and take its lock instead. */
class PrivateApplicationRegion
{
public:
    PrivateApplicationRegion() : name ("/zedit.test." + std::to_string (::getpid()) + ".app")
    {
        ::shm_unlink (name.c_str());
        ::setenv ("ZARN_EDIT_REGION", name.c_str(), 1);
    }

    ~PrivateApplicationRegion()
    {
        ::unsetenv ("ZARN_EDIT_REGION");
        ::shm_unlink (name.c_str());
    }

    PrivateApplicationRegion (const PrivateApplicationRegion&) = delete;
    PrivateApplicationRegion& operator= (const PrivateApplicationRegion&) = delete;

private:
    std::string name;
};
} // namespace zarn::test
