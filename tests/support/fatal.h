// Death-test helper: the statement must end the process with the exit status
// of code and write the caption and "VxError: <message>" to standard error.
#ifndef TARQUEN_TESTS_FATAL_H
#define TARQUEN_TESTS_FATAL_H

#include <gtest/gtest.h>

#include "value/error.h"

#define EXPECT_FATAL(statement, code, message)                            \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(VxExitStatus(code)), \
                "Tarquen Internal Error\nVxError: " message "\n")

#endif
