/*
 * Implements the growth and merging of line lock sets, and the two-way link between an image's
 * registration and its writer. Whichever end of that link is destroyed first clears the other's
 * pointer, so the survivor does not follow a dangling one.
 */
#include "image/model/ImageHolders.h"

#include "framework/Containers.h"

#include <algorithm>
#include <cstring>

namespace Image {

bool CLineLockSet::IsEmpty() const
{
	if( firstWord != 0 ) {
		return false;
	}
	return std::all_of( extraWords, extraWords + extraCount, []( uint32_t word ) { return word == 0; } );
}

void CLineLockSet::UniteInto( Twk::CDynamicBitSet& bits ) const
{
	const size_t size = bits.Size();
	for( int index = 0; index < WordCount(); index++ ) {
		for( uint32_t word = Word( index ); word != 0; word &= word - 1 ) {
			const size_t y = static_cast<size_t>( index ) * 32 + static_cast<size_t>( __builtin_ctz( word ) );
			if( y >= size ) {
				return;
			}
			bits.Set( y );
		}
	}
}

void CLineLockSet::Grow( int index )
{
	// Words 1 to index live outside; grow at least twofold so that marking
	// lines in order costs few allocations.
	const int newCount = std::max( index, extraCount * 2 );
	auto* words = static_cast<uint32_t*>( Twk::Allocate( sizeof( uint32_t ) * static_cast<size_t>( newCount ) ) );
	std::memset( words, 0, sizeof( uint32_t ) * static_cast<size_t>( newCount ) );
	if( extraCount > 0 ) {
		std::memcpy( words, extraWords, sizeof( uint32_t ) * static_cast<size_t>( extraCount ) );
	}
	// Freed only after the copy, since the old marks are read from it.
	Twk::Free( extraWords );
	extraWords = words;
	extraCount = newCount;
}

CRegisteredWriter::~CRegisteredWriter()
{
	if( registration != nullptr ) {
		registration->Unregister( this );
	}
}

CWriterRegistration::~CWriterRegistration()
{
	if( writer != nullptr ) {
		Twk::ReportFault( source, __LINE__, "a writer outlives its image" );
		// The detached writer refuses every later call instead of touching the image.
		writer->registration = nullptr;
	}
}

void CWriterRegistration::CheckNoWriter() const
{
	if( writer != nullptr ) {
		Twk::GenerateInternalError( source, __LINE__, "the image has a writer already" );
	}
}

void CWriterRegistration::Unregister( CRegisteredWriter* oldWriter ) noexcept
{
	if( writer != oldWriter ) {
		Twk::ReportFault( source, __LINE__, "the image records another writer" );
		return;
	}
	writer = nullptr;
}

} // namespace Image
