// Shared by the stream tests: sources over bytes, values as their bytes, and
// lcms2 transforms made the way the colour-management helper module makes
// them, to compare the decoding streams with.
#pragma once

#include "image/codec/ImageStreams.h"
#include "image/color/ColorManagementSystemHelper.h"

#include "tests/support/ByteStreams.h"
#include "tests/support/TestSupport.h"

#include <lcms2.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace StreamsTests {

using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;

template<class T>
std::vector<uint8_t> BytesOf( const std::vector<T>& values )
{
	std::vector<uint8_t> bytes( values.size() * sizeof( T ) );
	if( !bytes.empty() ) {
		std::memcpy( bytes.data(), values.data(), bytes.size() );
	}
	return bytes;
}

inline Twk::CPtr<CBytesReadStream> Source( std::vector<uint8_t> bytes )
{
	return Twk::CPtr<CBytesReadStream>( new CBytesReadStream( std::move( bytes ) ) );
}

// Reads count elements of T (their bytes) in one Read and answers those delivered.
template<class T>
std::vector<T> ReadOnce( Image::CReadImageStream& stream, int count )
{
	std::vector<T> values( static_cast<size_t>( count ) );
	const int n = stream.Read( values.data(), count * static_cast<int>( sizeof( T ) ) );
	EXPECT_EQ( n % static_cast<int>( sizeof( T ) ), 0 );
	values.resize( static_cast<size_t>( n ) / sizeof( T ) );
	return values;
}

inline std::vector<uint8_t> ReadFile( const char* path )
{
	std::ifstream file( path, std::ios::binary );
	return std::vector<uint8_t>( std::istreambuf_iterator<char>( file ), std::istreambuf_iterator<char>() );
}

// Every test starts and ends with the helper module searched for.
class CColorModuleFixture : public testing::Test {
protected:
	void SetUp() override { Image::ColorManagement::Testing::SetModuleAbsent( false ); }
	void TearDown() override { Image::ColorManagement::Testing::SetModuleAbsent( false ); }
	static void SetModuleAbsent() { Image::ColorManagement::Testing::SetModuleAbsent( true ); }
};

// lcms2 called directly: source profile and format to sRGB in blue, green,
// red bytes, perceptual, as the helper module joins them.
class CPeerTransform {
public:
	CPeerTransform( cmsHPROFILE source, cmsUInt32Number format ) : source( source ), rgb( cmsCreate_sRGBProfile() )
	{
		transform = cmsCreateTransform( source, format, rgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0 );
	}
	~CPeerTransform()
	{
		if( transform != nullptr ) {
			cmsDeleteTransform( transform );
		}
		cmsCloseProfile( rgb );
		cmsCloseProfile( source );
	}
	CPeerTransform( const CPeerTransform& ) = delete;
	CPeerTransform& operator=( const CPeerTransform& ) = delete;

	bool IsMade() const { return transform != nullptr; }
	template<class T>
	std::vector<uint8_t> Convert( const std::vector<T>& input, int pixels ) const
	{
		std::vector<uint8_t> output( static_cast<size_t>( pixels ) * 3 );
		cmsDoTransform( transform, input.data(), output.data(), static_cast<cmsUInt32Number>( pixels ) );
		return output;
	}

private:
	cmsHPROFILE source;
	cmsHPROFILE rgb;
	cmsHTRANSFORM transform = nullptr;
};

// 255 - the BT.601 luma of blue, green, red bytes.
inline uint8_t InvertedLuma( const uint8_t* bgr )
{
	return static_cast<uint8_t>( 255 - ( ( bgr[0] * 3735 + bgr[1] * 19235 + bgr[2] * 9798 + 16384 ) >> 15 ) );
}

} // namespace StreamsTests
