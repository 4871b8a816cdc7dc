// Packed run blocks (creation, validation within the guard, image difference)
// and the growable line store "Image.RLEImageData".
#include "image/model/RleImageData.h"
#include "image/model/RleLine.h"
#include "image/module/Module.h"

#include "framework/Archive.h"
#include "framework/File.h"
#include "tests/model/RleReference.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace RleReference;
using Image::CRleStroke;

namespace {

// Places every block so that it ends at an unreadable page: a read past the
// block's last word faults.
class CGuardPageManager : public Twk::IMemoryManager {
public:
	// Maps whole pages for the block and one more that is made unreadable, then places the block
	// as near to that page as 16-byte alignment allows. With 4096-byte pages, 100 bytes start at
	// offset 3984 and end 12 bytes short of the guard page; 112 bytes would end exactly at it.
	void* Allocate( size_t size ) override
	{
		const size_t page = static_cast<size_t>( sysconf( _SC_PAGESIZE ) );
		const size_t pages = ( size + page - 1 ) / page;
		auto* base = static_cast<char*>( mmap( nullptr, ( pages + 1 ) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 ) );
		if( base == MAP_FAILED || mprotect( base + pages * page, page, PROT_NONE ) != 0 ) {
			Twk::GenerateMemoryException();
		}
		// The caller gets a pointer inside the mapping, so the mapping's start and full length,
		// guard page included, are kept for munmap.
		mappings.push_back( { base, ( pages + 1 ) * page } );
		// Aligned for any object; tight against the page when size is a multiple of 16.
		return base + ( ( pages * page - size ) & ~size_t{ 15 } );
	}
	void Free( void* block ) override
	{
		for( auto it = mappings.begin(); it != mappings.end(); ++it ) {
			// The block is rarely the mapping's first byte, so it is found by range and not by
			// equality. A pointer in none of the mappings is ignored.
			if( block >= it->first && block < it->first + it->second ) {
				munmap( it->first, it->second );
				mappings.erase( it );
				return;
			}
		}
	}

private:
	std::vector<std::pair<char*, size_t>> mappings;
};

// A block holding the lines, with room for extra words after them.
Twk::CPtr<CRLEImageData> MakeBlock( const std::vector<CLine>& lines, int width, int extraWords = 0 )
{
	// Create needs the word count up front, so the lines are measured before anything is copied.
	int words = extraWords;
	for( const CLine& line : lines ) {
		words += static_cast<int>( line.size() );
	}
	Twk::CPtr<CRLEImageData> block = CRLEImageData::Create( words );
	CRleStroke* out = block->Lines();
	for( const CLine& line : lines ) {
		// Lines lie back to back, each ended by its own terminator. Extra words come after the
		// last line and are not written here.
		out = std::copy( line.begin(), line.end(), out );
	}
	// Create knows only the word count; without the line count and width set here the block would
	// not pass as valid.
	block->SetLineCount( static_cast<int>( lines.size() ) );
	block->SetWidth( width );
	return block;
}

// Finds each line's start from the terminator of the line before, and keeps the terminators in the
// copies. Nothing here bounds the walk, so the block must hold as many ended lines as it claims.
std::vector<CLine> BlockLines( const CRLEImageData& block )
{
	std::vector<CLine> lines;
	const CRleStroke* line = block.Lines();
	for( int y = 0; y < block.LineCount(); y++ ) {
		const CRleStroke* next = Image::NextRleLine( line );
		lines.emplace_back( line, next );
		line = next;
	}
	return lines;
}

bool SameLines( const std::vector<CLine>& a, const std::vector<CLine>& b )
{
	return a == b;
}

TEST( RleImageDataTest, CreateWritesCountMarkerAndGuard )
{
	Twk::CPtr<CRLEImageData> block = CRLEImageData::Create( 5 );
	EXPECT_EQ( block->WordCount(), 5 );
	EXPECT_EQ( block->Marker(), 0xFFFF7FFFu );
	EXPECT_EQ( block->Guard(), 0x3C8A5BF3u );
	// The guard sits directly behind the five line words, at index 5.
	EXPECT_EQ( reinterpret_cast<const uint32_t*>( block->Lines() )[5], 0x3C8A5BF3u );
	// The returned pointer holds the only reference, so the block goes when that pointer does.
	EXPECT_EQ( block->RefCount(), 1 );
	EXPECT_INTERNAL_ERROR( CRLEImageData::Create( -1 ) );
	// No archive record.
	Twk::CMemoryFile file;
	Twk::CArchive archive( file, Twk::CArchive::store );
	EXPECT_INTERNAL_ERROR( block->Serialize( archive ) );
}

TEST( RleImageDataTest, ValidityNeedsEveryFieldAndEveryLine )
{
	// A null block counts as valid, so callers must test for null themselves before using one.
	EXPECT_TRUE( CRLEImageData::IsValid( nullptr ) );
	// These lines fill words 0 to 5: (0,3), end, end, (1,2), (4,10), end. So Lines()[3].End = 4
	// makes (1,2) touch (4,10), Lines()[1] is the first line's terminator, and width 9 is one too
	// narrow for the stroke ending at 10.
	const std::vector<CLine> lines = { Line( { { 0, 3 } } ), Line( {} ), Line( { { 1, 2 }, { 4, 10 } } ) };
	const struct {
		const char* name;
		std::function<void( CRLEImageData& )> damage;
		bool valid;
	} cases[] = {
		{ "intact", []( CRLEImageData& ) {}, true },
		{ "guard overwritten", []( CRLEImageData& b ) { reinterpret_cast<uint32_t*>( b.Lines() )[b.WordCount()] = 0; }, false },
		{ "marker overwritten", []( CRLEImageData& b ) { reinterpret_cast<uint32_t*>( b.Lines() )[-1] = 0; }, false },
		{ "more lines than words", []( CRLEImageData& b ) { b.SetLineCount( b.WordCount() + 1 ); }, false },
		{ "more lines than stored", []( CRLEImageData& b ) { b.SetLineCount( 4 ); }, false },
		{ "no lines", []( CRLEImageData& b ) { b.SetLineCount( 0 ); }, false },
		{ "no width", []( CRLEImageData& b ) { b.SetWidth( 0 ); }, false },
		{ "narrower than a stroke", []( CRLEImageData& b ) { b.SetWidth( 9 ); }, false },
		{ "too wide", []( CRLEImageData& b ) { b.SetWidth( 32767 ); }, false },
		{ "touching strokes", []( CRLEImageData& b ) { b.Lines()[3].End = 4; }, false },
		{ "terminator without its end", []( CRLEImageData& b ) { b.Lines()[1].End = 0; }, false },
	};
	for( const auto& c : cases ) {
		// A new block for each case, because the damage is done in place. The two extra words make
		// 8 in all, which shows that unused words after the last line do not spoil validity.
		Twk::CPtr<CRLEImageData> block = MakeBlock( lines, 10, 2 );
		c.damage( *block );
		EXPECT_EQ( CRLEImageData::IsValid( block.Ptr() ), c.valid ) << c.name;
	}
}

// Lines that never end, up to the guard: the walk stops at the guard and
// reads nothing after the block.
TEST( RleImageDataTest, ValidationStaysWithinTheGuard )
{
	// Order of declaration matters: the block is made while the switcher is active and is
	// destroyed first, while the manager that must free it still exists.
	CGuardPageManager manager;
	Twk::CMemoryManagerSwitcher onGuardPages( &manager );
	// Header, words and guard fill whole 16-byte units: the guard is the last
	// readable word.
	const int words = 1003;
	Twk::CPtr<CRLEImageData> block = CRLEImageData::Create( words );
	block->SetWidth( 32766 );
	block->SetLineCount( 1 );
	for( int i = 0; i < words; i++ ) {
		// The strokes run (0,1), (3,4) up to (3006,3007): in order, apart and well within the
		// width. The missing terminator is then the only thing wrong with the line.
		block->Lines()[i] = { static_cast<int16_t>( 3 * i ), static_cast<int16_t>( 3 * i + 1 ) };
	}
	const auto* guardEnd = reinterpret_cast<const char*>( block->Lines() + words + 1 );
	// Checks the premise of the test. If the guard did not end right at the page boundary, a short
	// read past it would go unnoticed.
	ASSERT_EQ( reinterpret_cast<uintptr_t>( guardEnd ) % static_cast<uintptr_t>( sysconf( _SC_PAGESIZE ) ), 0u );
	EXPECT_FALSE( CRLEImageData::IsValid( block.Ptr() ) );
	// With the terminator in the last word, the same block is one valid line that uses all 1003
	// words.
	block->Lines()[words - 1] = Image::RleTerminator;
	EXPECT_TRUE( CRLEImageData::IsValid( block.Ptr() ) );
	EXPECT_EQ( block->UsedWordCount(), words );
	// The second line would have to start at the guard itself. IsValid answers false, while
	// UsedWordCount raises an error.
	block->SetLineCount( 2 );
	EXPECT_FALSE( CRLEImageData::IsValid( block.Ptr() ) );
	EXPECT_INTERNAL_ERROR( block->UsedWordCount() );
}

TEST( RleImageDataTest, XorOfABlockWithItselfIsEmptyLines )
{
	Twk::CPtr<CRLEImageData> block = MakeBlock( { Line( { { 0, 3 } } ), Line( {} ), Line( { { 1, 2 }, { 4, 10 } } ) }, 12 );
	// The same block is passed on both sides. The result must be a separate block, with one
	// reference of its own, in which every line is just a terminator.
	Twk::CPtr<CRLEImageData> difference = XorRleImages( block.Ptr(), block.Ptr() );
	ASSERT_NE( difference, nullptr );
	EXPECT_EQ( difference->Width(), 12 );
	EXPECT_EQ( difference->LineCount(), 3 );
	EXPECT_TRUE( CRLEImageData::IsValid( difference.Ptr() ) );
	EXPECT_TRUE( SameLines( BlockLines( *difference ), { Line( {} ), Line( {} ), Line( {} ) } ) );
	EXPECT_EQ( difference->RefCount(), 1 );
}

TEST( RleImageDataTest, XorWithNullCopiesAndTwoNullsGiveNull )
{
	const std::vector<CLine> lines = { Line( { { 0, 3 } } ), Line( { { 5, 6 } } ) };
	Twk::CPtr<CRLEImageData> block = MakeBlock( lines, 8 );
	// Null on either side stands for an image with no pixels, so both argument orders must give
	// back the other block's lines and width.
	for( const auto& copy : { XorRleImages( block.Ptr(), nullptr ), Image::XorRleImages( nullptr, block.Ptr() ) } ) {
		ASSERT_NE( copy, nullptr );
		EXPECT_TRUE( SameLines( BlockLines( *copy ), lines ) );
		EXPECT_EQ( copy->Width(), 8 );
		EXPECT_TRUE( CRLEImageData::IsValid( copy.Ptr() ) );
	}
	EXPECT_EQ( XorRleImages( nullptr, nullptr ), nullptr );
}

// Blocks of other sizes: the larger width and line count, each line the
// pixel difference, lines beyond the shorter block copied.
TEST( RleImageDataTest, XorAgreesWithPixelDifferences )
{
	std::mt19937 random( 4711 );
	for( int trial = 0; trial < 200; trial++ ) {
		// Widths fall between 1 and 3000 and are drawn separately, so the two blocks usually
		// differ in width and in line count as well.
		const int widthA = RandomWidth( random ) % 3000 + 1;
		const int widthB = RandomWidth( random ) % 3000 + 1;
		const int linesA = 1 + static_cast<int>( random() % 20 );
		const int linesB = 1 + static_cast<int>( random() % 20 );
		std::vector<CBits> bitsA;
		std::vector<CBits> bitsB;
		std::vector<CLine> a;
		std::vector<CLine> b;
		for( int y = 0; y < linesA; y++ ) {
			bitsA.push_back( RandomBits( random, widthA ) );
			a.push_back( Encode( bitsA.back() ) );
		}
		for( int y = 0; y < linesB; y++ ) {
			bitsB.push_back( RandomBits( random, widthB ) );
			b.push_back( Encode( bitsB.back() ) );
		}
		// The three extra words in the first block lie behind its last line, so a difference that
		// went by word count and not by line count would go wrong here.
		Twk::CPtr<CRLEImageData> difference = XorRleImages( MakeBlock( a, widthA, 3 ).Ptr(), MakeBlock( b, widthB ).Ptr() );
		const int width = std::max( widthA, widthB );
		ASSERT_EQ( difference->Width(), width );
		ASSERT_EQ( difference->LineCount(), std::max( linesA, linesB ) );
		ASSERT_TRUE( CRLEImageData::IsValid( difference.Ptr() ) );
		std::vector<CLine> expected;
		for( int y = 0; y < difference->LineCount(); y++ ) {
			CBits row( static_cast<size_t>( width ), 0 );
			for( int x = 0; x < width; x++ ) {
				// A pixel outside either image counts as 0. If only one block has line y, the
				// expected row is that line itself, padded with 0 up to the larger width.
				const int pa = y < linesA && x < widthA ? bitsA[y][x] : 0;
				const int pb = y < linesB && x < widthB ? bitsB[y][x] : 0;
				row[x] = static_cast<uint8_t>( pa ^ pb );
			}
			expected.push_back( Encode( row ) );
		}
		ASSERT_TRUE( SameLines( BlockLines( *difference ), expected ) ) << "trial " << trial;
	}
}

// ---------------------------------------------------------------------------
// The line store.

TEST( RleImageDataTest, LineStoreIsMadeByNameAndKeepsItsLinesAcrossGrowth )
{
	Twk::CPtr<Image::IRLEImageData> store = Image::CreateObject<Image::IRLEImageData>( u"Image.RLEImageData" );
	EXPECT_EQ( store->GetLine( 0 ), nullptr );
	std::vector<CLine> written;
	std::mt19937 random( 99 );
	for( int y = 0; y < 300; y++ ) {
		const int width = 1 + static_cast<int>( random() % 500 );
		const CLine line = Encode( RandomBits( random, width ) );
		// The encoded length is treated as unknown when asking: room is taken for the longest line
		// of this width, and EndLine cuts it back to what was written.
		auto* room = static_cast<CRleStroke*>( store->AddLine( Image::MaxRleLineWords( width ), sizeof( CRleStroke ) ) );
		std::copy( line.begin(), line.end(), room );
		store->EndLine( room + line.size() );
		written.push_back( line );
	}
	// Both the const and the plain GetLine are tried. Lines are fetched again by index after all
	// 300 are in, so no pointer from before a growth is relied on.
	const auto& constStore = *store;
	for( int y = 0; y < 300; y++ ) {
		const auto* line = static_cast<const CRleStroke*>( constStore.GetLine( y ) );
		ASSERT_EQ( std::memcmp( line, written[y].data(), written[y].size() * sizeof( CRleStroke ) ), 0 ) << y;
		EXPECT_EQ( store->GetLine( y ), constStore.GetLine( y ) );
	}
	// Lines follow each other directly: the reserved room was given back.
	EXPECT_EQ( Image::NextRleLine( static_cast<const CRleStroke*>( store->GetLine( 0 ) ) ), store->GetLine( 1 ) );
}

TEST( RleImageDataTest, LineStoreGrowsByHalfAndChecksItsArguments )
{
	Image::CRLEImageData store;
	EXPECT_EQ( store.Capacity(), 1 );
	store.Reserve( 3, 2 );
	// Three elements of two bytes need 6, more than the starting capacity of 1 grown by half, so
	// the need decides.
	EXPECT_EQ( store.Capacity(), 6 );
	store.AddLine( 7, 1 );
	// Seven bytes are needed, but 6 grown by half is 9, which is larger and wins.
	EXPECT_EQ( store.Capacity(), 9 );
	// The line counts at its full reserved size until EndLine trims it.
	EXPECT_EQ( store.UsedSize(), 7 );
	store.Reserve( 1, 1 );
	// One more byte makes 8, which fits in 9, so nothing grows.
	EXPECT_EQ( store.Capacity(), 9 );

	EXPECT_INTERNAL_ERROR( store.Reserve( 0, 4 ) );
	EXPECT_INTERNAL_ERROR( store.Reserve( 4, 0 ) );
	EXPECT_INTERNAL_ERROR( store.AddLine( -1, 4 ) );
	EXPECT_INTERNAL_ERROR( store.GetLine( 1 ) );
	EXPECT_INTERNAL_ERROR( store.GetLine( -1 ) );
	const auto* start = static_cast<const uint8_t*>( store.GetLine( 0 ) );
	// The line spans 7 bytes, so an end at 8 lies past the used part and -1 before the line's
	// start. An end at 2 is accepted and shrinks the store to 2 bytes.
	EXPECT_INTERNAL_ERROR( store.EndLine( start + 8 ) );
	EXPECT_INTERNAL_ERROR( store.EndLine( start - 1 ) );
	store.EndLine( start + 2 );
	EXPECT_EQ( store.UsedSize(), 2 );
	// The request is 2^30 * 4 = 2^32 bytes, more than a 32-bit size can express. It must end in
	// the memory error, and the checks below show that the used size and line count stay as they
	// were.
	EXPECT_EQ( TestSupport::RaisedError( [&] { store.AddLine( 1 << 30, 4 ); } ), "memory" );
	EXPECT_EQ( store.UsedSize(), 2 );
	EXPECT_EQ( store.LineCount(), 1 );

	Image::CRLEImageData empty;
	// There is no line to end in an empty store, so the call is refused.
	EXPECT_INTERNAL_ERROR( empty.EndLine( nullptr ) );
}

} // namespace
