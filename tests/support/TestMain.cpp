// Test programs start the framework (attaching the modules they link) before
// their tests and shut it down after them, as a host does.
#include "framework/Module.h"

#include <gtest/gtest.h>

int main( int argc, char** argv )
{
	testing::InitGoogleTest( &argc, argv );
	Twk::StartUp();
	const int result = RUN_ALL_TESTS();
	Twk::ShutDown();
	return result;
}
