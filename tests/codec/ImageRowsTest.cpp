// Whole images to and from byte streams and the fetcher that feeds a cached
// RGB image from a stream.
#include "image/codec/ImageRows.h"
#include "image/module/ErrorIds.h"
#include "tests/codec/ImageFixtures.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Image;
using namespace CodecFixtures;
using RleReference::Line;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;

namespace {

// Joins the lines without separators or padding, which is the layout the stream functions are
// expected to write and read.
CBytes Concatenated( const std::vector<CBytes>& lines )
{
	CBytes bytes;
	for( const CBytes& line : lines ) {
		bytes.insert( bytes.end(), line.begin(), line.end() );
	}
	return bytes;
}

// A read stream over bytes that logs what it is asked: "r<n>", "s<n>", "reset".
class CLoggingReadStream : public CBytesReadStream {
public:
	using CBytesReadStream::CBytesReadStream;
	int Read( void* buffer, int size ) override
	{
		// Logged before the read itself, so a request that comes back short still appears in the
		// log.
		Log.push_back( "r" + std::to_string( size ) );
		return CBytesReadStream::Read( buffer, size );
	}
	int Skip( int size ) override
	{
		Log.push_back( "s" + std::to_string( size ) );
		std::vector<uint8_t> scratch( static_cast<size_t>( size ) );
		// The qualified call goes past the override above, so a skip leaves one "s" entry and no
		// "r" entry. The result is the number of bytes the base class really had, which lets a
		// skip come back short near the end.
		return CBytesReadStream::Read( scratch.data(), size );
	}
	void Reset() override
	{
		Log.push_back( "reset" );
		CBytesReadStream::Reset();
	}
	std::vector<std::string> Log;
};

TEST( ImageRowsTest, WritersPutOneWriteALineBetweenBeginAndEnd )
{
	const Twk::CPtr<IImage> gray = ImageFromLines( ICT_Gray, 2, { { 1, 2 }, { 3, 4 } } );
	const Twk::CPtr<CBytesWriteStream> stream( new CBytesWriteStream() );
	WriteImageToStream( gray.Ptr(), stream.Ptr() );
	EXPECT_EQ( stream->Begins, 1 );
	// The gray rows are 2 bytes wide but aligned to 4 in memory; pieces of 2 show that the padding
	// does not reach the stream.
	EXPECT_EQ( stream->Pieces, ( std::vector<int>{ 2, 2 } ) );
	EXPECT_EQ( stream->Ends, 1 );
	EXPECT_EQ( stream->Bytes, ( CBytes{ 1, 2, 3, 4 } ) );

	// A white line is the terminator alone; strokes go with it.
	const Twk::CPtr<IImage> bw = ImageFromLines( ICT_BlackWhite, 10, { StrokeBytes( Line( {} ) ), StrokeBytes( Line( { { 1, 3 }, { 9, 10 } } ) ) } );
	const Twk::CPtr<CBytesWriteStream> strokes( new CBytesWriteStream() );
	WriteImageToStream( bw.Ptr(), strokes.Ptr() );
	// One piece a line, in whole words of 4 bytes: the white line is 1 word, the line with two
	// strokes is 2 + 1 words, 12 bytes.
	EXPECT_EQ( strokes->Pieces, ( std::vector<int>{ 4, 12 } ) );
	EXPECT_EQ( strokes->Bytes, ( CBytes{ 0xFF, 0x7F, 0xFF, 0xFF, 1, 0, 3, 0, 9, 0, 10, 0, 0xFF, 0x7F, 0xFF, 0xFF } ) );

	const Twk::CPtr<IImage> rgb = ImageFromLines( ICT_Color, 1, { { 1, 2, 3 } } );
	const Twk::CPtr<CBytesWriteStream> colors( new CBytesWriteStream() );
	WriteImageToStream( rgb.Ptr(), colors.Ptr() );
	EXPECT_EQ( colors->Bytes, ( CBytes{ 1, 2, 3 } ) );
}

TEST( ImageRowsTest, EveryColourTypeComesBackFromItsBytes )
{
	for( const TImageColorType type : { ICT_BlackWhite, ICT_Gray, ICT_Color } ) {
		for( const int width : { 1, 2, 3, 17, 1000 } ) {
			// The types count 0, 1, 2, so width * 3 + type gives each pair its own seed, and a
			// failure repeats with the same pixels on the next run. Most of these widths leave
			// padding in a gray row, which must stay out of the stream.
			const auto lines = RandomLines( type, width, 23, static_cast<unsigned>( width * 3 + type ) );
			const Twk::CPtr<IImage> source = ImageFromLines( type, width, lines );
			const Twk::CPtr<CBytesWriteStream> written( new CBytesWriteStream() );
			WriteImageToStream( source.Ptr(), written.Ptr() );
			EXPECT_EQ( written->Bytes, Concatenated( lines ) );
			// Bytes after the image stay in the stream.
			CBytes bytes = written->Bytes;
			bytes.push_back( 0x5A );
			const Twk::CPtr<CBytesReadStream> stream( new CBytesReadStream( bytes ) );
			const Twk::CPtr<IImage> target = MemoryImage( type, width, 23 );
			ReadImageFromStream( target.Ptr(), stream.Ptr() );
			ExpectSameImage( source.Ptr(), target.Ptr(), std::to_string( type ) + " " + std::to_string( width ) );
			uint8_t rest = 0;
			// Reading the extra byte back proves that ReadImageFromStream took exactly the image's
			// bytes and did not read ahead, so data following an image in the same stream can be
			// read next.
			EXPECT_EQ( stream->Read( &rest, 1 ), 1 );
			EXPECT_EQ( rest, 0x5A );
		}
	}
}

TEST( ImageRowsTest, DamagedBlackWhiteLinesAreAnInvalidFile )
{
	const int width = 10;
	// The first line is valid in every case, so the error can only come from the second one, and
	// the first must still be in the image afterwards.
	const CBytes good = StrokeBytes( Line( { { 2, 4 } } ) );
	const struct {
		const char* Name;
		CBytes SecondLine;
	} cases[] = {
		{ "stroke beyond the width", StrokeBytes( Line( { { 8, 11 } } ) ) },
		{ "overlapping strokes", StrokeBytes( Line( { { 1, 5 }, { 4, 6 } } ) ) },
		{ "touching strokes", StrokeBytes( Line( { { 1, 4 }, { 4, 6 } } ) ) },
		{ "empty stroke", StrokeBytes( Line( { { 3, 3 } } ) ) },
		{ "negative start", StrokeBytes( Line( { { -1, 3 } } ) ) },
		// Six valid-looking strokes and no terminator within the buffer of
		// (10 + 3) / 2 = 6 words.
		{ "line longer than its buffer", StrokeBytes( RleReference::CLine( 7, CRleStroke{ 0, 1 } ) ) },
		{ "data ending inside a stroke", CBytes{ 1, 0, 3 } },
		{ "data ending before the terminator", CBytes{ 1, 0, 3, 0 } },
		{ "no second line", CBytes{} },
	};
	for( const auto& c : cases ) {
		CBytes bytes = good;
		bytes.insert( bytes.end(), c.SecondLine.begin(), c.SecondLine.end() );
		const Twk::CPtr<CBytesReadStream> stream( new CBytesReadStream( bytes, u"lines" ) );
		const Twk::CPtr<IImage> image = MemoryImage( ICT_BlackWhite, width, 2 );
		// The name given to the stream comes back in brackets in the error, so the check also
		// covers that the message names the source.
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ReadImageFromStream( image.Ptr(), stream.Ptr() ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(lines)" )
			<< c.Name;
		// The line read before the failure stays.
		EXPECT_EQ( LineOf( image.Ptr(), 0 ), good ) << c.Name;
	}
}

TEST( ImageRowsTest, ShortRasterDataIsAnInvalidFile )
{
	for( const TImageColorType type : { ICT_Gray, ICT_Color } ) {
		const int lineBytes = type == ICT_Gray ? 4 : 12;
		// One byte less than two lines: 7 bytes for gray, 23 for RGB. The first line is complete
		// and must have been stored when the second one fails.
		const Twk::CPtr<CBytesReadStream> stream( new CBytesReadStream( CBytes( static_cast<size_t>( lineBytes * 2 - 1 ), 7 ), u"rows" ) );
		const Twk::CPtr<IImage> image = MemoryImage( type, 4, 2 );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ReadImageFromStream( image.Ptr(), stream.Ptr() ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(rows)" );
		EXPECT_EQ( LineOf( image.Ptr(), 0 ), CBytes( static_cast<size_t>( lineBytes ), 7 ) );
	}
}

TEST( ImageRowsTest, WrongArgumentsAreInternalErrors )
{
	const Twk::CPtr<IImage> gray = MemoryImage( ICT_Gray, 2, 2 );
	const Twk::CPtr<CBytesWriteStream> write( new CBytesWriteStream() );
	const Twk::CPtr<CBytesReadStream> read( new CBytesReadStream( CBytes( 4, 0 ) ) );
	EXPECT_INTERNAL_ERROR( WriteImageToStream( gray.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( WriteImageToStream( nullptr, write.Ptr() ) );
	// The functions for one colour type check the image they are given, so a gray image is refused
	// by the RGB and the stroke variants alike.
	EXPECT_INTERNAL_ERROR( WriteRGBImageToStream( gray.Ptr(), write.Ptr() ) );
	EXPECT_INTERNAL_ERROR( WriteRLEImageToStream( gray.Ptr(), write.Ptr() ) );
	EXPECT_INTERNAL_ERROR( ReadImageFromStream( gray.Ptr(), nullptr ) );
	EXPECT_INTERNAL_ERROR( ReadImageFromStream( nullptr, read.Ptr() ) );
	EXPECT_INTERNAL_ERROR( ReadRLEImageFromStream( gray.Ptr(), read.Ptr() ) );
	// The refused calls above must fail before they begin the stream; otherwise a caller would be
	// left with an opened and empty output.
	EXPECT_EQ( write->Begins, 0 );
	// The fetcher needs a stream and a width and height of at least 1; each of the three lines
	// breaks one of these conditions.
	EXPECT_INTERNAL_ERROR( CSimpleRGBImageFetcher( nullptr, 1, 1 ) );
	EXPECT_INTERNAL_ERROR( CSimpleRGBImageFetcher( read.Ptr(), 0, 1 ) );
	EXPECT_INTERNAL_ERROR( CSimpleRGBImageFetcher( read.Ptr(), 1, 0 ) );
	EXPECT_INTERNAL_ERROR( CreateCachedRGBImageFromStream( Info( 0, 3 ).Ptr(), read.Ptr() ) );
}

// Six RGB lines 2 pixels wide, line y holding bytes 10y .. 10y + 5.
std::vector<CBytes> FetcherLines()
{
	std::vector<CBytes> lines;
	for( int y = 0; y < 6; y++ ) {
		CBytes line;
		for( int i = 0; i < 6; i++ ) {
			// The largest value is 10 * 5 + 5 = 55, so no byte wraps and every byte tells which
			// line it came from.
			line.push_back( static_cast<uint8_t>( 10 * y + i ) );
		}
		lines.push_back( line );
	}
	return lines;
}

TEST( ImageRowsTest, TheFetcherSkipsForwardAndResetsBackward )
{
	const std::vector<CBytes> lines = FetcherLines();
	const Twk::CPtr<CLoggingReadStream> stream( new CLoggingReadStream( Concatenated( lines ) ) );
	// Creating the image leaves no entry in the log; the stream is read when a line is asked for,
	// as the log after the first line shows.
	const Twk::CPtr<IImage> image = CreateCachedRGBImageFromStream( Info( 2, 6 ).Ptr(), stream.Ptr() );
	const auto reader = GetRGBImageReader( image.Ptr() );
	const auto lineAt = [&]( int y ) {
		const auto* bytes = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
		CBytes line( bytes, bytes + 6 );
		reader->ReleaseLine( y );
		return line;
	};
	EXPECT_EQ( lineAt( 5 ), lines[5] );
	// Line 5 is the last: the stream is reset for another pass.
	EXPECT_EQ( stream->Log, ( std::vector<std::string>{ "s6", "s6", "s6", "s6", "s6", "r6", "reset" } ) );
	stream->Log.clear();
	EXPECT_EQ( lineAt( 2 ), lines[2] );
	EXPECT_EQ( stream->Log, ( std::vector<std::string>{ "s6", "s6", "r6" } ) );
	stream->Log.clear();
	EXPECT_EQ( lineAt( 1 ), lines[1] );
	EXPECT_EQ( stream->Log, ( std::vector<std::string>{ "reset", "s6", "r6" } ) );
	stream->Log.clear();
	EXPECT_EQ( lineAt( 3 ), lines[3] );
	EXPECT_EQ( stream->Log, ( std::vector<std::string>{ "s6", "r6" } ) );
}

// A writer of RGB lines into vectors, for calling the fetcher directly.
class CLinesWriter : public IRGBImageWriter {
public:
	explicit CLinesWriter( int width, int height ) : lines( static_cast<size_t>( height ), std::vector<CRGBColor>( static_cast<size_t>( width ) ) ) {}
	// at() throws for a line outside the height, so a wrong line number from the fetcher cannot
	// write past the vectors.
	CRGBColor* GetLineBuffer( int y ) override { return lines.at( static_cast<size_t>( y ) ).data(); }
	void ReleaseLine( int ) override {}
	void SetImageFlag() override {}
	std::vector<std::vector<CRGBColor>> lines;
};

TEST( ImageRowsTest, AFetcherThatFailedStartsAgainFromAReset )
{
	std::vector<CBytes> lines = FetcherLines();
	CBytes bytes = Concatenated( lines );
	bytes.resize( bytes.size() - 1 );
	const Twk::CPtr<CLoggingReadStream> stream( new CLoggingReadStream( bytes, u"short" ) );
	const Twk::CPtr<CSimpleRGBImageFetcher> fetcher( new CSimpleRGBImageFetcher( stream.Ptr(), 2, 6 ) );
	const Twk::CPtr<CLinesWriter> writer( new CLinesWriter( 2, 6 ) );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { fetcher->Fetch( 5, writer.Ptr() ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(short)" );
	stream->Log.clear();
	fetcher->Fetch( 4, writer.Ptr() );
	EXPECT_EQ( stream->Log, ( std::vector<std::string>{ "reset", "s6", "s6", "s6", "s6", "r6" } ) );
	EXPECT_EQ( std::memcmp( writer->lines[4].data(), lines[4].data(), 6 ), 0 );
	// Lines run from 0 to 5 here; the two calls try the first number outside on either side.
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( -1, writer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 6, writer.Ptr() ) );
	EXPECT_INTERNAL_ERROR( fetcher->Fetch( 0, nullptr ) );
	// Data that end before a skip is through.
	const Twk::CPtr<CLoggingReadStream> tiny( new CLoggingReadStream( CBytes( 8, 0 ), u"tiny" ) );
	const Twk::CPtr<CSimpleRGBImageFetcher> skipping( new CSimpleRGBImageFetcher( tiny.Ptr(), 2, 6 ) );
	// With 8 bytes the first skip of 6 succeeds and the second finds only 2. A short skip must
	// raise the same error as a short read, not move on to a line that is not there.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { skipping->Fetch( 3, writer.Ptr() ); } ), "ERR_IMAGE_INVALID_IMAGE_FILE(tiny)" );
}

} // namespace
