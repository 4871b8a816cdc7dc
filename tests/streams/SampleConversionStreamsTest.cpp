// Bit unpacking against a plain bit reader, read in pieces and mixed with
// skips; the swap, CMYK and palette streams on worked values and short data.
#include "image/codec/SampleConversionStreams.h"
#include "image/color/CMYKColorMap.h"
#include "image/color/RGBColorMap.h"
#include "image/module/ErrorIds.h"

#include "tests/streams/StreamsTestSupport.h"

#include <random>

namespace {

using namespace StreamsTests;
using Twk::CPtr;

// Unpack, swap, CMYK and palette streams are run over byte sources in memory, and what they
// deliver is compared with values worked by hand or with PlainUnpack. A CUnpackCase gives the same
// parameters to PlainUnpack and to the tested stream, so the two must agree sample for sample.
// Streams pull from the source they are given and leave it advanced, so a source used twice is
// rewound in between, directly or by resetting the stream over it. Refusals come in two kinds: an
// image error for bad data, and an internal error for a caller's mistake.
struct CUnpackCase {
	int Bits;
	int SamplesPerRow;
	bool StartOnByte;
	bool Scale;
};

// The samples of rows of packed data as a plain reader sees them.
std::vector<uint8_t> PlainUnpack( const std::vector<uint8_t>& data, const CUnpackCase& c, int rows )
{
	// Rows are asked for by count, but the data may end first; the samples found so far are then
	// the answer.
	std::vector<uint8_t> samples;
	const int64_t rowBits = int64_t{ c.SamplesPerRow } * c.Bits;
	// Rounds the row up to whole bytes: 10 one-bit samples take ( 10 + 7 ) / 8 * 8 = 16 bits, so 6
	// bits of padding are passed over.
	const int64_t rowStride = c.StartOnByte ? ( rowBits + 7 ) / 8 * 8 : rowBits;
	for( int r = 0; r < rows; r++ ) {
		for( int i = 0; i < c.SamplesPerRow; i++ ) {
			const int64_t first = r * rowStride + int64_t{ i } * c.Bits;
			// The sum is the number of bytes needed to hold the sample's last bit. With 3-bit
			// samples, number 5 starts at bit 15 and needs ( 15 + 3 + 7 ) / 8 = 3 bytes, so two
			// bytes of data end before it.
			if( ( first + c.Bits + 7 ) / 8 > static_cast<int64_t>( data.size() ) ) {
				return samples;
			}
			int value = 0;
			for( int b = 0; b < c.Bits; b++ ) {
				const int64_t bit = first + b;
				// Bits are taken from the high end of each byte: bit 0 of the data is the 0x80 bit
				// of the first byte.
				value = value << 1 | ( data[static_cast<size_t>( bit / 8 )] >> ( 7 - bit % 8 ) & 1 );
			}
			// Scaling only shifts, so the low bits stay zero: a 2-bit 3 becomes 192, not 255.
			samples.push_back( static_cast<uint8_t>( c.Scale ? value << ( 8 - c.Bits ) : value ) );
		}
	}
	return samples;
}

TEST( UnpackBitStreamTest, RowsOffAndOnByteStarts )
{
	// 1-bit samples, 10 a row: the second row starts at bit 2 of the second
	// byte, or on the third byte.
	const std::vector<uint8_t> data = { 0xFF, 0xE0, 0x3F, 0xF0, 0x00 };
	const auto source = Source( data );
	Image::CUnpackBitStream running( source.Ptr(), 1, 10, false, false );
	const std::vector<uint8_t> rows = ReadOnce<uint8_t>( running, 20 );
	EXPECT_EQ( rows, ( std::vector<uint8_t>{ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1 } ) );
	// Resetting the stream rewinds the source under it; the aligned stream would otherwise begin
	// where this one stopped.
	running.Reset();
	Image::CUnpackBitStream aligned( source.Ptr(), 1, 10, true, false );
	// The second row now comes from 0x3F and 0xF0: two zeros, then eight ones.
	EXPECT_EQ( ReadOnce<uint8_t>( aligned, 20 ), ( std::vector<uint8_t>{ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 } ) );

	// 0xF as 15, or shifted (not replicated) to 240.
	const auto nibble = Source( { 0xF0 } );
	Image::CUnpackBitStream plain( nibble.Ptr(), 4, 1, true, false );
	EXPECT_EQ( ReadOnce<uint8_t>( plain, 1 ), std::vector<uint8_t>{ 15 } );
	// The only byte has been consumed, so the scaled stream needs the source rewound.
	nibble->Reset();
	Image::CUnpackBitStream scaled( nibble.Ptr(), 4, 1, true, true );
	EXPECT_EQ( ReadOnce<uint8_t>( scaled, 1 ), std::vector<uint8_t>{ 240 } );
}

TEST( UnpackBitStreamTest, PiecesAndSkipsAgreeWithAPlainReader )
{
	// The fixed seed gives the same data and skip lengths on each run, so a failure can be
	// repeated.
	std::mt19937 random( 21 );
	const CUnpackCase cases[] = {
		{ 1, 1, false, false }, { 1, 10, false, false }, { 1, 10, true, true }, { 2, 5, false, true }, { 3, 7, false, false },
		{ 3, 7, true, false }, { 4, 3, false, true }, { 5, 13, false, false }, { 6, 11, true, true }, { 7, 9, false, false },
		{ 7, 33, true, false }, { 2, 1000, false, false },
	};
	for( const CUnpackCase& c : cases ) {
		SCOPED_TRACE( testing::Message() << c.Bits << " bits, " << c.SamplesPerRow << " a row, " << c.StartOnByte << c.Scale );
		const int rows = 9;
		// The 8 extra bits a row leave room for byte padding, and the 2 extra bytes help the data
		// end inside a row. Seven 3-bit samples on byte starts get 34 bytes: 11 rows of 3 bytes
		// and one byte with 2 more samples, 79 in all.
		std::vector<uint8_t> data( static_cast<size_t>( ( int64_t{ c.SamplesPerRow } * c.Bits + 8 ) * rows / 8 + 2 ) );
		for( uint8_t& b : data ) {
			b = static_cast<uint8_t>( random() );
		}
		// 1000 rows are more than any case's data hold, so the end of the data decides where the
		// list stops.
		const std::vector<uint8_t> expected = PlainUnpack( data, c, 1000 );
		ASSERT_GE( expected.size(), static_cast<size_t>( c.SamplesPerRow ) * ( rows - 1 ) );
		// Small pieces make reads stop inside a byte and inside a row; 100000 is more than any
		// case holds, so its first read meets the end.
		for( const int piece : { 1, 2, 3, 7, 64, 100000 } ) {
			const auto source = Source( data );
			Image::CUnpackBitStream stream( source.Ptr(), c.Bits, c.SamplesPerRow, c.StartOnByte, c.Scale );
			// Reads of the piece and skips of a random length, mixed.
			std::vector<uint8_t> got;
			std::vector<uint8_t> wanted;
			size_t position = 0;
			// Two reads, then a skip. A skip may be of length 0, but a read before the end must
			// deliver at least one sample, so the loop ends.
			for( int step = 0; position < expected.size(); step++ ) {
				if( step % 3 == 2 ) {
					// Within the data: a skip that ends inside a missing byte is the file's fault.
					const int skip = static_cast<int>( std::min<size_t>( random() % 5, expected.size() - position ) );
					const int skipped = stream.Skip( skip );
					ASSERT_EQ( skipped, skip );
					position += static_cast<size_t>( skipped );
					continue;
				}
				std::vector<uint8_t> buffer( static_cast<size_t>( piece ) );
				const int n = stream.Read( buffer.data(), piece );
				// A read may fall short only at the end of the data, by exactly what is missing.
				ASSERT_EQ( n, static_cast<int>( std::min<size_t>( piece, expected.size() - position ) ) ) << piece;
				got.insert( got.end(), buffer.begin(), buffer.begin() + n );
				// Takes the expected samples at the stream's position, so skipped samples are in
				// neither list and a skip of the wrong length shows as a difference.
				wanted.insert( wanted.end(), expected.begin() + static_cast<ptrdiff_t>( position ),
					expected.begin() + static_cast<ptrdiff_t>( position ) + n );
				position += static_cast<size_t>( n );
			}
			EXPECT_EQ( got, wanted ) << piece;
			std::vector<uint8_t> rest( 8 );
			// Bits left over that make no whole sample are not delivered.
			EXPECT_EQ( stream.Read( rest.data(), 8 ), 0 );
			// Reset starts over.
			stream.Reset();
			EXPECT_EQ( ReadOnce<uint8_t>( stream, static_cast<int>( expected.size() ) ), expected );
		}
	}
}

TEST( UnpackBitStreamTest, ShortDataAndRefusals )
{
	// 3-bit samples: two bytes hold five whole samples; the sixth is cut.
	const auto two = Source( { 0x12, 0x34 } );
	Image::CUnpackBitStream stream( two.Ptr(), 3, 8, false, false );
	// The bits are 000 100 100 011 010 and a single 0 that cannot fill a sample.
	EXPECT_EQ( ReadOnce<uint8_t>( stream, 8 ), ( std::vector<uint8_t>{ 0, 4, 4, 3, 2 } ) );
	// Skipping into a byte that is not there is the file's fault.
	const auto one = Source( { 0xAB } );
	Image::CUnpackBitStream skipping( one.Ptr(), 3, 8, false, false );
	// Three samples need 9 bits and there are 8. A read would deliver the two whole ones, but a
	// skip raises the error.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { skipping.Skip( 3 ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	// A row wider than four components of the widest image is refused,
	// with sizes in 64 bits; bad bit counts are the caller's.
	EXPECT_CHECK_ERROR( Image::CUnpackBitStream( one.Ptr(), 7, Image::CUnpackBitStream::MaxSamplesPerRow + 1, false, false ),
		Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// 7 times this count is 15032385529 bits, which a 32-bit product could not hold.
	EXPECT_CHECK_ERROR( Image::CUnpackBitStream( one.Ptr(), 7, std::numeric_limits<int>::max(), false, false ),
		Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// The limit itself is accepted; a refusal here would fail the test.
	Image::CUnpackBitStream widest( one.Ptr(), 7, Image::CUnpackBitStream::MaxSamplesPerRow, true, false );
	// 0 and 8 lie just outside the accepted range of 1 to 7 bits.
	for( const int bits : { 0, 8, -1 } ) {
		EXPECT_INTERNAL_ERROR( Image::CUnpackBitStream( one.Ptr(), bits, 4, false, false ) ) << bits;
	}
	EXPECT_INTERNAL_ERROR( Image::CUnpackBitStream( one.Ptr(), 1, -4, false, false ) );
	EXPECT_INTERNAL_ERROR( Image::CUnpackBitStream( nullptr, 1, 4, false, false ) );
	// No samples a row: nothing to deliver, and no endless loop.
	Image::CUnpackBitStream empty( one.Ptr(), 1, 0, false, false );
	EXPECT_TRUE( ReadOnce<uint8_t>( empty, 4 ).empty() );
	EXPECT_EQ( empty.Skip( 4 ), 0 );
}

TEST( SwapStreamsTest, ReadAndWrite )
{
	// 6 asked of a source with 5 left: 3 delivered, the first pixel swapped.
	const auto five = Source( { 1, 2, 3, 4, 5 } );
	Image::CSwapColorComponentsReadStream read( five.Ptr() );
	std::vector<uint8_t> buffer( 6 );
	EXPECT_EQ( read.Read( buffer.data(), 6 ), 3 );
	// The two bytes of the cut pixel are in the buffer unswapped, though the returned count leaves
	// them out.
	EXPECT_EQ( std::vector<uint8_t>( buffer.begin(), buffer.begin() + 5 ), ( std::vector<uint8_t>{ 3, 2, 1, 4, 5 } ) );
	// Sizes must be whole pixels, multiples of 3.
	EXPECT_INTERNAL_ERROR( read.Read( buffer.data(), 4 ) );
	read.Reset();
	EXPECT_EQ( read.Skip( 3 ), 3 );
	// Two bytes are left. Unlike Read, Skip does not answer with a shorter count.
	EXPECT_CHECK_ERROR( read.Skip( 3 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );

	const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
	Image::CSwapColorComponentsWriteStream write( target.Ptr() );
	write.Begin();
	std::vector<uint8_t> pixels( 3 * 1500 );
	for( size_t k = 0; k < pixels.size(); k++ ) {
		pixels[k] = static_cast<uint8_t>( k % 3 );
	}
	write.Write( pixels.data(), static_cast<int>( pixels.size() ) );
	write.Write( pixels.data(), 3 );
	write.End();
	// Both writes reach the target as they were cut by the caller, the large one in a single
	// piece.
	EXPECT_EQ( target->Pieces, ( std::vector<int>{ 4500, 3 } ) );
	EXPECT_EQ( target->Begins, 1 );
	EXPECT_EQ( target->Ends, 1 );
	for( size_t k = 0; k < target->Bytes.size(); k++ ) {
		// The input repeats 0, 1, 2, so swapped pixels repeat 2, 1, 0. 4500 is a multiple of 3, so
		// the pattern runs on over the second write.
		ASSERT_EQ( target->Bytes[k], 2 - k % 3 ) << k;
	}
	// The caller's pixels stay as they were.
	EXPECT_EQ( pixels[0], 0 );
	EXPECT_INTERNAL_ERROR( write.Write( pixels.data(), 4 ) );
	EXPECT_INTERNAL_ERROR( write.Write( pixels.data(), 0 ) );
}

TEST( CMYKStreamTest, FormulaAndShortData )
{
	struct CCase {
		std::vector<uint8_t> Inks;
		Image::CRGBColor Expected;
	};
	const CCase cases[] = {
		{ { 0, 0, 0, 0 }, { 255, 255, 255 } },
		{ { 0, 0, 0, 255 }, { 0, 0, 0 } },
		{ { 255, 0, 0, 0 }, { 255, 255, 0 } },
		{ { 0, 255, 0, 0 }, { 255, 0, 255 } },
		{ { 0, 0, 255, 0 }, { 0, 255, 255 } },
		{ { 100, 50, 25, 128 }, { 230 * 127 / 255, 205 * 127 / 255, 155 * 127 / 255 } },
	};
	for( const CCase& c : cases ) {
		const auto source = Source( c.Inks );
		Image::CCMYKToRGBStream stream( source.Ptr() );
		Image::CRGBColor color{};
		EXPECT_EQ( stream.Read( &color, 3 ), 3 );
		// The third ink sets the first byte and the first ink the last. For the mixed case the
		// black ink leaves 255 - 128 = 127, and the bytes are 114, 102 and 77 after integer
		// division.
		EXPECT_EQ( color, c.Expected );
	}
	const auto seven = Source( std::vector<uint8_t>( 7, 0 ) );
	Image::CCMYKToRGBStream stream( seven.Ptr() );
	std::vector<uint8_t> buffer( 6 );
	// Seven bytes are one pixel and three inks of the next; the read raises instead of delivering
	// the whole pixel.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { stream.Read( buffer.data(), 6 ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	stream.Reset();
	EXPECT_EQ( stream.Skip( 3 ), 3 );
	EXPECT_CHECK_ERROR( stream.Skip( 3 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

// Makes a map whose entry i is colors[i]; an empty list gives the map of size 0 that the refusals
// need.
CPtr<Image::IRGBColorMap> RgbMap( const std::vector<Image::CRGBColor>& colors )
{
	CPtr<Image::IRGBColorMap> map( new Image::CRGBColorMap );
	map->SetSize( static_cast<int>( colors.size() ) );
	for( size_t i = 0; i < colors.size(); i++ ) {
		map->SetColor( static_cast<int>( i ), colors[i] );
	}
	return map;
}

TEST( PaletteStreamsTest, EntriesAndIndicesPastTheEnd )
{
	const auto indices = Source( { 0, 1, 2, 200 } );
	const CPtr<Image::IRGBColorMap> rgbMap = RgbMap( { { 1, 2, 3 }, { 4, 5, 6 } } );
	Image::CColorMapToRGB rgb( indices.Ptr(), rgbMap.Ptr() );
	// Indices 2 and 200 are past the last entry and take that entry, 4, 5, 6.
	EXPECT_EQ( ReadOnce<uint8_t>( rgb, 12 ), ( std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6 } ) );
	rgb.Reset();
	EXPECT_EQ( rgb.Skip( 9 ), 9 );
	// Four indices make 12 bytes, so 3 are left; this skip comes back short without an error.
	EXPECT_EQ( rgb.Skip( 9 ), 3 );

	indices->Reset();
	const CPtr<Image::ICMYKColorMap> cmykMap( new Image::CCMYKColorMap );
	cmykMap->SetSize( 1 );
	// Index 1 is valid after SetSize( 1 ) here, unlike in the RGB map. Entry 0 is left unset and
	// comes out white, and indices 2 and 200 take entry 1.
	cmykMap->SetColor( 1, { 255, 0, 0, 0 } );
	Image::CCMYKColorMapToRGB cmyk( indices.Ptr(), cmykMap.Ptr() );
	EXPECT_EQ( ReadOnce<uint8_t>( cmyk, 12 ), ( std::vector<uint8_t>{ 255, 255, 255, 255, 255, 0, 255, 255, 0, 255, 255, 0 } ) );

	// A gray entry of brightness 200 gives the gray value 55.
	indices->Reset();
	const CPtr<Image::IRGBColorMap> grayMap = RgbMap( { { 200, 200, 200 }, { 0, 0, 0 } } );
	Image::CColorMapToGray gray( indices.Ptr(), grayMap.Ptr() );
	EXPECT_EQ( ReadOnce<uint8_t>( gray, 4 ), ( std::vector<uint8_t>{ 55, 255, 255, 255 } ) );
}

TEST( PaletteStreamsTest, Refusals )
{
	const auto indices = Source( { 0 } );
	const CPtr<Image::IRGBColorMap> empty = RgbMap( {} );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Image::CColorMapToRGB( indices.Ptr(), empty.Ptr() ); } ),
		"ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	EXPECT_CHECK_ERROR( Image::CColorMapToGray( indices.Ptr(), empty.Ptr() ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	const CPtr<Image::IRGBColorMap> colored = RgbMap( { { 1, 2, 3 } } );
	// A gray palette must have equal components; a coloured entry is the caller's mistake, while
	// an empty palette is the file's.
	EXPECT_INTERNAL_ERROR( Image::CColorMapToGray( indices.Ptr(), colored.Ptr() ) );
	EXPECT_INTERNAL_ERROR( Image::CColorMapToRGB( indices.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( Image::CCMYKColorMapToRGB( indices.Ptr(), nullptr ) );
	// A palette emptied after the stream was made is refused when read.
	const CPtr<Image::IRGBColorMap> shrinking = RgbMap( { { 1, 2, 3 } } );
	Image::CColorMapToRGB stream( indices.Ptr(), shrinking.Ptr() );
	// The stream looks at the map itself when it reads, so a change made after construction
	// counts.
	shrinking->SetSize( 0 );
	std::vector<uint8_t> buffer( 3 );
	EXPECT_CHECK_ERROR( stream.Read( buffer.data(), 3 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

} // namespace
