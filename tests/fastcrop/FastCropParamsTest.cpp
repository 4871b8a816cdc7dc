// The fast crop's parameters: their defaults, the refused ranges and focal
// lengths that change nothing, the setters that empty the history, the
// context's switch, and the archive operation that refuses.
#include "image/fastcrop/FastCropParams.h"
#include "image/module/Module.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Image::FastCrop;

// The object comes from the factory by its class name and is seen only through the interface. The
// loops below call this once per case, so that values stored by one case cannot decide the next.
Twk::CPtr<Image::IFastCropParams> NewParams()
{
	return Image::CreateObject<Image::IFastCropParams>( u"Image.FastCropParams" );
}

// The interface hands out the context as a plain object, and the cast reaches the history's
// fields. The result is null both when there is no context and when the object has another type,
// so callers assert it before use. The pointer holds no reference.
CFastCropContext* ContextOf( const Image::IFastCropParams& params )
{
	return dynamic_cast<CFastCropContext*>( params.GetContext() );
}

TEST( FastCropParamsTest, NewParamsHaveTheDefaults )
{
	const auto params = NewParams();
	EXPECT_EQ( params->GetRect(), Twk::CRect( 0, 0, 0, 0 ) );
	EXPECT_EQ( params->GetMinAspectRatio(), 0.0 );
	EXPECT_EQ( params->GetMaxAspectRatio(), 0.0 );
	EXPECT_EQ( params->GetFocalLength(), 0.0 );
	EXPECT_EQ( params->GetContext(), nullptr );
	EXPECT_TRUE( params->GetUseClassifierFP() );
}

TEST( FastCropParamsTest, AspectRatioRangesAreKeptOrRefusedUnchanged )
{
	struct CCase {
		double Min;
		double Max;
		bool Kept;
	};
	// The kept pairs are both zero, or a minimum of at least 1 and a maximum not below it. { 0, 2
	// } shows that a zero minimum alone does not mean "no range", and { 3, 2 } that swapped ends
	// are refused, not reordered.
	const CCase cases[] = { { 0, 0, true }, { 1, 1, true }, { 1.4, 1.45, true }, { 0, 2, false }, { 0.5, 2, false }, { 2, 0.9, false },
		{ 3, 2, false } };
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Min << ", " << c.Max );
		const auto params = NewParams();
		// A valid range other than the default goes in first, so that a refused call that stored
		// one end or reset both would show.
		params->SetAspectRatioRange( 1.2, 1.5 );
		if( c.Kept ) {
			params->SetAspectRatioRange( c.Min, c.Max );
			EXPECT_EQ( params->GetMinAspectRatio(), c.Min );
			EXPECT_EQ( params->GetMaxAspectRatio(), c.Max );
		} else {
			EXPECT_INTERNAL_ERROR( params->SetAspectRatioRange( c.Min, c.Max ) );
			EXPECT_EQ( params->GetMinAspectRatio(), 1.2 );
			EXPECT_EQ( params->GetMaxAspectRatio(), 1.5 );
		}
	}
}

TEST( FastCropParamsTest, FocalLengthsAreKeptOrRefusedWhateverWasStored )
{
	for( const double stored : { 0.0, -1.0, 35.0 } ) {
		// The value -1 is accepted although -0.5 and -2 are refused, so a plain test of the sign
		// cannot replace the check.
		for( const double kept : { 0.0, -1.0, 0.001, 35.0 } ) {
			const auto params = NewParams();
			params->SetFocalLength( stored );
			params->SetFocalLength( kept );
			EXPECT_EQ( params->GetFocalLength(), kept );
		}
		for( const double refused : { -0.5, -2.0 } ) {
			SCOPED_TRACE( testing::Message() << stored << " then " << refused );
			const auto params = NewParams();
			params->SetFocalLength( stored );
			EXPECT_INTERNAL_ERROR( params->SetFocalLength( refused ) );
			EXPECT_EQ( params->GetFocalLength(), stored );
		}
	}
}

TEST( FastCropParamsTest, SettersEmptyAnEnabledHistoryButTheClassifierSwitchDoesNot )
{
	struct CCase {
		const char* Name;
		std::function<void( Image::IFastCropParams& )> Change;
		bool Empties;
	};
	const CCase cases[] = {
		{ "rectangle", []( Image::IFastCropParams& p ) { p.SetRect( Twk::CRect( 1, 2, 30, 40 ) ); }, true },
		{ "range", []( Image::IFastCropParams& p ) { p.SetAspectRatioRange( 1, 2 ); }, true },
		{ "focal length", []( Image::IFastCropParams& p ) { p.SetFocalLength( 26 ); }, true },
		{ "reset", []( Image::IFastCropParams& p ) { p.ResetContext(); }, true },
		{ "classifier switch", []( Image::IFastCropParams& p ) { p.SetUseClassifierFP( false ); }, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const auto params = NewParams();
		params->EnableContext( true );
		CFastCropContext* context = ContextOf( *params );
		ASSERT_NE( context, nullptr );
		// Three entries reach the capacity, and the fourth, added below, must replace one instead
		// of growing the history: the classifier switch case still counts 3 afterwards.
		for( int i = 0; i < 3; i++ ) {
			context->Add( CreateDefaultHypothesis( Twk::CRect( i, i, 10, 10 ) ) );
		}
		context->Add( CreateDefaultHypothesis( Twk::CRect( 0, 0, 5, 5 ) ) );
		// Position is already 0 before the change, so the same check after it shows only that the
		// value stayed valid; the history's size is what tells the cases apart.
		ASSERT_EQ( context->Position, 0 );
		c.Change( *params );
		// The history is emptied in place. Were the context replaced, pointers to it, such as the
		// one read below, would dangle.
		EXPECT_EQ( ContextOf( *params ), context );
		EXPECT_EQ( context->History.size(), c.Empties ? 0u : 3u );
		EXPECT_EQ( context->Position, 0 );
		EXPECT_EQ( context->Capacity, 3 );
		EXPECT_GE( context->History.capacity(), 3u );
	}
	// Without a context the setters only store.
	const auto params = NewParams();
	params->SetRect( Twk::CRect( 1, 2, 3, 4 ) );
	params->ResetContext();
	EXPECT_EQ( params->GetContext(), nullptr );
}

TEST( FastCropParamsTest, EnablingTwiceKeepsOneEmptyContextAndDisablingDropsIt )
{
	const auto params = NewParams();
	params->EnableContext( true );
	CFastCropContext* context = ContextOf( *params );
	ASSERT_NE( context, nullptr );
	EXPECT_EQ( context->Capacity, 3 );
	EXPECT_TRUE( context->History.empty() );
	EXPECT_GE( context->History.capacity(), 3u );
	// One entry is added so that the second enabling has something to empty.
	context->Add( CFastCropHypothesis() );
	// The reference keeps the first context alive, so a new one could not take its address and
	// pass the comparison below. It also keeps the raw pointer readable.
	const Twk::CPtr<Twk::IObject> held( params->GetContext() );
	params->EnableContext( true );
	EXPECT_EQ( params->GetContext(), held.Ptr() );
	EXPECT_TRUE( context->History.empty() );
	params->EnableContext( false );
	EXPECT_EQ( params->GetContext(), nullptr );
	// Disabling without a context is allowed and changes nothing.
	params->EnableContext( false );
	EXPECT_EQ( params->GetContext(), nullptr );
}

TEST( FastCropParamsTest, ParamsAreNotSerializable )
{
	const auto params = NewParams();
	Twk::CMemoryFile file;
	Twk::CArchive archive( file, Twk::CArchive::store );
	EXPECT_INTERNAL_ERROR( params->Serialize( archive ) );
}

} // namespace
