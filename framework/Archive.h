// CArchive: the framework's binary record stream over a file. The byte layout is
// fixed and stored files depend on it:
// - numbers are little-endian in their own width (bool is one byte 0 or 1);
// - a compact value is an unsigned LEB128 number (7 bits a byte, low first);
// - a version is a compact value;
// - a string is a compact unit count followed by UTF-16LE units;
// - a rational is its 32-bit numerator, then its 32-bit denominator;
// - an object record is its registered class name as a string (empty for null)
//   followed by the object's own Serialize.
// Loading checks every count against what the stream can still hold before it
// allocates: a damaged archive raises the bad-archive error, a newer record
// version the bad-archive-version error.
#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace Twk {

class CBaseFile;
class CFileMapping;
class CMapping;
class rational;

class CArchive {
public:
	enum TMode { load, store };

	CArchive( CBaseFile& file, TMode mode );
	// An archive over bytes framed inside enclosing's record: it belongs to the
	// same load and counts nesting on enclosing's counter.
	CArchive( CBaseFile& file, TMode mode, CArchive& enclosing );
	// Flushes a storing archive; a failure there goes to the trace.
	~CArchive();
	CArchive( const CArchive& ) = delete;
	CArchive& operator=( const CArchive& ) = delete;

	bool IsLoading() const { return mode == load; }
	bool IsStoring() const { return mode == store; }
	CUnicodeString Name() const;
	CBaseFile& File() { return file; }
	// Writes buffered bytes to the file (storing) or puts the file's position
	// back to the first unread byte (loading).
	void Flush();

	void Write( const void* data, size_t size );
	// Reads exactly size bytes; the end of the stream first is a bad archive.
	void Read( void* data, size_t size );
	// Bytes the stream still holds after the read position (loading only).
	int64_t BytesLeft() const;
	// The stream position of the next byte read or written.
	int64_t GetPosition() const;
	// Moves to a stream position: storing, after writing out what is
	// buffered, to at most the end of what was written; loading, to at most
	// the end of the stream (beyond it is a bad archive).
	void Seek( int64_t position );
	// Raises the bad-archive error unless count items of itemSize bytes can
	// still be in the stream.
	void CheckCount( uint64_t count, size_t itemSize ) const;
	// Raises the bad-archive error naming this archive.
	[[noreturn]] void ThrowBadArchive() const;

	// Levels of records that hold a record of their own family (metadata
	// trees, property sets, modified metadata) that one load may nest.
	static constexpr int MaxRecordNesting = 256;
	// One level of such nesting while a record loads, counted once per load
	// for every family together; the bad-archive error when the load is
	// already limit levels deep.
	class CNesting {
	public:
		CNesting( CArchive& archive, int limit = MaxRecordNesting );
		~CNesting() { --depth; }
		CNesting( const CNesting& ) = delete;
		CNesting& operator=( const CNesting& ) = delete;

	private:
		int& depth;
	};
	// The levels of nesting open now.
	int NestingDepth() const { return *nesting; }

	// Writes currentVersion (storing) or reads a version and raises the
	// bad-archive-version error when it is above currentVersion (loading).
	int SerializeVersion( int currentVersion );

	void WriteCompact( uint64_t value );
	uint64_t ReadCompact();
	// A compact value that must be at most limit.
	uint64_t ReadCompact( uint64_t limit );

	template<class T>
		requires std::is_arithmetic_v<T> || std::is_enum_v<T>
	CArchive& operator<<( T value )
	{
		WriteValue( value );
		return *this;
	}
	template<class T>
		requires std::is_arithmetic_v<T> || std::is_enum_v<T>
	CArchive& operator>>( T& value )
	{
		ReadValue( value );
		return *this;
	}
	CArchive& operator<<( const CUnicodeString& text );
	CArchive& operator>>( CUnicodeString& text );
	CArchive& operator<<( const CString& text );
	CArchive& operator>>( CString& text );
	// A zero denominator, or a fraction whose reduced form does not fit 32
	// bits, is a bad archive.
	CArchive& operator<<( const rational& value );
	CArchive& operator>>( rational& value );

	// Reads or writes one value as the archive's mode says.
	template<class T>
	void Serialize( T& value )
	{
		if( IsStoring() ) {
			*this << value;
		} else {
			*this >> value;
		}
	}

	// Object records by registered class name; null is written as an empty name.
	void WriteObject( const IObject* object );
	// Reads an object record: an unknown class name is a bad archive.
	CPtr<IObject> ReadObject();
	// Reads an object record up to the object's own part: the class name and a
	// new object of that class, which has not read its record yet (null for an
	// empty name). Lets a reader refuse a foreign class before its record loads.
	CPtr<IObject> BeginReadObject();
	// Reads an object record whose object must implement T; any other class is
	// a bad archive, refused before its record is read.
	template<class T>
	CPtr<T> ReadObjectAs()
	{
		CPtr<IObject> object = BeginReadObject();
		if( object == nullptr ) {
			return CPtr<T>();
		}
		CPtr<T> result( dynamic_cast<T*>( object.Ptr() ) );
		if( result == nullptr ) {
			ThrowBadArchive();
		}
		object->Serialize( *this );
		return result;
	}

	// The handle of a file mapping for another process of the same user on
	// this machine. Storing writes the handle of mapping in the process
	// processId (this process): the process id, the descriptor of the mapped
	// file and what tells that file from others (device, inode, birth time);
	// it answers null. Loading reads a
	// handle that processId wrote and opens the writer's descriptor read-only
	// through /proc: the writer must be alive and run as this process's user,
	// and the descriptor must still lead to the same regular file, holding at
	// least length bytes; anything else is a bad archive. It answers a
	// read-only mapping of length bytes of that file.
	std::unique_ptr<CFileMapping> SerializeFileMappingObject( const CMapping* mapping, uint32_t processId, int64_t length );

	// A byte block: compact length, then the bytes.
	void WriteBytes( const std::vector<uint8_t>& bytes );
	std::vector<uint8_t> ReadBytes();

private:
	CBaseFile& file;
	TMode mode;
	std::vector<uint8_t> buffer;
	size_t bufferPos = 0;  // storing: bytes buffered; loading: next unread byte
	size_t bufferEnd = 0;  // loading: bytes in the buffer
	int64_t fileLength = 0;  // loading: length of the file at the start
	int ownNesting = 0;
	int* nesting = &ownNesting;  // the load's counter: its own or the enclosing archive's

	void FillBuffer();
	template<class T>
	void WriteValue( T value )
	{
		if constexpr( std::is_same_v<T, bool> ) {
			const uint8_t byte = value ? 1 : 0;
			Write( &byte, 1 );
		} else {
			// The layout is little-endian, as this machine is.
			static_assert( std::endian::native == std::endian::little );
			Write( &value, sizeof( T ) );
		}
	}
	template<class T>
	void ReadValue( T& value )
	{
		if constexpr( std::is_same_v<T, bool> ) {
			uint8_t byte = 0;
			Read( &byte, 1 );
			if( byte > 1 ) {
				ThrowBadArchive();
			}
			value = byte != 0;
		} else {
			Read( &value, sizeof( T ) );
		}
	}
};

// A deep copy of an object of a registered class, made through its own archive
// record; an object of an unregistered class is an internal error.
CPtr<IObject> DuplicateObject( const IObject& object );
// The bytes of an object's own archive record (without its class name).
std::vector<uint8_t> GetObjectRecord( const IObject& object );
// Whether two objects write the same archive record.
bool AreObjectsEqual( const IObject& first, const IObject& second );

} // namespace Twk
