/*
 * Keeps the lines of a black-white image as run-length strokes, packed into blocks, with one
 * pointer per row to the row's first stroke. Writing is a two-step path: a line is opened at the
 * free end of the last block, then stored, and only storing it moves the block's fill mark and the
 * row's pointer. Collections later free blocks that neither a row nor the open room points into.
 * Both loaders go through an ordinary image writer and check each line before committing it.
 */
#include "image/model/MemoryRleImage.h"
#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/model/SeekFile.h"
#include "image/module/SourceCheck.h"

#include "framework/Archive.h"
#include "framework/File.h"

#include <algorithm>
#include <cstring>

#define RLE_CHECK( condition ) IMAGE_SOURCE_CHECK( "MemoryRLEImage", condition )

namespace Image {

namespace {

constexpr int LargestBlockWords = 65536;

// Whether the words hold exactly one valid line of the width, its terminator last.
bool IsWholeLine( const CRleStroke* words, int count, int width )
{
	// The first check proves that a terminator lies within the count, so counting strokes
	// afterwards cannot run past the words. The second rejects words left over after the
	// terminator: with a count of 5 and the terminator in the third word, 2 + 1 is not 5.
	return width >= 1 && width <= MaxRleWidth && CheckRleLines( words, width, 1, static_cast<size_t>( count ) )
		&& RleStrokeCount( words ) + 1 == count;
}

} // namespace

CMemoryRLEImage::CMemoryRLEImage( const IImageInfo* source ) :
	width( 0 ),
	height( 0 ),
	maxStrokes( 0 ),
	blockWords( 0 ),
	readers( this ),
	writers( this ),
	registration( this )
{
	RLE_CHECK( source != nullptr );
	info = new CImageInfo( source, true );
	Initialize();
}

CMemoryRLEImage::CMemoryRLEImage( int width, int height, int resolution ) :
	width( width ),
	height( height ),
	maxStrokes( 0 ),
	blockWords( 0 ),
	readers( this ),
	writers( this ),
	registration( this )
{
	RLE_CHECK( width >= 1 && height >= 1 );
	info = new CImageInfo( width, height, resolution, resolution );
	Initialize();
}

void CMemoryRLEImage::Initialize()
{
	width = info->GetWidth();
	height = info->GetHeight();
	RLE_CHECK( width >= 1 && height >= 1 );
	maxStrokes = MaxRleLineWords( width );
	// For width 100 the longest line takes 51 words, so 10 rows give blocks of 510 words, while
	// 2000 rows would need 102000 and are held to 65536.
	blockWords = static_cast<int>( std::min( int64_t{ maxStrokes } * height, int64_t{ LargestBlockWords } ) );
	lines.assign( static_cast<size_t>( height ), nullptr );
	// Registration comes last, when the sizes and the row table that a collection reads are in
	// place.
	registration.Register();
}

CMemoryRLEImage::~CMemoryRLEImage()
{
	// The holders report a live writer or reader; the registration leaves the list.
	try {
		while( !blocks.empty() ) {
			FreeBlock( blocks.size() - 1 );
		}
	} catch( const std::exception& e ) {
		Twk::ReportFault( "MemoryRLEImage", __LINE__, e.what() );
	}
}

Twk::CPtr<IImageInfo> CMemoryRLEImage::GetImageInfo() const
{
	return info;
}

Twk::CPtr<IImageReader> CMemoryRLEImage::GetImageReader()
{
	RLE_CHECK( !writers.HasWriter() );
	return readers.GetReader();
}

Twk::CPtr<IImageWriter> CMemoryRLEImage::GetImageWriter()
{
	// A prepared image refuses writers, and so does one with a tracked reader or another writer,
	// since stored rows are read in place.
	RLE_CHECK( !readers.IsPrepared() );
	RLE_CHECK( readers.TrackingReaderCount() == 0 );
	RLE_CHECK( !writers.HasWriter() );
	return writers.CreateWriter();
}

void CMemoryRLEImage::PrepareForConcurrentReading()
{
	if( readers.IsPrepared() ) {
		return;
	}
	RLE_CHECK( !writers.HasWriter() );
	RLE_CHECK( registration.IsRegistered() );
	// Checked before the image leaves the list, so a refusal changes nothing.
	RLE_CHECK( std::find( lines.begin(), lines.end(), nullptr ) == lines.end() );
	registration.UnregisterThen( [this] { readers.Prepare( &ImageHeap() ); } );
}

int64_t CMemoryRLEImage::ReleaseMemory( bool )
{
	if( readers.IsPrepared() || blocks.empty() ) {
		return 0;
	}
	// The blocks by address, to find the one that holds each line.
	Twk::CArray<size_t> byAddress( blocks.size() );
	for( size_t index = 0; index < blocks.size(); index++ ) {
		byAddress[index] = index;
	}
	// Indexes are sorted instead of the blocks themselves, because the last block must stay the
	// one that OpenLine fills.
	std::sort( byAddress.begin(), byAddress.end(), [this]( size_t a, size_t b ) { return blocks[a].Words < blocks[b].Words; } );
	Twk::CArray<bool> referenced( blocks.size(), false );
	const auto mark = [&]( const CRleStroke* address ) {
		// Finds the first block that starts after the address; the one before it is the only
		// candidate. With 510-word blocks starting at words 1000 and 5000, word 1200 leads to the
		// first and lies below its end, 1510.
		const auto after = std::upper_bound( byAddress.begin(), byAddress.end(), address,
			[this]( const CRleStroke* value, size_t index ) { return value < blocks[index].Words; } );
		if( after != byAddress.begin() ) {
			const size_t index = *( after - 1 );
			if( address < blocks[index].Words + blockWords ) {
				referenced[index] = true;
			}
		}
	};
	for( const CRleStroke* line : lines ) {
		if( line != nullptr ) {
			mark( line );
		}
	}
	// An open line is not in the row table yet, so without this mark its block could be freed
	// while the writer still fills it.
	if( openRoom != nullptr && writers.HasWriter() ) {
		mark( openRoom );
	}
	int64_t released = 0;
	// Runs from the last block down, because erasing one shifts those after it and would put the
	// marks out of step with the blocks.
	for( size_t index = blocks.size(); index-- > 0; ) {
		if( !referenced[index] ) {
			released += int64_t{ blockWords } * static_cast<int64_t>( sizeof( CRleStroke ) );
			FreeBlock( index );
		}
	}
	return released;
}

int64_t CMemoryRLEImage::GetMemorySize() const
{
	// Counts whole blocks, however full, to match what is added and released in the account.
	return static_cast<int64_t>( blocks.size() ) * blockWords * static_cast<int64_t>( sizeof( CRleStroke ) );
}

void CMemoryRLEImage::FreeBlock( size_t index )
{
	ImageHeap().Free( blocks[index].Words );
	blocks.erase( blocks.begin() + static_cast<ptrdiff_t>( index ) );
	GarbageCollector::ReleaseUsedMemory( int64_t{ blockWords } * static_cast<int64_t>( sizeof( CRleStroke ) ) );
}

const CRleStroke* CMemoryRLEImage::ReadLine( int y ) const
{
	RLE_CHECK( y >= 0 && y < height );
	const CRleStroke* line = lines[static_cast<size_t>( y )];
	RLE_CHECK( line != nullptr );
	return line;
}

CRleStroke* CMemoryRLEImage::OpenLine( int y, int words )
{
	RLE_CHECK( y >= 0 && y < height );
	RLE_CHECK( words >= 1 && words <= maxStrokes );
	if( blocks.empty() || blockWords - blocks.back().Used < words ) {
		// A new block; the free tail of the previous one stays unused.
		const int64_t bytes = int64_t{ blockWords } * static_cast<int64_t>( sizeof( CRleStroke ) );
		// The list grows before the allocation, so that adding the new block needs no memory and
		// cannot fail and lose it.
		blocks.reserve( blocks.size() + 1 );
		auto* block = static_cast<CRleStroke*>( ImageHeap().Allocate( static_cast<size_t>( bytes ) ) );
		blocks.push_back( CBlock{ block, 0 } );
		GarbageCollector::AddUsedMemory( bytes );
	}
	openLine = y;
	// The fill mark does not move here: a line opened but never stored takes no room, and the next
	// one opened gets the same address.
	openRoom = blocks.back().Words + blocks.back().Used;
	return openRoom;
}

void CMemoryRLEImage::StoreLine( int y, CRleStroke* line, int words )
{
	RLE_CHECK( y >= 0 && y < height );
	RLE_CHECK( openRoom != nullptr && line == openRoom && y == openLine );
	RLE_CHECK( words >= 1 && words <= maxStrokes );
	RLE_CHECK( IsTerminator( line[words - 1] ) );
	CBlock& block = blocks.back();
	// Room is taken by the words actually written, not those asked for: a line opened for 51 words
	// and stored with 7 moves the mark from 100 to 107.
	const ptrdiff_t used = line + words - block.Words;
	RLE_CHECK( used >= block.Used && used <= blockWords );
	block.Used = static_cast<int32_t>( used );
	// From here on readers see the new strokes; the row's earlier ones stay in their block as dead
	// words.
	lines[static_cast<size_t>( y )] = line;
	openLine = -1;
	openRoom = nullptr;
}

CRleStroke* CMemoryRLEImage::LockStoredLine( int y )
{
	RLE_CHECK( y >= 0 && y < height );
	CRleStroke* line = lines[static_cast<size_t>( y )];
	RLE_CHECK( line != nullptr );
	return line;
}

void CMemoryRLEImage::LoadRowsFromArchive( Twk::CArchive& archive, CMemoryRLEImage* image )
{
	RLE_CHECK( image != nullptr );
	RLE_CHECK( archive.IsLoading() );
	Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image );
	for( int y = 0; y < image->height; y++ ) {
		int32_t count = 0;
		archive >> count;
		// The count is tested before it sizes the line's room and the read.
		if( count < 1 || count > image->maxStrokes ) {
			archive.ThrowBadArchive();
		}
		archive.CheckCount( static_cast<uint64_t>( count ), sizeof( CRleStroke ) );
		CRleStroke* line = writer->GetLineBuffer( y, count );
		archive.Read( line, sizeof( CRleStroke ) * static_cast<size_t>( count ) );
		// The words are already in the block, but a bad line is never committed, so its row keeps
		// its former pointer.
		if( !IsWholeLine( line, count, image->width ) ) {
			archive.ThrowBadArchive();
		}
		writer->CommitLine( y, line + count );
		writer->ReleaseLine( y );
	}
}

bool CMemoryRLEImage::LoadRowsFromFile( Twk::CBaseFile& file, int64_t offset, CMemoryRLEImage* image )
{
	RLE_CHECK( image != nullptr );
	SeekFile( file, offset, Twk::CBaseFile::SeekBegin );
	if( image->width > MaxRleWidth ) {
		return false;
	}
	Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( image );
	const int capacity = image->maxStrokes;
	// The scratch holds one line of the greatest length, so a valid line always fits whole,
	// together with whatever was read ahead of the next ones.
	Twk::CArray<CRleStroke> scratch( static_cast<size_t>( capacity ), StrokeFromWord( 0 ) );
	int count = 0;
	for( int y = 0; y < image->height; y++ ) {
		// Tops up behind the words carried over: with room for 51 and 46 carried, it asks for 5.
		// At the end of the file it may add nothing, and the carried words still serve the
		// remaining rows.
		const size_t bytes = file.Read( scratch.data() + count, sizeof( CRleStroke ) * static_cast<size_t>( capacity - count ) );
		// A read of 203 bytes gives 50 whole words, and the file steps back over the other 3
		// bytes.
		if( const size_t partial = bytes % sizeof( CRleStroke ); partial != 0 ) {
			// The next read starts at a whole word.
			file.Seek( -static_cast<int64_t>( partial ), Twk::CBaseFile::SeekCurrent );
		}
		count += static_cast<int>( bytes / sizeof( CRleStroke ) );
		if( count == 0 ) {
			return false;
		}
		const auto terminator = std::find_if( scratch.begin(), scratch.begin() + count, IsTerminator );
		// Either the file ended inside a line, or the line is longer than the width allows.
		if( terminator == scratch.begin() + count ) {
			return false;
		}
		const int words = static_cast<int>( terminator - scratch.begin() ) + 1;
		if( !IsWholeLine( scratch.data(), words, image->width ) ) {
			return false;
		}
		CRleStroke* line = writer->GetLineBuffer( y, words );
		std::copy( scratch.begin(), scratch.begin() + words, line );
		writer->CommitLine( y, line + words );
		writer->ReleaseLine( y );
		// Moves the words read ahead to the front for the next row; copying forwards suits this
		// overlap, as the target lies before the source. After the last row such words are
		// dropped, so the file position may be past the image's end.
		std::copy( scratch.begin() + words, scratch.begin() + count, scratch.begin() );
		count -= words;
	}
	return true;
}

} // namespace Image
