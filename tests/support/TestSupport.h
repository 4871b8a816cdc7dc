// Helpers shared by the tests.
#pragma once

#include "framework/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace TestSupport {

// A folder for a test's output files (under the build tree), made on first use.
std::string OutputFolder( const std::string& testName );

// Runs work and answers the check error's id name, "internal" for an internal
// error, "memory" for a memory exception, "" when nothing was raised.
std::string RaisedError( const std::function<void()>& work );
// The same with the check error's first parameter: "ID(parameter)".
std::string RaisedErrorWithName( const std::function<void()>& work );

// Runs body in a fresh process of the test program (the current test alone,
// started anew, as a death test of the "threadsafe" style), so that settings
// read once per process are first read there; the body's failures, printed by
// the child, fail the test.
void InFreshProcess( const std::function<void()>& body );

} // namespace TestSupport

// Expects statement to raise the check error with the given id.
#define EXPECT_CHECK_ERROR( statement, errorId ) EXPECT_EQ( ::TestSupport::RaisedError( [&] { statement; } ), ( errorId ).Name() )
// Expects statement to raise the internal error.
#define EXPECT_INTERNAL_ERROR( statement ) EXPECT_EQ( ::TestSupport::RaisedError( [&] { statement; } ), "internal" )
