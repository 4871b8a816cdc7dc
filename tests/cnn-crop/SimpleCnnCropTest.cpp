// The simple CNN crop: the profiles, their logarithms and the network's input,
// the decoding of an axis, and whole crops through the threshold network: the
// full axes when nothing or one position is marked (one pixel past the working
// image, unclipped), a dark card found on a white page, and the source's
// coordinates through the stretch.
#include "tests/cnn-crop/CnnCropFixtures.h"

#include "image/crop/SimpleCnnCropAnalyzer.h"

#include <cmath>

namespace {

using CnnCropTest::Blob;
using CnnCropTest::Corners;
using CnnCropTest::DrawImage;

class SimpleCnnCropTest : public CnnCropTest::ModelsTest {};

TEST_F( SimpleCnnCropTest, DecodingTakesTheFirstAndLastMarkedPositionsOrTheWholeAxis )
{
	struct {
		const char* Name;
		std::vector<float> Values;
		Image::CDocumentExtent Extent;
	} const cases[] = {
		{ "nothing above 0.5", { 0.1f, 0.5f, 0.2f, 0.f, 0.5f }, { 0, 5 } },
		{ "one position", { 0.1f, 0.f, 0.9f, 0.f, 0.f }, { 0, 5 } },
		{ "the first position alone", { 0.9f, 0.f, 0.f, 0.f, 0.f }, { 0, 5 } },
		{ "two positions", { 0.f, 0.6f, 0.f, 0.7f, 0.f }, { 1, 3 } },
		{ "gaps inside", { 0.51f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.9f }, { 0, 6 } },
		{ "every position", { 1.f, 1.f, 1.f }, { 0, 2 } },
	};
	for( const auto& test : cases ) {
		const int count = static_cast<int>( test.Values.size() );
		EXPECT_EQ( Image::DecodeDocumentExtent( *Blob( 1, 1, count, test.Values ) ), test.Extent ) << test.Name;
	}
	// N is the width: the values of a blob of height 2 beyond it are not read.
	EXPECT_EQ( Image::DecodeDocumentExtent( *Blob( 1, 2, 3, { 0.f, 1.f, 0.f, 1.f, 1.f, 1.f } ) ), Image::CDocumentExtent( 0, 3 ) );
}

TEST_F( SimpleCnnCropTest, ProfilesAndTheNetworkInput )
{
	// Column and row sums of the bytes inside the rectangle only.
	const Twk::CPtr<Image::IImage> image = DrawImage( Image::ICT_Gray, 4, 3, []( int x, int y ) { return 255 - ( 10 * x + y ); } );
	const Image::CProjectionProfiles profiles = Image::CalculateProjectionProfiles( image.Ptr(), Twk::CRect( 1, 1, 3, 3 ) );
	EXPECT_EQ( profiles.ColumnSums, ( Twk::CArray<float>{ 0, 10 + 1 + 10 + 2, 20 + 1 + 20 + 2, 0 } ) );
	EXPECT_EQ( profiles.RowSums, ( Twk::CArray<float>{ 0, 11 + 21, 12 + 22 } ) );

	const Twk::CArray<float> zero( 512, 0.f );
	const Twk::CArray<float> logZero = Image::CalculateLogProfile( zero );
	EXPECT_EQ( logZero, Twk::CArray<float>( 512, 1.f ) );
	EXPECT_FLOAT_EQ( Image::CalculateLogProfile( { 90.f } )[0], 2.f );
	// Zero profiles give 0; their logarithms 1 / (1 + 1e-6).
	Twk::CArray<float> ramp( 512 );
	for( size_t i = 0; i < ramp.size(); i++ ) {
		ramp[i] = static_cast<float>( i );
	}
	const Twk::CArray<float> input = Image::BuildSimpleCnnCropInput( ramp, zero, logZero, Image::CalculateLogProfile( ramp ) );
	ASSERT_EQ( input.size(), 2048u );
	const float logMax = std::log10( 511.f + 10.f );
	for( int i : { 0, 1, 200, 511 } ) {
		SCOPED_TRACE( i );
		EXPECT_EQ( input[static_cast<size_t>( 4 * i )], static_cast<float>( i ) / ( 511.f + 1e-6f ) );
		EXPECT_EQ( input[static_cast<size_t>( 4 * i + 1 )], 0.f );
		EXPECT_EQ( input[static_cast<size_t>( 4 * i + 2 )], 1.f / ( 1.f + 1e-6f ) );
		EXPECT_EQ( input[static_cast<size_t>( 4 * i + 3 )], std::log10( static_cast<float>( i ) + 10.f ) / ( logMax + 1e-6f ) );
	}
	EXPECT_INTERNAL_ERROR( Image::BuildSimpleCnnCropInput( ramp, {}, ramp, ramp ) );
}

TEST_F( SimpleCnnCropTest, AxesWithoutTwoMarkedPositionsAreWholeAndReachOnePixelPast )
{
	struct {
		const char* Name;
		float Threshold;
		int Side;
		Twk::CRect Expected;
	} const cases[] = {
		// No position above the threshold: (0, 512), grown to (-1, 513).
		{ "nothing marked", 2.f, 512, { -1, -1, 513, 513 } },
		// Every position: (0, 511), grown to (-1, 512).
		{ "everything marked", -2.f, 512, { -1, -1, 512, 512 } },
		// Through the stretch from a page twice the working size.
		{ "nothing marked on a larger page", 2.f, 1024, { -2, -2, 1026, 1026 } },
	};
	for( const auto& test : cases ) {
		SCOPED_TRACE( test.Name );
		Install( { { FixedCropModels::SimpleCropName, FixedCropModels::ThresholdProfileNetwork( test.Threshold ) } } );
		const Twk::CPtr<Image::IImage> page = DrawImage( Image::ICT_Gray, test.Side, test.Side, CnnCropTest::DarkRect( { 100, 100, 300, 300 } ) );
		const Twk::CPtr<Image::ICropHypothesis> crop = Image::AnalyzeCropWithSimpleCnn( page.Ptr() );
		const Twk::CRect& r = test.Expected;
		EXPECT_EQ( Corners( *crop ), ( std::array<Twk::CPoint, 4>{ Twk::CPoint( r.left, r.top ), Twk::CPoint( r.right, r.top ),
										 Twk::CPoint( r.right, r.bottom ), Twk::CPoint( r.left, r.bottom ) } ) );
		// Everything else as a new hypothesis has it.
		EXPECT_EQ( crop->GetConfidence(), 0.0 );
		EXPECT_FALSE( crop->HasImageEdgeSide() );
		EXPECT_EQ( crop->GetAspectRatio(), 0.0 );
		EXPECT_FALSE( crop->GetFlag() );
	}
}

TEST_F( SimpleCnnCropTest, ADarkCardOnAWhitePageIsFoundThroughTheStretch )
{
	// The gradient's column (row) sums peak at the card's vertical
	// (horizontal) edges: the threshold network marks those positions alone.
	Install( { { FixedCropModels::SimpleCropName, FixedCropModels::ThresholdProfileNetwork( 0.5f ) } } );
	const Twk::CRect card( 300, 150, 800, 500 );
	for( const auto type : { Image::ICT_Gray, Image::ICT_Color } ) {
		SCOPED_TRACE( type );
		const Twk::CPtr<Image::IImage> page = DrawImage( type, 1024, 768, CnnCropTest::DarkRect( card ) );
		const Twk::CPtr<Image::ICropHypothesis> crop = Image::AnalyzeCropWithSimpleCnn( page.Ptr() );
		// Within a few working pixels (2 and 1.5 page pixels each) of the card.
		const std::array<Twk::CPoint, 4> truth = { Twk::CPoint( card.left, card.top ), Twk::CPoint( card.right, card.top ),
			Twk::CPoint( card.right, card.bottom ), Twk::CPoint( card.left, card.bottom ) };
		for( int i = 0; i < 4; i++ ) {
			EXPECT_NEAR( crop->GetCorner( i ).x, truth[static_cast<size_t>( i )].x, 8 ) << i;
			EXPECT_NEAR( crop->GetCorner( i ).y, truth[static_cast<size_t>( i )].y, 6 ) << i;
		}
	}
}

TEST_F( SimpleCnnCropTest, ADamagedModelIsABadArchiveAndTheShippedOneAnswers )
{
	const Twk::CPtr<Image::IImage> page = DrawImage( Image::ICT_Gray, 64, 64, CnnCropTest::DarkRect( { 10, 10, 50, 50 } ) );
	Install( { { FixedCropModels::SimpleCropName, CnnCropTest::Damaged( FixedCropModels::ThresholdProfileNetwork( 0.5f ) ) } } );
	EXPECT_CHECK_ERROR( Image::AnalyzeCropWithSimpleCnn( page.Ptr() ), Twk::ERR_BAD_ARCHIVE );
	FixedCropModels::Uninstall();
	EXPECT_EQ( TestSupport::RaisedError( [&] { Image::AnalyzeCropWithSimpleCnn( page.Ptr() ); } ), "" );
}

} // namespace
