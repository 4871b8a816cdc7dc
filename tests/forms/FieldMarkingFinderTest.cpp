/*
 * Checks how field marking finders are made by type and what the base class hands on in a
 * description. The first test runs the factory over accepted and refused types and thicknesses,
 * telling the finders apart by dynamic_cast. The second calls CreateDescription on a finder that
 * has not searched, then on a small subclass whose Find fills the inherited parameters and cells
 * with known values. Both compare against parameters built afresh by one helper.
 */
#include "image/forms/CharBoxSeriesFinder.h"
#include "image/forms/CombFieldMarkingFinder.h"
#include "image/forms/FieldMarkingFinder.h"
#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/forms/PartitionedFrameMarkingFinder.h"
#include "tests/forms/FormFixtures.h"

namespace FormTests {
namespace {

using Image::CFieldMarkingFinder;
using Image::CFieldMarkingParams;

CFieldMarkingParams Params( int type, int thickness1 = 3, int thickness2 = 3 )
{
	CFieldMarkingParams params;
	params.Type = type;
	params.CellCount = 7;
	params.Thickness1 = thickness1;
	params.Thickness2 = thickness2;
	return params;
}

TEST( FieldMarkingFinderFactoryTest, EveryTypeMakesItsFinderAndOthersAreRefused )
{
	const auto data = DataOf( PaintedMat( 40, 20, {} ) );
	for( const int type : { 0, 1, 2, 10 } ) {
		const std::unique_ptr<CFieldMarkingFinder> finder = CFieldMarkingFinder::Create( data.Ptr(), Params( type ) );
		ASSERT_NE( dynamic_cast<Image::CFrameFieldMarkingFinder*>( finder.get() ), nullptr ) << type;
		// Making a finder leaves the parameters as given; the search is what changes them.
		EXPECT_EQ( finder->GetParams(), Params( type ) );
		EXPECT_EQ( finder->GetImageData(), data.Ptr() );
		EXPECT_TRUE( finder->GetCells().empty() );
	}
	// The returned unique_ptr lives to the end of the full expression, so the raw pointer in each
	// check below is still valid when it is cast and compared.
	const auto made = [&]( int type ) { return CFieldMarkingFinder::Create( data.Ptr(), Params( type ) ); };
	EXPECT_NE( dynamic_cast<Image::CCharBoxSeriesFinder*>( made( 11 ).get() ), nullptr );
	EXPECT_NE( dynamic_cast<Image::CCombFieldMarkingFinder*>( made( 12 ).get() ), nullptr );
	EXPECT_NE( dynamic_cast<Image::CCombFieldMarkingFinder*>( made( 13 ).get() ), nullptr );
	EXPECT_NE( dynamic_cast<Image::CPartitionedFrameMarkingFinder*>( made( 14 ).get() ), nullptr );
	for( const int type : { 3, 9, 15, -1 } ) {
		EXPECT_INTERNAL_ERROR( CFieldMarkingFinder::Create( data.Ptr(), Params( type ) ) ) << type;
	}
	// A thickness not given, even for a valid type.
	EXPECT_INTERNAL_ERROR( CFieldMarkingFinder::Create( data.Ptr(), Params( 2, -1, 3 ) ) );
	// The second thickness is required on its own, even when the first is given.
	EXPECT_INTERNAL_ERROR( CFieldMarkingFinder::Create( data.Ptr(), Params( 1, 3, -1 ) ) );
}

// Overrides Find alone, so CreateDescription runs as inherited.
class CCellFinder : public CFieldMarkingFinder {
public:
	CCellFinder( Image::CFieldMarkingImageData* data, const CFieldMarkingParams& params ) : CFieldMarkingFinder( data, params ) {}
	bool Find() override
	{
		// Called for its check of the image data: with null data it raises the error before any
		// parameter or cell is written.
		Data();
		// Params is the inherited member here, hiding the free function of that name.
		Params.CellPitch = 12;
		Cells.emplace_back( Twk::CRect( 4, 5, 14, 25 ), Image::MCK_Top );
		return true;
	}
};

TEST( FieldMarkingFinderFactoryTest, BaseDescriptionCopiesParametersAndCells )
{
	const auto data = DataOf( PaintedMat( 40, 20, {} ) );
	// Without cells and lines.
	const std::unique_ptr<CFieldMarkingFinder> frame = CFieldMarkingFinder::Create( data.Ptr(), Params( 2 ) );
	const Twk::CPtr<Image::CFieldMarkingDescription> empty = frame->CreateDescription();
	EXPECT_EQ( empty->RefCount(), 1 );
	EXPECT_TRUE( empty->Pieces.empty() );
	EXPECT_TRUE( empty->Cells.empty() );
	EXPECT_EQ( empty->TopLineRect, Twk::CRect( 0, 0, 0, 0 ) );
	EXPECT_EQ( empty->BottomLineRect, Twk::CRect( 0, 0, 0, 0 ) );
	EXPECT_EQ( empty->Params, Params( 2 ) );

	// The parameters as the finder filled them, the cells in order.
	CCellFinder finder( data.Ptr(), Params( 11 ) );
	ASSERT_TRUE( finder.Find() );
	const Twk::CPtr<Image::CFieldMarkingDescription> description = finder.CreateDescription();
	EXPECT_EQ( description->Params.CellPitch, 12 );
	ASSERT_EQ( description->Cells.size(), 1u );
	// A copy, so moving it below leaves the description's cell as it was.
	Image::CMarkingCell cell = description->Cells[0];
	EXPECT_EQ( cell, ( Image::CMarkingCell( Twk::CRect( 4, 5, 14, 25 ), Image::MCK_Top ) ) );
	EXPECT_EQ( cell.Width, 10 );
	EXPECT_EQ( cell.Height, 20 );
	// A moved cell keeps the size it was made with.
	cell.Rect.Offset( 100, 7 );
	// The rectangle is now 40 wide (10 + 30), while Width stays 10.
	cell.Rect.right += 30;
	EXPECT_EQ( cell.Width, 10 );
	EXPECT_EQ( cell.Height, 20 );

	// A null image data is refused when Find first reads it.
	CCellFinder orphan( nullptr, Params( 2 ) );
	// Constructed outside the macro, so the error can come only from Find.
	EXPECT_INTERNAL_ERROR( orphan.Find() );
	EXPECT_INTERNAL_ERROR( CFieldMarkingFinder::Create( nullptr, Params( 2 ) )->Find() );
}

} // namespace
} // namespace FormTests
