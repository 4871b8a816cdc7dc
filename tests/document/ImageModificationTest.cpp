// The image modification: a new one, deep copies, its record of both
// versions byte by byte, and damaged records that leave it as it was.
#include "image/document/ImageModification.h"
#include "image/module/Module.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"

#include <gtest/gtest.h>

namespace {

using namespace TestSupport;
using Image::CImageModification;
using Twk::CPtr;
using Twk::CRect;

// The region comes back in a counted pointer. In calls such as Add( RectRegion( ... ).Ptr(), ... )
// that temporary keeps it alive until the whole call is done.
CPtr<Image::IRegion> RectRegion( const CRect& rect )
{
	CPtr<Image::IRegion> region( new Image::CRegionImpl );
	region->AssignRect( rect );
	return region;
}

// The rectangles of a region, for comparisons.
Twk::CArray<CRect> Rects( const Image::IRegion* region )
{
	// The rectangles are copied out into an array, so two regions can be compared by their
	// contents where comparing pointers would tell only whether they are one object. The region
	// must not be null.
	Twk::CArray<CRect> rects;
	region->GetRects( rects );
	return rects;
}

// A modification with something in every field.
CPtr<CImageModification> Filled()
{
	// Regions and lists are changed through the pointers the getters return, since the interface
	// has setters for the fill, scale and stretch method alone.
	CPtr<CImageModification> modification( new CImageModification );
	modification->GetCutRegion()->AssignRect( CRect( 1, 2, 30, 40 ) );
	modification->SetFillColor( Image::BlankImageColorFromRgb( 255, 0, 0 ) );
	modification->GetInversionRegion()->AssignRect( CRect( 3, 3, 6, 6 ) );
	modification->GetPaintRegions()->Add( RectRegion( CRect( 0, 0, 2, 2 ) ).Ptr(), Image::BlackBlankImageColor );
	modification->GetReplacePaintRegions()->Add( RectRegion( CRect( 4, 4, 8, 8 ) ).Ptr(), Image::WhiteBlankImageColor, 7 );
	modification->GetSecondReplacePaintRegions()->Add( RectRegion( CRect( 5, 5, 9, 9 ) ).Ptr(), Image::BlackBlankImageColor, 0 );
	modification->GetRegionsWithGarbage()->Add( RectRegion( CRect( 0, 10, 20, 20 ) ).Ptr(), 4, 1 );
	// A second item with a negative garbage size and no flags, so the copy and the stored record
	// have to carry a value below zero and a list longer than one.
	modification->GetRegionsWithGarbage()->Add( RectRegion( CRect( 0, 30, 20, 31 ) ).Ptr(), -1, 0 );
	modification->SetScale( Twk::rational( 3, 2 ) );
	modification->SetStretchMethod( 2 );
	return modification;
}

// Fixes the defaults a caller may rely on, first through the getters and then as the bytes of the
// record, so that a changed default shows in both places.
TEST( ImageModificationTest, NewModificationsAreWhiteEmptyAndUnscaled )
{
	// Made by its registered name and used through the interface, so the test covers the
	// registration of the class as well.
	const CPtr<Image::IImageModification> modification = Image::CreateObject<Image::IImageModification>( u"Image.ImageModification" );
	const Image::CBlankImageColor fill = modification->GetFillColor();
	EXPECT_EQ( fill.Rgb, ( Image::CRGBColor{ 255, 255, 255 } ) );
	EXPECT_EQ( fill.Gray, 0 );
	EXPECT_EQ( fill.BlackWhite, 1u );
	EXPECT_EQ( fill.ColorRef, 0x00FFFFFFu );
	EXPECT_TRUE( modification->GetCutRegion()->IsEmpty() );
	EXPECT_TRUE( modification->GetInversionRegion()->IsEmpty() );
	EXPECT_EQ( modification->GetPaintRegions()->GetCount(), 0 );
	EXPECT_EQ( modification->GetReplacePaintRegions()->GetCount(), 0 );
	EXPECT_EQ( modification->GetSecondReplacePaintRegions()->GetCount(), 0 );
	EXPECT_EQ( modification->GetRegionsWithGarbage()->GetCount(), 0 );
	EXPECT_EQ( modification->GetScale(), Twk::rational( 1 ) );
	EXPECT_EQ( modification->GetStretchMethod(), 0 );
	// Stored and loaded again, byte for byte the same.
	const CBytes bytes = StoreRecord( *modification );
	// In order: version 2, an empty cut region, the fill 0x00FFFFFF with its low byte first, an
	// empty inversion region, four empty lists of a zero byte and a zero count, the scale as 1 and
	// 1, and stretch method 0. That makes 1 + 4 + 4 + 4 + 4 * 5 + 8 + 1 = 42 bytes.
	EXPECT_EQ( bytes, Hex( "02 00000000 FFFFFF00 00000000 00 00000000 00 00000000 00 00000000 00 00000000 01000000 01000000 00" ) );
	CImageModification loaded;
	EXPECT_EQ( LoadRecord( loaded, bytes ), 0 );
	EXPECT_EQ( StoreRecord( loaded ), bytes );
}

TEST( ImageModificationTest, ScalesMustBePositive )
{
	CImageModification modification;
	EXPECT_INTERNAL_ERROR( modification.SetScale( Twk::rational( 0 ) ) );
	EXPECT_INTERNAL_ERROR( modification.SetScale( Twk::rational( -1, 2 ) ) );
	// Both refused calls left the scale at its default: the value is checked before it is taken
	// over.
	EXPECT_EQ( modification.GetScale(), Twk::rational( 1 ) );
	// The stretch method, unlike the scale, is not held to a range: a negative number is kept as
	// given.
	modification.SetStretchMethod( -5 );
	EXPECT_EQ( modification.GetStretchMethod(), -5 );
}

TEST( ImageModificationTest, CopiesAreDeepAndEditsInPlaceAreStored )
{
	const CPtr<CImageModification> source = Filled();
	// The record taken before any change is the yardstick: the copy has to match it, and the
	// source has to differ from it once edited.
	const CBytes stored = StoreRecord( *source );
	const CImageModification copy( source.Ptr() );
	// The copy is const so that it is read through const getters, while StoreRecord wants a
	// reference it could change, hence the cast.
	EXPECT_EQ( StoreRecord( const_cast<CImageModification&>( copy ) ), stored );
	// Equal records would not rule out shared objects. Different addresses for the region, and for
	// an item inside a list, show that the copy reaches down to the items.
	EXPECT_NE( copy.GetCutRegion(), source->GetCutRegion() );
	EXPECT_NE( copy.GetRegionsWithGarbage()->GetAt( 0 ), source->GetRegionsWithGarbage()->GetAt( 0 ) );
	EXPECT_EQ( copy.GetRegionsWithGarbage()->GetCount(), 2 );
	// Changing the source's objects in place changes its record, not the copy.
	source->GetCutRegion()->AssignRect( CRect( 0, 0, 5, 5 ) );
	// An edit two levels down, in the region of a list item. Storing has to read the objects as
	// they are now, not a state kept from an earlier store.
	source->GetRegionsWithGarbage()->GetAt( 0 )->GetRegion()->AssignRect( CRect( 0, 0, 1, 1 ) );
	EXPECT_NE( StoreRecord( *source ), stored );
	EXPECT_EQ( Rects( copy.GetCutRegion() ), ( Twk::CArray<CRect>{ CRect( 1, 2, 30, 40 ) } ) );
	EXPECT_EQ( Rects( copy.GetRegionsWithGarbage()->GetAt( 0 )->GetRegion() ), ( Twk::CArray<CRect>{ CRect( 0, 10, 20, 20 ) } ) );
	CImageModification reloaded;
	LoadRecord( reloaded, StoreRecord( *source ) );
	EXPECT_EQ( Rects( reloaded.GetCutRegion() ), ( Twk::CArray<CRect>{ CRect( 0, 0, 5, 5 ) } ) );

	// Another class of the interface is refused.
	struct COther : Image::IImageModification {
		// The stub implements the whole interface, so it compiles wherever a modification is
		// expected and is turned down at run time for its class alone.
		Image::IRegion* GetCutRegion() const override { return nullptr; }
		Image::CBlankImageColor GetFillColor() const override { return {}; }
		void SetFillColor( const Image::CBlankImageColor& ) override {}
		Image::IRegion* GetInversionRegion() const override { return nullptr; }
		Image::IPaintRegions* GetPaintRegions() const override { return nullptr; }
		Image::IReplacePaintRegions* GetReplacePaintRegions() const override { return nullptr; }
		Image::IReplacePaintRegions* GetSecondReplacePaintRegions() const override { return nullptr; }
		Image::IRegionsWithGarbage* GetRegionsWithGarbage() const override { return nullptr; }
		Twk::rational GetScale() const override { return 1; }
		void SetScale( const Twk::rational& ) override {}
		int32_t GetStretchMethod() const override { return 0; }
		void SetStretchMethod( int32_t ) override {}
	};
	const CPtr<COther> other( new COther );
	EXPECT_INTERNAL_ERROR( CImageModification copyOfOther( other.Ptr() ) );
	// A null source meets the same internal error as a foreign class; it does not give an empty
	// modification.
	EXPECT_INTERNAL_ERROR( CImageModification copyOfNull( nullptr ) );
}

// Version 2 and version 1 of one record: a cut rectangle, red fill, a paint
// item, a garbage item, scale 3/2, and (version 2 only) stretch method 2.
const char* const Version2 = "02"
	" 01000000 01000000 02000000 1E000000 28000000" // cut region (1, 2, 30, 40)
	" FF000000"                                      // fill 0x000000FF
	" 00000000"                                      // inversion region
	" 00 01000000 00 01000000 00000000 00000000 02000000 02000000 00000000" // paint (0, 0, 2, 2) black
	" 00 00000000"                                   // replace-paint
	" 00 00000000"                                   // second replace-paint
	" 00 01000000 00 01000000 00000000 0A000000 14000000 14000000 04000000 01000000" // garbage size 4, flags 1
	" 03000000 02000000"                             // scale
	" 02";                                           // stretch method

// The older record is cut out of the newer one, so the two agree in everything but the version
// byte and the last field.
TEST( ImageModificationTest, RecordsOfBothVersionsLoad )
{
	CImageModification modification;
	EXPECT_EQ( LoadRecord( modification, Hex( Version2 ) ), 0 );
	EXPECT_EQ( Rects( modification.GetCutRegion() ), ( Twk::CArray<CRect>{ CRect( 1, 2, 30, 40 ) } ) );
	// In the record the fill is FF 00 00 00. Read with the low byte first it is 0x000000FF, with
	// red in the lowest byte.
	EXPECT_EQ( modification.GetFillColor(), Image::BlankImageColorFromRgb( 255, 0, 0 ) );
	ASSERT_EQ( modification.GetPaintRegions()->GetCount(), 1 );
	EXPECT_EQ( modification.GetPaintRegions()->GetAt( 0 )->GetColor(), Image::BlackBlankImageColor );
	ASSERT_EQ( modification.GetRegionsWithGarbage()->GetCount(), 1 );
	EXPECT_EQ( modification.GetRegionsWithGarbage()->GetAt( 0 )->GetGarbageSize(), 4 );
	EXPECT_EQ( modification.GetRegionsWithGarbage()->GetAt( 0 )->GetFlags(), 1u );
	EXPECT_EQ( modification.GetScale(), Twk::rational( 3, 2 ) );
	EXPECT_EQ( modification.GetStretchMethod(), 2 );
	// Loading and storing again gives the same bytes, which also covers the fields not checked one
	// by one above.
	EXPECT_EQ( StoreRecord( modification ), Hex( Version2 ) );

	// Version 1 has no stretch method: the one set stays.
	std::string version1( Version2 );
	// Drops the two characters of \"02\" at the front and the three of \" 02\" at the end, hence a
	// length of size - 2 - 3, and puts \"01\" in front. What remains ends with the scale.
	version1 = "01" + version1.substr( 2, version1.size() - 2 - 3 );
	CImageModification older;
	// 5 is neither the default 0 nor the 2 of the version 2 record, so finding it afterwards shows
	// that the load did not touch the field.
	older.SetStretchMethod( 5 );
	EXPECT_EQ( LoadRecord( older, Hex( version1 ) ), 0 );
	EXPECT_EQ( older.GetStretchMethod(), 5 );
	EXPECT_EQ( older.GetScale(), Twk::rational( 3, 2 ) );
	CImageModification newer;
	// The version byte is the whole record here, so the unknown version has to be refused before
	// anything after it is read.
	EXPECT_CHECK_ERROR( LoadRecord( newer, Hex( "03" ) ), Twk::ERR_BAD_ARCHIVE_VERSION );
}

// Loading is all or nothing: fields read before the damage must not reach the object. The starting
// modification differs from the record, with two garbage items against one for example, so a
// partly applied load would change its stored bytes.
TEST( ImageModificationTest, DamagedRecordsLeaveTheModificationAsItWas )
{
	const CBytes good = Hex( Version2 );
	const CPtr<CImageModification> modification = Filled();
	const CBytes before = StoreRecord( *modification );
	Image::IRegion* cut = modification->GetCutRegion();
	Image::IRegionsWithGarbage* garbage = modification->GetRegionsWithGarbage();
	// Runs from the empty record to one that lacks just its last byte, the stretch method. The
	// same object takes each load, so traces left by any of them would show in the next
	// comparison.
	for( size_t size = 0; size < good.size(); size++ ) {
		EXPECT_CHECK_ERROR( LoadRecord( *modification, Truncated( good, size ) ), Twk::ERR_BAD_ARCHIVE ) << size;
		EXPECT_EQ( StoreRecord( *modification ), before ) << size;
	}
	// A scale of 0 / 1 or -3 / 2 would stretch by nothing.
	for( const char* scale : { "00000000 01000000", "FDFFFFFF 02000000" } ) {
		std::string text( Version2 );
		// The text replaced is 8 + 1 + 8 = 17 characters long, as is each new scale, so the fields
		// around it keep their places. FDFFFFFF is -3 with its low byte first.
		text.replace( text.find( "03000000 02000000" ), 17, scale );
		// These records are complete, so it is the value of the scale that gets them refused, with
		// the same error as a cut record.
		EXPECT_CHECK_ERROR( LoadRecord( *modification, Hex( text ) ), Twk::ERR_BAD_ARCHIVE ) << scale;
		EXPECT_EQ( StoreRecord( *modification ), before ) << scale;
	}
	// A good record goes into the objects already handed out.
	EXPECT_EQ( LoadRecord( *modification, good ), 0 );
	EXPECT_EQ( modification->GetCutRegion(), cut );
	EXPECT_EQ( modification->GetRegionsWithGarbage(), garbage );
	// The list held two items before and holds one now: a load replaces the contents of a list and
	// does not append to them.
	EXPECT_EQ( garbage->GetCount(), 1 );
	EXPECT_EQ( StoreRecord( *modification ), good );
}

} // namespace
