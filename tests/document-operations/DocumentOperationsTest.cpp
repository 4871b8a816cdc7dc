// The operations of an open document: the page getters and colour type, the
// components, the converters and sizes of the four levels, the page region,
// the property face with two objects on one folder, commit, and the copies.
#include "tests/document-creation/CreationFixture.h"

#include "image/document/DocumentParams.h"
#include "image/metadata/PropertySet.h"
#include "image/model/ImageInfo.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "core/drennix/geometry/Point.h"

#include "framework/Errors.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::CTestAuxiliaryData;
using DocumentFixtures::FolderNames;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using StorageFixtures::SamePixels;
using namespace Image;
namespace FS = Twk::FileSystem;

namespace {

// Creates documents with known pages and checks the operations on them, often on a second object
// opened from the same folder, so that stored state is tested and not just memory. Four levels run
// through the converter tests: 0 is the original source, 1 the image given to creation, 2 the page
// and 3 the preview, with one stored converter between neighbours. Other tests let two objects or
// two threads work on one document and check that neither loses the other's changes or gets a
// different object. The copy tests compare folder entries with what the getters return.
bool HasEntry( const Twk::CUnicodeString& folder, const Twk::CUnicodeString& name )
{
	const std::vector<std::string> names = FolderNames( folder );
	return std::find( names.begin(), names.end(), name.ToUtf8() ) != names.end();
}

Twk::CSize SizeOf( IImage* image )
{
	return Twk::CSize( image->GetImageInfo()->GetWidth(), image->GetImageInfo()->GetHeight() );
}

// Gives -1 for null and for an object of another class, so a missing value fails the comparison in
// the test instead of crashing it.
int Payload( const Twk::IObject* object )
{
	const auto* data = dynamic_cast<const CTestAuxiliaryData*>( object );
	return data != nullptr ? data->Payload : -1;
}

// Reaches members that the IImageDocument interface does not offer. The reference holds no
// ownership, so the caller's pointer must outlive its use.
CImageDocumentImpl& Impl( const CPtr<IImageDocument>& document )
{
	return *Twk::CheckedCast<CImageDocumentImpl>( document );
}

} // namespace

// Each page is stored and opened again before it is asked for in all three kinds. A getter whose
// kind is not stored gives the nearest poorer one: gray and colour both give black-white for a
// black-white document.
TEST( DocumentOperationsTest, PageGettersFallBackAndTellTheColourType )
{
	struct CCase {
		const char* Name;
		CPtr<IImage> Page;
		TImageColorType Gray;
		TImageColorType Color;
	};
	const CCase cases[] = {
		{ "black-white", RandomBlackWhitePage( 90, 60, 1 ), ICT_BlackWhite, ICT_BlackWhite },
		{ "gray", RandomGrayPage( 90, 60, 2 ), ICT_Gray, ICT_Gray },
		{ "colour", RandomRgbPage( 90, 60, 3 ), ICT_Gray, ICT_Color },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGivenFolder folder;
		CreateDocument( c.Page.Ptr(), PlainMode().Ptr(), folder.Path() );
		const CPtr<CCreationDocument> document = OpenDocument( folder.Path() );
		ASSERT_NE( document, nullptr );
		EXPECT_EQ( document->GetBlackWhiteImage()->GetColorType(), ICT_BlackWhite );
		EXPECT_EQ( document->GetGrayImage()->GetColorType(), c.Gray );
		EXPECT_EQ( document->GetColorImage()->GetColorType(), c.Color );
		// The document's colour type is that of the richest page it has, the same type that
		// GetColorImage returns.
		EXPECT_EQ( GetDocumentColorType( document.Ptr() ), static_cast<int>( c.Color ) );
		EXPECT_TRUE( document->IsConsistent() );
	}
}

// Shows which components exist for each kind of page: none for black-white, only the first for
// gray, all three for colour. Halved chroma and the odd column are reported only when they were
// asked for at creation.
TEST( DocumentOperationsTest, ColorComponentsAndTheirLayout )
{
	struct CCase {
		const char* Name;
		CPtr<IImage> Page;
		uint32_t Mode;
		bool OddColumn;
		bool Y, Chroma, Halved;
	};
	const CCase cases[] = {
		{ "black-white", RandomBlackWhitePage( 64, 40, 1 ), 0, false, false, false, false },
		{ "gray", RandomGrayPage( 64, 40, 2 ), 0, false, true, false, false },
		{ "colour", RandomRgbPage( 64, 40, 3 ), 0, false, true, true, false },
		{ "colour halved, odd column", RandomRgbPage( 64, 40, 4 ), CDMB_HalvedChroma, true, true, true, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGivenFolder folder;
		const CPtr<CCreationDocument> document = CreateDocument( c.Page.Ptr(), PlainMode( c.Mode ).Ptr(), folder.Path(), nullptr, c.OddColumn );
		CPtr<IImage> y, cb, cr;
		// The flags start as true, so each expected false must have been written by the call, also
		// for pages that have no chroma at all.
		bool halved = true, oddColumn = true, oddRow = true;
		document->GetColorComponents( y, cb, cr, halved, oddColumn, oddRow );
		EXPECT_EQ( y != nullptr, c.Y );
		EXPECT_EQ( cb != nullptr, c.Chroma );
		EXPECT_EQ( cr != nullptr, c.Chroma );
		EXPECT_EQ( halved, c.Halved );
		EXPECT_EQ( oddColumn, c.OddColumn );
		EXPECT_FALSE( oddRow );
	}
}

TEST( DocumentOperationsTest, LevelsWithoutPreviewAndBadLevelsAreRefused )
{
	CGivenFolder folder;
	CreateDocument( RandomGrayPage( 80, 50, 5 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	const CPtr<CCreationDocument> document = OpenDocument( folder.Path() );
	ASSERT_NE( document, nullptr );
	// A size that is not empty shows that a refused call clears its output: 7 x 7 must become 0 x
	// 0.
	Twk::CSize size( 7, 7 );
	// Level 3 is valid in itself but needs a preview, which this document lacks. Level 4 lies past
	// the last level whatever the document holds.
	EXPECT_THROW( document->GetImageSize( size, 3 ), Twk::CInternalError );
	EXPECT_THROW( document->GetImageSize( size, 4 ), Twk::CInternalError );
	EXPECT_EQ( size, Twk::CSize( 0, 0 ) );
	// Starts with an object so that the first refused call has to reset it to null.
	CPtr<ICoordinatesConverter> converter = CreateIdentityCoordinatesConverter( Twk::CSize( 1, 1 ) );
	// The pair 3 to 3 would be a plain identity, yet it is refused too: a level must exist before
	// it can be converted to itself. The last two pairs break the lower and the upper bound.
	for( const auto& [from, to] : { std::pair( 3, 3 ), std::pair( 0, 3 ), std::pair( 3, 1 ), std::pair( -1, 0 ), std::pair( 0, 4 ) } ) {
		SCOPED_TRACE( std::to_string( from ) + " -> " + std::to_string( to ) );
		EXPECT_THROW( document->GetCoordinatesConverter( converter, from, to ), Twk::CInternalError );
		EXPECT_EQ( converter, nullptr );
	}
	// From a level to itself the converter is an identity of that level's size, here 80 x 50, so
	// the point (13, 17) stays in place.
	document->GetCoordinatesConverter( converter, 2, 2 );
	EXPECT_EQ( converter->GetSourceSize(), Twk::CSize( 80, 50 ) );
	EXPECT_EQ( converter->GetResultSize(), Twk::CSize( 80, 50 ) );
	EXPECT_EQ( converter->ForwardPoint( Twk::CPoint( 13, 17 ) ), Twk::CPoint( 13, 17 ) );
	document->GetImageSize( size, 2 );
	EXPECT_EQ( size, Twk::CSize( 80, 50 ) );

	// The stored source converter itself, every time.
	CPtr<ICoordinatesConverter> first, second;
	document->GetCoordinatesConverter( first, 0, 1 );
	document->GetCoordinatesConverter( second, 0, 1 );
	// Pointers are compared, not mappings: neighbouring levels hand out the stored converter
	// itself instead of building an equal one.
	EXPECT_EQ( first, document->Converters().SourceConverter );
	EXPECT_EQ( first, second );
	document->GetCoordinatesConverter( first, 1, 2 );
	EXPECT_EQ( first, document->Converters().PageChain );
}

// A 2°-turned colour page with a preview and a given source converter (a
// scale from 150 to 100 pixels wide): every level pair.
TEST( DocumentOperationsTest, EveryLevelPairComposesTheStoredConverters )
{
	CGivenFolder folder;
	const CPtr<Image::CCreateDocumentMode> mode = PlainMode( CDMB_MakePreview );
	mode->SetRotationAngle( 2 );
	mode->SetPreviewSize( Twk::CSize( 60, 60 ) );
	const CPtr<IImage> page = RandomRgbPage( 200, 140, 6 );
	{
		const CPtr<CCreationDocument> created( new CCreationDocument );
		// The source converter must end at the size of the given image. It goes from 300 x 210 to
		// 200 x 140, a factor of 2/3, which makes level 0 differ from level 1.
		const CPtr<ICoordinatesConverter> source = CreateScaleCoordinatesConverter( Twk::CSize( 300, 210 ), Twk::CSize( 200, 140 ) );
		created->CreateFromImage( page.Ptr(), nullptr, mode.Ptr(), folder.Path(), source.Ptr(), false, false, false );
	}
	const CPtr<CCreationDocument> document = OpenDocument( folder.Path() );
	ASSERT_NE( document, nullptr );
	Twk::CSize sizes[4];
	for( int level = 0; level < 4; level++ ) {
		document->GetImageSize( sizes[level], level );
	}
	EXPECT_EQ( sizes[0], Twk::CSize( 300, 210 ) );
	EXPECT_EQ( sizes[1], Twk::CSize( 200, 140 ) );
	EXPECT_EQ( sizes[2], document->Params().PageSize );
	EXPECT_EQ( sizes[3], SizeOf( document->Preview().Ptr() ) );
	// The turn by 2 degrees enlarges the page, so levels 1 and 2 differ in size and mixing them up
	// would be noticed.
	EXPECT_NE( sizes[2], sizes[1] );
	// Entry i leads from level i to level i + 1, which is what the index arithmetic of the loops
	// below relies on.
	const ICoordinatesConverter* steps[] = { document->Converters().SourceConverter.Ptr(), document->Converters().PageChain.Ptr(),
		document->Converters().PreviewConverter.Ptr() };

	std::mt19937 random( 7 );
	for( int from = 0; from < 4; from++ ) {
		for( int to = 0; to < 4; to++ ) {
			SCOPED_TRACE( std::to_string( from ) + " -> " + std::to_string( to ) );
			CPtr<ICoordinatesConverter> converter, back;
			document->GetCoordinatesConverter( converter, from, to );
			// The way back is asked for as a pair of its own, so the round trip also tests the
			// converters that run from a higher level to a lower one.
			document->GetCoordinatesConverter( back, to, from );
			EXPECT_EQ( converter->GetSourceSize(), sizes[from] );
			EXPECT_EQ( converter->GetResultSize(), sizes[to] );
			for( int i = 0; i < 20; i++ ) {
				// Points stay 10 pixels away from the edges, so the comparison does not depend on
				// what the converters do at or beyond the border.
				const Drennix::Geometry::CFPoint point( std::uniform_real_distribution<double>( 10, sizes[from].cx - 10 )( random ),
					std::uniform_real_distribution<double>( 10, sizes[from].cy - 10 )( random ) );
				Drennix::Geometry::CFPoint expected = point;
				// At most one of the two loops runs. From 1 to 3 the point goes forward through
				// steps 1 and 2; from 3 to 1 it goes backward through steps 2 and 1; for equal
				// levels it stays as it is.
				for( int level = from; level < to; level++ ) {
					expected = steps[level]->ForwardPosition( expected );
				}
				for( int level = from; level > to; level-- ) {
					expected = steps[level - 1]->BackwardPosition( expected );
				}
				const Drennix::Geometry::CFPoint mapped = converter->ForwardPosition( point );
				EXPECT_NEAR( mapped.x, expected.x, 1e-6 );
				EXPECT_NEAR( mapped.y, expected.y, 1e-6 );
				// Through the preview's scale the round trip loses up to a pixel of it.
				const double tolerance = ( from == 3 || to == 3 ) ? 1.0 * sizes[from].cx / sizes[3].cx + 1 : 1.0;
				// The tolerance is measured in pixels of the starting level. With a preview 60
				// pixels wide, a trip from level 0 may be off by 300 / 60 + 1 = 6 pixels, since
				// one preview pixel covers five of the source.
				const Drennix::Geometry::CFPoint again = back->ForwardPosition( mapped );
				EXPECT_NEAR( again.x, point.x, tolerance );
				EXPECT_NEAR( again.y, point.y, tolerance );
			}
		}
	}
}

// Compares the page region with an outline computed here from the four source corners: by area, by
// bounding rectangle and by two probes.
TEST( DocumentOperationsTest, PageRegionIsTheTurnedOutlineOfTheSourceAndOneObject )
{
	CGivenFolder folder;
	const CPtr<Image::CCreateDocumentMode> mode = PlainMode();
	mode->SetRotationAngle( 2 );
	CreateDocument( RandomGrayPage( 400, 300, 8 ).Ptr(), mode.Ptr(), folder.Path() );
	const CPtr<CCreationDocument> document = OpenDocument( folder.Path() );
	ASSERT_NE( document, nullptr );

	// Asked first by two threads at once: one object.
	CPtr<IRegion> regions[2];
	// Each thread writes its own array element, and the elements are compared only after join, so
	// the test itself adds no data race. Both calls may find the region not built yet, and they
	// still have to agree on one object.
	std::thread other( [&] { regions[1] = document->GetPageRegion(); } );
	regions[0] = document->GetPageRegion();
	other.join();
	ASSERT_NE( regions[0], nullptr );
	EXPECT_EQ( regions[0], regions[1] );
	EXPECT_EQ( document->GetPageRegion(), regions[0] );

	// The outline: the source corners mapped onto the page.
	CPtr<ICoordinatesConverter> converter;
	document->GetCoordinatesConverter( converter, 0, 2 );
	// These are the corners of the 400 x 300 source at level 0; the loop below replaces them with
	// their places on the page.
	Drennix::Geometry::CFPoint corners[4] = { { 0, 0 }, { 400, 0 }, { 400, 300 }, { 0, 300 } };
	double area = 0;
	for( auto& corner : corners ) {
		corner = converter->ForwardPosition( corner );
	}
	for( int i = 0; i < 4; i++ ) {
		// This is the shoelace sum, twice the signed area. Without a turn it would be 2 * 400 *
		// 300 = 240000, and halving gives 120000. The sign depends on the direction in which the
		// corners run, hence the absolute value afterwards.
		area += corners[i].x * corners[( i + 1 ) % 4].y - corners[( i + 1 ) % 4].x * corners[i].y;
	}
	area = std::abs( area ) / 2;
	// The region consists of whole pixels while the outline does not, so the areas may differ
	// along the border. The allowance of 1400 is one pixel for each unit of the perimeter.
	EXPECT_NEAR( regions[0]->GetArea(), area, 2 * ( 400 + 300 ) );
	const Twk::CRect bounds = regions[0]->GetBoundingRect();
	// The starting values lie far outside the page, so the first corner replaces all four of them.
	double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
	for( const auto& corner : corners ) {
		left = std::min( left, corner.x );
		top = std::min( top, corner.y );
		right = std::max( right, corner.x );
		bottom = std::max( bottom, corner.y );
	}
	EXPECT_NEAR( bounds.left, left, 1.5 );
	EXPECT_NEAR( bounds.top, top, 1.5 );
	EXPECT_NEAR( bounds.right, right, 1.5 );
	EXPECT_NEAR( bounds.bottom, bottom, 1.5 );
	// The page's corners lie outside the turned outline, its centre inside.
	EXPECT_FALSE( regions[0]->IntersectsRect( Twk::CRect( 0, 0, 2, 2 ) ) );
	const Twk::CSize page = document->Params().PageSize;
	// The centre is probed with a rectangle of a single pixel, as the region is asked through
	// IntersectsRect.
	EXPECT_TRUE( regions[0]->IntersectsRect( Twk::CRect( page.cx / 2, page.cy / 2, page.cx / 2 + 1, page.cy / 2 + 1 ) ) );
}

TEST( DocumentOperationsTest, ConvertersAskedFirstByTwoThreadsAreOneObject )
{
	CGivenFolder folder;
	CreateDocument( RandomGrayPage( 50, 40, 9 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	// Two first requests can meet only once for each document object, so every round opens a new
	// one. Twenty rounds give the threads more chances to overlap.
	for( int round = 0; round < 20; round++ ) {
		const CPtr<CCreationDocument> document = OpenDocument( folder.Path() );
		ASSERT_NE( document, nullptr );
		CPtr<ICoordinatesConverter> converters[2];
		std::thread other( [&] { document->GetCoordinatesConverter( converters[1], 0, 1 ); } );
		document->GetCoordinatesConverter( converters[0], 0, 1 );
		other.join();
		EXPECT_EQ( converters[0], converters[1] );
	}
}

// Two objects, a and b, are open on one folder and change properties in turn. Each write has to
// start from what the folder holds by then, not from what the object read earlier, or the later
// writer would wipe out the earlier one's values.
TEST( DocumentOperationsTest, PropertyFaceKeepsBothObjectsChanges )
{
	CGivenFolder folder;
	CreateDocument( RandomGrayPage( 40, 30, 10 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	const Twk::CSize page( 40, 30 );
	const CPtr<CCreationDocument> a = OpenDocument( folder.Path() );
	const CPtr<CCreationDocument> b = OpenDocument( folder.Path() );
	const CPtr<IPropertySet> faceA = a->GetPropertySet();
	const CPtr<IPropertySet> faceB = b->GetPropertySet();
	// The property set is the document object itself seen through another interface, not a
	// separate object.
	EXPECT_EQ( faceA.Ptr(), static_cast<IPropertySet*>( a.Ptr() ) );
	EXPECT_FALSE( faceA->HasValues() );

	// Both load, then each sets its own name: neither loses the other's.
	EXPECT_EQ( faceB->GetValue( u"x" ), nullptr );
	faceA->SetValue( u"a", new CTestAuxiliaryData( page, 1 ) );
	faceB->SetValue( u"b", new CTestAuxiliaryData( page, 2 ) );
	faceA->SetValue( u"a2", new CTestAuxiliaryData( page, 3 ) );
	Twk::CArray<Twk::CUnicodeString> names;
	faceA->GetPropertyNames( names );
	// The order counts in this comparison: the name stored by b stands between the two stored by
	// a, as they were set.
	EXPECT_EQ( names, ( Twk::CArray<Twk::CUnicodeString> { u"a", u"b", u"a2" } ) );

	// A value changed in place is saved by commit over what others stored.
	auto* changed = dynamic_cast<CTestAuxiliaryData*>( faceB->GetValue( u"b" ) );
	ASSERT_NE( changed, nullptr );
	changed->Payload = 20;
	// Stored after b's change and before b's commit, so the folder is newer than what b holds. The
	// commit has to write 20 for its own value and still keep this name.
	faceA->SetValue( u"a3", new CTestAuxiliaryData( page, 4 ) );
	b->Commit();
	EXPECT_FALSE( b->PropertiesModified() );

	// Readers keep their snapshot; a new object reads the union.
	EXPECT_EQ( static_cast<const IPropertySet&>( *faceA ).GetValue( u"b" ) != nullptr, true );
	const CPtr<CCreationDocument> reader = OpenDocument( folder.Path() );
	const IPropertySet& face = *reader->GetPropertySet();
	// All four values must be there: 1, 3 and 4 from a, and b's value as changed to 20, not the 2
	// that was first stored.
	EXPECT_EQ( Payload( face.GetValue( u"a" ) ), 1 );
	EXPECT_EQ( Payload( face.GetValue( u"b" ) ), 20 );
	EXPECT_EQ( Payload( face.GetValue( u"a2" ) ), 3 );
	EXPECT_EQ( Payload( face.GetValue( u"a3" ) ), 4 );
	// The page images carry the document's properties.
	EXPECT_EQ( Payload( reader->GetGrayImage()->GetImageInfo()->GetProperties()->GetValue( u"a3" ) ), 4 );

	// Copy from another document (not waiting on its lock), then remove all.
	CGivenFolder otherFolder;
	CreateDocument( RandomGrayPage( 40, 30, 11 ).Ptr(), PlainMode().Ptr(), otherFolder.Path() );
	const CPtr<CCreationDocument> other = OpenDocument( otherFolder.Path() );
	other->SetValue( u"o", new CTestAuxiliaryData( page, 9 ) );
	faceA->CopyFrom( other.Ptr() );
	// Copying a set onto itself must leave it as it is. If the target were cleared before the
	// source is read, the value checked on the next line would be gone.
	faceA->CopyFrom( faceA.Ptr() );
	EXPECT_EQ( Payload( OpenDocument( folder.Path() )->GetPropertySet()->GetValue( u"o" ) ), 9 );
	// CopyFrom replaces the whole set instead of adding to it, so the earlier name is gone.
	EXPECT_EQ( OpenDocument( folder.Path() )->GetPropertySet()->GetValue( u"a" ), nullptr );
	faceB->RemoveAll();
	// The removal went through b's face, and a newly opened object confirms that it reached the
	// folder, including the value that a copied there.
	EXPECT_FALSE( OpenDocument( folder.Path() )->GetPropertySet()->HasValues() );
}

TEST( DocumentOperationsTest, CommitStoresTheBlackWhitePageOfAGrayDocument )
{
	CGivenFolder folder;
	CreateDocument( RandomGrayPage( 60, 40, 12 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	// Creation from a gray page writes no black-white page. Without this check the entry found
	// after Commit could be left over from creation.
	ASSERT_FALSE( HasEntry( folder.Path(), BwPageEntryName ) );
	const CPtr<CCreationDocument> document = OpenDocument( folder.Path() );
	// No one has asked this object for its black-white page yet, so Commit has to make the page as
	// well as store it.
	document->Commit();
	EXPECT_TRUE( HasEntry( folder.Path(), BwPageEntryName ) );
	const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
	EXPECT_TRUE( SamePixels( document->GetBlackWhiteImage().Ptr(), opened->GetBlackWhiteImage().Ptr() ) );
}

// Flag 1 leaves out the chroma, and flag 2 leaves out gray and chroma together, so 3 gives the
// same as 2. Whatever is left out, properties, auxiliary objects and a preview of the source's
// size must be in the copy.
TEST( DocumentOperationsTest, CloneToFolderLeavesOutWhatItsFlagsSay )
{
	struct CCase {
		int Flags;
		bool Gray, Chroma, BlackWhite;
		TImageColorType Color;
		// The preview does not simply follow the page: with flag 2 the page falls back to
		// black-white while its preview is gray.
		TImageColorType PreviewKind;
	};
	const CCase cases[] = {
		{ 0, true, true, false, ICT_Color, ICT_Color },
		{ 1, true, false, false, ICT_Gray, ICT_Gray },
		{ 2, false, false, true, ICT_BlackWhite, ICT_Gray },
		{ 3, false, false, true, ICT_BlackWhite, ICT_Gray },
	};
	CGivenFolder folder;
	const CPtr<IImage> page = RandomRgbPage( 120, 80, 13 );
	const CPtr<CCreationDocument> source = CreateDocument( page.Ptr(), PlainMode( CDMB_MakePreview ).Ptr(), folder.Path() );
	source->SetValue( u"p", new CTestAuxiliaryData( Twk::CSize( 120, 80 ), 5 ) );
	source->SetAuxObject( u"aux", new CTestAuxiliaryData( Twk::CSize( 120, 80 ), 6 ) );
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Flags );
		CGivenFolder target;
		CPtr<IImageDocument> copy;
		source->CloneToFolder( copy, target.Path(), c.Flags );
		ASSERT_NE( copy, nullptr );
		EXPECT_EQ( copy->GetFolderPath(), target.Path() );
		EXPECT_EQ( HasEntry( target.Path(), GrayComponentEntryName ), c.Gray );
		EXPECT_EQ( HasEntry( target.Path(), CbComponentEntryName ), c.Chroma );
		EXPECT_EQ( HasEntry( target.Path(), CrComponentEntryName ), c.Chroma );
		// A black-white entry is also right when the source folder has one, so the expectation
		// looks there instead of assuming that the source was not binarized.
		EXPECT_EQ( HasEntry( target.Path(), BwPageEntryName ), c.BlackWhite || HasEntry( folder.Path(), BwPageEntryName ) );
		EXPECT_EQ( copy->GetColorImage()->GetColorType(), c.Color );
		ASSERT_NE( copy->GetPreviewImage(), nullptr );
		EXPECT_EQ( copy->GetPreviewImage()->GetColorType(), c.PreviewKind );
		EXPECT_EQ( SizeOf( copy->GetPreviewImage().Ptr() ), SizeOf( source->GetPreviewImage().Ptr() ) );
		EXPECT_TRUE( Impl( copy ).IsConsistent() );
		EXPECT_EQ( Payload( copy->GetPropertySet()->GetValue( u"p" ) ), 5 );
		EXPECT_EQ( Payload( copy->GetAuxObject( u"aux" ).Ptr() ), 6 );
		// Only a copy that keeps its chroma can equal the source's colour page; the others return
		// a poorer type.
		if( c.Color == ICT_Color ) {
			EXPECT_TRUE( SamePixels( source->GetColorImage().Ptr(), copy->GetColorImage().Ptr() ) );
		}
		// Opened again from its folder, the copy is the same.
		const CPtr<CCreationDocument> opened = OpenDocument( target.Path() );
		ASSERT_NE( opened, nullptr );
		EXPECT_TRUE( SamePixels( copy->GetPreviewImage().Ptr(), opened->GetPreviewImage().Ptr() ) );
		CPtr<ICoordinatesConverter> converter;
		// The copy's page-to-preview converter has to end at the size of the preview actually
		// stored beside it.
		opened->GetCoordinatesConverter( converter, 2, 3 );
		EXPECT_EQ( converter->GetResultSize(), SizeOf( opened->GetPreviewImage().Ptr() ) );
	}

	// The source's own folder, however spelt, is refused before anything is written.
	for( const Twk::CUnicodeString& spelling : { folder.Path(), folder.Path() + u"/.", folder.Path() + u"//" } ) {
		// The added "/." and "//" still name the source folder but differ from its path as text,
		// so comparing the strings alone would let a copy overwrite its own source. Both ways of
		// copying have to refuse.
		CPtr<IImageDocument> copy;
		EXPECT_THROW( source->CloneToFolder( copy, spelling, 0 ), Twk::CInternalError );
		EXPECT_THROW( source->CreateWithImages( copy, spelling, page.Ptr(), nullptr ), Twk::CInternalError );
	}
	EXPECT_NE( OpenDocument( folder.Path() ), nullptr );

	// A temporary copy goes with its last reference.
	CPtr<IImageDocument> temporary;
	source->CloneToFolder( temporary, u"", 0 );
	// The path is taken before the release, because afterwards there is no document left to ask.
	const Twk::CUnicodeString generated = temporary->GetFolderPath();
	EXPECT_TRUE( FS::DirectoryExists( generated ) );
	temporary.Release();
	EXPECT_FALSE( FS::DirectoryExists( generated ) );
}

TEST( DocumentOperationsTest, CreateWithImagesTakesTheGivenPages )
{
	CGivenFolder folder;
	const CPtr<CCreationDocument> source = CreateDocument( RandomRgbPage( 100, 70, 14 ).Ptr(), PlainMode( CDMB_MakePreview ).Ptr(), folder.Path() );
	// Makes the source have a black-white page before anything is copied. The first block can then
	// show that this page is not carried over next to a new colour page it does not match.
	source->GetBlackWhiteImage();
	source->SetValue( u"p", new CTestAuxiliaryData( Twk::CSize( 100, 70 ), 5 ) );
	const CPtr<IImage> color = RandomRgbPage( 100, 70, 15 );
	const CPtr<IImage> blackWhite = RandomBlackWhitePage( 100, 70, 16 );

	{
		SCOPED_TRACE( "colour only" );
		CGivenFolder target;
		CPtr<IImageDocument> copy;
		source->CreateWithImages( copy, target.Path(), color.Ptr(), nullptr );
		EXPECT_FALSE( HasEntry( target.Path(), BwPageEntryName ) );
		// The colour page is compared with a merge of the copy's own components, not with the
		// given image: the getter must return what the stored components yield.
		EXPECT_TRUE( SamePixels( Impl( copy ).CreateMergedColorImage().Ptr(), copy->GetColorImage().Ptr() ) );
		EXPECT_EQ( copy->GetColorImage()->GetColorType(), ICT_Color );
		// Binarized on first request, from the new page.
		EXPECT_NE( copy->GetBlackWhiteImage(), nullptr );
		// The first request not only makes the page but also stores it; the entry was absent a few
		// lines above.
		EXPECT_TRUE( HasEntry( target.Path(), BwPageEntryName ) );
		EXPECT_EQ( Payload( copy->GetPropertySet()->GetValue( u"p" ) ), 5 );
		ASSERT_NE( copy->GetPreviewImage(), nullptr );
		EXPECT_EQ( SizeOf( copy->GetPreviewImage().Ptr() ), SizeOf( source->GetPreviewImage().Ptr() ) );
		EXPECT_TRUE( Impl( copy ).IsConsistent() );
	}
	{
		SCOPED_TRACE( "black-white only" );
		CGivenFolder target;
		CPtr<IImageDocument> copy;
		source->CreateWithImages( copy, target.Path(), nullptr, blackWhite.Ptr() );
		// With no colour page given, the source's components must not slip into the copy, so the
		// colour getter falls back to the given black-white page.
		EXPECT_FALSE( HasEntry( target.Path(), GrayComponentEntryName ) );
		EXPECT_FALSE( HasEntry( target.Path(), CbComponentEntryName ) );
		EXPECT_TRUE( SamePixels( blackWhite.Ptr(), copy->GetColorImage().Ptr() ) );
		EXPECT_TRUE( Impl( copy ).IsConsistent() );
		EXPECT_NE( OpenDocument( target.Path() ), nullptr );
	}
	{
		SCOPED_TRACE( "both" );
		CGivenFolder target;
		CPtr<IImageDocument> copy;
		source->CreateWithImages( copy, target.Path(), color.Ptr(), blackWhite.Ptr() );
		// The given black-white page is taken as it is, not made anew from the colour page that
		// comes with it.
		EXPECT_TRUE( SamePixels( blackWhite.Ptr(), copy->GetBlackWhiteImage().Ptr() ) );
		EXPECT_EQ( copy->GetColorImage()->GetColorType(), ICT_Color );
	}
	struct CRefusal {
		const char* Name;
		CPtr<IImage> Color;
		CPtr<IImage> BlackWhite;
	};
	// Each case breaks one rule: at least one page is given, each page is of the kind its place
	// demands, and its size equals the source's 100 x 70. The wrong sizes are off by a single
	// pixel in one direction.
	const CRefusal refusals[] = {
		{ "none", nullptr, nullptr },
		{ "black-white as colour", blackWhite, nullptr },
		{ "colour as black-white", nullptr, color },
		{ "colour of another size", RandomRgbPage( 101, 70, 17 ), nullptr },
		{ "black-white of another size", nullptr, RandomBlackWhitePage( 100, 69, 18 ) },
	};
	for( const CRefusal& r : refusals ) {
		SCOPED_TRACE( r.Name );
		CGivenFolder target;
		CPtr<IImageDocument> copy;
		// The subfolder does not exist beforehand, so its absence afterwards shows that the
		// arguments are checked before the folder is created.
		EXPECT_THROW( source->CreateWithImages( copy, target.Path() + u"/new", r.Color.Ptr(), r.BlackWhite.Ptr() ), Twk::CInternalError );
		EXPECT_FALSE( FS::DirectoryExists( target.Path() + u"/new" ) );
	}
}

// Object b holds cached copies of two auxiliary objects while a removes one and replaces the
// other. A later write and commit by b must neither bring back the removed object nor restore the
// old version of the replaced one.
TEST( DocumentOperationsTest, CachedObjectsThatAnotherRemovedAreDropped )
{
	CGivenFolder folder;
	const Twk::CSize page( 40, 30 );
	CreateDocument( RandomGrayPage( page.cx, page.cy, 19 ).Ptr(), PlainMode().Ptr(), folder.Path() );
	const CPtr<CCreationDocument> a = OpenDocument( folder.Path() );
	const CPtr<CCreationDocument> b = OpenDocument( folder.Path() );
	a->SetAuxObject( u"removed", new CTestAuxiliaryData( page, 1 ) );
	a->SetAuxObject( u"replaced", new CTestAuxiliaryData( page, 2 ) );
	// These reads put both objects into b's cache, which makes it stale once a changes them below.
	EXPECT_EQ( Payload( b->GetAuxObject( u"removed" ).Ptr() ), 1 );
	EXPECT_EQ( Payload( b->GetAuxObject( u"replaced" ).Ptr() ), 2 );
	// Setting null removes the object.
	a->SetAuxObject( u"removed", nullptr );
	a->SetAuxObject( u"replaced", new CTestAuxiliaryData( page, 4 ) );

	b->SetAuxObject( u"own", new CTestAuxiliaryData( page, 5 ) );
	// The commit meets a cached object that the folder no longer lists. It has to drop it quietly,
	// not throw or store it again.
	EXPECT_NO_THROW( b->Commit() );
	EXPECT_EQ( b->GetAuxObject( u"removed" ), nullptr );
	// A replaced object is recorded under a new file: the reader takes it up.
	EXPECT_EQ( Payload( b->GetAuxObject( u"replaced" ).Ptr() ), 4 );
	Twk::CArray<Twk::CUnicodeString> names;
	b->GetAuxObjectNames( names );
	// The removed name must not be listed. The order counts here too: "own" stands first although
	// it was set last.
	EXPECT_EQ( names, ( Twk::CArray<Twk::CUnicodeString> { u"own", u"replaced" } ) );
	const CPtr<CCreationDocument> reader = OpenDocument( folder.Path() );
	// A third object has no cache from before, so it shows what b's commit really left in the
	// folder.
	EXPECT_EQ( Payload( reader->GetAuxObject( u"replaced" ).Ptr() ), 4 );
	EXPECT_EQ( Payload( reader->GetAuxObject( u"own" ).Ptr() ), 5 );
}
