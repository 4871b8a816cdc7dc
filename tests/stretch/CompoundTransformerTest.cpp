// The compound transformer: empty and single-step arrays, a stretch then a
// quarter turn with the sizes each step receives, nested arrays, arrays that
// hold themselves, a step that cannot tell its result size, and the errors
// of bad steps.
#include "tests/stretch/StretchFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CompoundImageTransformer.h"

#include "tests/support/TestSupport.h"

#include <string>

namespace {

using namespace StretchTests;
using Image::IAlgorithm;
using Image::IAlgorithmArray;

// Doubles the width; answers that it cannot tell its result size, leaving
// 0 x 0 in it.
class CUnknownSizeTransformer : public Image::IImageTransformer {
public:
	// The chain goes on to the stretch, so the step's converter is recorded there and not in this
	// class. A 10 x 6 image comes out as 20 x 6.
	CPtr<IImage> Transform( IImage* source, Twk::IObject*, Image::ICompoundCoordinatesConverter* chain ) override
	{
		const CSize size = SizeOf( source );
		return Image::StretchImageToSize( source, CSize( 2 * size.cx, size.cy ), 300, 300, 1, chain );
	}
	// Applies the same doubling as Transform, but from the size alone. This result size is what
	// remains to carry on from when GetResultSize answers false.
	CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( CSize sourceSize, Twk::IObject* ) override
	{
		return Image::CreateScaleCoordinatesConverter( sourceSize, CSize( 2 * sourceSize.cx, sourceSize.cy ) );
	}
	// The size is overwritten as well as refused, so a caller that ignored the false answer would
	// go on with 0 x 0.
	bool GetResultSize( CSize, Twk::IObject*, CSize& resultSize ) override
	{
		resultSize = CSize();
		return false;
	}
};

// Registration under this name lets StepOfUnknownSize build the step by name through
// CreateAlgorithm, the way the other steps are built.
TWK_REGISTER_CLASS( CUnknownSizeTransformer, u"Test.UnknownSizeTransformer" );

// Makes a new transformer on each call, so consecutive checks in a test do not share one instance.
CPtr<Image::IImageTransformer> Compound()
{
	return Twk::CreateObject<Image::IImageTransformer>( u"Image.CompoundTransformer" );
}

// The steps are added in list order, which is the order in which they are applied. An empty list
// gives an empty array, not null.
CPtr<IAlgorithmArray> Steps( const std::vector<CPtr<IAlgorithm>>& steps )
{
	const auto array = Twk::CreateObject<IAlgorithmArray>( u"Image.AlgorithmArray" );
	for( const CPtr<IAlgorithm>& step : steps ) {
		array->Add( step.Ptr() );
	}
	return array;
}

CPtr<IAlgorithm> StretchStep( Twk::IObject* params )
{
	return Image::CreateAlgorithm( u"Image.StretchTransformer", params );
}

// The array of steps is itself the parameter object of the compound step, and this is what makes
// nesting possible. The step refers to the array and does not copy its content: a step added to
// the array later is seen through it, which ArraysThatHoldThemselves relies on.
CPtr<IAlgorithm> CompoundStep( IAlgorithmArray* steps )
{
	return Image::CreateAlgorithm( u"Image.CompoundTransformer", steps );
}

CPtr<IAlgorithm> RotationStep( int degrees )
{
	return Image::CreateAlgorithm( u"Image.RotationalImageTransformer", RotationParams( Degrees( degrees ) ).Ptr() );
}

// With no steps the compound transformer is the identity: same image, same size, and a converter
// that exists but holds nothing.
TEST( CompoundTransformerTest, EmptyArray )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 9, 7, CV_8UC1, 100 ) );
	const CPtr<IAlgorithmArray> empty = Steps( {} );
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 9, 7 ) );
	// Compares pointers, not pixels: the source object itself has to come back, not an equal copy.
	EXPECT_EQ( Compound()->Transform( source.Ptr(), empty.Ptr(), chain.Ptr() ).Ptr(), source.Ptr() );
	EXPECT_EQ( chain->GetCount(), 0 );
	CSize size;
	EXPECT_TRUE( Compound()->GetResultSize( CSize( 9, 7 ), empty.Ptr(), size ) );
	EXPECT_EQ( size, CSize( 9, 7 ) );
	const CPtr<Image::ICoordinatesConverter> converter = Compound()->CreateCoordinatesConverter( CSize( 9, 7 ), empty.Ptr() );
	EXPECT_EQ( Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( converter )->GetCount(), 0 );
	// Of the source size, so that it nests in a chain (NestedArrays).
	EXPECT_EQ( converter->GetSourceSize(), CSize( 9, 7 ) );
	EXPECT_EQ( converter->GetResultSize(), CSize( 9, 7 ) );
}

// Wrapping one stretch in an array must change nothing: the pixels equal those of a direct
// stretch, and the chain gets one converter, with no extra one for the compound itself. The factor
// 0.7 turns 30 x 20 into 21 x 14.
TEST( CompoundTransformerTest, SingleStepIsThatStep )
{
	const cv::Mat page = RandomRaster( 30, 20, CV_8UC3, 101 );
	const CPtr<IImage> source = RasterImage( page );
	const CPtr<Image::IStretchParams> params = FactorParams( 0.7 );
	const CPtr<IAlgorithmArray> steps = Steps( { StretchStep( params.Ptr() ) } );
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 30, 20 ) );
	const CPtr<IImage> result = Compound()->Transform( source.Ptr(), steps.Ptr(), chain.Ptr() );
	EXPECT_TRUE( SameMat( ImageMat( result.Ptr() ), ImageMat( Stretch( source.Ptr(), params.Ptr() ).Ptr() ) ) );
	ASSERT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetAt( 0 )->GetResultSize(), CSize( 21, 14 ) );
	CSize size;
	EXPECT_TRUE( Compound()->GetResultSize( CSize( 30, 20 ), steps.Ptr(), size ) );
	EXPECT_EQ( size, CSize( 21, 14 ) );
}

// [stretch to 2000 x 1000, rotation by 90] on 500 x 400: the rotation
// receives, and makes its converter from, 2000 x 1000.
TEST( CompoundTransformerTest, StretchThenQuarterTurn )
{
	const CPtr<IImage> source = BlackWhiteImage( RandomMask( 500, 400, 102, 20 ) );
	const CPtr<IAlgorithmArray> steps = Steps( { StretchStep( SizeParams( CSize( 2000, 1000 ) ).Ptr() ), RotationStep( 90 ) } );
	CSize size;
	EXPECT_TRUE( Compound()->GetResultSize( CSize( 500, 400 ), steps.Ptr(), size ) );
	// The quarter turn swaps the sides of the stretched 2000 x 1000. Had the turn been given the
	// original 500 x 400, the answer would be 400 x 500.
	EXPECT_EQ( size, CSize( 1000, 2000 ) );

	// Two routes to the same converters: this one is computed from the source size without an
	// image, while the chain below is filled as a side effect of Transform. The loop holds both to
	// the same expectations.
	const auto made = Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( Compound()->CreateCoordinatesConverter( CSize( 500, 400 ), steps.Ptr() ) );
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 500, 400 ) );
	const CPtr<IImage> result = Compound()->Transform( source.Ptr(), steps.Ptr(), chain.Ptr() );
	EXPECT_EQ( SizeOf( result.Ptr() ), CSize( 1000, 2000 ) );
	for( const auto& converter : { made, chain } ) {
		// ASSERT and not EXPECT, because the GetAt calls below need both entries to exist.
		ASSERT_EQ( converter->GetCount(), 2 );
		EXPECT_EQ( converter->GetAt( 0 )->GetSourceSize(), CSize( 500, 400 ) );
		EXPECT_EQ( converter->GetAt( 1 )->GetSourceSize(), CSize( 2000, 1000 ) );
		EXPECT_EQ( converter->GetResultSize(), CSize( 1000, 2000 ) );
		// Source pixel (0, 0): centre (0.5, 0.5), stretched (2, 1.25), turned (998.75, 2).
		EXPECT_EQ( converter->ForwardPoint( Twk::CPoint( 0, 0 ) ), Twk::CPoint( 998, 2 ) );
	}
}

// The sizes run 40 x 20, doubled to 80 x 40, turned to 40 x 80, quartered to 10 x 20, left alone
// by the empty compound, and turned to 20 x 10. The sides differ at every stage, so a lost or
// repeated turn shows in the result.
TEST( CompoundTransformerTest, NestedArrays )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 40, 20, CV_8UC1, 103 ) );
	const CPtr<IAlgorithmArray> inner = Steps( { StretchStep( FactorParams( 2 ).Ptr() ), RotationStep( 270 ) } );
	const CPtr<IAlgorithmArray> middle = Steps( { CompoundStep( inner.Ptr() ), StretchStep( FactorParams( 0.25 ).Ptr() ) } );
	const CPtr<IAlgorithmArray> outer = Steps( { CompoundStep( middle.Ptr() ), CompoundStep( Steps( {} ).Ptr() ), RotationStep( 90 ) } );
	CSize size;
	EXPECT_TRUE( Compound()->GetResultSize( CSize( 40, 20 ), outer.Ptr(), size ) );
	EXPECT_EQ( size, CSize( 20, 10 ) );
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 40, 20 ) );
	const CPtr<IImage> result = Compound()->Transform( source.Ptr(), outer.Ptr(), chain.Ptr() );
	EXPECT_EQ( SizeOf( result.Ptr() ), CSize( 20, 10 ) );
	// Each transformer appends its own step: stretch, turn, stretch, turn.
	EXPECT_EQ( chain->GetCount(), 4 );
	const auto made = Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( Compound()->CreateCoordinatesConverter( CSize( 40, 20 ), outer.Ptr() ) );
	// Here the nesting is kept: one converter for each of the three outer steps, the empty
	// compound included. The chain filled by Transform is flat and has no entry for the empty one,
	// hence 4 there and 3 here.
	EXPECT_EQ( made->GetCount(), 3 );
	EXPECT_EQ( made->GetResultSize(), CSize( 20, 10 ) );
	// The two structures differ, so their mappings are compared on points: both opposite corners
	// of the source and one point inside it.
	for( const Twk::CPoint point : { Twk::CPoint( 0, 0 ), Twk::CPoint( 17, 3 ), Twk::CPoint( 39, 19 ) } ) {
		EXPECT_EQ( made->ForwardPoint( point ), chain->ForwardPoint( point ) );
	}
}

// The internal error's text, "" when none was raised.
std::string InternalErrorText( const std::function<void()>& work )
{
	// Only the internal error is turned into text. An exception of another type leaves this
	// function and fails the test.
	try {
		work();
	} catch( const Twk::CInternalError& error ) {
		return error.what();
	}
	return "";
}

// Arrays that hold themselves, directly or through another array, end in
// the nesting limit's error in every operation instead of recursing without
// end; nesting up to the limit works.
TEST( CompoundTransformerTest, ArraysThatHoldThemselves )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 8, 8, CV_8UC1, 104 ) );
	// Factor 1 keeps the image at 8 x 8 on each round. A growing factor would be applied again at
	// each level and could run into a size error before the nesting limit.
	const CPtr<IAlgorithmArray> direct = Steps( { StretchStep( FactorParams( 1 ).Ptr() ) } );
	const CPtr<IAlgorithm> self = CompoundStep( direct.Ptr() );
	// The loop can only be closed afterwards, since the step needs the array to exist first. From
	// here the array holds the step and the step holds the array.
	direct->Add( self.Ptr() );
	// The indirect loop: first holds a step on second, and second gets its step on first through
	// the late Add below.
	const CPtr<IAlgorithmArray> first = Steps( {} );
	const CPtr<IAlgorithmArray> second = Steps( { CompoundStep( first.Ptr() ) } );
	const CPtr<IAlgorithm> back = CompoundStep( second.Ptr() );
	first->Add( back.Ptr() );
	for( IAlgorithmArray* looping : { direct.Ptr(), first.Ptr() } ) {
		CSize size;
		for( const std::string& text : {
				 InternalErrorText( [&] { Compound()->Transform( source.Ptr(), looping, nullptr ); } ),
				 InternalErrorText( [&] { Compound()->GetResultSize( CSize( 8, 8 ), looping, size ); } ),
				 InternalErrorText( [&] { Compound()->CreateCoordinatesConverter( CSize( 8, 8 ), looping ); } ),
			 } ) {
			// The text spells out 64 while the loop further down uses
			// MaxCompoundTransformerNesting, so a change of the limit has to be followed here too.
			EXPECT_NE( text.find( "nested more than 64 levels" ), std::string::npos ) << text;
		}
	}
	// The cycles are broken so that the arrays are freed.
	self->SetParams( nullptr );
	// One cut per loop is enough: without its parameters this step no longer holds second, so the
	// ring of first and second is open.
	back->SetParams( nullptr );

	// 64 levels work, 65 do not; the count is back at 0 after each error.
	CPtr<IAlgorithmArray> nested = Steps( { StretchStep( FactorParams( 2 ).Ptr() ) } );
	// Counting starts at 1 because the innermost array is already a level: 63 wrappings around it
	// make 64. Only that innermost array stretches, so 8 x 8 becomes 16 x 16 whatever the depth.
	for( int level = 1; level < Image::MaxCompoundTransformerNesting; level++ ) {
		nested = Steps( { CompoundStep( nested.Ptr() ) } );
	}
	CSize size;
	EXPECT_TRUE( Compound()->GetResultSize( CSize( 8, 8 ), nested.Ptr(), size ) );
	EXPECT_EQ( size, CSize( 16, 16 ) );
	EXPECT_EQ( SizeOf( Compound()->Transform( source.Ptr(), nested.Ptr(), nullptr ).Ptr() ), CSize( 16, 16 ) );
	const CPtr<IAlgorithmArray> tooDeep = Steps( { CompoundStep( nested.Ptr() ) } );
	EXPECT_INTERNAL_ERROR( Compound()->GetResultSize( CSize( 8, 8 ), tooDeep.Ptr(), size ) );
	// The array at exactly the limit is asked again after the failure. A count left above 0 by the
	// error would push these 64 levels over the limit.
	EXPECT_TRUE( Compound()->GetResultSize( CSize( 8, 8 ), nested.Ptr(), size ) );
}

// A step that cannot tell its size makes the whole answer false at once;
// the converter chain continues from that step's converter, whose result
// the next step must start from.
TEST( CompoundTransformerTest, StepOfUnknownSize )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 10, 6, CV_8UC1, 105 ) );
	const CPtr<IAlgorithmArray> steps =
		Steps( { Image::CreateAlgorithm( u"Test.UnknownSizeTransformer", nullptr ), StretchStep( FactorParams( 2 ).Ptr() ) } );
	// Starts at 5 x 5 so that the check for an empty size proves it was written, not merely left
	// untouched.
	CSize size( 5, 5 );
	EXPECT_FALSE( Compound()->GetResultSize( CSize( 10, 6 ), steps.Ptr(), size ) );
	EXPECT_EQ( size, CSize() );
	// Nested, the false answer passes through.
	EXPECT_FALSE( Compound()->GetResultSize( CSize( 10, 6 ), Steps( { CompoundStep( steps.Ptr() ) } ).Ptr(), size ) );

	const CPtr<IAlgorithmArray> nested = Steps( { CompoundStep( steps.Ptr() ) } );
	for( IAlgorithmArray* array : { steps.Ptr(), nested.Ptr() } ) {
		const auto made = Twk::CheckedCast<Image::ICompoundCoordinatesConverter>( Compound()->CreateCoordinatesConverter( CSize( 10, 6 ), array ) );
		// The unknown step's converter leads from 10 x 6 to 20 x 6, and the factor 2 then gives 40
		// x 12. Starting the second step from the 0 x 0 of the failed size query could not give
		// this.
		EXPECT_EQ( made->GetResultSize(), CSize( 40, 12 ) );
	}
	const auto chain = Image::CreateCompoundCoordinatesConverter( CSize( 10, 6 ) );
	// Transform does not depend on the size query: the second step works on the actual 20 x 6
	// image.
	EXPECT_EQ( SizeOf( Compound()->Transform( source.Ptr(), steps.Ptr(), chain.Ptr() ).Ptr() ), CSize( 40, 12 ) );
	EXPECT_EQ( chain->GetResultSize(), CSize( 40, 12 ) );
}

TEST( CompoundTransformerTest, BadStepsAndParameters )
{
	const CPtr<IImage> source = RasterImage( RandomRaster( 8, 8, CV_8UC1, 106 ) );
	// The valid stretch comes first, so the error has to arise at the second step and still reach
	// the caller.
	const CPtr<IAlgorithmArray> unknown =
		Steps( { StretchStep( FactorParams( 2 ).Ptr() ), Image::CreateAlgorithm( u"Test.NoSuchTransformer", nullptr ) } );
	// This class can be created by name but is a parameter object, not a transformer, so it fails
	// differently from a name that is not registered.
	const CPtr<IAlgorithmArray> notTransformer = Steps( { Image::CreateAlgorithm( u"Image.StretchParams", nullptr ) } );
	CSize size;
	for( IAlgorithmArray* steps : { unknown.Ptr(), notTransformer.Ptr() } ) {
		EXPECT_NE( TestSupport::RaisedError( [&] { Compound()->Transform( source.Ptr(), steps, nullptr ); } ), "" );
		EXPECT_NE( TestSupport::RaisedError( [&] { Compound()->GetResultSize( CSize( 8, 8 ), steps, size ); } ), "" );
		EXPECT_NE( TestSupport::RaisedError( [&] { Compound()->CreateCoordinatesConverter( CSize( 8, 8 ), steps ); } ), "" );
	}
	// The loop above accepts any error; for an object of the wrong kind the type of error is fixed
	// as well.
	EXPECT_INTERNAL_ERROR( Compound()->Transform( source.Ptr(), notTransformer.Ptr(), nullptr ) );
	// A failing step's error passes through.
	const CPtr<IAlgorithmArray> failing = Steps( { StretchStep( FactorParams( 0.5 ).Ptr() ), StretchStep( SizeParams( CSize( 40000, 4 ) ).Ptr() ) } );
	// The first step succeeds and hands on 4 x 4; the second asks for a width of 40000 and is
	// refused. The caller sees the stretch's own error id, not an internal error of the compound.
	EXPECT_CHECK_ERROR( Compound()->Transform( source.Ptr(), failing.Ptr(), nullptr ), Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );

	const CPtr<IAlgorithmArray> empty = Steps( {} );
	// A null source is an error even with no steps, where the image would merely be handed back.
	EXPECT_INTERNAL_ERROR( Compound()->Transform( nullptr, empty.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Compound()->Transform( source.Ptr(), nullptr, nullptr ) );
	EXPECT_INTERNAL_ERROR( Compound()->GetResultSize( CSize( 8, 8 ), nullptr, size ) );
	EXPECT_INTERNAL_ERROR( Compound()->CreateCoordinatesConverter( CSize( 8, 8 ), nullptr ) );
	// Parameters that are present but are not an array of steps are refused just as null ones are.
	EXPECT_INTERNAL_ERROR( Compound()->Transform( source.Ptr(), FactorParams( 2 ).Ptr(), nullptr ) );
}

} // namespace
