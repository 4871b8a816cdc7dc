/*
 * Gives tests an output folder, turns raised errors into strings that can be compared, and runs a
 * body in a process of its own. For the last, InFreshProcess starts a death test whose child calls
 * RunAndExit, and the child's exit code carries the verdict back.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest-spi.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace TestSupport {

std::string OutputFolder( const std::string& testName )
{
	// Each build's tests keep their outputs apart: CTest gives every test the
	// build's own TMPDIR.
	const char* base = std::getenv( "TEST_OUTPUT_DIR" );
	if( base == nullptr ) {
		base = std::getenv( "TMPDIR" );
	}
	// The results of mkdir are ignored, so a folder left by an earlier run is simply used again.
	// One level is made per call, so testName must be a single folder name.
	std::string folder = std::string( base != nullptr ? base : "/tmp" ) + "/image-test-output";
	::mkdir( folder.c_str(), 0755 );
	folder += "/" + testName;
	::mkdir( folder.c_str(), 0755 );
	return folder;
}

namespace {

std::string Raised( const std::function<void()>& work, bool withName )
{
	try {
		work();
	} catch( const Twk::CCheckError& e ) {
		const std::string id = e.ErrorId().Name();
		return withName ? id + "(" + e.Param( 0 ).ToUtf8() + ")" : id;
	} catch( const Twk::CInternalError& ) {
		return "internal";
	} catch( const Twk::CMemoryException& ) {
		return "memory";
	} catch( const std::exception& e ) {
		return std::string( "other: " ) + e.what();
	}
	return "";
}

} // namespace

std::string RaisedError( const std::function<void()>& work )
{
	return Raised( work, false );
}

std::string RaisedErrorWithName( const std::function<void()>& work )
{
	return Raised( work, true );
}

namespace {

// Runs the body, its assertions collected; prints the failed ones (which the
// parent shows) and ends the process, with status 1 after a failure.
[[noreturn]] void RunAndExit( const std::function<void()>& body )
{
	testing::TestPartResultArray results;
	{
		// Failures from threads that the body starts are collected too. The inner scope puts the
		// normal reporter back before the results are read.
		const testing::ScopedFakeTestPartResultReporter collector( testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results );
		body();
	}
	int failed = 0;
	for( int i = 0; i < results.size(); i++ ) {
		const testing::TestPartResult& result = results.GetTestPartResult( i );
		if( result.failed() ) {
			std::fprintf( stderr, "%s:%d: %s\n", result.file_name() != nullptr ? result.file_name() : "?", result.line_number(), result.message() );
			failed++;
		}
	}
	// _Exit runs no destructors or exit handlers and need not flush streams, so the messages are
	// flushed first.
	std::fflush( stderr );
	std::_Exit( failed == 0 ? 0 : 1 );
}

} // namespace

void InFreshProcess( const std::function<void()>& body )
{
	// The flag is global to the test program, so the caller's style is kept and put back for later
	// death tests.
	const std::string style = GTEST_FLAG_GET( death_test_style );
	GTEST_FLAG_SET( death_test_style, "threadsafe" );
	EXPECT_EXIT( RunAndExit( body ), testing::ExitedWithCode( 0 ), "" );
	GTEST_FLAG_SET( death_test_style, style );
}

} // namespace TestSupport
