// Images for the row, converter and archive tests: memory images of every
// colour type filled from seeded pixels, their lines as bytes, and the check
// that two images show the same pixels.
#pragma once

#include "image/model/ImageInfo.h"
#include "image/model/RleLine.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "tests/model/RleReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace CodecFixtures {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;
using Image::IImage;
using Image::TImageColorType;
using CBytes = std::vector<uint8_t>;

inline Twk::CPtr<Image::IImageInfo> Info( int width, int height, int resolution = 300 )
{
	// The one resolution serves both directions, so images made through here have equal horizontal
	// and vertical resolutions; a case that needs two different values has to build its own info.
	return Twk::CPtr<Image::IImageInfo>( new Image::CImageInfo( width, height, resolution, resolution ) );
}

// An empty memory image as the archive loader makes it.
inline Twk::CPtr<IImage> MemoryImage( TImageColorType colorType, int width, int height, int resolution = 300 )
{
	// The last argument is the row alignment in bytes: an RGB row of 5 pixels holds 15 bytes but
	// takes 16 in memory, so width times pixel size is not the distance between rows.
	return Image::GetImageServices()->CreateMemoryImage( Info( width, height, resolution ).Ptr(), colorType, 4 );
}

// Each line from its bytes (black-white: stroke words with the terminator).
inline Twk::CPtr<IImage> ImageFromLines( TImageColorType colorType, int width, const std::vector<CBytes>& lines, int resolution = 300 )
{
	const Twk::CPtr<IImage> image = MemoryImage( colorType, width, static_cast<int>( lines.size() ), resolution );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	for( int y = 0; y < static_cast<int>( lines.size() ); y++ ) {
		// Each line must be exactly as long as its row, since the copies below take line.size()
		// bytes and do not compare that with the width.
		const CBytes& line = lines[static_cast<size_t>( y )];
		if( colorType == Image::ICT_BlackWhite ) {
			auto* rle = Twk::CheckedCast<Image::IRLEImageWriter>( writer ).Ptr();
			CRleStroke* buffer = rle->GetLineBuffer( y );
			std::memcpy( buffer, line.data(), line.size() );
			// The commit position is one past the last word, terminator included: 12 bytes holding
			// two strokes and the terminator give buffer + 3.
			rle->CommitLine( y, buffer + line.size() / sizeof( CRleStroke ) );
		} else if( colorType == Image::ICT_Gray ) {
			std::memcpy( Twk::CheckedCast<Image::IGrayImageWriter>( writer )->GetLineBuffer( y ), line.data(), line.size() );
		} else {
			std::memcpy( Twk::CheckedCast<Image::IRGBImageWriter>( writer )->GetLineBuffer( y ), line.data(), line.size() );
		}
		writer->ReleaseLine( y );
	}
	return image;
}

inline CBytes StrokeBytes( const RleReference::CLine& line )
{
	CBytes bytes( line.size() * sizeof( CRleStroke ) );
	std::memcpy( bytes.data(), line.data(), bytes.size() );
	return bytes;
}

// Seeded lines: black-white runs of every shape, gray and RGB bytes that are
// partly smooth (so that zip has work) and partly noise.
inline std::vector<CBytes> RandomLines( TImageColorType colorType, int width, int height, unsigned seed )
{
	// One generator runs through the lines from top to bottom, so equal arguments give equal
	// bytes, and an extra draw anywhere changes what the later lines get.
	std::mt19937 random( seed );
	std::vector<CBytes> lines;
	for( int y = 0; y < height; y++ ) {
		if( colorType == Image::ICT_BlackWhite ) {
			lines.push_back( StrokeBytes( RleReference::Encode( RleReference::RandomBits( random, width ) ) ) );
			continue;
		}
		CBytes line( static_cast<size_t>( width ) * ( colorType == Image::ICT_Color ? 3 : 1 ) );
		const bool noisy = random() % 4 == 0;
		for( size_t i = 0; i < line.size(); i++ ) {
			// The smooth formula rises slowly and differs a little from line to line: i = 2, y = 1
			// gives (14 + 3) / 5 = 3. It wraps at the byte limit, so i = 183, y = 0 gives 256,
			// stored as 0.
			line[i] = static_cast<uint8_t>( noisy ? random() : ( i * 7 + static_cast<size_t>( y ) * 3 ) / 5 );
		}
		lines.push_back( line );
	}
	return lines;
}

inline Twk::CPtr<IImage> RandomImage( TImageColorType colorType, int width, int height, unsigned seed, int resolution = 300 )
{
	return ImageFromLines( colorType, width, RandomLines( colorType, width, height, seed ), resolution );
}

// The bytes of line y (black-white: strokes with the terminator).
inline CBytes LineBytes( IImage* image, Image::IImageReader* reader, int y )
{
	const int width = image->GetImageInfo()->GetWidth();
	// A colour type outside the three cases leaves the null pointer and size 0, which makes an
	// empty line.
	const uint8_t* bytes = nullptr;
	size_t size = 0;
	switch( image->GetColorType() ) {
		case Image::ICT_BlackWhite: {
			const CRleStroke* line = Twk::CheckedCast<Image::IRLEImageReader>( reader )->GetLine( y );
			bytes = reinterpret_cast<const uint8_t*>( line );
			// The stroke count leaves the terminator out, hence the + 1: a white line gives one
			// word, 4 bytes.
			size = static_cast<size_t>( Image::RleStrokeCount( line ) + 1 ) * sizeof( CRleStroke );
			break;
		}
		case Image::ICT_Gray:
			bytes = Twk::CheckedCast<Image::IGrayImageReader>( reader )->GetLine( y );
			size = static_cast<size_t>( width );
			break;
		case Image::ICT_Color:
			bytes = reinterpret_cast<const uint8_t*>(
				Twk::CheckedCast<Image::IRGBImageReader>( reader )->GetLine( y ) );
			size = static_cast<size_t>( width ) * 3;
			break;
	}
	// The bytes are copied out before the line is released, because the reader's pointer is not to
	// be used after ReleaseLine. Row padding is left out, so images with different alignments can
	// still compare equal.
	CBytes line( bytes, bytes + size );
	reader->ReleaseLine( y );
	return line;
}

inline CBytes LineOf( IImage* image, int y )
{
	// The temporary reader lives until the end of the full expression, long enough for the raw
	// pointer passed to LineBytes.
	return LineBytes( image, image->GetImageReader().Ptr(), y );
}

inline std::vector<CBytes> LinesOf( IImage* image )
{
	const Twk::CPtr<Image::IImageReader> reader = image->GetImageReader();
	std::vector<CBytes> lines;
	for( int y = 0; y < image->GetImageInfo()->GetHeight(); y++ ) {
		lines.push_back( LineBytes( image, reader.Ptr(), y ) );
	}
	return lines;
}

// Same colour type, size, resolutions and lines.
inline void ExpectSameImage( IImage* expected, IImage* actual, const std::string& what = "" )
{
	// A failed ASSERT leaves this function only; the calling test runs on. It has to come first
	// because everything below dereferences actual.
	ASSERT_NE( actual, nullptr ) << what;
	EXPECT_EQ( actual->GetColorType(), expected->GetColorType() ) << what;
	const auto a = expected->GetImageInfo();
	const auto b = actual->GetImageInfo();
	EXPECT_EQ( b->GetWidth(), a->GetWidth() ) << what;
	EXPECT_EQ( b->GetHeight(), a->GetHeight() ) << what;
	EXPECT_EQ( b->GetHorizontalResolution(), a->GetHorizontalResolution() ) << what;
	EXPECT_EQ( b->GetVerticalResolution(), a->GetVerticalResolution() ) << what;
	// Comparing the vectors also covers the number of lines. EXPECT_TRUE keeps a failure to the
	// text in what instead of printing every byte of two images.
	EXPECT_TRUE( LinesOf( expected ) == LinesOf( actual ) ) << what;
}

} // namespace CodecFixtures
