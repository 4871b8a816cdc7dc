// Page entries that read back whole: they seed the page-storage fuzzer's
// corpus (written to $FUZZ_CORPUS_DIR, else to this test's output folder).
// A seed is the byte of storage choices, the page's width and height (16 bits
// each), then the entries: one byte naming the file, a 16-bit little-endian
// length, the bytes.
#include "tests/page-storage/StorageFixture.h"
#include "tests/support/TestSupport.h"

#include "image/module/StaticTables.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

namespace {

using namespace StorageFixtures;
using DocumentFixtures::CGivenFolder;

// In the fuzzer's order of entry names.
const char16_t* const EntryNames[] = { u"bwPage.vxdat", u"grayComponent.vxdat", u"cbComponent.vxdat", u"crComponent.vxdat",
	u"colorComponent.vxdat", u"preview.vxdat" };

// The fuzzer's bits of the storage choices.
uint32_t ParameterBits( uint8_t choices )
{
	const uint32_t bits[] = { Image::DPB_CompressedComponents, Image::DPB_HalvedChroma, Image::DPB_OddChromaColumn, Image::DPB_OddChromaRow,
		Image::DPB_TiffBlackWhitePage, Image::DPB_WholeColorComponent };
	uint32_t result = 0;
	for( size_t i = 0; i < std::size( bits ); i++ ) {
		result |= ( choices >> i & 1 ) != 0 ? bits[i] : 0;
	}
	return result;
}

std::vector<uint8_t> PackFolder( const Twk::CUnicodeString& folder, uint8_t choices, Twk::CSize size )
{
	return DocumentFixtures::PackFolderEntries( folder, std::vector<const char16_t*>( std::begin( EntryNames ), std::end( EntryNames ) ),
		{ choices, static_cast<uint8_t>( size.cx ), static_cast<uint8_t>( size.cx >> 8 ), static_cast<uint8_t>( size.cy ),
			static_cast<uint8_t>( size.cy >> 8 ) } );
}

TEST( FuzzCorpusTest, PageStorageSeedsReadBack )
{
	InstallSpies();
	const char* corpusFolder = std::getenv( "FUZZ_CORPUS_DIR" );
	const Twk::CUnicodeString corpus = Twk::CUnicodeString::FromUtf8(
		corpusFolder != nullptr && corpusFolder[0] != '\0' ? std::string( corpusFolder ) : TestSupport::OutputFolder( "page-storage-fuzz-corpus" ) );
	const Twk::CSize size( 37, 23 );
	for( const uint8_t choices : { 0x00, 0x02, 0x0E, 0x01, 0x03, 0x21, 0x10, 0x11 } ) {
		CGivenFolder folder;
		CStorageDocument document;
		document.Create( folder.Path(), size );
		document.Params().SetAttributes( 0xFFFFFFFFu, ParameterBits( choices ) );
		const bool gray = choices == 0x10;
		document.StoreColorImage( gray ? RandomGrayPage( size.cx, size.cy, choices ).Ptr() : RandomRgbPage( size.cx, size.cy, choices ).Ptr(), false );
		document.StorePreview( RandomRgbPage( 9, 6, choices ).Ptr(), false );
		document.StoreBlackWhitePage( RandomBlackWhitePage( size.cx, size.cy, choices ).Ptr(), false );
		ASSERT_NE( document.GrayPage(), nullptr );
		EXPECT_EQ( document.ColorPage() != nullptr, !gray );
		ASSERT_NE( document.ReadBlackWhitePage(), nullptr );
		const std::vector<uint8_t> packed = PackFolder( folder.Path(), choices, size );
		const Twk::CUnicodeString name = Twk::CUnicodeString::FromUtf8( "page-storage-" + std::to_string( choices ) );
		Twk::CFile file( Twk::FileSystem::Merge( corpus, name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( packed.data(), packed.size() );
	}
}

} // namespace
