// The format list (priority order, refused entries), its filling from the
// registered "Image.Format." names, and the choice of a format by name and by
// content, with logged fake modules.
#include "tests/module/FakeFormats.h"
#include "tests/support/TestSupport.h"

#include "framework/Factory.h"

#include <gtest/gtest.h>

namespace {

using namespace FakeFormats;
using Twk::CPtr;

std::vector<Image::TImageFileFormat> Ids( const Image::IFileFormats& formats )
{
	// Collects the ids by position, so comparing the result checks the order as well as the
	// content.
	std::vector<Image::TImageFileFormat> ids;
	for( int i = 0; i < formats.GetFormatCount(); i++ ) {
		ids.push_back( formats.GetFormat( i )->GetFormatId() );
	}
	return ids;
}

TEST( FileFormatsTest, ListIsOrderedByPriorityThenByArrival )
{
	const CPtr<Image::CFileFormats> formats( new Image::CFileFormats );
	// The temporary pointer made by Fake lives until the end of this statement, so the format is
	// still held while AddFormat runs.
	formats->AddFormat( Fake( { .Id = 1, .Priority = 5 } ).Ptr() );
	formats->AddFormat( Fake( { .Id = 2, .Priority = 5 } ).Ptr() );
	formats->AddFormat( Fake( { .Id = 3, .Priority = 9 } ).Ptr() );
	formats->AddFormat( Fake( { .Id = 4, .Priority = -1 } ).Ptr() );
	formats->AddFormat( Fake( { .Id = 5, .Priority = 5 } ).Ptr() );
	// 3 has the highest priority (9) and goes to the front, 4 (-1) to the end; 1, 2 and 5 share
	// priority 5 and keep the order in which they came.
	EXPECT_EQ( Ids( *formats ), ( std::vector<Image::TImageFileFormat>{ 3, 1, 2, 5, 4 } ) );
	EXPECT_EQ( formats->GetFormatById( 4 )->GetPriority(), -1 );
	// An unknown id gives null, while a bad index below is an internal error, so callers may probe
	// by id but must stay within the count.
	EXPECT_EQ( formats->GetFormatById( 6 ), nullptr );
	// An id already in the list is refused even though the priority differs.
	EXPECT_INTERNAL_ERROR( formats->AddFormat( Fake( { .Id = 2 } ).Ptr() ) );
	EXPECT_INTERNAL_ERROR( formats->AddFormat( nullptr ) );
	// Five formats are listed, so the valid indices are 0 to 4.
	EXPECT_INTERNAL_ERROR( formats->GetFormat( 5 ) );
	EXPECT_INTERNAL_ERROR( formats->GetFormat( -1 ) );
	// Ids compare as unsigned 32-bit values.
	formats->AddFormat( Fake( { .Id = -2 } ).Ptr() );
	EXPECT_NE( formats->GetFormatById( -2 ), nullptr );
	// Five from the start plus this one: the refused additions above left nothing behind.
	EXPECT_EQ( formats->GetFormatCount(), 6 );
}

TEST( FileFormatsTest, ExtensionsMatchWithoutDotsOrCase )
{
	// All leading dots are dropped on both sides, so ".Tif" and "..TIF" both compare as "tif". The
	// rest must match whole, which is why "tiff" fails against "tif". An extension that is empty,
	// or is empty once its dots are gone, matches nothing, not even itself.
	const struct {
		const char16_t* File;
		const char16_t* Format;
		bool Match;
	} cases[] = {
		{ u"TIF", u"tif", true }, { u"tif", u".tif", true }, { u".Tif", u"..TIF", true }, { u"tiff", u"tif", false },
		{ u"", u"tif", false }, { u"...", u"...", false }, { u"tif", u"", false },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( Image::ExtensionsMatch( c.File, c.Format ), c.Match ) << Twk::CUnicodeString( c.File ).ToUtf8();
	}
}

class FormatChoiceTest : public testing::Test {
protected:
	// The log is shared by the whole program, so entries of earlier tests are dropped before each
	// one.
	FormatChoiceTest() : formats( new Image::CFileFormats ) { Log().clear(); }

	void Add( CFakeSettings settings ) { formats->AddFormat( Fake( std::move( settings ) ).Ptr() ); }
	Image::TImageFileFormat ByName( const Twk::CUnicodeString& name )
	{
		Image::IImageFileFormat* format = Image::COpenImageFileProcessor( formats.Ptr() ).FindFormatForFileName( name );
		// 0 stands for "no format found", so no fake in these tests may have that id. Each
		// question gets a new processor, and only the list carries over between them.
		return format != nullptr ? format->GetFormatId() : 0;
	}
	Image::TImageFileFormat ByContent( const std::string& content, const Twk::CUnicodeString& name )
	{
		const CPtr<Image::IBaseFileOpener> opener( new CMemoryOpener( content, name ) );
		Image::IImageFileFormat* format = Image::COpenImageFileProcessor( formats.Ptr() ).FindFormatForFile( opener.Ptr() );
		return format != nullptr ? format->GetFormatId() : 0;
	}

	class CMemoryOpener : public Image::IBaseFileOpener {
	public:
		CMemoryOpener( std::string content, Twk::CUnicodeString name ) : content( std::move( content ) ), name( std::move( name ) ) {}
		std::unique_ptr<Twk::CBaseFile> OpenBaseFile() override
		{
			// Each opening gives a new file over the same bytes, so what one format reads does not
			// move the position for the next.
			auto file = std::make_unique<Twk::CMemoryFile>( content.data(), content.size() );
			file->SetFileName( name );
			return file;
		}
		Twk::CUnicodeString GetFileName() const override { return name; }

	private:
		std::string content;
		Twk::CUnicodeString name;
	};

	CPtr<Image::CFileFormats> formats;
};

TEST_F( FormatChoiceTest, ByNameAsksMatchingExtensionsFirstThenEveryReadingFormat )
{
	Add( { .Name = "a", .Id = 1, .Extensions = { u"a", u"tif" }, .TakesName = false } );
	Add( { .Name = "b", .Id = 2, .Extensions = { u".TIF" }, .TakesName = true } );
	Add( { .Name = "c", .Id = 3, .Extensions = {}, .Reads = false, .TakesName = true } );
	EXPECT_EQ( ByName( u"/x/page.tif" ), 2 );
	// a matches by its second extension and refuses; b takes the name.
	EXPECT_EQ( Log(), ( std::vector<std::string>{ "a.SupportsMode0", "a.CanOpenFileName", "b.SupportsMode0", "b.CanOpenFileName" } ) );
	Log().clear();
	// No extension: every reading format in list order; c does not read.
	EXPECT_EQ( ByName( u"page" ), 2 );
	// An empty extension matches no list, so the first pass asks only for the mode, of all three.
	// The second pass then asks mode and name together and stops at b, before reaching c again.
	EXPECT_EQ( Log(), ( std::vector<std::string>{ "a.SupportsMode0", "b.SupportsMode0", "c.SupportsMode0", "a.SupportsMode0",
						  "a.CanOpenFileName", "b.SupportsMode0", "b.CanOpenFileName" } ) );
	// The extension here is nothing but dots and counts as empty, so b is again found by the
	// second pass.
	EXPECT_EQ( ByName( u"page..." ), 2 );
}

TEST_F( FormatChoiceTest, ByNameFindsNothingInAnEmptyListOrWhenNoneTakesTheName )
{
	EXPECT_EQ( ByName( u"page.tif" ), 0 );
	Add( { .Name = "a", .Id = 1, .Extensions = { u"tif" } } );
	EXPECT_EQ( ByName( u"page.tif" ), 0 );
	// The empty list logged nothing. With one format, a is asked twice, once for its matching
	// extension and once among all reading formats: the first refusal is not remembered.
	EXPECT_EQ( Log(), ( std::vector<std::string>{ "a.SupportsMode0", "a.CanOpenFileName", "a.SupportsMode0", "a.CanOpenFileName" } ) );
}

TEST_F( FormatChoiceTest, ByContentLeavesOutTheExcludedIds )
{
	for( const Image::TImageFileFormat id : { 3, 8, 12, 13, 14, 15, 18 } ) {
		// The empty prefix takes any content, and these formats stand first in the list, so if
		// even one were asked it would win and the ids below would come out wrong.
		Add( { .Name = "x" + std::to_string( id ), .Id = id, .Extensions = { u"dat" }, .TakesContent = StartsWith( "" ) } );
	}
	Add( { .Name = "late", .Id = 40, .Extensions = { u"other" }, .TakesContent = StartsWith( "AB" ) } );
	// Added after "late" with the same priority, so it stands behind it in the list; only the
	// matching extension "dat" brings it forward.
	Add( { .Name = "first", .Id = 2, .Extensions = { u"dat" }, .TakesContent = StartsWith( "XY" ) } );
	EXPECT_EQ( ByContent( "ABC", u"f.dat" ), 40 );
	// The excluded formats are never asked; first (by extension) then late.
	EXPECT_EQ( Log(), ( std::vector<std::string>{ "first.TestSignature", "late.TestSignature" } ) );
	// Now "late" matches by extension and is asked first, but it wants "AB"; "first" takes the
	// "XY".
	EXPECT_EQ( ByContent( "XYZ", u"f.other" ), 2 );
	EXPECT_EQ( ByContent( "??", u"f.dat" ), 0 );
	// An empty file is too short for either prefix, and the excluded formats, which would take it,
	// stay out.
	EXPECT_EQ( ByContent( "", u"" ), 0 );
	EXPECT_INTERNAL_ERROR( Image::COpenImageFileProcessor( nullptr ) );
}

template<int N>
using CListedFake = CRegisteredFake<CFakeFormat, N>;

class CNotAFormat : public Twk::IObject {
public:
	static CPtr<Twk::IObject> Create() { return CPtr<Twk::IObject>( new CNotAFormat ); }
};

// Registered "Image.Format." classes for the time of one test.
class CRegistrations {
public:
	// Registrations are global, so they are withdrawn even when a failed ASSERT leaves the test
	// early. The tests declare this object before the manager, so the manager is destroyed first.
	~CRegistrations()
	{
		for( const std::type_info* type : types ) {
			Twk::UnregisterCreateObjectFunction( *type );
		}
	}
	template<class T>
	void Register( const char16_t* name )
	{
		Twk::RegisterCreateObjectFunction( &T::Create, typeid( T ), name );
		types.push_back( &typeid( T ) );
	}

private:
	// Type information lives as long as the program, so plain pointers are enough.
	std::vector<const std::type_info*> types;
};

TEST( ExtensionsManagerTest, FillsFromTheNameTableDroppingUnavailableAndRepeatedIds )
{
	// The two share id 77, and the second has the far higher priority, so the checks below show
	// that priority does not decide who keeps an id. Settings must be in place before
	// FillFileFormats creates the objects.
	CListedFake<1>::Settings() = { .Name = "djvu", .Id = 77, .Priority = 1 };
	CListedFake<2>::Settings() = { .Name = "gif", .Id = 77, .Priority = 500 };
	CListedFake<3>::Settings() = { .Name = "jbig", .Id = 78, .Available = false };
	CRegistrations registrations;
	registrations.Register<CListedFake<1>>( u"Image.Format.DjVuImageFileFormat" );
	registrations.Register<CListedFake<2>>( u"Image.Format.WicImageFileFormat" );
	registrations.Register<CListedFake<3>>( u"Image.Format.XpsFileFormatClass" );
	const CPtr<Image::CExtensionsManager> manager( new Image::CExtensionsManager );
	manager->FillFileFormats();
	const Image::IFileFormats* formats = manager->GetFileFormats();
	// The earlier name of the table wins an id; the sibling modules' formats
	// are listed beside it.
	ASSERT_NE( formats->GetFormatById( 77 ), nullptr );
	EXPECT_EQ( formats->GetFormatById( 77 )->GetFormatName(), u"djvu" );
	EXPECT_EQ( formats->GetFormatById( 78 ), nullptr );
	// This test did not register these four; they show that the filling adds its fakes to the real
	// formats and does not replace them.
	for( const Image::TImageFileFormat id : { Image::IFF_Bmp, Image::IFF_Jpeg, Image::IFF_Png, Image::IFF_Tiff } ) {
		EXPECT_NE( formats->GetFormatById( id ), nullptr ) << id;
	}
	// Pins the size of the name table, so a change to the table has to be made here too.
	EXPECT_EQ( Image::FormatClassNames.size(), 18u );
}

TEST( ExtensionsManagerTest, ARegisteredClassThatIsNoFormatIsAnInternalError )
{
	CRegistrations registrations;
	registrations.Register<CNotAFormat>( u"Image.Format.SvgImageFileFormat" );
	const CPtr<Image::CExtensionsManager> manager( new Image::CExtensionsManager );
	// The wrong class is noticed when the list is filled, not when it is registered or when the
	// manager is made.
	EXPECT_INTERNAL_ERROR( manager->FillFileFormats() );
}

} // namespace
