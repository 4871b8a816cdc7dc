// The line finder's settings object: defaults, every pair, creation by name.
#include "image/lines/LineFinderNewParams.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Image::CLineFinderNewParams;
using Image::ILineFinderNewParams;

// The same eighteen expectations run on an object made through the name lookup and on one built
// directly, so the two ways of creation cannot drift apart. A changed default has to be changed
// here too.
TEST( LineFinderNewParamsTest, FreshObjectHoldsTheEighteenDefaults )
{
	// The smart pointer keeps the named object alive for the whole test, because the loop below
	// works on plain pointers taken from it.
	const Twk::CPtr<ILineFinderNewParams> byName = Image::CreateObject<ILineFinderNewParams>( u"Image.LineFinderNewParams" );
	CLineFinderNewParams direct;
	// Both entries are cast to the interface pointer, as a braced list in a range loop needs one
	// common element type.
	for( const ILineFinderNewParams* params : { static_cast<const ILineFinderNewParams*>( byName.Ptr() ), static_cast<const ILineFinderNewParams*>( &direct ) } ) {
		EXPECT_EQ( params->GetOrientationHint(), 2 );
		EXPECT_EQ( params->GetStepLength(), 22 );
		// Floating-point defaults are compared exactly. That holds because a stored literal comes
		// back unchanged, with no arithmetic in between.
		EXPECT_EQ( params->GetExtensionAngleTolerance(), 15.0 );
		EXPECT_EQ( params->GetMaximaRadius(), 1 );
		EXPECT_EQ( params->GetSeedStrengthThreshold(), 2 );
		EXPECT_EQ( params->GetMinSeedSegmentWeight(), 4.52 );
		EXPECT_EQ( params->GetExtensionWeightRatio(), 0.4 );
		EXPECT_EQ( params->GetMinExtensionWeight(), 2.0 );
		EXPECT_EQ( params->GetSurroundingWidth(), 1 );
		EXPECT_EQ( params->GetMinLinePointCount(), 20 );
		EXPECT_EQ( params->GetMinLineMeanWeight(), 0.5 );
		EXPECT_EQ( params->GetHistogramGradientThreshold(), 0 );
		// The default has to be even and positive: the finder's Prepare raises an internal error
		// for 0 and for 53, although the setter takes both.
		EXPECT_EQ( params->GetDirectionBinCount(), 54 );
		EXPECT_EQ( params->GetDominantBinPercent(), 31 );
		EXPECT_EQ( params->GetMaxEndSegmentsAngle(), 40.0 );
		EXPECT_EQ( params->GetCandidateWeightFactor(), 1.0 );
		EXPECT_EQ( params->GetMaxSlope(), 1.0 );
		EXPECT_FALSE( params->GetExcludeFoundLines() );
	}
}

// Every setter stores its value unchanged, unchecked (odd counts, negative
// lengths), and touches no other setting.
TEST( LineFinderNewParamsTest, EverySetterStoresItsValueAlone )
{
	// One row per setting. Lambdas without captures convert to plain function pointers, so the
	// table needs no wrapper objects. Holds compares with the value that Set of the same row
	// writes.
	struct CPair {
		const char* Name;
		void ( *Set )( ILineFinderNewParams& );
		bool ( *Holds )( const ILineFinderNewParams& );
	};
	// Every sample differs from the default of its setting. StepLength starts at 22 and its sample
	// is -3, for instance. With a sample equal to the default, Holds would be true before Set ran,
	// and the rows of the other settings would fail. The fractional samples, such as 95.5 and
	// 0.125, are exact in binary, so comparing with == is reliable.
	const CPair pairs[] = {
		{ "OrientationHint", []( ILineFinderNewParams& p ) { p.SetOrientationHint( -7 ); }, []( const ILineFinderNewParams& p ) { return p.GetOrientationHint() == -7; } },
		{ "StepLength", []( ILineFinderNewParams& p ) { p.SetStepLength( -3 ); }, []( const ILineFinderNewParams& p ) { return p.GetStepLength() == -3; } },
		{ "ExtensionAngleTolerance", []( ILineFinderNewParams& p ) { p.SetExtensionAngleTolerance( 95.5 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetExtensionAngleTolerance() == 95.5; } },
		{ "MaximaRadius", []( ILineFinderNewParams& p ) { p.SetMaximaRadius( 9 ); }, []( const ILineFinderNewParams& p ) { return p.GetMaximaRadius() == 9; } },
		{ "SeedStrengthThreshold", []( ILineFinderNewParams& p ) { p.SetSeedStrengthThreshold( 255 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetSeedStrengthThreshold() == 255; } },
		{ "MinSeedSegmentWeight", []( ILineFinderNewParams& p ) { p.SetMinSeedSegmentWeight( 0.125 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetMinSeedSegmentWeight() == 0.125; } },
		{ "ExtensionWeightRatio", []( ILineFinderNewParams& p ) { p.SetExtensionWeightRatio( 1.5 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetExtensionWeightRatio() == 1.5; } },
		{ "MinExtensionWeight", []( ILineFinderNewParams& p ) { p.SetMinExtensionWeight( -1.0 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetMinExtensionWeight() == -1.0; } },
		{ "SurroundingWidth", []( ILineFinderNewParams& p ) { p.SetSurroundingWidth( 0 ); }, []( const ILineFinderNewParams& p ) { return p.GetSurroundingWidth() == 0; } },
		{ "MinLinePointCount", []( ILineFinderNewParams& p ) { p.SetMinLinePointCount( 1000 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetMinLinePointCount() == 1000; } },
		{ "MinLineMeanWeight", []( ILineFinderNewParams& p ) { p.SetMinLineMeanWeight( 7.25 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetMinLineMeanWeight() == 7.25; } },
		{ "HistogramGradientThreshold", []( ILineFinderNewParams& p ) { p.SetHistogramGradientThreshold( 12 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetHistogramGradientThreshold() == 12; } },
		{ "DirectionBinCount", []( ILineFinderNewParams& p ) { p.SetDirectionBinCount( 55 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetDirectionBinCount() == 55; } },
		{ "DominantBinPercent", []( ILineFinderNewParams& p ) { p.SetDominantBinPercent( 101 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetDominantBinPercent() == 101; } },
		{ "MaxEndSegmentsAngle", []( ILineFinderNewParams& p ) { p.SetMaxEndSegmentsAngle( 12.5 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetMaxEndSegmentsAngle() == 12.5; } },
		{ "CandidateWeightFactor", []( ILineFinderNewParams& p ) { p.SetCandidateWeightFactor( 1.25 ); },
			[]( const ILineFinderNewParams& p ) { return p.GetCandidateWeightFactor() == 1.25; } },
		{ "MaxSlope", []( ILineFinderNewParams& p ) { p.SetMaxSlope( 0.5 ); }, []( const ILineFinderNewParams& p ) { return p.GetMaxSlope() == 0.5; } },
		{ "ExcludeFoundLines", []( ILineFinderNewParams& p ) { p.SetExcludeFoundLines( true ); },
			[]( const ILineFinderNewParams& p ) { return p.GetExcludeFoundLines(); } },
	};
	// Each of the 18 setters is tried against all 18 checks, 324 in total. A setter that wrote
	// into a neighbour's field would make a second row hold.
	for( size_t i = 0; i < std::size( pairs ); i++ ) {
		SCOPED_TRACE( pairs[i].Name );
		// A new object for each row, since values left from earlier rows would make their Holds
		// true as well.
		CLineFinderNewParams params;
		pairs[i].Set( params );
		for( size_t j = 0; j < std::size( pairs ); j++ ) {
			// True is expected on the diagonal alone: after SetStepLength( -3 ), row 1 holds and
			// the other 17 do not. The streamed name tells which check failed, the trace which
			// setter ran.
			EXPECT_EQ( pairs[j].Holds( params ), i == j ) << pairs[j].Name;
		}
	}
}

TEST( LineFinderNewParamsTest, HasNoArchiveForm )
{
	CLineFinderNewParams params;
	// Duplicating the settings must raise an internal error and not hand back a copy. The cast to
	// void discards the result, as the call matters here just for its error.
	EXPECT_INTERNAL_ERROR( (void)Twk::DuplicateObject( params ) );
}

} // namespace
