#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <sys/stat.h>

namespace TestSupport {

std::string OutputFolder( const std::string& testName )
{
	const char* base = std::getenv( "TEST_OUTPUT_DIR" );
	std::string folder = std::string( base != nullptr ? base : "/tmp" ) + "/image-test-output";
	::mkdir( folder.c_str(), 0755 );
	folder += "/" + testName;
	::mkdir( folder.c_str(), 0755 );
	return folder;
}

std::string RaisedError( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& e ) {
		return e.ErrorId().Name();
	} catch( const Twk::CInternalError& ) {
		return "internal";
	} catch( const Twk::CMemoryException& ) {
		return "memory";
	} catch( const std::exception& e ) {
		return std::string( "other: " ) + e.what();
	}
	return "";
}

} // namespace TestSupport
