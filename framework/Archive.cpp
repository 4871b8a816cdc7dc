/*
 * Stores and loads binary records through a 64 KB buffer in front of a file. When storing, bytes
 * gather in the buffer until a flush; when loading, the file's own position runs ahead of the
 * archive's by the unread bytes, which the position methods correct for. Strings, byte arrays and
 * class names carry a count in front, checked against the bytes left before memory is allocated.
 * An object is written as its registered class name followed by the record its Serialize makes,
 * and copying and comparing objects reuse those records.
 */
#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/Rational.h"

#include <algorithm>
#include <bit>

namespace Twk {

namespace {

constexpr size_t BufferSize = 64 * 1024;
constexpr uint64_t MaxClassNameLength = 1024;

} // namespace

CArchive::CArchive( CBaseFile& file, TMode mode ) :
	file( file ),
	mode( mode )
{
	buffer.resize( BufferSize );
	if( mode == load ) {
		fileLength = file.GetLength();
	}
}

CArchive::CArchive( CBaseFile& file, TMode mode, CArchive& enclosing ) :
	CArchive( file, mode )
{
	// Sharing the enclosing archive's counter makes the depth limit hold across archives nested in
	// one another.
	nesting = enclosing.nesting;
}

CArchive::CNesting::CNesting( CArchive& archive, int limit ) :
	depth( *archive.nesting )
{
	// With a limit of 2, entries at depth 0 and 1 pass and one at depth 2 is refused, before the
	// count has changed.
	if( depth >= limit ) {
		archive.ThrowBadArchive();
	}
	++depth;
}

CArchive::~CArchive()
{
	// An exception leaving a destructor would end the program, so a failed last write is only
	// reported here. Code that must learn of the failure calls Flush itself first.
	try {
		Flush();
	} catch( const std::exception& e ) {
		ReportFault( __FILE__, __LINE__, e.what() );
	}
}

CUnicodeString CArchive::Name() const
{
	return file.GetFileName();
}

void CArchive::Flush()
{
	if( mode == store ) {
		if( bufferPos > 0 ) {
			file.Write( buffer.data(), bufferPos );
			bufferPos = 0;
		}
	} else if( bufferEnd > bufferPos ) {
		// Gives unread bytes back to the file: with 100 bytes buffered and 30 used, it moves back
		// by 70, so the file stands where the archive's reader stopped.
		file.Seek( -static_cast<int64_t>( bufferEnd - bufferPos ), CBaseFile::SeekCurrent );
		bufferPos = bufferEnd = 0;
	}
}

void CArchive::Write( const void* data, size_t size )
{
	TWK_ASSERT( mode == store );
	// Empty containers may pass a null pointer, which must not reach memcpy.
	if( size == 0 ) {
		return;
	}
	const auto* bytes = static_cast<const uint8_t*>( data );
	if( size >= BufferSize ) {
		// Earlier buffered bytes have to reach the file before a large block that bypasses the
		// buffer.
		Flush();
		file.Write( bytes, size );
		return;
	}
	if( bufferPos + size > BufferSize ) {
		Flush();
	}
	std::memcpy( buffer.data() + bufferPos, bytes, size );
	bufferPos += size;
}

void CArchive::FillBuffer()
{
	bufferPos = 0;
	bufferEnd = file.Read( buffer.data(), BufferSize );
}

void CArchive::Read( void* data, size_t size )
{
	TWK_ASSERT( mode == load );
	auto* bytes = static_cast<uint8_t*>( data );
	while( size > 0 ) {
		if( bufferPos == bufferEnd ) {
			// Only an empty buffer may be bypassed, or the bytes would come out of order.
			if( size >= BufferSize ) {
				if( file.Read( bytes, size ) != size ) {
					ThrowBadArchive();
				}
				return;
			}
			FillBuffer();
			if( bufferEnd == 0 ) {
				ThrowBadArchive();
			}
		}
		// A request may span refills: with 10 bytes left and 50 wanted, it copies 10, fills the
		// buffer and copies 40. If the file ends midway, the destination is already partly written
		// when the error is raised.
		const size_t n = std::min( size, bufferEnd - bufferPos );
		std::memcpy( bytes, buffer.data() + bufferPos, n );
		bufferPos += n;
		bytes += n;
		size -= n;
	}
}

int64_t CArchive::BytesLeft() const
{
	TWK_ASSERT( mode == load );
	// With a file of 1000 bytes read to its end and 400 of them still in the buffer, 400 are left.
	const int64_t left = fileLength - file.GetPosition() + static_cast<int64_t>( bufferEnd - bufferPos );
	return left < 0 ? 0 : left;
}

int64_t CArchive::GetPosition() const
{
	if( mode == load ) {
		return file.GetPosition() - static_cast<int64_t>( bufferEnd - bufferPos );
	}
	return file.GetPosition() + static_cast<int64_t>( bufferPos );
}

void CArchive::Seek( int64_t position )
{
	if( mode == store ) {
		// Buffered bytes belong to the old position, so they are written before the move.
		Flush();
		TWK_ASSERT( position >= 0 && position <= file.GetLength() );
		file.Seek( position, CBaseFile::SeekBegin );
		return;
	}
	// Positions to load from can come from damaged data, hence a bad-archive error here where
	// storing asserts.
	if( position < 0 || position > fileLength ) {
		ThrowBadArchive();
	}
	bufferPos = bufferEnd = 0;
	file.Seek( position, CBaseFile::SeekBegin );
}

void CArchive::CheckCount( uint64_t count, size_t itemSize ) const
{
	const uint64_t left = static_cast<uint64_t>( BytesLeft() );
	// Dividing avoids overflow: a count of 2^63 with items of 2 bytes would multiply to 0 in 64
	// bits and pass.
	if( itemSize != 0 && count > left / itemSize ) {
		ThrowBadArchive();
	}
}

void CArchive::ThrowBadArchive() const
{
	GenerateBadArchive( Name() );
}

int CArchive::SerializeVersion( int currentVersion )
{
	TWK_ASSERT( currentVersion >= 0 );
	if( mode == store ) {
		WriteCompact( static_cast<uint64_t>( currentVersion ) );
		return currentVersion;
	}
	const uint64_t version = ReadCompact();
	// Older versions are returned for the caller to branch on; newer ones have a layout this code
	// cannot know.
	if( version > static_cast<uint64_t>( currentVersion ) ) {
		GenerateBadArchiveVersion( Name() );
	}
	return static_cast<int>( version );
}

void CArchive::WriteCompact( uint64_t value )
{
	// Seven bits go into each byte, lowest first, with the high bit set while more follow: 300
	// becomes AC 02. A 64-bit value needs at most ten bytes, and zero still takes one.
	uint8_t bytes[10];
	size_t n = 0;
	do {
		uint8_t byte = value & 0x7F;
		value >>= 7;
		if( value != 0 ) {
			byte |= 0x80;
		}
		bytes[n++] = byte;
	} while( value != 0 );
	Write( bytes, n );
}

uint64_t CArchive::ReadCompact()
{
	uint64_t value = 0;
	for( int shift = 0; shift < 64; shift += 7 ) {
		uint8_t byte = 0;
		Read( &byte, 1 );
		const uint64_t part = byte & 0x7F;
		// The tenth byte may hold only the top bit of a 64-bit value.
		if( shift == 63 && part > 1 ) {
			ThrowBadArchive();
		}
		value |= part << shift;
		if( ( byte & 0x80 ) == 0 ) {
			return value;
		}
	}
	// Reached when the tenth byte still announces another.
	ThrowBadArchive();
}

uint64_t CArchive::ReadCompact( uint64_t limit )
{
	const uint64_t value = ReadCompact();
	if( value > limit ) {
		ThrowBadArchive();
	}
	return value;
}

CArchive& CArchive::operator<<( const CUnicodeString& text )
{
	const auto& units = text.Units();
	WriteCompact( units.size() );
	for( const char16_t unit : units ) {
		WriteValue( static_cast<uint16_t>( unit ) );
	}
	return *this;
}

CArchive& CArchive::operator>>( CUnicodeString& text )
{
	const uint64_t count = ReadCompact();
	CheckCount( count, 2 );
	std::u16string units( static_cast<size_t>( count ), u'\0' );
	Read( units.data(), units.size() * 2 );
	text = CUnicodeString( std::move( units ) );
	return *this;
}

CArchive& CArchive::operator<<( const CString& text )
{
	WriteCompact( text.size() );
	Write( text.data(), text.size() );
	return *this;
}

CArchive& CArchive::operator>>( CString& text )
{
	const uint64_t count = ReadCompact();
	CheckCount( count, 1 );
	text.assign( static_cast<size_t>( count ), '\0' );
	Read( text.data(), text.size() );
	return *this;
}

void CArchive::WriteObject( const IObject* object )
{
	TWK_ASSERT( mode == store );
	if( object == nullptr ) {
		*this << CUnicodeString();
		return;
	}
	const CUnicodeString name = GetRegisteredClassName( typeid( *object ) );
	// An empty name on disk means a null pointer, so an unregistered class must be caught before
	// its name is written.
	if( name.IsEmpty() ) {
		GenerateInternalError( __FILE__, __LINE__, "an object of an unregistered class cannot be stored" );
	}
	*this << name;
	// Serialize handles both directions and so is not const; while storing it must leave the
	// object unchanged.
	const_cast<IObject*>( object )->Serialize( *this );
}

CArchive& CArchive::operator<<( const rational& value )
{
	WriteValue( static_cast<int32_t>( value.Numerator() ) );
	WriteValue( static_cast<int32_t>( value.Denominator() ) );
	return *this;
}

CArchive& CArchive::operator>>( rational& value )
{
	int32_t numerator = 0;
	int32_t denominator = 0;
	ReadValue( numerator );
	ReadValue( denominator );
	// A stored fraction the class cannot hold (-2^31 / -1) is a bad archive,
	// not an overflow.
	if( !rational::FromStored( numerator, denominator, value ) ) {
		ThrowBadArchive();
	}
	return *this;
}

CPtr<IObject> CArchive::ReadObject()
{
	// Reading has two steps: this one consumes the name and creates the object, and the archive
	// then stands at the start of its record. Whoever calls BeginReadObject directly has to read
	// that record next.
	CPtr<IObject> object = BeginReadObject();
	if( object != nullptr ) {
		object->Serialize( *this );
	}
	return object;
}

CPtr<IObject> CArchive::BeginReadObject()
{
	TWK_ASSERT( mode == load );
	// The limit counts UTF-16 units, so a damaged length allocates no more than 2048 bytes.
	const uint64_t length = ReadCompact( MaxClassNameLength );
	CheckCount( length, 2 );
	std::u16string units( static_cast<size_t>( length ), u'\0' );
	Read( units.data(), units.size() * 2 );
	if( units.empty() ) {
		return CPtr<IObject>();
	}
	const CUnicodeString name( std::move( units ) );
	if( !IsRegisteredClassName( name ) ) {
		ThrowBadArchive();
	}
	return DoCreateObject( name );
}

void CArchive::WriteBytes( const std::vector<uint8_t>& bytes )
{
	WriteCompact( bytes.size() );
	Write( bytes.data(), bytes.size() );
}

std::vector<uint8_t> CArchive::ReadBytes()
{
	const uint64_t count = ReadCompact();
	CheckCount( count, 1 );
	std::vector<uint8_t> bytes( static_cast<size_t>( count ) );
	Read( bytes.data(), bytes.size() );
	return bytes;
}

CPtr<IObject> DuplicateObject( const IObject& object )
{
	const CUnicodeString name = GetRegisteredClassName( typeid( object ) );
	if( name.IsEmpty() ) {
		GenerateInternalError( __FILE__, __LINE__, "an object of an unregistered class cannot be duplicated" );
	}
	CMemoryFile file;
	{
		// The inner scope destroys this archive, which flushes its buffer into the file before the
		// file is rewound and read.
		CArchive archive( file, CArchive::store );
		const_cast<IObject&>( object ).Serialize( archive );
	}
	file.SeekToBegin();
	CPtr<IObject> copy = DoCreateObject( name );
	CArchive archive( file, CArchive::load );
	copy->Serialize( archive );
	return copy;
}

std::vector<uint8_t> GetObjectRecord( const IObject& object )
{
	CMemoryFile file;
	{
		CArchive archive( file, CArchive::store );
		const_cast<IObject&>( object ).Serialize( archive );
		// Flushing here lets a write error reach the caller; the destructor would swallow it.
		archive.Flush();
	}
	return file.DetachBytes();
}

bool AreObjectsEqual( const IObject& first, const IObject& second )
{
	// Equality means equal stored bytes, so a field that Serialize leaves out does not count.
	return &first == &second || GetObjectRecord( first ) == GetObjectRecord( second );
}

void IObject::Serialize( CArchive& archive )
{
	// An archive that names a class without a record is damaged; storing one
	// is the caller's fault.
	if( archive.IsLoading() ) {
		archive.ThrowBadArchive();
	}
	GenerateInternalError( __FILE__, __LINE__, "this object has no archive record" );
}

} // namespace Twk
