// Helpers of the libFuzzer targets.
#pragma once

#include "image/codec/ImageStreams.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"

#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace FuzzSupport {

// Check errors are the expected answer to damaged input; anything else stops
// the fuzzer.
inline void Try( const std::function<void()>& work )
{
	try {
		work();
	} catch( const Twk::CCheckError& ) {
	} catch( const std::exception& e ) {
		std::fprintf( stderr, "unexpected error: %s\n", e.what() );
		std::abort();
	}
}

// A read stream over the fuzzer's input, named "fuzz".
class CBytesReadStream : public Image::CReadImageStream {
public:
	CBytesReadStream( const uint8_t* data, size_t size ) : data( data ), size( size ) {}
	void Reset() override { position = 0; }
	int Read( void* buffer, int count ) override
	{
		const size_t n = std::min( static_cast<size_t>( count ), size - position );
		if( n > 0 ) {
			std::memcpy( buffer, data + position, n );
		}
		position += n;
		return static_cast<int>( n );
	}
	int Skip( int count ) override { return Image::SkipByReading( *this, count ); }
	Twk::CUnicodeString GetName() override { return u"fuzz"; }

private:
	const uint8_t* data;
	size_t size;
	size_t position = 0;
};

// Reads every line of the image once, whatever its colour type.
inline void ReadEveryLine( Image::IImage* image )
{
	const int height = image->GetImageInfo()->GetHeight();
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	for( int y = 0; y < height; y++ ) {
		switch( image->GetColorType() ) {
			case Image::ICT_BlackWhite:
				Twk::CheckedCast<Image::IRLEImageReader>( reader.Ptr() )->GetLine( y );
				break;
			case Image::ICT_Gray:
				Twk::CheckedCast<Image::IGrayImageReader>( reader.Ptr() )->GetLine( y );
				break;
			case Image::ICT_Color:
				Twk::CheckedCast<Image::IRGBImageReader>( reader.Ptr() )->GetLine( y );
				break;
		}
		reader->ReleaseLine( y );
	}
}

// A new folder for a target's files, named by the prefix: in memory where
// there is room for it (entries may be synced to disk), else under $TMPDIR
// or /tmp.
inline std::string MakeFolder( const char* prefix )
{
	const char* tmp = std::getenv( "TMPDIR" );
	const std::string base = Twk::FileSystem::DirectoryExists( u"/dev/shm" ) ? "/dev/shm" : tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
	std::string pattern = base + "/" + prefix + "-XXXXXX";
	if( ::mkdtemp( pattern.data() ) == nullptr ) {
		std::abort();
	}
	return pattern;
}

// Writes the input's entries into the folder: each one byte that names the
// file (an index into names, modulo their count), a 16-bit little-endian
// length and the bytes (cut to what is left).
inline void WriteFolderEntries( const Twk::CUnicodeString& folder, const uint8_t* data, size_t size, const char16_t* const* names, size_t nameCount )
{
	size_t at = 0;
	while( at + 3 <= size ) {
		const char16_t* name = names[data[at] % nameCount];
		const size_t length = std::min<size_t>( data[at + 1] | data[at + 2] << 8, size - at - 3 );
		Twk::CFile file( Twk::FileSystem::Merge( folder, name ), Twk::CFile::modeCreate | Twk::CFile::modeWrite );
		file.Write( data + at + 3, length );
		at += 3 + length;
	}
}

// The names in the folder other than the kept ones: what a target wrote
// where it should not have.
inline int StrayNames( const std::string& folder, std::initializer_list<const char*> kept )
{
	DIR* dir = ::opendir( folder.c_str() );
	if( dir == nullptr ) {
		std::abort();
	}
	int stray = 0;
	while( const dirent* entry = ::readdir( dir ) ) {
		const std::string name = entry->d_name;
		const bool known = name == "." || name == ".." || std::find( kept.begin(), kept.end(), name ) != kept.end();
		stray += known ? 0 : 1;
	}
	::closedir( dir );
	return stray;
}

} // namespace FuzzSupport
