#include "image/model/RleImageData.h"
#include "image/model/RleLine.h"

#include "framework/Factory.h"

#include <algorithm>
#include <climits>
#include <cstring>

using Image::CRleStroke;

// ---------------------------------------------------------------------------
// The packed run block.

void* CRLEImageData::operator new( size_t size, int wordCount )
{
	// Header, n words and the guard word after them.
	return Twk::Allocate( size + ( static_cast<size_t>( wordCount ) + 1 ) * sizeof( uint32_t ) );
}

void CRLEImageData::operator delete( void* block, int ) noexcept
{
	Twk::IObject::operator delete( block );
}

Twk::CPtr<CRLEImageData> CRLEImageData::Create( int wordCount )
{
	TWK_ASSERT( wordCount >= 0 );
	Twk::CPtr<CRLEImageData> block( new( wordCount ) CRLEImageData( wordCount ) );
	uint32_t* words = reinterpret_cast<uint32_t*>( block->Lines() );
	std::memset( words, 0, static_cast<size_t>( wordCount ) * sizeof( uint32_t ) );
	words[wordCount] = GuardWord;
	return block;
}

bool CRLEImageData::IsValid( const CRLEImageData* block )
{
	if( block == nullptr ) {
		return true;
	}
	if( block->marker != MarkerWord || block->wordCount < 0 || block->Guard() != GuardWord ) {
		return false;
	}
	if( block->width < 1 || block->width > Image::MaxRleWidth || block->lineCount < 1
		|| block->lineCount > Image::MaxRleWidth || block->lineCount > block->wordCount || block->RefCount() < 1 )
	{
		return false;
	}
	// The walk is bounded by the n words, so it never reaches the guard.
	return Image::CheckRleLines( block->Lines(), block->width, block->lineCount, static_cast<size_t>( block->wordCount ) );
}

int CRLEImageData::UsedWordCount() const
{
	const CRleStroke* lines = Lines();
	int used = 0;
	for( int y = 0; y < lineCount; y++ ) {
		do {
			if( used >= wordCount ) {
				TWK_INTERNAL_ERROR( "a line runs past the words of the block" );
			}
		} while( lines[used++].Start != Image::RleTerminatorStart );
	}
	return used;
}

Twk::CPtr<CRLEImageData> XorRleImages( const CRLEImageData* a, const CRLEImageData* b )
{
	if( a == nullptr && b == nullptr ) {
		return nullptr;
	}
	const int64_t wordCount = int64_t{ a != nullptr ? a->UsedWordCount() : 0 } + ( b != nullptr ? b->UsedWordCount() : 0 );
	TWK_ASSERT( wordCount >= 1 && wordCount <= INT_MAX );
	Twk::CPtr<CRLEImageData> result = CRLEImageData::Create( static_cast<int>( wordCount ) );
	const int aLines = a != nullptr ? a->LineCount() : 0;
	const int bLines = b != nullptr ? b->LineCount() : 0;
	result->SetWidth( std::max( a != nullptr ? a->Width() : 0, b != nullptr ? b->Width() : 0 ) );
	result->SetLineCount( std::max( aLines, bLines ) );
	// Every output line is at most as long as its two input lines together, so
	// the sum of the words used fits; lines beyond the shorter block are
	// differences with the empty line, that is copies.
	const CRleStroke emptyLine[1] = { Image::RleTerminator };
	const CRleStroke* aLine = a != nullptr ? a->Lines() : emptyLine;
	const CRleStroke* bLine = b != nullptr ? b->Lines() : emptyLine;
	CRleStroke* output = result->Lines();
	for( int y = 0; y < result->LineCount(); y++ ) {
		const CRleStroke* aCurrent = y < aLines ? aLine : emptyLine;
		const CRleStroke* bCurrent = y < bLines ? bLine : emptyLine;
		const int aStrokes = Image::RleStrokeCount( aCurrent );
		const int bStrokes = Image::RleStrokeCount( bCurrent );
		output = Image::XorRleLines( aCurrent, aStrokes, bCurrent, bStrokes, output );
		if( y < aLines ) {
			aLine += aStrokes + 1;
		}
		if( y < bLines ) {
			bLine += bStrokes + 1;
		}
	}
	return result;
}

// ---------------------------------------------------------------------------
// The line store.

namespace Image {

TWK_REGISTER_CLASS( CRLEImageData, u"Image.RLEImageData" );

namespace {

// Bytes of itemCount items of itemSize bytes; internal error for a negative
// argument, memory exception beyond what a buffer may hold.
int64_t ByteCount( int itemCount, int itemSize )
{
	TWK_ASSERT( itemCount >= 0 && itemSize >= 0 );
	return int64_t{ itemCount } * itemSize;
}

} // namespace

CRLEImageData::~CRLEImageData()
{
	if( buffer != inlineBuffer ) {
		Twk::Free( buffer );
	}
	Twk::Free( offsets );
}

const uint8_t* CRLEImageData::LineAddress( int index ) const
{
	if( usedSize == 0 ) {
		return nullptr;
	}
	TWK_ASSERT( index >= 0 && index < lineCount );
	return buffer + offsets[index];
}

void* CRLEImageData::GetLine( int index )
{
	return const_cast<uint8_t*>( LineAddress( index ) );
}

const void* CRLEImageData::GetLine( int index ) const
{
	return LineAddress( index );
}

void CRLEImageData::GrowBuffer( int64_t neededSize )
{
	if( neededSize <= capacity ) {
		return;
	}
	if( neededSize > INT_MAX ) {
		Twk::GenerateMemoryException();
	}
	// At least the needed size and at least half as much again, within 2^31 - 1.
	const int64_t grown = std::min<int64_t>( INT_MAX, capacity + std::max( capacity / 2, 1 ) );
	const int64_t newCapacity = std::max( neededSize, grown );
	auto* newBuffer = static_cast<uint8_t*>( Twk::Allocate( static_cast<size_t>( newCapacity ) ) );
	std::memcpy( newBuffer, buffer, static_cast<size_t>( usedSize ) );
	if( buffer != inlineBuffer ) {
		Twk::Free( buffer );
	}
	buffer = newBuffer;
	capacity = static_cast<int>( newCapacity );
}

void CRLEImageData::Reserve( int itemCount, int itemSize )
{
	TWK_ASSERT( itemCount >= 1 && itemSize >= 1 );
	GrowBuffer( ByteCount( itemCount, itemSize ) );
}

void* CRLEImageData::AddLine( int itemCount, int itemSize )
{
	const int64_t newSize = usedSize + ByteCount( itemCount, itemSize );
	GrowBuffer( newSize );
	if( lineCount == offsetCapacity ) {
		if( offsetCapacity > INT_MAX / 2 ) {
			Twk::GenerateMemoryException();
		}
		const int newOffsetCapacity = std::max( 8, offsetCapacity * 2 );
		auto* newOffsets = static_cast<int32_t*>( Twk::Allocate( static_cast<size_t>( newOffsetCapacity ) * sizeof( int32_t ) ) );
		if( lineCount > 0 ) {
			std::memcpy( newOffsets, offsets, static_cast<size_t>( lineCount ) * sizeof( int32_t ) );
		}
		Twk::Free( offsets );
		offsets = newOffsets;
		offsetCapacity = newOffsetCapacity;
	}
	offsets[lineCount++] = usedSize;
	uint8_t* line = buffer + usedSize;
	usedSize = static_cast<int>( newSize );
	return line;
}

void CRLEImageData::EndLine( const void* end )
{
	TWK_ASSERT( lineCount > 0 );
	// The end must lie between the last line's start and the room it was given.
	const auto* endByte = static_cast<const uint8_t*>( end );
	TWK_ASSERT( endByte >= buffer + offsets[lineCount - 1] && endByte <= buffer + usedSize );
	usedSize = static_cast<int>( endByte - buffer );
}

} // namespace Image
