// The image info editor and the images with modified info: setters and their
// rules, copy-on-write of metadata entries, overlays, wrappers that read the
// wrapped pixels under their own info, the modified metadata's name merge and
// record, and the editor's operation order.
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/model/LightImages.h"
#include "tests/model/MetadataFixture.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/InterfaceSupport.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

using namespace Image;
using TestSupport::SlotOffset;
using TestSupport::IntegerAt;
using TestSupport::IntegerEntry;
using TestSupport::PropertiesWith;
using TestSupport::RootWith;
using Twk::CPtr;
using Twk::CUnicodeString;

namespace {

// A gray image of one shade with metadata {"a": 1} and properties {"p": 2}.
CPtr<IImage> ShadedImage( int width = 6, int height = 4 )
{
	// The two resolutions differ so that a test can tell which axis a wrapper changed.
	CImageInfo info( width, height, 300, 150 );
	info.ShareMetadata( RootWith( u"a", 1 ).Ptr() );
	info.ShareProperties( PropertiesWith( u"p", 2 ).Ptr() );
	// The blank image shares the metadata and copies the properties.
	return CPtr<IImage>( new CBlankRasterImage<CGrayColor>( &info, 42 ) );
}

CGrayColor FirstPixel( IImage* image )
{
	// The reader is a temporary that lives to the end of the statement, so the pixel is copied out
	// before the reader and its line lock go.
	return GetTypedImageReader<CGrayColor>( image )->GetLine( 0 )[0];
}

class ImageInfoEditorTest : public testing::Test {
protected:
	const CPtr<IImageInfoEditor> editor = GetImageInfoEditor();
};

TEST_F( ImageInfoEditorTest, EveryCreationByNameMakesANewEditor )
{
	EXPECT_NE( GetImageInfoEditor(), editor );
}

TEST_F( ImageInfoEditorTest, SettersKeepTheFieldRules )
{
	const CPtr<IImageInfo> info = editor->CreateImageInfo( 10, 20, 300 );
	// Among the sizes tried here, -1 passes while 0 and -2 are refused; a refused call leaves the
	// old value, so the width stays -1 and the height 20.
	editor->SetWidth( info.Ptr(), -1 );
	EXPECT_EQ( info->GetWidth(), -1 );
	EXPECT_INTERNAL_ERROR( editor->SetWidth( info.Ptr(), 0 ) );
	EXPECT_INTERNAL_ERROR( editor->SetHeight( info.Ptr(), -2 ) );
	EXPECT_EQ( info->GetWidth(), -1 );
	EXPECT_EQ( info->GetHeight(), 20 );
	editor->SetSize( info.Ptr(), Twk::CSize( 7, 8 ) );
	EXPECT_EQ( info->GetWidth(), 7 );
	EXPECT_EQ( info->GetHeight(), 8 );
	editor->SetSize( info.Ptr(), 3, 4 );
	EXPECT_EQ( info->GetHeight(), 4 );
	// Zero is a valid resolution though not a valid width; -1 is the other way round: valid as a
	// width, refused as a resolution.
	editor->SetResolution( info.Ptr(), 0 );
	EXPECT_EQ( info->GetHorizontalResolution(), 0 );
	EXPECT_INTERNAL_ERROR( editor->SetResolution( info.Ptr(), -1 ) );
	editor->SetResolution( info.Ptr(), 100, 200 );
	EXPECT_EQ( info->GetVerticalResolution(), 200 );
	EXPECT_INTERNAL_ERROR( editor->SetVerticalResolution( info.Ptr(), -5 ) );
	// One axis is set alone, so the vertical value of 200 from the call before must survive.
	editor->SetHorizontalResolution( info.Ptr(), 72 );
	EXPECT_EQ( info->GetHorizontalResolution(), 72 );
	EXPECT_EQ( info->GetVerticalResolution(), 200 );
	EXPECT_INTERNAL_ERROR( editor->CreateImageInfo( 1, 1, -1 ) );
}

TEST_F( ImageInfoEditorTest, SettersTakeOnlyInfosOfTheImageInfoClass )
{
	// A complete IImageInfo that is not a CImageInfo. The setters take the interface pointer but
	// work on the class behind it, so they must refuse this object rather than treat it as their
	// own.
	class CForeignInfo : public IImageInfo {
	public:
		int GetWidth() const override { return 1; }
		int GetHeight() const override { return 1; }
		int GetHorizontalResolution() const override { return 0; }
		int GetVerticalResolution() const override { return 0; }
		CPtr<IMetadata> GetMetadata() const override { return nullptr; }
		CPtr<IPropertySet> GetProperties() const override { return nullptr; }
	};
	CPtr<CForeignInfo> foreign( new CForeignInfo );
	EXPECT_INTERNAL_ERROR( editor->SetWidth( foreign.Ptr(), 5 ) );
	EXPECT_INTERNAL_ERROR( editor->SetResolution( nullptr, 5 ) );
	EXPECT_INTERNAL_ERROR( editor->SetMetadata( foreign.Ptr(), nullptr, true ) );
	// An object of a class without a registered name cannot be shared.
	const CPtr<IImageInfo> info = editor->CreateImageInfo( 2, 2, 300 );
	CPtr<CMetadata> plainNode( new CMetadata );
	EXPECT_INTERNAL_ERROR( editor->SetMetadata( info.Ptr(), plainNode.Ptr(), false ) );
	// The last argument chooses between a copy and sharing. With true the plain node is copied
	// into a new root of the registered class, so the same object that sharing refuses is
	// accepted.
	editor->SetMetadata( info.Ptr(), plainNode.Ptr(), true );
	EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *info->GetMetadata() ) ), u"Image.RootMetadata" );
}

TEST_F( ImageInfoEditorTest, SettingAnEntryChangesOnlyTheEditedInfo )
{
	const CPtr<IMetadata> shared = RootWith( u"a", 1 );
	CPtr<CImageInfo> edited( new CImageInfo( 2, 2, 0, 0 ) );
	CPtr<CImageInfo> other( new CImageInfo( 2, 2, 0, 0 ) );
	edited->ShareMetadata( shared.Ptr() );
	other->ShareMetadata( shared.Ptr() );
	// The tree is shared by two infos, so the setter gives the edited info a tree of its own and
	// adds the entry there; the path img/b puts it below a child named img. Writing into the
	// shared tree would change the other info too.
	editor->SetMetadataEntry( edited.Ptr(), u"img/b", IntegerEntry( 5 ).Ptr() );
	EXPECT_NE( edited->GetMetadata(), shared );
	EXPECT_EQ( IntegerAt( *edited->GetMetadata(), u"a" ), 1 );
	EXPECT_EQ( IntegerAt( *edited->GetMetadata(), u"img/b" ), 5 );
	EXPECT_EQ( other->GetMetadata(), shared );
	EXPECT_EQ( shared->GetEntry( u"img/b" ), nullptr );
	editor->RemoveMetadataEntry( edited.Ptr(), u"a" );
	EXPECT_EQ( edited->GetMetadata()->GetEntry( u"a" ), nullptr );
	EXPECT_EQ( IntegerAt( *edited->GetMetadata(), u"img/b" ), 5 );
	// An info without metadata gains a tree with the one entry.
	CPtr<CImageInfo> bare( new CImageInfo( 2, 2, 0, 0 ) );
	editor->SetMetadataEntry( bare.Ptr(), u"k", IntegerEntry( 3 ).Ptr() );
	EXPECT_EQ( IntegerAt( *bare->GetMetadata(), u"k" ), 3 );
}

TEST_F( ImageInfoEditorTest, CopiesOfInfosShareOrCopyAsTheirFlagsSay )
{
	// A null source is no error: it gives an info of 0 x 0 without metadata. That info cannot
	// itself be copied, as the last check of this test shows.
	const CPtr<IImageInfo> empty = editor->CreateImageInfoCopy( nullptr, true, true );
	EXPECT_EQ( empty->GetWidth(), 0 );
	EXPECT_EQ( empty->GetHeight(), 0 );
	EXPECT_EQ( empty->GetHorizontalResolution(), 0 );
	EXPECT_EQ( empty->GetMetadata(), nullptr );

	CPtr<CImageInfo> source( new CImageInfo( 5, 6, 100, 200 ) );
	source->ShareMetadata( RootWith( u"a", 1 ).Ptr() );
	source->ShareProperties( PropertiesWith( u"p", 2 ).Ptr() );
	// Properties flag first, metadata flag second.
	const CPtr<IImageInfo> metadataCopied = editor->CreateImageInfoCopy( source.Ptr(), false, true );
	// Different objects with equal content mean a copy, the same object means sharing; the two
	// calls swap the flags so that a mix-up of their order would fail.
	EXPECT_NE( metadataCopied->GetMetadata(), source->GetMetadata() );
	EXPECT_EQ( IntegerAt( *metadataCopied->GetMetadata(), u"a" ), 1 );
	EXPECT_EQ( metadataCopied->GetProperties(), source->GetProperties() );
	const CPtr<IImageInfo> propertiesCopied = editor->CreateImageInfoCopy( source.Ptr(), true, false );
	EXPECT_EQ( propertiesCopied->GetMetadata(), source->GetMetadata() );
	EXPECT_NE( propertiesCopied->GetProperties(), source->GetProperties() );
	EXPECT_EQ( propertiesCopied->GetWidth(), 5 );
	EXPECT_EQ( propertiesCopied->GetVerticalResolution(), 200 );
	// The copy passes the setters' rules: a 0 x 0 source is refused.
	EXPECT_INTERNAL_ERROR( editor->CreateImageInfoCopy( empty.Ptr(), false, false ) );
}

TEST_F( ImageInfoEditorTest, WrappersReportTheirInfoAndReadTheImagesPixels )
{
	const CPtr<IImage> image = ShadedImage();
	// Kept to compare later: the image must still give this very info object with its resolution
	// of 300 after the wrapper was made.
	const CPtr<IImageInfo> before = image->GetImageInfo();
	const CPtr<IImage> resolution = editor->CreateImageWithResolution( image.Ptr(), 600 );
	EXPECT_EQ( resolution->GetImageInfo()->GetHorizontalResolution(), 600 );
	EXPECT_EQ( resolution->GetImageInfo()->GetVerticalResolution(), 600 );
	EXPECT_EQ( resolution->GetImageInfo()->GetWidth(), 6 );
	EXPECT_EQ( FirstPixel( resolution.Ptr() ), 42 );
	EXPECT_EQ( image->GetImageInfo(), before );
	EXPECT_EQ( before->GetHorizontalResolution(), 300 );

	const CPtr<IImage> horizontal = editor->CreateImageWithHorizontalResolution( image.Ptr(), 72 );
	EXPECT_EQ( horizontal->GetImageInfo()->GetHorizontalResolution(), 72 );
	EXPECT_EQ( horizontal->GetImageInfo()->GetVerticalResolution(), 150 );
	// Wraps a wrapper: the horizontal 72 comes from the inner one's info and not from the image,
	// whose value is 300; the pixel is then read through two layers.
	const CPtr<IImage> vertical = editor->CreateImageWithVerticalResolution( horizontal.Ptr(), 96 );
	EXPECT_EQ( vertical->GetImageInfo()->GetHorizontalResolution(), 72 );
	EXPECT_EQ( vertical->GetImageInfo()->GetVerticalResolution(), 96 );
	EXPECT_EQ( FirstPixel( vertical.Ptr() ), 42 );
	const CPtr<IImage> both = editor->CreateImageWithResolution( image.Ptr(), 1, 2 );
	EXPECT_EQ( both->GetImageInfo()->GetVerticalResolution(), 2 );
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithResolution( image.Ptr(), -1, 2 ) );
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithResolution( nullptr, 1 ) );

	// The wrapper's info shares the image's objects until a setter replaces them.
	EXPECT_EQ( resolution->GetImageInfo()->GetMetadata(), before->GetMetadata() );
	EXPECT_EQ( resolution->GetImageInfo()->GetProperties(), before->GetProperties() );
	EXPECT_EQ( resolution->GetColorType(), ICT_Gray );
	// A wrapper reads the pixels of the image it wraps and gives no writer to them.
	EXPECT_INTERNAL_ERROR( resolution->GetImageWriter() );
}

TEST_F( ImageInfoEditorTest, AWholeInfoMustHaveTheImagesSize )
{
	const CPtr<IImage> image = ShadedImage();
	// One pixel wider than the 6 x 4 image. The info must match the size of the pixels it
	// describes, while its resolution may differ.
	CImageInfo otherSize( 7, 4, 300, 300 );
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithInfo( image.Ptr(), &otherSize, false ) );
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithInfo( image.Ptr(), nullptr, false ) );
	CImageInfo sameSize( 6, 4, 50, 60 );
	sameSize.ShareMetadata( RootWith( u"z", 9 ).Ptr() );
	sameSize.ShareProperties( PropertiesWith( u"q", 3 ).Ptr() );
	const CPtr<IImage> shared = editor->CreateImageWithInfo( image.Ptr(), &sameSize, false );
	EXPECT_EQ( shared->GetImageInfo()->GetHorizontalResolution(), 50 );
	EXPECT_EQ( shared->GetImageInfo()->GetMetadata(), sameSize.GetMetadata() );
	EXPECT_EQ( shared->GetImageInfo()->GetProperties(), sameSize.GetProperties() );
	EXPECT_EQ( FirstPixel( shared.Ptr() ), 42 );
	// The flag concerns the properties alone: with true they are copied, and the metadata is still
	// the object of the given info.
	const CPtr<IImage> copied = editor->CreateImageWithInfo( image.Ptr(), &sameSize, true );
	EXPECT_NE( copied->GetImageInfo()->GetProperties(), sameSize.GetProperties() );
	EXPECT_EQ( copied->GetImageInfo()->GetMetadata(), sameSize.GetMetadata() );
}

TEST_F( ImageInfoEditorTest, MetadataAndPropertiesOfWrappersAreTheirOwn )
{
	const CPtr<IImage> image = ShadedImage();
	const CPtr<IMetadata> original = image->GetImageInfo()->GetMetadata();
	const CPtr<IMetadata> replacement = RootWith( u"m", 4 );
	const CPtr<IImage> shared = editor->CreateImageWithMetadata( image.Ptr(), replacement.Ptr(), false );
	EXPECT_EQ( shared->GetImageInfo()->GetMetadata(), replacement );
	const CPtr<IImage> copied = editor->CreateImageWithMetadata( image.Ptr(), replacement.Ptr(), true );
	EXPECT_NE( copied->GetImageInfo()->GetMetadata(), replacement );
	EXPECT_EQ( IntegerAt( *copied->GetImageInfo()->GetMetadata(), u"m" ), 4 );
	EXPECT_EQ( image->GetImageInfo()->GetMetadata(), original );
	// Null is refused for metadata, yet the call below accepts it for properties, where it means
	// an image without them.
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithMetadata( image.Ptr(), nullptr, false ) );

	const CPtr<IImage> withoutProperties = editor->CreateImageWithProperties( image.Ptr(), nullptr, false );
	EXPECT_EQ( withoutProperties->GetImageInfo()->GetProperties(), nullptr );
	EXPECT_NE( image->GetImageInfo()->GetProperties(), nullptr );
	const CPtr<IPropertySet> set = PropertiesWith( u"r", 5 );
	EXPECT_EQ( editor->CreateImageWithProperties( image.Ptr(), set.Ptr(), false )->GetImageInfo()->GetProperties(), set );
	EXPECT_NE( editor->CreateImageWithProperties( image.Ptr(), set.Ptr(), true )->GetImageInfo()->GetProperties(), set );
}

TEST_F( ImageInfoEditorTest, AnEntryOfAWrapperLiesInAnOverlayOrAFreshTree )
{
	const CPtr<IImage> image = ShadedImage();
	const CPtr<IImage> overlaid = editor->CreateImageWithMetadataEntry( image.Ptr(), u"img/new", IntegerEntry( 8 ).Ptr() );
	const CPtr<IMetadata> shown = overlaid->GetImageInfo()->GetMetadata();
	// Existing metadata is not copied for one entry: the wrapper shows a CModifiedMetadata that
	// keeps the new entry in its overlay and reads the rest from the image's own tree.
	ASSERT_NE( dynamic_cast<CModifiedMetadata*>( shown.Ptr() ), nullptr );
	EXPECT_EQ( IntegerAt( *shown, u"img/new" ), 8 );
	EXPECT_EQ( IntegerAt( *shown, u"a" ), 1 );
	EXPECT_EQ( image->GetImageInfo()->GetMetadata()->GetEntry( u"img/new" ), nullptr );
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithMetadataEntry( image.Ptr(), u"k", nullptr ) );

	const CPtr<IImage> bare( new CBlankRasterImage<CGrayColor>( 2, 2, 300, 0 ) );
	// Without metadata there is no base to lay an entry over, so the wrapper gets a plain
	// registered root that holds the entry alone.
	const CPtr<IImage> fresh = editor->CreateImageWithMetadataEntry( bare.Ptr(), u"k", IntegerEntry( 2 ).Ptr() );
	const CPtr<IMetadata> tree = fresh->GetImageInfo()->GetMetadata();
	EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *tree ) ), u"Image.RootMetadata" );
	Twk::CArray<CUnicodeString> names;
	tree->GetEntryNames( names, true );
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"k" } ) );
}

TEST_F( ImageInfoEditorTest, RemovingAnAbsentEntryGivesTheImageItself )
{
	const CPtr<IImage> bare( new CBlankRasterImage<CGrayColor>( 2, 2, 300, 0 ) );
	// Nothing to remove, so no wrapper is made and the caller gets the same pointer back; both an
	// image without metadata and one without that entry take this path.
	EXPECT_EQ( editor->CreateImageWithoutMetadataEntry( bare.Ptr(), u"a" ), bare );
	const CPtr<IImage> image = ShadedImage();
	EXPECT_EQ( editor->CreateImageWithoutMetadataEntry( image.Ptr(), u"absent" ), image );
	const CPtr<IImage> without = editor->CreateImageWithoutMetadataEntry( image.Ptr(), u"a" );
	EXPECT_NE( without, image );
	// An overlay cannot hide an entry of its base, since CModifiedMetadata refuses RemoveEntry;
	// the removal has to leave the image's tree as it is and show another one.
	EXPECT_EQ( without->GetImageInfo()->GetMetadata()->GetEntry( u"a" ), nullptr );
	EXPECT_EQ( IntegerAt( *image->GetImageInfo()->GetMetadata(), u"a" ), 1 );
	EXPECT_INTERNAL_ERROR( editor->CreateImageWithoutMetadataEntry( nullptr, u"a" ) );
}

TEST( ImageWithModifiedInfoTest, TheWrapperKeepsItsOwnInfo )
{
	const CPtr<IImage> image = ShadedImage();
	CPtr<CImageWithModifiedInfo> wrapper( new CImageWithModifiedInfo( image.Ptr() ) );
	// Replaces the metadata in the wrapper's info. The image's info must be a separate object, or
	// its entry a would be lost here.
	wrapper->SetMetadata( RootWith( u"w", 1 ).Ptr() );
	EXPECT_EQ( IntegerAt( *image->GetImageInfo()->GetMetadata(), u"a" ), 1 );
	EXPECT_EQ( image->GetImageInfo()->GetMetadata()->GetEntry( u"w" ), nullptr );
	CPtr<CImageInfo> otherSize( new CImageInfo( 5, 4, 0, 0 ) );
	// The wrapper's setters keep the editor's rules: 5 x 4 does not match the 6 x 4 image, a
	// negative axis is refused, and so is a node of an unregistered class.
	EXPECT_INTERNAL_ERROR( wrapper->SetImageInfo( otherSize.Ptr() ) );
	EXPECT_INTERNAL_ERROR( wrapper->SetResolution( 1, -1 ) );
	CPtr<CMetadata> plainNode( new CMetadata );
	EXPECT_INTERNAL_ERROR( wrapper->SetMetadata( plainNode.Ptr() ) );
	EXPECT_INTERNAL_ERROR( CImageWithModifiedInfo( nullptr ) );
	// A wrapper over a wrapper forwards twice.
	CPtr<CImageWithModifiedInfo> outer( new CImageWithModifiedInfo( wrapper.Ptr() ) );
	EXPECT_EQ( IntegerAt( *outer->GetImageInfo()->GetMetadata(), u"w" ), 1 );
	EXPECT_EQ( FirstPixel( outer.Ptr() ), 42 );
	// Peels off one layer: the outer wrapper gives the inner one, not the image at the bottom.
	EXPECT_EQ( outer->WrappedImage(), wrapper.Ptr() );
}

// Base {a: 1, b: 2, B: 3, img/x: 4} and overlay {b: 20, c: 30, gps/y: 5}.
CPtr<CModifiedMetadata> LayeredMetadata()
{
	// The names b and B differ in case alone, so later checks show that names are case-sensitive.
	// b also stands in both layers, once with 2 and once with 20.
	CPtr<IMetadata> base = RootWith( u"a", 1 );
	base->SetEntry( u"b", IntegerEntry( 2 ).Ptr() );
	base->SetEntry( u"B", IntegerEntry( 3 ).Ptr() );
	base->SetEntry( u"img/x", IntegerEntry( 4 ).Ptr() );
	CPtr<CModifiedMetadata> layered( new CModifiedMetadata( base.Ptr() ) );
	layered->SetEntry( u"b", IntegerEntry( 20 ).Ptr() );
	layered->SetEntry( u"c", IntegerEntry( 30 ).Ptr() );
	layered->SetEntry( u"gps/y", IntegerEntry( 5 ).Ptr() );
	return layered;
}

// Takes the interface, so the same checks run on the object built in memory and on the one loaded
// from an archive.
void ExpectLayeredContent( const IMetadata& layered )
{
	EXPECT_EQ( IntegerAt( layered, u"a" ), 1 );
	EXPECT_EQ( IntegerAt( layered, u"b" ), 20 );
	EXPECT_EQ( IntegerAt( layered, u"B" ), 3 );
	EXPECT_EQ( IntegerAt( layered, u"c" ), 30 );
	EXPECT_EQ( IntegerAt( layered, u"img/x" ), 4 );
	Twk::CArray<CUnicodeString> names;
	layered.GetEntryNames( names, false );
	// Names of the base come first, in the base's order, then the names that stand in the overlay
	// alone. b is in both and appears once, at its place in the base.
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"a", u"B", u"b", u"c" } ) );
	layered.GetEntryNames( names, true );
	// Deep names follow the same merge: img/x ends the base's part before c and gps/y of the
	// overlay. The array still held the earlier names, so the call replaces its content.
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"a", u"B", u"b", u"img/x", u"c", u"gps/y" } ) );
	layered.GetChildNames( names, false );
	EXPECT_EQ( names, ( Twk::CArray<CUnicodeString>{ u"img", u"gps" } ) );
	EXPECT_NE( layered.GetChild( u"gps" ), nullptr );
	EXPECT_NE( layered.GetChild( u"img" ), nullptr );
}

TEST( ModifiedMetadataTest, ReadsTheOverlayFirstAndMergesNames )
{
	const CPtr<CModifiedMetadata> layered = LayeredMetadata();
	ExpectLayeredContent( *layered );
	// The base never changes.
	EXPECT_EQ( IntegerAt( *layered->Base(), u"b" ), 2 );
	EXPECT_EQ( layered->Base()->GetEntry( u"c" ), nullptr );
	EXPECT_INTERNAL_ERROR( layered->RemoveEntry( u"a" ) );
	EXPECT_INTERNAL_ERROR( layered->CopyFrom( layered->Base() ) );
	EXPECT_EQ( IntegerAt( *layered, u"a" ), 1 );
	EXPECT_INTERNAL_ERROR( CModifiedMetadata( nullptr ) );
}

TEST( ModifiedMetadataTest, TheRecordRoundTrips )
{
	const CPtr<CModifiedMetadata> layered = LayeredMetadata();
	// WriteObject puts the class into the stream with the data, so ReadObject can create the
	// object without being told its type.
	const TestSupport::CBytes bytes = TestSupport::StoreBytes( [&layered]( Twk::CArchive& archive ) { archive.WriteObject( layered.Ptr() ); } );
	CPtr<Twk::IObject> loaded;
	EXPECT_EQ( TestSupport::LoadBytes( bytes, [&loaded]( Twk::CArchive& archive ) { loaded = archive.ReadObject(); } ), 0 );
	const CPtr<IMetadata> metadata = Twk::TryCast<IMetadata>( loaded );
	ASSERT_NE( metadata, nullptr );
	ExpectLayeredContent( *metadata );
}

TEST( ModifiedMetadataTest, AnUnloadedOrDamagedObjectIsRefused )
{
	// Creation by name makes an object without a base. Until a record gives it one, reading,
	// setting and storing are refused.
	const CPtr<Twk::IObject> made = Twk::DoCreateObject( u"Image.ModifiedMetadataClsss" );
	const CPtr<IMetadata> unloaded = Twk::TryCast<IMetadata>( made );
	ASSERT_NE( unloaded, nullptr );
	EXPECT_INTERNAL_ERROR( unloaded->GetEntry( u"a" ) );
	EXPECT_INTERNAL_ERROR( unloaded->SetEntry( u"a", IntegerEntry( 1 ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( TestSupport::StoreRecord( *made ) );

	// A base that is no metadata, a missing base, a newer version.
	CPtr<CMetadata> overlay( new CMetadata );
	const TestSupport::CBytes overlayRecord = TestSupport::StoreRecord( *overlay );
	// Builds a record by hand in the order the class reads it: version, the overlay's own record,
	// then the base as an object. A change of the stored layout must be repeated here.
	const auto recordWith = [&overlayRecord]( int version, const Twk::IObject* base ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.SerializeVersion( version );
			archive.Write( overlayRecord.data(), overlayRecord.size() );
			archive.WriteObject( base );
		} );
	};
	const CPtr<CMetadataEntry> entry = IntegerEntry( 1 );
	// One target takes the failed loads in turn. After them it must still refuse reads, not show a
	// half-loaded state, and a good record must then load into it.
	CPtr<CModifiedMetadata> target( new CModifiedMetadata );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, recordWith( 0, entry.Ptr() ) ), Twk::ERR_BAD_ARCHIVE );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, recordWith( 0, nullptr ) ), Twk::ERR_BAD_ARCHIVE );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *target, recordWith( 1, RootWith( u"a", 1 ).Ptr() ) ), Twk::ERR_BAD_ARCHIVE_VERSION );
	EXPECT_INTERNAL_ERROR( target->GetEntry( u"a" ) );
	EXPECT_EQ( TestSupport::LoadRecord( *target, recordWith( 0, RootWith( u"a", 1 ).Ptr() ) ), 0 );
	EXPECT_EQ( IntegerAt( *target, u"a" ), 1 );
}

// links modified metadata, each the base of the next, over a root whose entry
// "a" lies below depth levels of children.
CPtr<IMetadata> ChainOfBases( int links, int depth = 0 )
{
	// With depth 2 the path becomes n/n/a, so the entry a lies two children down; with depth 0 it
	// is an entry of the root.
	CUnicodeString path;
	for( int i = 0; i < depth; i++ ) {
		path += u"n/";
	}
	CPtr<IMetadata> metadata = RootWith( path + u"a", 1 );
	for( int i = 0; i < links; i++ ) {
		// The new object is built from the old pointer before the assignment lets it go, so each
		// link can take its reference in time.
		metadata = new CModifiedMetadata( metadata.Ptr() );
	}
	return metadata;
}

TestSupport::CBytes ObjectRecord( const Twk::IObject* object )
{
	return TestSupport::StoreBytes( [object]( Twk::CArchive& archive ) { archive.WriteObject( object ); } );
}

// Loading a chain of bases nests one level per link; the levels of every
// family in one load (property sets, modified metadata, metadata trees) count
// together against the archive's bound.
TEST( ModifiedMetadataTest, TheNestingOfOneLoadIsBounded )
{
	// The cases meet the bound exactly. A link costs one level, a level of children one, and an
	// enclosing property set one, while the root itself costs none: 100 links over bound - 100
	// levels of children add up to bound and pass, and one more level is refused.
	constexpr int bound = Twk::CArchive::MaxRecordNesting;
	const auto properties = []( const CPtr<IMetadata>& value ) {
		CPtr<IPropertySet> set = Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" );
		set->SetValue( u"metadata", value.Ptr() );
		return CPtr<Twk::IObject>( set.Ptr() );
	};
	const struct {
		const char* name;
		CPtr<Twk::IObject> object;
		bool refused;
	} cases[] = {
		{ "chain at the bound", CPtr<Twk::IObject>( ChainOfBases( bound ).Ptr() ), false },
		{ "chain past the bound", CPtr<Twk::IObject>( ChainOfBases( bound + 1 ).Ptr() ), true },
		{ "chain over a tree, at the bound", CPtr<Twk::IObject>( ChainOfBases( 100, bound - 100 ).Ptr() ), false },
		{ "chain over a tree, past the bound", CPtr<Twk::IObject>( ChainOfBases( 100, bound - 99 ).Ptr() ), true },
		{ "chain in a property set, at the bound", properties( ChainOfBases( bound - 1 ) ), false },
		{ "chain in a property set, past the bound", properties( ChainOfBases( bound ) ), true },
	};
	for( const auto& c : cases ) {
		const TestSupport::CBytes bytes = ObjectRecord( c.object.Ptr() );
		CPtr<Twk::IObject> loaded;
		const std::string raised = TestSupport::RaisedError( [&] {
			TestSupport::LoadBytes( bytes, [&loaded]( Twk::CArchive& archive ) { loaded = archive.ReadObject(); } );
		} );
		EXPECT_EQ( raised, c.refused ? Twk::ERR_BAD_ARCHIVE.Name() : "" ) << c.name;
		// The null check keeps a failed load from being stored; storing the loaded object again
		// must give the same bytes, so no link was lost on the way.
		if( !c.refused && loaded != nullptr ) {
			EXPECT_EQ( ObjectRecord( loaded.Ptr() ), bytes ) << c.name;
		}
	}
}

TEST( ImageInfoEditorInterfaceTest, OperationsKeepTheirPublishedOrder )
{
	using E = IImageInfoEditor;
	// Callers compiled against the interface reach an operation by its place in the virtual table,
	// so this list fixes the order. The casts pick one overload each. Mind that SetResolution has
	// the one-value form first, while CreateImageWithResolution has it second.
	const ptrdiff_t offsets[] = {
		SlotOffset( &E::CreateImageWithInfo ),
		SlotOffset( static_cast<void ( E::* )( IImageInfo*, int ) const>( &E::SetResolution ) ),
		SlotOffset( static_cast<void ( E::* )( IImageInfo*, int, int ) const>( &E::SetResolution ) ),
		SlotOffset( static_cast<CPtr<IImage> ( E::* )( IImage*, int, int ) const>( &E::CreateImageWithResolution ) ),
		SlotOffset( static_cast<CPtr<IImage> ( E::* )( IImage*, int ) const>( &E::CreateImageWithResolution ) ),
		SlotOffset( &E::SetHorizontalResolution ),
		SlotOffset( &E::CreateImageWithHorizontalResolution ),
		SlotOffset( &E::SetVerticalResolution ),
		SlotOffset( &E::CreateImageWithVerticalResolution ),
		SlotOffset( &E::SetMetadata ),
		SlotOffset( &E::CreateImageWithMetadata ),
		SlotOffset( &E::SetMetadataEntry ),
		SlotOffset( &E::CreateImageWithMetadataEntry ),
		SlotOffset( &E::RemoveMetadataEntry ),
		SlotOffset( &E::CreateImageWithoutMetadataEntry ),
		SlotOffset( &E::SetProperties ),
		SlotOffset( &E::CreateImageWithProperties ),
		SlotOffset( static_cast<CPtr<IImageInfo> ( E::* )( int, int, int, int ) const>( &E::CreateImageInfo ) ),
		SlotOffset( static_cast<CPtr<IImageInfo> ( E::* )( int, int, int ) const>( &E::CreateImageInfo ) ),
		SlotOffset( &E::CreateImageInfoCopy ),
		SlotOffset( &E::SetWidth ),
		SlotOffset( &E::SetHeight ),
		SlotOffset( static_cast<void ( E::* )( IImageInfo*, const Twk::CSize& ) const>( &E::SetSize ) ),
		SlotOffset( static_cast<void ( E::* )( IImageInfo*, int, int ) const>( &E::SetSize ) ),
	};
	ASSERT_EQ( std::size( offsets ), 24u );
	for( size_t slot = 0; slot < std::size( offsets ); slot++ ) {
		// Offsets are taken relative to the first operation, so what the base interfaces put
		// before it does not matter. With pointers of 8 bytes, slot 3 must lie 24 bytes after slot
		// 0.
		EXPECT_EQ( offsets[slot] - offsets[0], static_cast<ptrdiff_t>( slot * sizeof( void* ) ) ) << slot;
	}
}

} // namespace
