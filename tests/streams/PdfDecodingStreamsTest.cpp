// The decode-array, device, calibrated, Lab, ICC-based and indexed decoding
// streams: worked values, broken pixels, and the colour-managed outputs
// beside lcms2 given the same data in the same formats.
#include "image/codec/PdfImageUnpackingStreams.h"
#include "image/module/ErrorIds.h"

#include "tests/streams/StreamsTestSupport.h"

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace StreamsTests;
using Image::CDecodePair;
using Twk::CPtr;

// Index and value agree, so a test can compare output element s directly with a formula in s.
std::vector<uint8_t> AllBytes()
{
	std::vector<uint8_t> bytes( 256 );
	for( int s = 0; s < 256; s++ ) {
		bytes[s] = static_cast<uint8_t>( s );
	}
	return bytes;
}

// The standard fixes the sequence mt19937 gives for a seed, so a failing element shows up again at
// the same index on each run. The cast keeps the low 8 bits of each draw.
std::vector<uint8_t> RandomBytes( size_t count, unsigned seed )
{
	std::mt19937 random( seed );
	std::vector<uint8_t> bytes( count );
	for( uint8_t& b : bytes ) {
		b = static_cast<uint8_t>( random() );
	}
	return bytes;
}

// Reads count elements of T in one Read and answers those delivered; the
// element after the count must stay as it was.
template<class T>
std::vector<T> ReadElements( Image::CReadImageStream& stream, int count )
{
	// The buffer has one element more than is asked for, and all of them start as 77. If a stream
	// writes past count elements, the last one changes and the check below fails. The resize at
	// the end drops that guard together with whatever was not delivered.
	std::vector<T> values( static_cast<size_t>( count ) + 1, T( 77 ) );
	const int n = stream.Read( values.data(), count );
	EXPECT_TRUE( n >= 0 && n <= count );
	EXPECT_EQ( values[static_cast<size_t>( count )], T( 77 ) );
	values.resize( static_cast<size_t>( n ) );
	return values;
}

// A source of elements of T that counts in them, as the decoding streams do.
template<class T>
class CElementsReadStream : public TestSupport::CBytesReadStream {
public:
	// The values are flattened to their bytes, so the base class holds plain bytes and this class
	// only converts between units at its edges.
	explicit CElementsReadStream( const std::vector<T>& values ) : CBytesReadStream( BytesOf( values ) ) {}
	// The count is logged in elements, then turned into bytes for the base class and back. With T
	// as double, a request for 9 asks the base for 72 bytes and answers 9. The integer division
	// leaves a part of an element at the end out of the answer.
	int Read( void* buffer, int count ) override
	{
		Requests.push_back( count );
		return CBytesReadStream::Read( buffer, count * static_cast<int>( sizeof( T ) ) ) / static_cast<int>( sizeof( T ) );
	}
	// Skipping reads into a buffer that is thrown away. It calls the base Read by its qualified
	// name, so it does not pass through the override above and leaves no entry in Requests, which
	// therefore lists the reads alone.
	int Skip( int count ) override
	{
		std::vector<T> passed( static_cast<size_t>( count ) );
		return CBytesReadStream::Read( passed.data(), count * static_cast<int>( sizeof( T ) ) ) / static_cast<int>( sizeof( T ) );
	}
	int GetElementSize() const override { return static_cast<int>( sizeof( T ) ); }

	// One entry for each Read, in elements of T and not in bytes. Tests compare the whole vector,
	// so splitting one read into two would fail them as well as a wrong size.
	std::vector<int> Requests;
};

// Scaled one-component 8-bit decoding of every byte value.
std::vector<uint8_t> ScaledBytes( CDecodePair pair )
{
	// Byte s stands at index s, so element s of the result is the decode of the value s.
	const auto source = Source( AllBytes() );
	Image::COneComponentScaledDecodeArrayStream<uint8_t> stream( source.Ptr(), &pair );
	return ReadOnce<uint8_t>( stream, 256 );
}

// The decode multiplies by (Max - Min) / 255, adds Min, multiplies by 255 and drops the fraction.
// Where rounding in double leaves a product just under a whole number, one is lost: 33 comes out
// as 32. The exact numbers of such values are pinned here, so a change to rounding, or to the
// order of the multiplications, fails the test.
TEST( DecodeArrayStreamTest, ScaledEightBitTruncates )
{
	// (0, 1): 24 values come out one lower.
	const std::vector<uint8_t> identity = ScaledBytes( { 0, 1 } );
	ASSERT_EQ( identity.size(), 256u );
	int lower = 0;
	for( int s = 0; s < 256; s++ ) {
		// ASSERT stops at the first value that is off by more than one, since the total of lowered
		// values would mean nothing after that.
		ASSERT_TRUE( identity[s] == s || identity[s] == s - 1 ) << s;
		lower += identity[s] == s - 1 ? 1 : 0;
	}
	EXPECT_EQ( lower, 24 );
	for( const auto& [s, expected] : std::vector<std::pair<int, int>>{ { 33, 32 }, { 37, 36 }, { 244, 243 }, { 0, 0 }, { 1, 1 },
			 { 254, 254 }, { 255, 255 } } ) {
		EXPECT_EQ( identity[s], expected ) << s;
	}
	// (1, 0): inverted, 38 values one off 255 - s.
	const std::vector<uint8_t> inverted = ScaledBytes( { 1, 0 } );
	// With (1, 0) the step is negative: 0 gives 1.0 and so 255, and 255 gives 0. For 43 the exact
	// answer is 212, but truncation leaves 211.
	EXPECT_EQ( inverted[0], 255 );
	EXPECT_EQ( inverted[255], 0 );
	EXPECT_EQ( inverted[43], 211 );
	int off = 0;
	for( int s = 0; s < 256; s++ ) {
		off += inverted[s] != 255 - s ? 1 : 0;
	}
	EXPECT_EQ( off, 38 );
	// (-1, 2): clamped at both ends.
	const std::vector<uint8_t> wide = ScaledBytes( { -1, 2 } );
	// The step is 3 / 255 and the minimum -1. A sample of 60 gives about -0.29 and is held at 0;
	// 200 gives about 1.35 and is held at 255. Between the ends the value is scaled by 255 and
	// truncated.
	for( int s = 0; s < 256; s++ ) {
		const double v = s * ( 3.0 / 255 ) - 1;
		EXPECT_EQ( wide[s], v <= 0 ? 0 : v >= 1 ? 255 : static_cast<int>( v * 255 ) ) << s;
	}
	EXPECT_EQ( wide[0], 0 );
	EXPECT_EQ( wide[255], 255 );
	// A range of no number decodes to 0; an empty range to its minimum.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// A minimum that is not a number makes each decoded value not a number too. Converting that to
	// an integer is undefined in C++, so the stream has to settle on a definite result, which is
	// 0.
	for( const uint8_t value : ScaledBytes( { nan, 1 } ) ) {
		EXPECT_EQ( value, 0 );
	}
	// Max equals Min, so the step is 0 and the sample has no influence: 0.5 * 255 is 127.5,
	// truncated to 127.
	for( const uint8_t value : ScaledBytes( { 0.5, 0.5 } ) ) {
		EXPECT_EQ( value, 127 );
	}
}

TEST( DecodeArrayStreamTest, SixteenBitAndNonScaledValues )
{
	// FF FF and 00 80, least significant byte first.
	const CDecodePair identity{ 0, 1 };
	// Five bytes hold two whole samples, 0xFFFF and 0x8000, and half of a third.
	const auto bytes16 = Source( { 0xFF, 0xFF, 0x00, 0x80, 0x01 } );
	Image::COneComponentScaledDecodeArrayStream<uint16_t> scaled16( bytes16.Ptr(), &identity );
	// Three samples are asked for and two arrive. With one component the odd byte at the end
	// shortens the read and raises no error.
	EXPECT_EQ( ReadElements<uint16_t>( scaled16, 3 ), ( std::vector<uint16_t>{ 65535, 32768 } ) );

	const CDecodePair percent{ 0, 100 };
	const auto bytes8 = Source( { 255, 51, 0 } );
	Image::COneComponentNonScaledDecodeArrayStream<uint8_t> floats( bytes8.Ptr(), &percent );
	// 51 is a fifth of 255, so it decodes to 20. The result is narrowed to float, which absorbs
	// the last-bit error of the double arithmetic and lets the values be compared exactly.
	EXPECT_EQ( ReadElements<float>( floats, 3 ), ( std::vector<float>{ 100.0f, 20.0f, 0.0f } ) );

	// Non-scaled values are not clamped.
	const CDecodePair wide{ -1, 2 };
	const auto wideBytes = Source( { 0, 255 } );
	Image::COneComponentNonScaledDecodeArrayStream<uint8_t> unclamped( wideBytes.Ptr(), &wide );
	// The same pair is clamped in the scaled stream, where 0 and 255 give 0 and 255. Here the two
	// ends come out as -1 and 2.
	EXPECT_EQ( ReadElements<float>( unclamped, 2 ), ( std::vector<float>{ -1.0f, 2.0f } ) );

	// A 16-bit stream given 9 bytes decodes 4 samples; Skip counts samples.
	const auto nine = Source( std::vector<uint8_t>( 9, 0x10 ) );
	Image::COneComponentNonScaledDecodeArrayStream<uint16_t> odd( nine.Ptr(), &identity );
	EXPECT_EQ( ReadElements<float>( odd, 8 ).size(), 4u );
	// The read above used up all four samples. Reset goes back to the first one, so that of the
	// two skips below the first finds three samples and the second only the one that is left.
	odd.Reset();
	EXPECT_EQ( odd.Skip( 3 ), 3 );
	EXPECT_EQ( odd.Skip( 3 ), 1 );
}

TEST( DecodeArrayStreamTest, ComponentsKeepTheirOrderAndPairs )
{
	// The four pairs are an identity, an inversion, a halved range and a constant, all different,
	// so applying a pair to the wrong component changes the output. The last one gives 0.25 * 255
	// = 63.75, hence 63, for any sample.
	const CDecodePair four[4] = { { 0, 1 }, { 1, 0 }, { 0, 0.5 }, { 0.25, 0.25 } };
	const std::vector<uint8_t> samples = RandomBytes( 4 * 50, 3 );
	const auto source = Source( samples );
	Image::CFourComponentsScaledDecodeArrayStream<uint8_t> scaled( source.Ptr(), four );
	const std::vector<uint8_t> out = ReadOnce<uint8_t>( scaled, 4 * 50 );
	ASSERT_EQ( out.size(), samples.size() );
	for( size_t k = 0; k < samples.size(); k++ ) {
		const CDecodePair& pair = four[k % 4];
		// The step is computed first and then multiplied by the sample. Truncation makes the last
		// bit count, so writing this formula in another order could give values one off.
		const double v = std::clamp( samples[k] * ( ( pair.Max - pair.Min ) / 255 ) + pair.Min, 0.0, 1.0 );
		EXPECT_EQ( out[k], static_cast<uint8_t>( v * 255 ) ) << k;
	}
	// Three components: the output stays in sample order.
	const CDecodePair three[3] = { { 0, 1 }, { 0, 1 }, { 0, 1 } };
	const auto rgb = Source( { 10, 20, 30 } );
	// The input rises from 10 to 30, so the output must rise too. A stream that turned the
	// components round, as the DeviceRGB stream does, would fail the two comparisons below.
	Image::CThreeComponentsNonScaledDecodeArrayStream<uint8_t> floats( rgb.Ptr(), three );
	const std::vector<float> values = ReadElements<float>( floats, 3 );
	ASSERT_EQ( values.size(), 3u );
	EXPECT_LT( values[0], values[1] );
	EXPECT_LT( values[1], values[2] );
}

TEST( DecodeArrayStreamTest, BrokenPixelsAndRequests )
{
	const CDecodePair three[3] = { { 0, 1 }, { 0, 1 }, { 0, 1 } };
	// Seven samples are two whole pixels and one sample of a third. Reading nine meets the broken
	// pixel, and the error carries the name of the source.
	const auto seven = Source( std::vector<uint8_t>( 7, 1 ) );
	Image::CThreeComponentsScaledDecodeArrayStream<uint8_t> stream( seven.Ptr(), three );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ReadOnce<uint8_t>( stream, 9 ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	std::vector<uint8_t> buffer( 8 );
	// A count that is not a multiple of three is the caller's mistake, so it is an internal error
	// and not an error of the image file. Skip keeps the same rule.
	EXPECT_INTERNAL_ERROR( stream.Read( buffer.data(), 4 ) );
	EXPECT_INTERNAL_ERROR( stream.Skip( 2 ) );
	EXPECT_EQ( stream.GetName(), u"source" );
	// A null source is refused in the constructor, before anything is read.
	EXPECT_INTERNAL_ERROR( Image::COneComponentScaledDecodeArrayStream<uint8_t>( nullptr, three ) );
}

TEST( DecodeArrayStreamTest, WideOutputsChainIntoTheStreamsThatReadThem )
{
	// 16-bit samples through an inverting decode into 16-bit DeviceRGB, and
	// floats into a four-component reader: each stream asks its source in the
	// source's elements, so no stream writes more than it was asked for.
	const CDecodePair inverted[3] = { { 1, 0 }, { 1, 0 }, { 1, 0 } };
	// Two pixels, (0, 65535, 0) and (65535, 65535, 65535). The decode inverts them to (65535, 0,
	// 65535) and (0, 0, 0), and the DeviceRGB stream then narrows them to bytes.
	const auto samples = Source( BytesOf( std::vector<uint16_t>{ 0, 65535, 0, 65535, 65535, 65535 } ) );
	const CPtr<Image::CReadImageStream> decoded( new Image::CThreeComponentsScaledDecodeArrayStream<uint16_t>( samples.Ptr(), inverted ) );
	Image::CDeviceRGBImageDecodingStream<uint16_t> rgb( decoded.Ptr() );
	// The bytes after the six requested are filled with 0xEE. Byte 6 must still hold it
	// afterwards, which shows that a count in 16-bit samples was not carried over to the byte
	// buffer.
	std::vector<uint8_t> out( 6 + 16, 0xEE );
	EXPECT_EQ( rgb.Read( out.data(), 6 ), 6 );
	EXPECT_EQ( std::vector<uint8_t>( out.begin(), out.begin() + 6 ), ( std::vector<uint8_t>{ 255, 0, 255, 0, 0, 0 } ) );
	EXPECT_EQ( out[6], 0xEE );
	const CDecodePair unit[4] = { { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } };
	const auto inks = Source( { 255, 0, 0, 0 } );
	Image::CFourComponentsNonScaledDecodeArrayStream<uint8_t> floats( inks.Ptr(), unit );
	EXPECT_EQ( ReadElements<float>( floats, 4 ), ( std::vector<float>{ 1, 0, 0, 0 } ) );
	// An 8-bit reader of a 16-bit or float stream cannot take its elements apart.
	decoded->Reset();
	// The constructor accepts the pairing, and the mismatch in element size is reported by the
	// first Read. The Reset above makes sure that there are samples to read, so the end of the
	// data cannot hide the error.
	Image::CDeviceRGBImageDecodingStream<uint8_t> narrow( decoded.Ptr() );
	EXPECT_INTERNAL_ERROR( narrow.Read( out.data(), 3 ) );
}

// Sample k of the decode of samples through the pairs, as the stream's output.
template<class TSample, int Components, bool Scaled>
auto Decoded( const std::vector<TSample>& samples, const CDecodePair* pairs, size_t k )
{
	// The largest sample value, 255 or 65535, serves both as the divisor of the input and as the
	// scale of the output.
	constexpr double maximum = std::numeric_limits<TSample>::max();
	const CDecodePair& pair = pairs[k % Components];
	const double v = samples[k] * ( ( pair.Max - pair.Min ) / maximum ) + pair.Min;
	if constexpr( Scaled ) {
		// The clamp comes before the scaling, so the cast stays within the range of TSample. For a
		// 16-bit sample of 65535 with the pair (-0.5, 2), v is 2, is held at 1 and gives 65535.
		return static_cast<TSample>( std::clamp( v, 0.0, 1.0 ) * maximum );
	} else {
		return static_cast<float>( v );
	}
}

// Reads of n elements and skips of n samples, for whole pixels n, from the
// stream of the type over random samples.
template<class TSample, int Components, bool Scaled>
void CheckElementCounts()
{
	using TStream = Image::CDecodeArrayStream<TSample, Components, Scaled>;
	using TOutput = typename TStream::TOutput;
	// A stream uses as many of these pairs as it has components, from the front: the one-component
	// streams see only (0, 1).
	const CDecodePair pairs[4] = { { 0, 1 }, { 1, 0 }, { -0.5, 2 }, { 0.25, 0.75 } };
	// 13000 pixels leave room for the largest case. Reading, skipping and reading 4096 pixels
	// takes 12288, so all three are served in full and 712 pixels remain for the check at the end.
	const int total = Components * 13000;
	std::vector<TSample> samples( static_cast<size_t>( total ) );
	std::mt19937 random( 11 );
	for( TSample& sample : samples ) {
		sample = static_cast<TSample>( random() );
	}
	// Both arguments count samples, not bytes or pixels. The range is cut at the end of the data,
	// so it holds what a read there should deliver.
	const auto expected = [&]( int from, int count ) {
		std::vector<TOutput> values;
		for( int k = from; k < std::min( from + count, total ); k++ ) {
			values.push_back( Decoded<TSample, Components, Scaled>( samples, pairs, static_cast<size_t>( k ) ) );
		}
		return values;
	};
	for( const int pixels : { 1, 2, 3, 4096 } ) {
		const int n = pixels * Components;
		SCOPED_TRACE( n );
		const auto source = Source( BytesOf( samples ) );
		// Each size gets its own source and stream, because the checks below run them to the end.
		TStream stream( source.Ptr(), pairs );
		EXPECT_EQ( stream.GetElementSize(), static_cast<int>( sizeof( TOutput ) ) );
		EXPECT_EQ( ReadElements<TOutput>( stream, n ), expected( 0, n ) );
		EXPECT_EQ( stream.Skip( n ), n );
		// The second read has to start at sample 2 * n. Had Skip counted bytes or pixels, the
		// 16-bit, float or multi-component streams would land somewhere else.
		EXPECT_EQ( ReadElements<TOutput>( stream, n ), expected( 2 * n, n ) );
		// At the end: what is left, then nothing.
		EXPECT_EQ( stream.Skip( total ), total - 3 * n );
		EXPECT_TRUE( ReadElements<TOutput>( stream, n ).empty() );
		// With one component each count is a whole number of pixels, so there is nothing to
		// refuse.
		if( Components > 1 ) {
			// The buffer is null on purpose: the count must be refused before anything is written.
			// For three or four components n + 1 and n - 1 are never multiples.
			EXPECT_INTERNAL_ERROR( stream.Read( nullptr, n + 1 ) );
			EXPECT_INTERNAL_ERROR( stream.Skip( n - 1 ) );
		}
	}
}

TEST( DecodeArrayStreamTest, ReadAndSkipCountElementsOfTheOutput )
{
	// Every sample width, component count and kind.
	const auto both = []<int Components, bool Scaled>() {
		CheckElementCounts<uint8_t, Components, Scaled>();
		CheckElementCounts<uint16_t, Components, Scaled>();
	};
	// The lambda takes no arguments from which its template parameters could be deduced, so its
	// call operator has to be named with them in full.
	both.template operator()<1, true>();
	both.template operator()<1, false>();
	both.template operator()<3, true>();
	both.template operator()<3, false>();
	both.template operator()<4, true>();
	both.template operator()<4, false>();
}

TEST( DecodeArrayStreamTest, StreamCountsItsSource )
{
	const CDecodePair pair{ 0, 1 };
	CPtr<Image::CReadImageStream> stream;
	{
		// This pointer goes out of scope at the closing brace, so from there on the stream's own
		// reference must keep the source alive.
		const auto source = Source( { 1, 2, 3 } );
		stream = new Image::COneComponentScaledDecodeArrayStream<uint8_t>( source.Ptr(), &pair );
	}
	// The source lives on in the stream after the caller drops it.
	EXPECT_EQ( ReadOnce<uint8_t>( *stream, 3 ), ( std::vector<uint8_t>{ 1, 2, 3 } ) );
	// Reset must reach the source as well, or the next read would find the end and not the first
	// byte.
	stream->Reset();
	EXPECT_EQ( ReadOnce<uint8_t>( *stream, 1 ), ( std::vector<uint8_t>{ 1 } ) );
}

class DeviceStreamTest : public CColorModuleFixture {
};

TEST_F( DeviceStreamTest, GrayAndRGB )
{
	const auto bytes = Source( AllBytes() );
	Image::CDeviceGrayImageDecodingStream<uint8_t> gray8( bytes.Ptr() );
	const std::vector<uint8_t> gray = ReadOnce<uint8_t>( gray8, 256 );
	ASSERT_EQ( gray.size(), 256u );
	for( int s = 0; s < 256; s++ ) {
		// The gray output is inverted: sample 0 gives 255, and 255 gives 0.
		EXPECT_EQ( gray[s], 255 - s );
	}
	const std::vector<uint16_t> wide = { 65535, 0, 257, 32768, 1 };
	const auto wideSource = Source( BytesOf( wide ) );
	Image::CDeviceGrayImageDecodingStream<uint16_t> gray16( wideSource.Ptr() );
	const std::vector<uint8_t> gray16Out = ReadOnce<uint8_t>( gray16, 5 );
	ASSERT_EQ( gray16Out.size(), 5u );
	for( size_t k = 0; k < wide.size(); k++ ) {
		// The truncation comes before the inversion. For 32768 the scaled value is 127.5, cut to
		// 127, and the output is 128; the other order would give 127.
		EXPECT_EQ( gray16Out[k], 255 - static_cast<int>( wide[k] / 65535.0 * 255.0 ) ) << wide[k];
	}

	const auto rgbSource = Source( { 10, 20, 30, 0, 128, 255 } );
	Image::CDeviceRGBImageDecodingStream<uint8_t> rgb8( rgbSource.Ptr() );
	// Each pixel comes out with its components reversed, blue first: (10, 20, 30) becomes 30, 20,
	// 10.
	EXPECT_EQ( ReadOnce<uint8_t>( rgb8, 6 ), ( std::vector<uint8_t>{ 30, 20, 10, 255, 128, 0 } ) );
	const auto rgb16Source = Source( BytesOf( std::vector<uint16_t>{ 65535, 0, 32768 } ) );
	Image::CDeviceRGBImageDecodingStream<uint16_t> rgb16( rgb16Source.Ptr() );
	// The 16-bit samples are scaled and truncated as well as reversed: 32768 gives 127.5, hence
	// 127, and stands first.
	EXPECT_EQ( ReadOnce<uint8_t>( rgb16, 3 ), ( std::vector<uint8_t>{ 127, 0, 255 } ) );
	std::vector<uint8_t> buffer( 6 );
	EXPECT_INTERNAL_ERROR( rgb16.Read( buffer.data(), 4 ) );
	// Five samples are one whole pixel and two samples over, which counts as a fault of the file.
	const auto five = Source( std::vector<uint8_t>( 5, 0 ) );
	Image::CDeviceRGBImageDecodingStream<uint8_t> broken( five.Ptr() );
	EXPECT_CHECK_ERROR( broken.Read( buffer.data(), 6 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

TEST_F( DeviceStreamTest, CMYKWithoutTransformUsesTheFormula )
{
	// This is done before the streams are made, so all of them are built without the helper and
	// have to use the formula.
	SetModuleAbsent();
	struct CCase {
		std::vector<uint8_t> Inks;
		std::vector<uint8_t> Expected;
	};
	// Each output is (255 - ink) * (255 - black) / 255 in integers, with blue from yellow first,
	// then green from magenta and red from cyan. In the last case black 40 leaves 215, so the
	// bytes are 225 * 215 / 255 = 189, then 198 and 206. Full black gives 0 whatever the other
	// inks are.
	const CCase cases[] = {
		{ { 0, 0, 0, 0 }, { 255, 255, 255 } },
		{ { 0, 0, 0, 255 }, { 0, 0, 0 } },
		{ { 12, 200, 99, 255 }, { 0, 0, 0 } },
		{ { 255, 0, 0, 0 }, { 255, 255, 0 } },
		{ { 10, 20, 30, 40 }, { ( 255 - 30 ) * 215 / 255, ( 255 - 20 ) * 215 / 255, ( 255 - 10 ) * 215 / 255 } },
	};
	for( const CCase& c : cases ) {
		const auto source = Source( c.Inks );
		Image::CDeviceCMYKImageDecodingStream<uint8_t> stream( source.Ptr() );
		EXPECT_EQ( ReadOnce<uint8_t>( stream, 3 ), c.Expected );
	}
	// 16-bit inks go to 8 bits first.
	const auto wide = Source( BytesOf( std::vector<uint16_t>{ 65535, 0, 0, 0, 0, 0, 0, 32896 } ) );
	// 32896 is 128 * 257 and so becomes 128 in 8 bits, which leaves 255 - 128 = 127 in all three
	// outputs. The first pixel is full cyan, so only its last byte, red, is 0.
	Image::CDeviceCMYKImageDecodingStream<uint16_t> stream16( wide.Ptr() );
	EXPECT_EQ( ReadOnce<uint8_t>( stream16, 6 ), ( std::vector<uint8_t>{ 255, 255, 0, 127, 127, 127 } ) );
}

// Counts the bytes asked of it.
class CCountingSource : public CBytesReadStream {
public:
	using CBytesReadStream::CBytesReadStream;
	// The request is logged before it is served, so a read that falls short still shows the size
	// that was asked for.
	int Read( void* buffer, int size ) override
	{
		Asked.push_back( size );
		return CBytesReadStream::Read( buffer, size );
	}
	std::vector<int> Asked;
};

TEST_F( DeviceStreamTest, CMYKCountsAndTransform )
{
	// Count 6 reads 8 samples; 4 is not whole pixels; a broken pixel is the file's fault.
	const CPtr<CCountingSource> counting( new CCountingSource( std::vector<uint8_t>( 14, 0 ) ) );
	// The source holds 14 samples, three and a half pixels. The first read takes 8, and the 6 that
	// remain are one pixel and two samples, which is what makes the last read fail.
	Image::CDeviceCMYKImageDecodingStream<uint8_t> stream( counting.Ptr() );
	std::vector<uint8_t> buffer( 6 );
	EXPECT_EQ( stream.Read( buffer.data(), 6 ), 6 );
	// Six output bytes are two pixels of four inks. The stream asks for exactly those 8 samples,
	// in one request, and does not read ahead.
	EXPECT_EQ( counting->Asked, std::vector<int>{ 8 } );
	EXPECT_INTERNAL_ERROR( stream.Read( buffer.data(), 4 ) );
	EXPECT_CHECK_ERROR( stream.Read( buffer.data(), 6 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// Skip counts output bytes: 3 pixels are 12 samples.
	const auto twelve = Source( std::vector<uint8_t>( 13, 0 ) );
	Image::CDeviceCMYKImageDecodingStream<uint8_t> skipping( twelve.Ptr() );
	// Three output bytes stand for four samples, so 9 uses 12 of the 13. The single sample left
	// over makes the next Skip answer 0, while a Read that meets a broken pixel raises an error.
	EXPECT_EQ( skipping.Skip( 9 ), 9 );
	EXPECT_EQ( skipping.Skip( 3 ), 0 );

	// With the helper: the default profile's transform fed with percent floats.
	const std::vector<uint8_t> inks = RandomBytes( 4 * 300, 11 );
	const auto source = Source( inks );
	Image::CDeviceCMYKImageDecodingStream<uint8_t> managed( source.Ptr() );
	const std::vector<uint8_t> ours = ReadOnce<uint8_t>( managed, 3 * 300 );
	const std::vector<uint8_t> profile = ReadFile( IMAGE_CMYK_PROFILE );
	// For floating-point CMYK lcms2 expects ink amounts from 0 to 100, hence the percent values
	// below.
	const CPeerTransform peer( cmsOpenProfileFromMem( profile.data(), static_cast<cmsUInt32Number>( profile.size() ) ), TYPE_CMYK_FLT );
	ASSERT_TRUE( peer.IsMade() );
	std::vector<float> percent( inks.size() );
	for( size_t k = 0; k < inks.size(); k++ ) {
		// The product is formed in double and narrowed once. The outputs are compared byte for
		// byte, so the input has to be the same float that the stream feeds in.
		percent[k] = static_cast<float>( inks[k] * 100.0 / 255 );
	}
	EXPECT_EQ( ours, peer.Convert( percent, 300 ) );
}

TEST_F( DeviceStreamTest, CalibratedStreamsEqualTheLibraryOnXyz )
{
	// The D50 white of the XYZ profile, so that white comes out white.
	const double white[3] = { 0.9642, 1.0, 0.8249 };
	const std::vector<uint16_t> samples = { 0, 65535, 1000, 30000, 52000, 12345 };
	const auto source = Source( BytesOf( samples ) );
	Image::CCalGrayImageDecodingStream<uint16_t> gray( source.Ptr(), white, 2.2 );
	const std::vector<uint8_t> ours = ReadOnce<uint8_t>( gray, 6 );
	const CPeerTransform peer( cmsCreateXYZProfile(), TYPE_XYZ_DBL );
	std::vector<double> xyz;
	for( const uint16_t s : samples ) {
		// The sample is brought to the range 0 to 1, raised to the gamma and multiplied by the
		// white point. Thus 0 gives XYZ zero, and 65535 gives the white point itself.
		const double a = std::pow( s / 65535.0, 2.2 );
		xyz.insert( xyz.end(), { a * white[0], a * white[1], a * white[2] } );
	}
	const std::vector<uint8_t> rgb = peer.Convert( xyz, 6 );
	ASSERT_EQ( ours.size(), 6u );
	for( int k = 0; k < 6; k++ ) {
		// The transform delivers three bytes a pixel, and the gray stream folds them into one, so
		// the index into the library's output moves by three.
		EXPECT_EQ( ours[k], InvertedLuma( rgb.data() + 3 * k ) ) << k;
	}
	// Black after the transform gives 255, white 0.
	EXPECT_EQ( ours[0], 255 );
	EXPECT_EQ( ours[1], 0 );

	// Each row of the matrix adds up to the matching one of the three values before it, for
	// example 0.4124 + 0.3576 + 0.1805 = 0.9505. Full A, B and C therefore give exactly that
	// colour.
	Image::CCalRGBCalibration calibration{ { 1.8, 2.2, 2.4 }, { 0.9505, 1.0, 1.089 },
		{ 0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505 } };
	const std::vector<uint8_t> abc = RandomBytes( 3 * 200, 5 );
	const auto rgbSource = Source( abc );
	Image::CCalRGBImageDecodingStream<uint8_t> calRgb( rgbSource.Ptr(), calibration );
	std::vector<double> xyzRgb( abc.size() );
	for( size_t k = 0; k < abc.size(); k += 3 ) {
		// The expected XYZ comes from CalRGBToXYZ itself. What is checked is that the stream gives
		// the same bytes as dividing by 255, converting and running lcms2, with the components in
		// order.
		Image::ColorConversion::CalRGBToXYZ( calibration, abc[k] / 255.0, abc[k + 1] / 255.0, abc[k + 2] / 255.0, xyzRgb[k], xyzRgb[k + 1],
			xyzRgb[k + 2] );
	}
	EXPECT_EQ( ReadOnce<uint8_t>( calRgb, 3 * 200 ), peer.Convert( xyzRgb, 200 ) );
}

TEST_F( DeviceStreamTest, CalibratedMatrixRowSummingToZeroIsRefused )
{
	for( const int row : { 0, 1, 2 } ) {
		// The calibration starts from its defaults and only one row is overwritten, with 1, -1 and
		// 0. The refusal is thus tested for each row separately.
		Image::CCalRGBCalibration calibration;
		calibration.Matrix[3 * row] = 1;
		calibration.Matrix[3 * row + 1] = -1;
		calibration.Matrix[3 * row + 2] = 0;
		const auto source = Source( { 1, 2, 3 } );
		// No read takes place: the constructor itself has to refuse the matrix.
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Image::CCalRGBImageDecodingStream<uint8_t>( source.Ptr(), calibration ); } ),
			"ERR_IMAGE_INVALID_IMAGE_FILE(source)" )
			<< row;
		// The palette has one entry, so the refusal of an empty palette cannot stand in for the
		// one expected here.
		EXPECT_EQ( TestSupport::RaisedErrorWithName(
					   [&] { Image::CIndexedCalRGBImageDecodingStream( source.Ptr(), { Image::CRGBColor{ 1, 2, 3 } }, calibration ); } ),
			"ERR_IMAGE_INVALID_IMAGE_FILE(source)" )
			<< row;
	}
}

TEST_F( DeviceStreamTest, WithoutHelperManagedStreamsReportTheMissingComponent )
{
	// The helper is taken away first. All the constructors below must still succeed, and the error
	// is due only when a stream is read.
	SetModuleAbsent();
	const double white[3] = { 0.9505, 1.0, 1.089 };
	const auto source = Source( std::vector<uint8_t>( 64, 7 ) );
	const Image::CDecodePair lab[3] = { { 0, 100 }, { -128, 127 }, { -128, 127 } };
	std::vector<CPtr<Image::CReadImageStream>> streams = {
		new Image::CCalGrayImageDecodingStream<uint8_t>( source.Ptr(), white, 1 ),
		new Image::CCalRGBImageDecodingStream<uint16_t>( source.Ptr(), Image::CCalRGBCalibration{} ),
		new Image::CLabImageDecodingStream( source.Ptr(), white ),
		// Any component count passes while no transform is made.
		new Image::CICCBasedImageDecodingStream( source.Ptr(), 2, nullptr, 0 ),
		new Image::CIndexedCalGrayImageDecodingStream( source.Ptr(), { 0, 255 }, white, 1 ),
		new Image::CIndexedCalRGBImageDecodingStream( source.Ptr(), { Image::CRGBColor{ 1, 2, 3 } }, Image::CCalRGBCalibration{} ),
		new Image::CIndexedLabImageDecodingStream( source.Ptr(), { { 1, 2, 3 } }, lab, white ),
	};
	// Three bytes are one pixel for the colour streams and three for the gray ones, so the count
	// itself is valid for each stream and cannot be what is refused.
	std::vector<uint8_t> buffer( 6 );
	for( size_t i = 0; i < streams.size(); i++ ) {
		EXPECT_CHECK_ERROR( streams[i]->Read( buffer.data(), 3 ), Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE ) << i;
	}
}

class LabIccIndexedTest : public CColorModuleFixture {
};

TEST_F( LabIccIndexedTest, LabEqualsTheLibraryOnXyz )
{
	const double white[3] = { 0.9642, 1.0, 0.8249 };
	// Four pixels of L, a and b: white, black and two colours with a and b of opposite signs.
	std::vector<double> lab = { 100, 0, 0, 0, 0, 0, 50, 20, -30, 75, -60, 80 };
	double x = 0;
	double y = 0;
	double z = 0;
	// L = 100 with a = b = 0 must give back the white point, and L = 0 must give a Y of 0.
	Image::ColorConversion::LabToXYZ( white, 100, 0, 0, x, y, z );
	EXPECT_DOUBLE_EQ( x, white[0] );
	EXPECT_DOUBLE_EQ( y, white[1] );
	EXPECT_DOUBLE_EQ( z, white[2] );
	Image::ColorConversion::LabToXYZ( white, 0, 0, 0, x, y, z );
	EXPECT_DOUBLE_EQ( y, 0 );

	const auto source = Source( BytesOf( lab ) );
	Image::CLabImageDecodingStream stream( source.Ptr(), white );
	std::vector<double> xyz( lab.size() );
	for( size_t k = 0; k < lab.size(); k += 3 ) {
		Image::ColorConversion::LabToXYZ( white, lab[k], lab[k + 1], lab[k + 2], xyz[k], xyz[k + 1], xyz[k + 2] );
	}
	const CPeerTransform peer( cmsCreateXYZProfile(), TYPE_XYZ_DBL );
	const std::vector<uint8_t> rgb = peer.Convert( xyz, 4 );
	// Four pixels are 12 output bytes, though they take 96 bytes of doubles from the source.
	EXPECT_EQ( ReadOnce<uint8_t>( stream, 12 ), rgb );
	// A source that counts in doubles is asked for doubles: a pixel is three.
	const CPtr<CElementsReadStream<double>> doubles( new CElementsReadStream<double>( lab ) );
	Image::CLabImageDecodingStream counted( doubles.Ptr(), white );
	// Three output bytes are one pixel, so the source has to move on by three doubles. The read
	// that follows starts at the second pixel.
	EXPECT_EQ( counted.Skip( 3 ), 3 );
	EXPECT_EQ( ReadOnce<uint8_t>( counted, 9 ), std::vector<uint8_t>( rgb.begin() + 3, rgb.end() ) );
	// Nine output bytes are three pixels of three doubles. The Skip before it does not appear,
	// because the source logs only its reads.
	EXPECT_EQ( doubles->Requests, std::vector<int>{ 9 } );
	// Two doubles left are no whole pixel.
	const auto five = Source( BytesOf( std::vector<double>{ 1, 2, 3, 4, 5 } ) );
	Image::CLabImageDecodingStream broken( five.Ptr(), white );
	std::vector<uint8_t> buffer( 6 );
	EXPECT_CHECK_ERROR( broken.Read( buffer.data(), 6 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// Skip counts output bytes here too, and 4 is not a whole number of three-byte pixels.
	EXPECT_INTERNAL_ERROR( stream.Skip( 4 ) );
}

// This takes over the profile and closes it, so the caller must not use the handle afterwards.
// That allows a newly created profile to be passed straight in.
std::vector<uint8_t> ProfileBytes( cmsHPROFILE profile )
{
	cmsUInt32Number size = 0;
	// With a null buffer lcms2 only reports the size needed. The second call then fills a buffer
	// of that size.
	cmsSaveProfileToMem( profile, nullptr, &size );
	std::vector<uint8_t> bytes( size );
	cmsSaveProfileToMem( profile, bytes.data(), &size );
	cmsCloseProfile( profile );
	return bytes;
}

// The caller owns the handle that is returned; here it goes to ProfileBytes, which closes it.
cmsHPROFILE GrayProfile()
{
	cmsToneCurve* curve = cmsBuildGamma( nullptr, 1.8 );
	cmsHPROFILE profile = cmsCreateGrayProfile( cmsD50_xyY(), curve );
	// The profile keeps its own copy of the curve, so the curve can be freed before the profile is
	// used.
	cmsFreeToneCurve( curve );
	return profile;
}

TEST_F( LabIccIndexedTest, IccBasedEqualsTheLibraryOnTheEmbeddedProfile )
{
	// One component: gray bytes through the profile, then the inverted luma.
	const std::vector<uint8_t> grayProfile = ProfileBytes( GrayProfile() );
	const std::vector<uint8_t> grays = AllBytes();
	const auto graySource = Source( grays );
	Image::CICCBasedImageDecodingStream gray( graySource.Ptr(), 1, grayProfile.data(), grayProfile.size() );
	const std::vector<uint8_t> grayOut = ReadOnce<uint8_t>( gray, 256 );
	const CPeerTransform grayPeer( cmsOpenProfileFromMem( grayProfile.data(), static_cast<cmsUInt32Number>( grayProfile.size() ) ),
		TYPE_GRAY_8 );
	const std::vector<uint8_t> grayRgb = grayPeer.Convert( grays, 256 );
	ASSERT_EQ( grayOut.size(), 256u );
	for( int k = 0; k < 256; k++ ) {
		// The library gives three bytes for each gray sample, and the stream is expected to give
		// one, the inverted luma of those three.
		EXPECT_EQ( grayOut[k], InvertedLuma( grayRgb.data() + 3 * k ) ) << k;
	}

	// Three components: bytes in the profile's order.
	const std::vector<uint8_t> rgbProfile = ProfileBytes( cmsCreate_sRGBProfile() );
	const std::vector<uint8_t> samples = RandomBytes( 3 * 100, 8 );
	const auto rgbSource = Source( samples );
	Image::CICCBasedImageDecodingStream rgb( rgbSource.Ptr(), 3, rgbProfile.data(), rgbProfile.size() );
	const CPeerTransform rgbPeer( cmsOpenProfileFromMem( rgbProfile.data(), static_cast<cmsUInt32Number>( rgbProfile.size() ) ), TYPE_RGB_8 );
	EXPECT_EQ( ReadOnce<uint8_t>( rgb, 300 ), rgbPeer.Convert( samples, 100 ) );

	// Four components: floats from 0 to 1, given as percent; count is output bytes.
	const std::vector<uint8_t> cmykProfile = ReadFile( IMAGE_CMYK_PROFILE );
	std::vector<float> inks( 4 * 50 );
	std::mt19937 random( 4 );
	for( float& ink : inks ) {
		// The remainder runs from 0 to 1000, so the inks go from 0 to 1 in steps of a thousandth,
		// with both ends possible.
		ink = static_cast<float>( random() % 1001 ) / 1000;
	}
	const auto cmykSource = Source( BytesOf( inks ) );
	Image::CICCBasedImageDecodingStream cmyk( cmykSource.Ptr(), 4, cmykProfile.data(), cmykProfile.size() );
	std::vector<float> percent( inks.size() );
	for( size_t k = 0; k < inks.size(); k++ ) {
		// The float is widened before the multiplication and narrowed after it, so rounding to
		// float happens once. Multiplying in float could round differently and change an output
		// byte.
		percent[k] = static_cast<float>( static_cast<double>( inks[k] ) * 100.0 );
	}
	const CPeerTransform cmykPeer( cmsOpenProfileFromMem( cmykProfile.data(), static_cast<cmsUInt32Number>( cmykProfile.size() ) ),
		TYPE_CMYK_FLT );
	EXPECT_EQ( ReadOnce<uint8_t>( cmyk, 150 ), cmykPeer.Convert( percent, 50 ) );
	cmyk.Reset();
	// 150 output bytes are the whole 50 pixels. The Reset before it is needed because the read
	// above had used up the source.
	EXPECT_EQ( cmyk.Skip( 150 ), 150 );
	// A source of floats that counts in floats is asked for four a pixel.
	const CPtr<CElementsReadStream<float>> floats( new CElementsReadStream<float>( inks ) );
	Image::CICCBasedImageDecodingStream counted( floats.Ptr(), 4, cmykProfile.data(), cmykProfile.size() );
	EXPECT_EQ( ReadOnce<uint8_t>( counted, 150 ), cmykPeer.Convert( percent, 50 ) );
	// 50 pixels of four inks are 200 floats, asked for in a single read. A stream that counted in
	// bytes would have asked for 800.
	EXPECT_EQ( floats->Requests, std::vector<int>{ 200 } );
}

TEST_F( LabIccIndexedTest, IccBasedRefusals )
{
	const std::vector<uint8_t> rgbProfile = ProfileBytes( cmsCreate_sRGBProfile() );
	// The contents of this source play no part: each refusal below comes from the constructor,
	// before any sample is read.
	const auto source = Source( { 1, 2, 3 } );
	// Two components with the helper there: a broken precondition.
	EXPECT_INTERNAL_ERROR( Image::CICCBasedImageDecodingStream( source.Ptr(), 2, rgbProfile.data(), rgbProfile.size() ) );
	// Data that is no profile, no data, and a profile of another space.
	const std::vector<uint8_t> junk( 200, 0x41 );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Image::CICCBasedImageDecodingStream( source.Ptr(), 3, junk.data(), junk.size() ); } ),
		"ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	EXPECT_CHECK_ERROR( Image::CICCBasedImageDecodingStream( source.Ptr(), 3, nullptr, 0 ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	// The profile is valid, but it describes three components. It must be refused for one
	// component, and below for four, because the samples would not fit its colour space.
	EXPECT_CHECK_ERROR( Image::CICCBasedImageDecodingStream( source.Ptr(), 1, rgbProfile.data(), rgbProfile.size() ),
		Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	EXPECT_CHECK_ERROR( Image::CICCBasedImageDecodingStream( source.Ptr(), 4, rgbProfile.data(), rgbProfile.size() ),
		Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

TEST_F( LabIccIndexedTest, IndexedDeviceStreams )
{
	// Gray (0, 128, 255): 255, 127, 0; an index past the end takes the last entry.
	const auto grayIndices = Source( { 0, 1, 2, 3, 255 } );
	Image::CIndexedDeviceGrayImageDecodingStream gray( grayIndices.Ptr(), { 0, 128, 255 } );
	// Entries are inverted like plain gray samples, so 128 gives 127. Indices 3 and 255 lie past
	// the end and repeat the last entry, 255, which gives 0.
	EXPECT_EQ( ReadOnce<uint8_t>( gray, 5 ), ( std::vector<uint8_t>{ 255, 127, 0, 0, 0 } ) );

	// RGB: count 6 reads 2 indices; 4 is no whole pixel.
	const CPtr<CCountingSource> rgbIndices( new CCountingSource( { 1, 0, 7 } ) );
	Image::CIndexedDeviceRGBImageDecodingStream rgb( rgbIndices.Ptr(), { Image::CRGBColor{ 1, 2, 3 }, Image::CRGBColor{ 4, 5, 6 } } );
	// Index 1 comes first in the source, so the second entry is written first. The three values of
	// an entry come out in the order in which they are given here.
	EXPECT_EQ( ReadOnce<uint8_t>( rgb, 6 ), ( std::vector<uint8_t>{ 4, 5, 6, 1, 2, 3 } ) );
	EXPECT_EQ( rgbIndices->Asked, std::vector<int>{ 2 } );
	std::vector<uint8_t> buffer( 8 );
	EXPECT_INTERNAL_ERROR( rgb.Read( buffer.data(), 4 ) );
	// One index is left, so a read of six answers three bytes. That index is 7, past the end of
	// the palette, and gives the last entry.
	EXPECT_EQ( ReadOnce<uint8_t>( rgb, 6 ), ( std::vector<uint8_t>{ 4, 5, 6 } ) );

	// CMYK: count 8 reads 2 indices and writes 8 bytes; Skip( 8 ) skips 2 indices.
	const CPtr<CCountingSource> cmykIndices( new CCountingSource( { 0, 1, 0, 1, 1 } ) );
	// An entry packs its four bytes with the first one lowest: 0x04030201 is written as 1, 2, 3,
	// 4.
	Image::CIndexedDeviceCMYKImageDecodingStream cmyk( cmykIndices.Ptr(), { 0x04030201u, 0x0D0C0B0Au } );
	EXPECT_EQ( ReadOnce<uint8_t>( cmyk, 8 ), ( std::vector<uint8_t>{ 1, 2, 3, 4, 10, 11, 12, 13 } ) );
	EXPECT_EQ( cmyk.Skip( 8 ), 8 );
	// Four of the five indices are used up by the read and the skip. The last one is 1, so only
	// one entry of four bytes is delivered.
	EXPECT_EQ( ReadOnce<uint8_t>( cmyk, 8 ), ( std::vector<uint8_t>{ 10, 11, 12, 13 } ) );
	EXPECT_INTERNAL_ERROR( cmyk.Skip( 6 ) );

	// An empty palette is refused, naming the source.
	const auto source = Source( { 0 } );
	// The palette is checked in the constructor, whatever the source holds.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { Image::CIndexedDeviceGrayImageDecodingStream( source.Ptr(), {} ); } ),
		"ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	EXPECT_CHECK_ERROR( Image::CIndexedDeviceRGBImageDecodingStream( source.Ptr(), {} ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
	EXPECT_CHECK_ERROR( Image::CIndexedDeviceCMYKImageDecodingStream( source.Ptr(), {} ), Image::ERR_IMAGE_INVALID_IMAGE_FILE );
}

TEST_F( LabIccIndexedTest, IndexedManagedStreamsEqualTheLibrary )
{
	const double white[3] = { 0.9505, 1.0, 1.089 };
	const CPeerTransform peer( cmsCreateXYZProfile(), TYPE_XYZ_DBL );
	// The list repeats an index and ends with 9, past the three entries of each palette below, so
	// all three streams must fall back on the last entry.
	const std::vector<uint8_t> indices = { 0, 1, 2, 2, 9 };

	// Lab: entry (255, 128, 128) with (0, 100), (-128, 127), (-128, 127) is the white point.
	const Image::CDecodePair decode[3] = { { 0, 100 }, { -128, 127 }, { -128, 127 } };
	const Twk::CArray<Image::CLabPaletteEntry> labPalette = { { 255, 128, 128 }, { 0, 128, 128 }, { 128, 60, 200 } };
	const auto labSource = Source( indices );
	Image::CIndexedLabImageDecodingStream lab( labSource.Ptr(), labPalette, decode, white );
	std::vector<double> labXyz;
	for( const uint8_t i : indices ) {
		// The index is held at 2, the last entry, which is the rule the stream has to follow for
		// the index 9.
		const auto& t = labPalette[std::min<size_t>( i, 2 )];
		double xyz[3];
		// This applies the decode pairs to the entry. The first one gives 255 * 100 / 255 = 100
		// for L, and 128 * 1 - 128 = 0 for both a and b.
		Image::ColorConversion::LabToXYZ( white, t[0] * ( 100.0 / 255 ), t[1] * ( 255.0 / 255 ) - 128, t[2] * ( 255.0 / 255 ) - 128, xyz[0],
			xyz[1], xyz[2] );
		labXyz.insert( labXyz.end(), xyz, xyz + 3 );
	}
	// These lines check the expected values themselves before the stream is compared with them:
	// the first entry must come out as the white point.
	EXPECT_DOUBLE_EQ( labXyz[0], white[0] );
	EXPECT_DOUBLE_EQ( labXyz[1], white[1] );
	EXPECT_DOUBLE_EQ( labXyz[2], white[2] );
	// Five indices give five pixels of three bytes.
	EXPECT_EQ( ReadOnce<uint8_t>( lab, 15 ), peer.Convert( labXyz, 5 ) );

	// CalRGB: A from red, B from green, C from blue.
	const Image::CCalRGBCalibration calibration{ { 2.2, 2.2, 2.2 }, { 0.9505, 1.0, 1.089 },
		{ 0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505 } };
	const Twk::CArray<Image::CRGBColor> rgbPalette = { { 10, 20, 30 }, { 200, 100, 0 }, { 255, 255, 255 } };
	const auto calRgbSource = Source( indices );
	Image::CIndexedCalRGBImageDecodingStream calRgb( calRgbSource.Ptr(), rgbPalette, calibration );
	std::vector<double> rgbXyz;
	for( const uint8_t i : indices ) {
		const Image::CRGBColor& c = rgbPalette[std::min<size_t>( i, 2 )];
		double xyz[3];
		// The entry's red, green and blue go in as A, B and C after division by 255, so a palette
		// that was read in reverse would give other colours.
		Image::ColorConversion::CalRGBToXYZ( calibration, c.Red / 255.0, c.Green / 255.0, c.Blue / 255.0, xyz[0], xyz[1], xyz[2] );
		rgbXyz.insert( rgbXyz.end(), xyz, xyz + 3 );
	}
	EXPECT_EQ( ReadOnce<uint8_t>( calRgb, 15 ), peer.Convert( rgbXyz, 5 ) );

	// CalGray: the inverted luma of each entry's colour.
	const auto calGraySource = Source( indices );
	Image::CIndexedCalGrayImageDecodingStream calGray( calGraySource.Ptr(), { 0, 100, 255 }, white, 1.8 );
	std::vector<double> grayXyz;
	for( const uint8_t i : indices ) {
		// The same steps as for direct gray samples, applied to the palette entry: 100 gives (100
		// / 255) to the power 1.8, about 0.19, which then scales the white point.
		const double a = std::pow( std::vector<int>{ 0, 100, 255 }[std::min<size_t>( i, 2 )] / 255.0, 1.8 );
		grayXyz.insert( grayXyz.end(), { a * white[0], a * white[1], a * white[2] } );
	}
	const std::vector<uint8_t> grayRgb = peer.Convert( grayXyz, 5 );
	const std::vector<uint8_t> grayOut = ReadOnce<uint8_t>( calGray, 5 );
	ASSERT_EQ( grayOut.size(), 5u );
	for( int k = 0; k < 5; k++ ) {
		// The output has one byte for each index, against three from the library. Both entries at
		// the end, from the indices 2 and 9, must therefore be equal.
		EXPECT_EQ( grayOut[k], InvertedLuma( grayRgb.data() + 3 * k ) ) << k;
	}
}

} // namespace
