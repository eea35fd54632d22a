// The test executables' precompiled headers: those of the rest of our code plus GoogleTest.
#pragma once

#include "ZarnPrecompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
