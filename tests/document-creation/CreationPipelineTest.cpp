// The creation pipeline: pages of each kind stored and taken up again, the
// attribute bits it decides, the flush decision, and what OpenFolder refuses.
#include "tests/document-creation/CreationFixture.h"

#include "image/document/ComponentFiles.h"
#include "image/document/DocumentParams.h"
#include "image/metadata/MetadataEntry.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/StaticTables.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Errors.h"
#include "framework/FileSystem.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace CreationFixtures;
using DocumentFixtures::CGivenFolder;
using DocumentFixtures::FolderNames;
using StorageFixtures::RandomBlackWhitePage;
using StorageFixtures::RandomGrayPage;
using StorageFixtures::RandomRgbPage;
using StorageFixtures::SamePixels;
using namespace Image;

namespace {

// Entry names are brought to UTF-8 here because FolderNames returns plain strings and the
// comparisons are made on those.
std::string Name( const Twk::CUnicodeString& name )
{
	return name.ToUtf8();
}

// Lists the folder anew on each call, so the answer reflects what is on disk at that moment and
// not what the document believes it has stored.
bool HasEntry( const CGivenFolder& folder, const Twk::CUnicodeString& name )
{
	const std::vector<std::string> names = FolderNames( folder.Path() );
	return std::find( names.begin(), names.end(), Name( name ) ) != names.end();
}

} // namespace

// Each page is created in its own folder, checked on the creator, then opened from the same folder
// by a second document while the first is still alive, so that the two can be compared side by
// side.
TEST( CreationPipelineTest, PagesOfEachKindAreStoredAndTakenUpAgain )
{
	struct CCase {
		const char* Name;
		CPtr<IImage> Page;
		uint32_t Mode;
		TImageColorType Kind;
	};
	// The width of 301 is not a multiple of 8 (37 * 8 = 296, 5 pixels over), so a row of one-bit
	// pixels ends inside a byte, where mistakes in padding would show. Kind is the expected
	// storage form and selects the branch of the comparison below.
	const CCase cases[] = {
		{ "gray", RandomGrayPage( 301, 203, 1 ), 0, ICT_Gray },
		{ "colour", RandomRgbPage( 301, 203, 2 ), 0, ICT_Color },
		{ "colour with preview", RandomRgbPage( 120, 90, 3 ), CDMB_MakePreview, ICT_Color },
		{ "black-white", RandomBlackWhitePage( 301, 203, 4 ), 0, ICT_BlackWhite },
		{ "black-white with preview", RandomBlackWhitePage( 301, 203, 5 ), CDMB_MakePreview, ICT_BlackWhite },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CGivenFolder folder;
		const CPtr<CCreationDocument> created = CreateDocument( c.Page.Ptr(), PlainMode( c.Mode ).Ptr(), folder.Path() );
		EXPECT_TRUE( created->IsConsistent() );
		// The modes used here ask for no rotation or scaling, so the page must keep the size of
		// its source, and the converter chain must end at that same size.
		EXPECT_EQ( created->Params().PageSize, Twk::CSize( c.Page->GetImageInfo()->GetWidth(), c.Page->GetImageInfo()->GetHeight() ) );
		EXPECT_EQ( created->Params().PageResolution, 300 );
		EXPECT_EQ( created->Converters().PageChain->GetResultSize(), created->Params().PageSize );
		// Exactly one of the two page entries is expected right after creation. A gray or colour
		// page has no black-white entry yet; that one comes into being when the page is asked for.
		EXPECT_EQ( HasEntry( folder, BwPageEntryName ), c.Kind == ICT_BlackWhite );
		EXPECT_EQ( HasEntry( folder, GrayComponentEntryName ), c.Kind != ICT_BlackWhite );
		EXPECT_EQ( HasEntry( folder, PreviewEntryName ), ( c.Mode & CDMB_MakePreview ) != 0 );

		const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
		ASSERT_NE( opened, nullptr );
		EXPECT_EQ( opened->Params().GetAttributes(), created->Params().GetAttributes() );
		EXPECT_EQ( opened->Params().PageSize, created->Params().PageSize );
		EXPECT_EQ( opened->Params().WorkingResolution, created->Params().WorkingResolution );
		// The page chain is looked at only after this call; opening the folder is not relied on to
		// load it.
		opened->LoadConverters();
		EXPECT_EQ( opened->Converters().PageChain->GetResultSize(), created->Params().PageSize );
		if( c.Kind == ICT_BlackWhite ) {
			EXPECT_TRUE( SamePixels( c.Page.Ptr(), opened->GetBlackWhitePageImage().Ptr() ) );
		} else if( c.Kind == ICT_Gray ) {
			EXPECT_TRUE( SamePixels( c.Page.Ptr(), opened->GetGrayPageImage().Ptr() ) );
			EXPECT_EQ( opened->ColorPage(), nullptr );
		} else {
			// Colour is compared with the creator's page and not with the source: it is stored as
			// a gray and two chroma components, and that conversion need not give back the source
			// pixels exactly. Gray and black-white pages are compared with the source itself.
			EXPECT_TRUE( SamePixels( created->ColorPage().Ptr(), opened->GetColorPageImage().Ptr() ) );
		}
		if( ( c.Mode & CDMB_MakePreview ) != 0 ) {
			// Fatal, because the next line dereferences the preview.
			ASSERT_NE( opened->Preview(), nullptr );
			EXPECT_TRUE( SamePixels( created->Preview().Ptr(), opened->Preview().Ptr() ) );
		}
	}
}

TEST( CreationPipelineTest, CompanionOfAnotherSizeOrResolutionIsRefusedBeforeAnyWrite )
{
	const CPtr<IImage> page = RandomGrayPage( 200, 100, 7 );
	// Each companion breaks one condition against the 200 x 100 page of 300 dpi: the first has 200
	// dpi, the second has 101 rows, and the third has the right size and resolution but is gray
	// instead of black-white.
	const CPtr<IImage> companions[] = { RandomBlackWhitePage( 200, 100, 8, 200 ), RandomBlackWhitePage( 200, 101, 8 ),
		RandomGrayPage( 200, 100, 9 ) };
	for( const CPtr<IImage>& companion : companions ) {
		CGivenFolder folder;
		EXPECT_THROW( CreateDocument( page.Ptr(), PlainMode().Ptr(), folder.Path(), companion.Ptr() ), Twk::CInternalError );
		// The empty folder is the proof of order: a check made after the first write would still
		// throw but leave an entry behind.
		EXPECT_TRUE( FolderNames( folder.Path() ).empty() );
	}
	// A fax page of unequal resolutions is equalised, not refused.
	CGivenFolder folder;
	const CPtr<IImage> fax = RandomBlackWhitePage( 1728, 1100, 10, 204 );
	// The empty list adds no metadata. The call is made for the CImageWithModifiedInfo it returns,
	// which is what makes the cast on the next line valid.
	const CPtr<IImage> faxPage = WithMetadata( fax.Ptr(), {} );
	static_cast<CImageWithModifiedInfo*>( faxPage.Ptr() )->SetResolution( 204, 196 );
	const CPtr<CCreationDocument> created = CreateDocument( faxPage.Ptr(), PlainMode().Ptr(), folder.Path() );
	EXPECT_TRUE( created->IsConsistent() );
	// Only a positive value is required, so the way 204 and 196 are brought to one resolution can
	// change without touching this test.
	EXPECT_GT( created->Params().PageResolution, 0 );
	ASSERT_NE( OpenDocument( folder.Path() ), nullptr );
	// Resolutions no scan has are refused as unequal, before anything is written.
	for( const int x : { 1, 32767, 1000000 } ) {
		CGivenFolder refused;
		const CPtr<IImage> odd = WithMetadata( RandomGrayPage( 600, 400, 12 ).Ptr(), {} );
		static_cast<CImageWithModifiedInfo*>( odd.Ptr() )->SetResolution( x, 300 );
		EXPECT_THROW( CreateDocument( odd.Ptr(), PlainMode().Ptr(), refused.Path() ), Twk::CInternalError ) << x;
		EXPECT_TRUE( FolderNames( refused.Path() ).empty() ) << x;
	}
}

TEST( CreationPipelineTest, ResolutionsTheComponentHeaderCannotHoldAreRefusedBeforeAnyWrite )
{
	// The largest resolution the header holds is stored and read back.
	CGivenFolder folder;
	const CPtr<IImage> largest = RandomGrayPage( 40, 30, 13, MaxComponentResolution );
	CreateDocument( largest.Ptr(), PlainMode().Ptr(), folder.Path() );
	ASSERT_NE( OpenDocument( folder.Path() ), nullptr );
	EXPECT_EQ( OpenDocument( folder.Path() )->GetGrayPageImage()->GetImageInfo()->GetHorizontalResolution(), MaxComponentResolution );
	// Above it, for a gray and an RGB page: refused, the document in the folder untouched.
	const std::vector<std::string> names = FolderNames( folder.Path() );
	// The first page is one step past the limit. The others are far past it: 55000000 dpi divided
	// by 0.0254 is about 2165354331 pixels per metre, more than the 2147483647 a signed 32-bit
	// integer can hold, so the refusal must come before such a product is narrowed.
	const CPtr<IImage> pages[] = { RandomGrayPage( 40, 30, 14, MaxComponentResolution + 1 ), RandomGrayPage( 40, 30, 15, 55000000 ),
		RandomRgbPage( 40, 30, 16, 55000000 ) };
	for( const CPtr<IImage>& page : pages ) {
		EXPECT_CHECK_ERROR( CreateDocument( page.Ptr(), PlainMode().Ptr(), folder.Path() ), ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
		// Equal names alone would not show that the old contents survived, so the folder is also
		// opened and the resolution of its page read again.
		EXPECT_EQ( FolderNames( folder.Path() ), names );
		ASSERT_NE( OpenDocument( folder.Path() ), nullptr );
		EXPECT_EQ( OpenDocument( folder.Path() )->GetGrayPageImage()->GetImageInfo()->GetHorizontalResolution(), MaxComponentResolution );
	}
	EXPECT_CHECK_ERROR( PixelsPerMetreFromDpi( MaxComponentResolution + 1 ), ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// The conversion to pixels per metre and back must not lose a unit to rounding, even at the
	// upper end of the range.
	EXPECT_EQ( DpiFromPixelsPerMetre( PixelsPerMetreFromDpi( MaxComponentResolution ) ), MaxComponentResolution );
}

// Checks both the value and the type of the entry, since the type differs by where the decision
// came from: MET_Byte when a mode bit forces it, MET_Short when it is taken from the page's
// metadata or its absence.
TEST( CreationPipelineTest, IsPhotoEntry )
{
	struct CCase {
		uint32_t Mode;
		std::vector<std::pair<std::u16string, int64_t>> Metadata;
		int64_t Value;
		int Type;
	};
	// With both bits set, CDMB_PhotoForced wins, and a forced answer overrides the metadata.
	// Without a bit, the source value is reduced to 0 or 1, so 7 becomes 1. The value 1 << 33 is
	// 8589934592, whose low 32 bits are all zero, and it is expected to count as 0.
	const CCase cases[] = {
		{ CDMB_PhotoForced | CDMB_NotPhotoForced, {}, 1, MET_Byte },
		{ CDMB_PhotoForced, {}, 1, MET_Byte },
		{ CDMB_NotPhotoForced, { { u"isPhoto", 1 } }, 0, MET_Byte },
		{ 0, {}, 0, MET_Short },
		{ 0, { { u"isPhoto", 7 } }, 1, MET_Short },
		{ 0, { { u"isPhoto", int64_t( 1 ) << 33 } }, 0, MET_Short },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << "mode " << std::hex << c.Mode << ", " << c.Metadata.size() << " entries" );
		const CPtr<IImage> page = WithMetadata( RandomGrayPage( 64, 48, 11 ).Ptr(), c.Metadata );
		CGivenFolder folder;
		const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), PlainMode( c.Mode ).Ptr(), folder.Path() );
		// No case expects -1, so a value that was never written cannot pass for a right one.
		int64_t value = -1;
		int type = 0;
		ASSERT_TRUE( MetadataInteger( *created, u"isPhoto", value, type ) );
		EXPECT_EQ( value, c.Value );
		EXPECT_EQ( type, c.Type );
		EXPECT_EQ( created->Params().Has( DPB_Photo ), c.Value != 0 );
		// Only the presence of this entry matters; the value and type it writes are not looked at.
		ASSERT_TRUE( MetadataInteger( *created, u"doc/documentTag", value, type ) );
	}
}

// Follows two decisions at once, since the second depends on the first: whether the page counts as
// having a text layer, and whether its components are stored compressed.
TEST( CreationPipelineTest, TextLayerBitsAndCompressedComponents )
{
	struct CCase {
		const char* Name;
		bool BlackWhite;
		std::vector<std::pair<std::u16string, int64_t>> Metadata;
		uint32_t Mode;
		bool TextLayer;
		bool Compressed;
	};
	// Format 13 is enough for a text layer even when the isPDFWithTextLayer entry says 0, and
	// CDMB_NoTextLayer overrides it. CDMB_CompressedTextLayerComponents takes effect only when the
	// text layer is there and the page is not black-white, while CDMB_CompressedComponents needs
	// neither.
	const CCase cases[] = {
		{ "format 13", false, { { u"img/sourceFileFormat", 13 }, { u"isPDFWithTextLayer", 0 } }, 0, true, false },
		{ "format 13, no text layer asked", false, { { u"img/sourceFileFormat", 13 } }, CDMB_NoTextLayer, false, false },
		{ "text-layer entry", false, { { u"isPDFWithTextLayer", 1 } }, 0, true, false },
		{ "format 8 alone", false, { { u"img/sourceFileFormat", 8 } }, 0, false, false },
		{ "bit 28 with text layer", false, { { u"img/sourceFileFormat", 13 } }, CDMB_CompressedTextLayerComponents, true, true },
		{ "bit 28 without text layer", false, {}, CDMB_CompressedTextLayerComponents, false, false },
		{ "bit 28 black-white", true, { { u"img/sourceFileFormat", 13 } }, CDMB_CompressedTextLayerComponents, true, false },
		{ "bit 27", true, {}, CDMB_CompressedComponents, false, true },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		const CPtr<IImage> source = c.BlackWhite ? RandomBlackWhitePage( 64, 48, 12 ) : RandomGrayPage( 64, 48, 12 );
		CGivenFolder folder;
		const CPtr<CCreationDocument> created =
			CreateDocument( WithMetadata( source.Ptr(), c.Metadata ).Ptr(), PlainMode( c.Mode ).Ptr(), folder.Path() );
		EXPECT_EQ( created->Params().Has( DPB_PdfWithTextLayer ), c.TextLayer );
		EXPECT_EQ( created->Params().Has( DPB_CompressedComponents ), c.Compressed );
	}
}

TEST( CreationPipelineTest, StorageBitsDecideTheEntries )
{
	{
		// A black-white document of a colour page keeps the binarized page only.
		CGivenFolder folder;
		const CPtr<CCreationDocument> created = CreateDocument( RandomRgbPage( 90, 70, 13 ).Ptr(), PlainMode( CDMB_BlackWhiteOnly ).Ptr(), folder.Path() );
		// The comparison covers the whole list, so an additional entry fails it as well as a
		// missing one. It also depends on order: the expected names have to stand in the order in
		// which FolderNames returns them.
		EXPECT_EQ( FolderNames( folder.Path() ), ( std::vector<std::string>{ Name( BwPageEntryName ), Name( ConvertersEntryName ),
			Name( MetadataEntryName ), Name( ParametersEntryName ), Name( PropertiesEntryName ) } ) );
		const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
		ASSERT_NE( opened, nullptr );
		EXPECT_EQ( opened->GrayPage(), nullptr );
		EXPECT_TRUE( SamePixels( created->BlackWhitePage().Ptr(), opened->GetBlackWhitePageImage().Ptr() ) );
	}
	{
		// Mode bit 15 stores a colour page as gray components only.
		CGivenFolder folder;
		const CPtr<CCreationDocument> created =
			CreateDocument( RandomRgbPage( 90, 70, 14 ).Ptr(), PlainMode( CDMB_RgbAsGrayComponents ).Ptr(), folder.Path() );
		EXPECT_FALSE( HasEntry( folder, CbComponentEntryName ) );
		EXPECT_FALSE( HasEntry( folder, CrComponentEntryName ) );
		EXPECT_TRUE( HasEntry( folder, GrayComponentEntryName ) );
		// Asked of the creator itself, which was given an RGB page: the document in memory must
		// agree with what was stored, and not keep colour that a later opening could not find.
		EXPECT_EQ( created->ColorPage(), nullptr );
		EXPECT_NE( created->GrayPage(), nullptr );
	}
	{
		// The fixed threshold and the storage bits are copied from the mode.
		CGivenFolder folder;
		// Mode and parameters name their bits differently: CDMB_BlackWhitePageAsFile, for example,
		// has to arrive as DPB_TiffBlackWhitePage.
		CPtr<CCreateDocumentMode> mode = PlainMode( CDMB_HalvedChroma | CDMB_FastBinarizer | CDMB_BlackWhitePageAsFile );
		mode->SetBinarizationThreshold( 77 );
		const CPtr<CCreationDocument> created = CreateDocument( RandomGrayPage( 90, 70, 15 ).Ptr(), mode.Ptr(), folder.Path() );
		EXPECT_EQ( created->Params().BinarizationThreshold, 77 );
		EXPECT_TRUE( created->Params().Has( DPB_HalvedChroma | DPB_FastBinarizer | DPB_TiffBlackWhitePage ) );
		EXPECT_FALSE( created->Params().Has( DPB_HasPreview | DPB_CompressedComponents | DPB_WholeColorComponent ) );
	}
}

TEST( CreationPipelineTest, FlushDecision )
{
	constexpr uint64_t MiB = uint64_t( 1 ) << 20;
	constexpr uint64_t GiB = uint64_t( 1 ) << 30;
	struct CCase {
		uint64_t Total;
		uint64_t Available;
		bool Flush;
	};
	// The cases fit a limit of a quarter of the total, but at most 2 GiB, with a flush strictly
	// below it. For 256 MiB the quarter is 64 MiB; for 16 GiB it would be 4 GiB, and 2 GiB
	// applies. With a total of 0 the available 0 is not below a limit of 0, yet a flush is
	// expected, so that case needs its own rule.
	const CCase cases[] = {
		{ 16 * GiB, 2 * GiB - 1, true },
		{ 16 * GiB, 2 * GiB, false },
		{ 256 * MiB, 64 * MiB - 1, true },
		{ 256 * MiB, 64 * MiB, false },
		{ 0, 0, true },
	};
	for( const CCase& c : cases ) {
		EXPECT_EQ( ShouldFlushEntries( { c.Total, c.Available } ), c.Flush ) << c.Total << " " << c.Available;
	}
	// The real reading is taken here, before the loop below puts its own source in place. Exact
	// figures depend on the machine, so only their relation is checked.
	const CPhysicalMemoryStatus status = ReadPhysicalMemoryStatus();
	EXPECT_GT( status.Total, 0u );
	EXPECT_LE( status.Available, status.Total );
	// The injected source is asked exactly when mode bit 21 is set.
	for( const bool flushBit : { false, true } ) {
		int asked = 0;
		// The lambda holds a reference to a counter that lives for one round of the loop, so it
		// must be replaced before anything asks again after that round. The next round does so,
		// and the call after the loop does it for the last one.
		SetPhysicalMemoryStatusSource( [&asked]() {
			asked++;
			return CPhysicalMemoryStatus{ 16 * GiB, GiB };
		} );
		CGivenFolder folder;
		CreateDocument( RandomGrayPage( 40, 30, 16 ).Ptr(), PlainMode( flushBit ? uint32_t( CDMB_FlushWhenMemoryShort ) : 0u ).Ptr(), folder.Path() );
		EXPECT_EQ( asked, flushBit ? 1 : 0 );
	}
	// The source is global to the process. Left in place, it would write to a counter that no
	// longer exists as soon as a later test asked.
	SetPhysicalMemoryStatusSource( nullptr );
}

// Checks where the pairs of columns and rows that share one chroma sample begin after the page was
// mirrored or turned: on an even or on an odd index.
TEST( CreationPipelineTest, ChromaPhaseBits )
{
	struct CCase {
		const char* Name;
		int Width;
		int Height;
		uint32_t Mode;
		Twk::rational Angle;
		bool OddColumn;
		bool OddRow;
		// Bit5 is the expected state of DPB_OddChromaColumn and Bit6 that of DPB_OddChromaRow;
		// OddColumn and OddRow are the phases of the source.
		bool Bit5;
		bool Bit6;
	};
	// Mirroring 41 columns sends x to 40 - x, so the pair 0,1 lands on 40,39 and begins at the odd
	// 39: the phase flips. An odd source phase flips back, as 1,2 lands on 39,38. With 40 columns
	// 0,1 lands on 39,38 and the phase stays even. A half turn does this on both axes. A quarter
	// turn makes 41 x 31 into 31 x 41, and for a changed size both bits stay clear.
	const CCase cases[] = {
		{ "unchanged, even phases", 40, 30, CDMB_HalvedChroma, 0, false, false, false, false },
		{ "unchanged, odd phases", 40, 30, CDMB_HalvedChroma, 0, true, true, true, true },
		{ "mirrored odd width", 41, 30, CDMB_HalvedChroma | CDMB_Mirror, 0, false, false, true, false },
		{ "mirrored odd width, odd column", 41, 30, CDMB_HalvedChroma | CDMB_Mirror, 0, true, false, false, false },
		{ "half turn of odd sides", 41, 31, CDMB_HalvedChroma, 180, false, false, true, true },
		{ "half turn of even sides", 40, 30, CDMB_HalvedChroma, 180, false, false, false, false },
		{ "no halved chroma", 40, 30, 0, 0, true, true, false, false },
		{ "size changed by a quarter turn", 41, 31, CDMB_HalvedChroma, 90, true, true, false, false },
	};
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		CPtr<CCreateDocumentMode> mode = PlainMode( c.Mode );
		mode->SetRotationAngle( c.Angle );
		CGivenFolder folder;
		const CPtr<CCreationDocument> created =
			CreateDocument( RandomRgbPage( c.Width, c.Height, 17 ).Ptr(), mode.Ptr(), folder.Path(), nullptr, c.OddColumn, c.OddRow );
		EXPECT_EQ( created->Params().Has( DPB_OddChromaColumn ), c.Bit5 );
		EXPECT_EQ( created->Params().Has( DPB_OddChromaRow ), c.Bit6 );
	}
	// A chain that changes the size (a low resolution doubled) keeps both clear.
	CGivenFolder folder;
	const CPtr<CCreationDocument> created = CreateDocument( RandomRgbPage( 41, 31, 18, 100 ).Ptr(),
		PlainMode( CDMB_HalvedChroma | CDMB_DoubleLowResolutions ).Ptr(), folder.Path(), nullptr, true, true );
	// Makes sure that the size really changed; otherwise the clear bits below would say nothing
	// about this case.
	EXPECT_NE( created->Params().PageSize, Twk::CSize( 41, 31 ) );
	EXPECT_FALSE( created->Params().Has( DPB_OddChromaColumn | DPB_OddChromaRow ) );
}

// Starts from a good document each time and damages one thing, either in the parameters through a
// second document or by removing a file, so that a refusal can be traced to that one cause.
TEST( CreationPipelineTest, OpenFolderRefusesFoldersWithoutAUsableDocument )
{
	enum class TDamage { NoParameters, ZeroWidth, Threshold256, PreviewBitWithoutPreview, NoPages };
	const std::pair<const char*, TDamage> cases[] = { { "no parameters", TDamage::NoParameters }, { "width 0", TDamage::ZeroWidth },
		{ "threshold 256", TDamage::Threshold256 }, { "preview bit without preview", TDamage::PreviewBitWithoutPreview },
		{ "neither black-white page nor gray", TDamage::NoPages } };
	for( const auto& [name, damage] : cases ) {
		SCOPED_TRACE( name );
		CGivenFolder folder;
		// A black-white page is stored without a gray component, so removing its one page entry is
		// enough for the case with no pages.
		CreateDocument( RandomBlackWhitePage( 64, 48, 19 ).Ptr(), PlainMode().Ptr(), folder.Path() );
		{
			CPtr<CCreationDocument> writer = OpenDocument( folder.Path() );
			ASSERT_NE( writer, nullptr );
			CDocumentParams& stored = writer->Params();
			switch( damage ) {
				case TDamage::ZeroWidth:
					stored.PageSize.cx = 0;
					break;
				case TDamage::Threshold256:
					stored.BinarizationThreshold = 256;
					break;
				case TDamage::PreviewBitWithoutPreview:
					// The first argument clears nothing and the second adds the bit. PlainMode
					// asked for no preview, so the parameters now promise an entry that the folder
					// does not have.
					stored.SetAttributes( 0, DPB_HasPreview );
					break;
				// NoParameters and NoPages change nothing here; their files are removed after this
				// block.
				default:
					break;
			}
			writer->StoreParameters( false );
		}
		// Files go once no document holds the folder.
		if( damage == TDamage::NoParameters ) {
			Twk::FileSystem::Remove( folder / ParametersEntryName );
		} else if( damage == TDamage::NoPages ) {
			Twk::FileSystem::Remove( folder / BwPageEntryName );
		}
		// Taken after the damage, so the comparison at the end sees only what the refused opening
		// did.
		const std::vector<std::string> before = FolderNames( folder.Path() );
		CPtr<CCreationDocument> document( new CCreationDocument );
		EXPECT_FALSE( document->OpenFolder( folder.Path(), true ) );
		EXPECT_FALSE( document->IsOpen() );
		// Let go before the folder is listed, so that the comparison also covers any cleaning up
		// done when the document goes away.
		document.Release();
		// A refused folder that the library did not make is kept as it was.
		EXPECT_EQ( FolderNames( folder.Path() ), before );
	}
}

TEST( CreationPipelineTest, DamagedBlackWhiteEntryIsMadeAgainOnUse )
{
	CGivenFolder folder;
	const CPtr<IImage> page = RandomGrayPage( 64, 48, 20 );
	{
		const CPtr<CCreationDocument> created = CreateDocument( page.Ptr(), PlainMode().Ptr(), folder.Path() );
		// Asking for the page makes the black-white entry of this gray document. The block then
		// closes the document, so the file can be overwritten without its creator being involved.
		created->GetBlackWhitePageImage();
	}
	const std::string damaged = "not a page";
	DocumentFixtures::WriteTextFile( folder / BwPageEntryName, damaged );
	// Opening has to succeed although the entry is damaged: the contents of a page are judged on
	// use, unlike the conditions on which OpenFolder refuses a folder.
	const CPtr<CCreationDocument> opened = OpenDocument( folder.Path() );
	ASSERT_NE( opened, nullptr );
	opened->LoadMetadata();
	const CPtr<IImage> blackWhite = opened->GetBlackWhitePageImage();
	ASSERT_NE( blackWhite, nullptr );
	EXPECT_EQ( blackWhite->GetImageInfo()->GetWidth(), 64 );
	// A right image alone could have been made in memory only. The changed bytes show that the
	// damaged file was replaced too.
	EXPECT_NE( DocumentFixtures::ReadFileBytes( folder / BwPageEntryName ), std::vector<uint8_t>( damaged.begin(), damaged.end() ) );
}

TEST( CreationPipelineTest, TemporaryFolders )
{
	Twk::CUnicodeString path;
	{
		const CPtr<CCreationDocument> created = CreateDocument( RandomGrayPage( 40, 30, 21 ).Ptr(), PlainMode().Ptr(), u"" );
		// Kept outside the block because the path is needed after the document is gone, to see
		// that its folder went with it.
		path = created->GetFolderPath();
		EXPECT_TRUE( created->IsTemporary() );
		EXPECT_TRUE( Twk::FileSystem::AccessFile( Twk::FileSystem::Merge( path, ParametersEntryName ) ) );
	}
	EXPECT_FALSE( Twk::FileSystem::AccessFile( path ) );
	CGivenFolder folder;
	{
		// The mode bit makes a folder chosen by the caller temporary as well. Its entries must be
		// gone once the document is, and whether the folder itself stays is left open.
		const CPtr<CCreationDocument> created =
			CreateDocument( RandomGrayPage( 40, 30, 21 ).Ptr(), PlainMode( CDMB_TemporaryFolder ).Ptr(), folder.Path() );
		EXPECT_TRUE( created->IsTemporary() );
	}
	EXPECT_TRUE( FolderNames( folder.Path() ).empty() );
}
