// Fault points do nothing until armed; armed, the chosen passage fails or
// ends the process.
#include "framework/FaultPoints.h"

#include "framework/Errors.h"
#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace Twk::Testing;

TEST( FaultPointsTest, PointsAreInertUnlessArmed )
{
	// Arming lasts beyond the call that sets it, so the test first clears what may be left over.
	DisarmFaultPoints();
	EXPECT_NO_THROW( Twk::FaultPoint( "Test.Point" ) );
	// A point goes by its name: arming one leaves the others inert.
	ArmFaultPoint( "Test.Other", TFaultAction::Fail );
	EXPECT_NO_THROW( Twk::FaultPoint( "Test.Point" ) );
	DisarmFaultPoints();
	EXPECT_NO_THROW( Twk::FaultPoint( "Test.Other" ) );
}

TEST( FaultPointsTest, TheChosenPassageFailsOnce )
{
	// Passages count from 1, so 3 lets two through and fails the third. The point is then spent,
	// and a passage number of 0 is refused.
	ArmFaultPoint( "Test.Point", TFaultAction::Fail, 3 );
	Twk::FaultPoint( "Test.Point" );
	Twk::FaultPoint( "Test.Point" );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [] { Twk::FaultPoint( "Test.Point" ); } ), "ERR_FILE_ERROR(Test.Point)" );
	EXPECT_NO_THROW( Twk::FaultPoint( "Test.Point" ) );
	DisarmFaultPoints();
	EXPECT_INTERNAL_ERROR( ArmFaultPoint( "Test.Point", TFaultAction::Fail, 0 ) );
}

TEST( FaultPointsTest, RecordingListsEachPointOnceInOrder )
{
	RecordFaultPoints();
	Twk::FaultPoint( "Test.B" );
	Twk::FaultPoint( "Test.A" );
	Twk::FaultPoint( "Test.B" );
	// The order is that of first passage, not of the alphabet, and the second Test.B adds nothing.
	EXPECT_EQ( RecordedFaultPoints(), ( std::vector<std::string>{ "Test.B", "Test.A" } ) );
	DisarmFaultPoints();
	Twk::FaultPoint( "Test.C" );
	// Disarming stops the recording but keeps the list.
	EXPECT_EQ( RecordedFaultPoints().size(), 2u );
}

TEST( FaultPointsTest, AKillingPointEndsTheProcessThere )
{
	// Runs in a child process because SIGKILL cannot be caught. Had the point done nothing, the
	// child would return 0 and not count as signaled.
	const int status = TestSupport::WaitChildProcess( TestSupport::StartChildProcess( [] {
		ArmFaultPoint( "Test.Kill", TFaultAction::Kill );
		Twk::FaultPoint( "Test.Kill" );
		return 0;
	} ) );
	EXPECT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGKILL );
}

} // namespace
