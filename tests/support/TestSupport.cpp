#include "tests/support/TestSupport.h"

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

} // namespace TestSupport
