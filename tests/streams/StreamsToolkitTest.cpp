// The streams toolkit, operation by operation: each chain's round trip or
// its decoding of data coded by libtiff, zlib and libjpeg-turbo; the files
// opened from streams, the JBIG2 file checked byte for byte by a format module
// of this test; and no temporary file left after any call, failures included.
#include "image/codec/StreamsToolkit.h"

#include "image/codec/Codecs.h"
#include "image/color/CMYKColorMap.h"
#include "image/color/RGBColorMap.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageServices.h"

#include "tests/codec/ImageFixtures.h"
#include "tests/codecs/CodecFixtures.h"
#include "tests/codecs/JpegFixtures.h"
#include "tests/streams/StreamsTestSupport.h"

#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <zlib.h>

#include <atomic>
#include <functional>
#include <random>

namespace {

using namespace StreamsTests;
using CodecFixtures::ExpectSameImage;
using CodecFixtures::Info;
using CodecFixtures::LinesOf;
using Image::IImage;
using Image::IStreamsToolkit;
using Twk::CPtr;
using CBytes = std::vector<uint8_t>;

// A source of a given length that records what it is asked and delivers.
class CRecordingSource : public Image::CReadImageStream {
public:
	CRecordingSource( int64_t length, uint8_t fill ) : length( length ), fill( fill ) {}
	// Asked and Delivered are kept, so after a rewind they hold the calls of both passes.
	void Reset() override { position = 0; }
	int Read( void* buffer, int size ) override
	{
		// The minimum is taken in 64 bits before narrowing, so a long remainder cannot overflow;
		// at the end it is 0.
		const int n = static_cast<int>( std::min<int64_t>( size, length - position ) );
		std::memset( buffer, fill, static_cast<size_t>( n ) );
		// The signature is written only if the first read takes at least 8 bytes. A shorter
		// source, or a smaller first read, gives nothing but the fill byte, and CRecordingFormat
		// does not take such a file.
		if( position == 0 && n >= 8 ) {
			std::memcpy( buffer, "STRMTEST", 8 );
		}
		position += n;
		// Recorded for each call, the one that delivers 0 included, so a test can see how the end
		// was found.
		Asked.push_back( size );
		Delivered.push_back( n );
		return n;
	}
	int Skip( int size ) override { return Image::SkipByReading( *this, size ); }
	Twk::CUnicodeString GetName() override { return u"recorded"; }

	std::vector<int> Asked;
	std::vector<int> Delivered;

private:
	const int64_t length;
	const uint8_t fill;
	int64_t position = 0;
};

// A format module of this test: it takes files that begin with the JBIG2
// signature or "STRMTEST", keeps their bytes and answers a 2 x 1 gray page.
class CRecordingFormat : public Image::IImageFileFormat {
public:
	// Static because the factory makes the format object and the tests hold no pointer to it. Each
	// opened file replaces the bytes of the one before.
	static inline CBytes LastBytes;
	static inline int Opened = 0;

	// The factory calls this through the pointer registered in InstallRecordingFormat, so it must
	// have the plain form without arguments that answers an IObject.
	static CPtr<Twk::IObject> Create() { return CPtr<Twk::IObject>( static_cast<Twk::IObject*>( new CRecordingFormat ) ); }

	Image::TImageFileFormat GetFormatId() const override { return 19; }
	Twk::CUnicodeString GetFormatName() const override { return u"recording"; }
	void GetExtensions( Twk::CArray<Twk::CUnicodeString>& ) const override {}
	Twk::CUnicodeString GetMimeType() const override { return u"application/x-recording"; }
	bool IsAvailable() const override { return true; }
	// Reading is the only mode offered, and both CreateWriter overloads raise an internal error if
	// called all the same.
	bool SupportsMode( int mode ) const override { return mode == Image::IFM_Read; }
	bool CanWriteColorType( Image::TImageColorType ) const override { return false; }
	bool TestSignature( Image::IBaseFileOpener* opener ) override { return Takes( *opener->OpenBaseFile() ); }
	// The name serves only to open the file. The first bytes decide, so the extension of a
	// temporary copy does not matter.
	bool CanOpenFileName( const Twk::CUnicodeString& name ) override
	{
		Twk::CFile file( name, Twk::CFile::modeRead );
		return Takes( file );
	}
	CPtr<Image::IImageFile> OpenFile( Image::IBaseFileOpener* opener ) override { return Open( *opener->OpenBaseFile(), opener->GetFileName() ); }
	CPtr<Image::IImageFile> OpenFileByName( const Twk::CUnicodeString& name ) override
	{
		Twk::CFile file( name, Twk::CFile::modeRead );
		return Open( file, name );
	}
	CPtr<Image::IImageFileWriter> CreateWriter( const Twk::CUnicodeString& ) override { TWK_INTERNAL_ERROR( "no writer" ); }
	CPtr<Image::IImageFileWriter> CreateWriter( Twk::CBaseFile* ) override { TWK_INTERNAL_ERROR( "no writer" ); }
	CPtr<Image::IImageWriteParams> CreateWriteParams() const override { return nullptr; }
	int32_t GetPriority() const override { return 0; }

private:
	// Moves the file's position past the signature, so a file tested here cannot be passed on to
	// Open without being opened again or rewound.
	static bool Takes( Twk::CBaseFile& file )
	{
		char head[8] = {};
		// A file of fewer than 8 bytes gives a smaller count and is refused, whatever those bytes
		// are.
		const size_t n = file.Read( head, 8 );
		return n == 8 && ( std::memcmp( head, "\x97JB2\r\n\x1A\n", 8 ) == 0 || std::memcmp( head, "STRMTEST", 8 ) == 0 );
	}
	// Expects a file at its start, as it reads the full length from the current position; the
	// callers pass one they have just opened.
	static CPtr<Image::IImageFile> Open( Twk::CBaseFile& file, const Twk::CUnicodeString& name )
	{
		// The bytes are copied out because the toolkit's temporary file is gone by the time a test
		// compares them.
		LastBytes.assign( static_cast<size_t>( file.GetLength() ), 0 );
		file.ReadExact( LastBytes.data(), LastBytes.size() );
		Opened++;
		return CPtr<Image::IImageFile>( new CPageFile( name ) );
	}

	class CPageFile : public Image::IImageFile {
	public:
		// Keeps the name and not the file, so the page can still be asked for after the file is
		// closed or removed.
		explicit CPageFile( const Twk::CUnicodeString& name ) : name( name ) {}
		int GetPageCount() override { return 1; }
		// The page number is ignored: the same one line of two gray bytes, 10 and 20, is made on
		// each call.
		CPtr<IImage> GetPageImage( int ) override { return CodecFixtures::ImageFromLines( Image::ICT_Gray, 2, { { 10, 20 } } ); }
		Image::TImageFileFormat GetFormatId() const override { return 19; }
		Twk::CUnicodeString GetFileName() const override { return name; }

	private:
		const Twk::CUnicodeString name;
	};
};

// "Image.ZipParams" counted: the stand-in's values, and the number made.
class CCountingZipParams : public Image::IZipParams {
public:
	static inline std::atomic<int> Made{ 0 };
	// Counting in the constructor catches an object however it is made, through the factory or
	// directly.
	CCountingZipParams() { Made++; }
	void SetLevel( int32_t value ) override { level = value; }
	int32_t GetLevel() const override { return level; }
	static CPtr<Twk::IObject> Create() { return CPtr<Twk::IObject>( static_cast<Twk::IObject*>( new CCountingZipParams ) ); }

private:
	int32_t level = -1;
};

// Only the number of entries is compared, so anything else that adds or removes a file in this
// folder during a test would change the result too.
size_t TemporaryFiles()
{
	return Twk::FileSystem::ListDirectory( Twk::FileSystem::GetVirtualRootDir() ).size();
}

class StreamsToolkitTest : public CColorModuleFixture {
protected:
	// Runs once, before the first test of the suite, and puts the counting class in place of the
	// registered parameters. The replacement stays registered for the tests that follow.
	static void SetUpTestSuite()
	{
		// An object is made just to learn the registered class: typeid of the dereferenced pointer
		// gives its dynamic type, which unregistering asks for. This is done before the counting
		// class is registered under the same name.
		const CPtr<Twk::IObject> zip = Twk::DoCreateObject( u"Image.ZipParams" );
		Twk::UnregisterCreateObjectFunction( typeid( *zip.Ptr() ) );
		Twk::RegisterCreateObjectFunction( &CCountingZipParams::Create, typeid( CCountingZipParams ), u"Image.ZipParams" );
	}
	void SetUp() override
	{
		CColorModuleFixture::SetUp();
		// Counted last, so files made by the base SetUp or while the members were being built are
		// not taken for leaks.
		filesBefore = TemporaryFiles();
	}
	void TearDown() override
	{
		// Every call, failures included, removes what it made.
		EXPECT_EQ( TemporaryFiles(), filesBefore );
		// Leaves the format list as the other tests expect it: the JBIG2 test begins by checking
		// that no format takes its file, and a recording format left behind would break that.
		if( recordingInstalled ) {
			Twk::UnregisterCreateObjectFunction( typeid( CRecordingFormat ) );
			// Unregistering alone is not relied on; the manager is rebuilt after it, just as it is
			// after registering.
			RebuildFormats();
		}
		CColorModuleFixture::TearDown();
	}
	void InstallRecordingFormat()
	{
		Twk::RegisterCreateObjectFunction( &CRecordingFormat::Create, typeid( CRecordingFormat ), u"Image.Format.DjVuImageFileFormat" );
		// Set before the rebuild, so TearDown removes the registration even if the rebuild throws.
		recordingInstalled = true;
		RebuildFormats();
	}
	static void RebuildFormats()
	{
		// The old manager must go first; the new one is then created with the registrations as
		// they stand now.
		Image::ReleaseExtensionsManager();
		Image::CreateExtensionsManager();
	}

	const CPtr<IStreamsToolkit> toolkit = Twk::CreateObject<IStreamsToolkit>( u"Image.StreamsToolkit" );
	const CPtr<Image::IImageServices> services = Image::GetImageServices();
	size_t filesBefore = 0;
	bool recordingInstalled = false;
};

// Relies on streams that deliver fewer bytes than asked only at their end. A length that is a
// multiple of 7000 takes one more read: 14000 bytes are read as 7000, 7000 and 0.
std::vector<uint8_t> ReadAll( Image::CReadImageStream& stream )
{
	std::vector<uint8_t> bytes;
	std::vector<uint8_t> piece( 7000 );
	for( ;; ) {
		const int n = stream.Read( piece.data(), static_cast<int>( piece.size() ) );
		// Appended before the test for the end, so the bytes of the last, short piece are kept.
		bytes.insert( bytes.end(), piece.begin(), piece.begin() + n );
		if( n < static_cast<int>( piece.size() ) ) {
			return bytes;
		}
	}
}

CBytes RandomBytesOf( size_t count )
{
	// A fixed seed, so the bytes are the same in each run.
	std::mt19937 random( 77 );
	CBytes bytes( count );
	for( uint8_t& b : bytes ) {
		b = static_cast<uint8_t>( random() );
	}
	return bytes;
}

// Joins the lines with nothing between them, the layout the row streams use; an empty list gives
// no bytes.
CBytes Concatenated( const std::vector<CBytes>& lines )
{
	CBytes bytes;
	for( const CBytes& line : lines ) {
		bytes.insert( bytes.end(), line.begin(), line.end() );
	}
	return bytes;
}

// Files, rows and images

TEST_F( StreamsToolkitTest, FileStreamsAndImageRows )
{
	// Declared in the test's body, so the file is removed before TearDown counts the folder.
	const Twk::CTemporaryFileName name;
	{
		// The scope closes the file before it is opened for reading. The stream is declared after
		// the file and so is destroyed before it.
		Twk::CFile file( name.Name(), Twk::CFile::modeCreate | Twk::CFile::modeReadWrite );
		IStreamsToolkit::TWriteStream write;
		toolkit->CreateFileWriteStream( &file, write );
		write->Write( "0123456789", 10 );
	}
	IStreamsToolkit::TReadStream read;
	// The opener is a temporary that is dropped at the end of this statement, so the stream must
	// hold whatever it needs for the reads below.
	toolkit->CreateFileReadStream( services->CreateFileOpener( name.Name() ).Ptr(), read );
	EXPECT_EQ( ReadAll( *read ), CBytes( { '0', '1', '2', '3', '4', '5', '6', '7', '8', '9' } ) );
	IStreamsToolkit::TWriteStream none;
	EXPECT_INTERNAL_ERROR( toolkit->CreateFileWriteStream( nullptr, none ) );

	// Gray and RGB images out through operations 6 and 7, back through 3 and 4.
	for( const Image::TImageColorType type : { Image::ICT_Gray, Image::ICT_Color } ) {
		const CPtr<IImage> image = CodecFixtures::RandomImage( type, 37, 11, 5, 200 );
		const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
		if( type == Image::ICT_Gray ) {
			toolkit->WriteGrayImage( target.Ptr(), image.Ptr() );
		} else {
			toolkit->WriteRGBImage( target.Ptr(), image.Ptr() );
		}
		// Rows go out without padding: 37 bytes a row for gray and 111 for RGB, so 407 and 1221
		// bytes for the 11 rows.
		EXPECT_EQ( target->Bytes, Concatenated( LinesOf( image.Ptr() ) ) );
		const auto source = Source( target->Bytes );
		// The pixel data carry no size, so the original's image info tells the reader the width
		// and height.
		const CPtr<IImage> back = type == Image::ICT_Gray ? toolkit->ReadGrayImage( source.Ptr(), image->GetImageInfo().Ptr() )
														 : toolkit->ReadRGBImage( source.Ptr(), image->GetImageInfo().Ptr() );
		ExpectSameImage( image.Ptr(), back.Ptr() );
		// A row short is the source's fault.
		const auto shorter = Source( CBytes( target->Bytes.begin(), target->Bytes.end() - 1 ) );
		// Both kinds are read back as gray here. An RGB row is the same 111 bytes as a gray row
		// three times as wide, so the last row is one byte short in either case.
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { toolkit->ReadGrayImage( shorter.Ptr(), Info( 37 * ( type == Image::ICT_Color ? 3 : 1 ), 11 ).Ptr() ); } ),
			"ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	}
}

// Codec chains beside libtiff and zlib

std::vector<std::vector<uint8_t>> GrayPage( int width, int height )
{
	// Gives 8-bit rows that compress well but differ from one another: set pixels take 20 to 26
	// and clear ones 231 to 235, depending on the row. Row 9, for example, uses 20 + 9 % 7 = 22
	// and 235 - 9 % 5 = 231.
	const auto bits = CodecFixtures::MakePixels( CodecFixtures::PK_TextLike, width, height, 3 );
	std::vector<std::vector<uint8_t>> rows( bits.size() );
	for( size_t y = 0; y < bits.size(); y++ ) {
		for( const uint8_t b : bits[y] ) {
			rows[y].push_back( b != 0 ? static_cast<uint8_t>( 20 + y % 7 ) : static_cast<uint8_t>( 235 - y % 5 ) );
		}
	}
	return rows;
}

// libtiff's one-strip coding of 8-bit rows of the channels.
CBytes TiffGrayStrip( const std::vector<std::vector<uint8_t>>& rows, int width, int channels, uint16_t compression, bool predictor )
{
	// Only the coded strip is kept, without the file around it, because the toolkit's decoders
	// take bare codec data.
	return CodecFixtures::TiffRawStrip( CodecFixtures::TiffWriteSamples( rows, width, channels, compression, predictor ) );
}

TEST_F( StreamsToolkitTest, ZipPredictorAndLzwChainsAgainstLibtiff )
{
	const int width = 301;
	const auto rows = GrayPage( width, 97 );
	const CBytes plain = Concatenated( rows );
	const CPtr<Twk::IObject> lzwParams( new Image::CLzwParams( 1 ) );
	struct CCase {
		const char* Name;
		uint16_t Compression;
		bool Predictor;
	};
	// The predictor is tried over both codecs, so a fault in it can be told from a fault in one
	// decoder.
	for( const CCase& c : { CCase{ "zip", COMPRESSION_ADOBE_DEFLATE, false }, CCase{ "zip+predictor", COMPRESSION_ADOBE_DEFLATE, true },
			 CCase{ "lzw", COMPRESSION_LZW, false }, CCase{ "lzw+predictor", COMPRESSION_LZW, true } } ) {
		SCOPED_TRACE( c.Name );
		const auto strip = Source( TiffGrayStrip( rows, width, 1, c.Compression, c.Predictor ) );
		IStreamsToolkit::TReadStream decoded;
		if( c.Compression == COMPRESSION_LZW ) {
			toolkit->CreateLzwDecompressingReadStream( strip.Ptr(), lzwParams.Ptr(), decoded );
		} else {
			toolkit->CreateZipDecompressingReadStream( strip.Ptr(), decoded );
		}
		if( c.Predictor ) {
			// A second variable keeps the decoder referenced while the predictor is made over it.
			// After the assignment the decoder lives on only through the predictor's own
			// reference.
			IStreamsToolkit::TReadStream predicted;
			toolkit->CreateDiffPredictorReadStream( decoded.Ptr(), width, 1, predicted );
			decoded = predicted;
		}
		// The predictor takes no short read: the exact length.
		EXPECT_EQ( ReadOnce<uint8_t>( *decoded, static_cast<int>( plain.size() ) ), plain );
	}

	// Our coding read back by zlib and by libtiff's LZW: predictor and zip
	// write streams (levels 1 and default), the compressing read streams.
	for( const int level : { 1, -2 } ) {
		const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
		IStreamsToolkit::TWriteStream zip;
		if( level == -2 ) {
			toolkit->CreateZipCompressingWriteStream( target.Ptr(), zip );
		} else {
			toolkit->CreateZipCompressingWriteStream( target.Ptr(), level, zip );
		}
		IStreamsToolkit::TWriteStream predictor;
		// Bytes run from the predictor through the zip stream to the target. Begin and End are
		// called on the predictor alone, so it has to pass them down the chain.
		toolkit->CreateDiffPredictorWriteStream( zip.Ptr(), width, 1, predictor );
		predictor->Begin();
		for( const auto& row : rows ) {
			predictor->Write( row.data(), width );
		}
		// Ends the zlib data through the chain; uncompress answers Z_OK only for a complete
		// stream.
		predictor->End();
		CBytes inflated( plain.size() );
		// Holds the room in the buffer on the way in and the number of bytes written on the way
		// out.
		uLongf length = static_cast<uLongf>( inflated.size() );
		ASSERT_EQ( uncompress( inflated.data(), &length, target->Bytes.data(), static_cast<uLong>( target->Bytes.size() ) ), Z_OK );
		ASSERT_EQ( length, plain.size() );
		// Undo the differences row by row.
		for( size_t y = 0; y < rows.size(); y++ ) {
			// Goes left to right because each byte needs its left neighbour already restored, and
			// starts at 1 because a row's first byte is stored as it is. Sums wrap at 256: 235
			// followed by 20 is coded as 235 and 41, and 235 + 41 = 276 gives 20 again.
			for( int x = 1; x < width; x++ ) {
				inflated[y * width + x] = static_cast<uint8_t>( inflated[y * width + x] + inflated[y * width + x - 1] );
			}
		}
		EXPECT_EQ( inflated, plain ) << level;
	}
	for( const bool withLevel : { true, false } ) {
		const auto source = Source( plain );
		IStreamsToolkit::TReadStream zipped;
		if( withLevel ) {
			toolkit->CreateZipCompressingReadStream( source.Ptr(), 9, zipped );
		} else {
			toolkit->CreateZipCompressingReadStream( source.Ptr(), zipped );
		}
		const CBytes coded = ReadAll( *zipped );
		CBytes inflated( plain.size() );
		uLongf length = static_cast<uLongf>( inflated.size() );
		// zlib decodes the whole result in one call, so the data must be complete once the reading
		// stream reports its end.
		ASSERT_EQ( uncompress( inflated.data(), &length, coded.data(), static_cast<uLong>( coded.size() ) ), Z_OK );
		EXPECT_EQ( inflated, plain );
	}
	// LZW coded by the toolkit, both streams, decoded by its own decoder and
	// checked against libtiff's decoding of the same strip.
	const auto source = Source( plain );
	IStreamsToolkit::TReadStream lzw;
	toolkit->CreateLzwCompressingReadStream( source.Ptr(), lzwParams.Ptr(), lzw );
	const CBytes coded = ReadAll( *lzw );
	const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
	IStreamsToolkit::TWriteStream lzwWrite;
	toolkit->CreateLzwCompressingWriteStream( target.Ptr(), lzwParams.Ptr(), lzwWrite );
	lzwWrite->Begin();
	lzwWrite->Write( plain.data(), static_cast<int>( plain.size() ) );
	lzwWrite->End();
	// The pulling and the pushing encoder must give the same bytes, though ReadAll takes the coded
	// data in pieces and Write gets the page at once.
	EXPECT_EQ( target->Bytes, coded );
	// Compares the coded bytes themselves, which is stricter than decoding them: code widths and
	// the end of the data must agree as well.
	EXPECT_EQ( coded, TiffGrayStrip( rows, width, 1, COMPRESSION_LZW, false ) );

	// Damaged data: each codec's id with the source's name.
	const auto junk = Source( CBytes( 64, 0xFF ) );
	// Making the stream must succeed on bad data, as it stands outside the check; the error
	// belongs to the first read.
	IStreamsToolkit::TReadStream badZip;
	toolkit->CreateZipDecompressingReadStream( junk.Ptr(), badZip );
	// The low four bits of 0xFF name method 15, and a zlib header allows only 8, so the header is
	// already refused.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ReadAll( *badZip ); } ), "ERR_IMAGE_ZIP_CODEC_ERROR(source)" );
	// The zip decoder has consumed part of the junk, so it is rewound for the LZW decoder.
	junk->Reset();
	IStreamsToolkit::TReadStream badLzw;
	toolkit->CreateLzwDecompressingReadStream( junk.Ptr(), lzwParams.Ptr(), badLzw );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ReadAll( *badLzw ); } ), "ERR_IMAGE_FILE_CODEC_ERROR(source)" );
}

TEST_F( StreamsToolkitTest, ZipWithoutLevelMakesNoParameters )
{
	const auto source = Source( CBytes( 1000, 7 ) );
	const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
	// The counter is shared by the whole run, so only the difference from here on means anything.
	const int before = CCountingZipParams::Made;
	IStreamsToolkit::TReadStream read;
	toolkit->CreateZipCompressingReadStream( source.Ptr(), read );
	IStreamsToolkit::TWriteStream write;
	toolkit->CreateZipCompressingWriteStream( target.Ptr(), write );
	// The streams are used and not just made, so parameters created late, at the first read or
	// write, would be counted too.
	ReadAll( *read );
	write->Begin();
	write->Write( "abc", 3 );
	write->End();
	EXPECT_EQ( CCountingZipParams::Made, before );
	toolkit->CreateZipCompressingReadStream( source.Ptr(), 3, read );
	toolkit->CreateZipCompressingWriteStream( target.Ptr(), 3, write );
	// One object for each of the two calls with a level, made when the stream is created, since
	// neither stream is used.
	EXPECT_EQ( CCountingZipParams::Made, before + 2 );
}

TEST_F( StreamsToolkitTest, CcittChainsAgainstLibtiff )
{
	const int width = 517;
	const int height = 83;
	const auto pixels = CodecFixtures::MakePixels( CodecFixtures::PK_TextLike, width, height, 9 );
	const CodecFixtures::CStrokePage lines = CodecFixtures::PixelsToPage( pixels );
	std::vector<CBytes> lineBytes;
	for( const auto& line : lines ) {
		// A black and white line is its stroke records as raw bytes, so the length is the number
		// of strokes times the size of one.
		lineBytes.push_back( CBytes( reinterpret_cast<const uint8_t*>( line.data() ),
			reinterpret_cast<const uint8_t*>( line.data() ) + line.size() * sizeof( Image::CRleStroke ) ) );
	}
	const CPtr<IImage> page = CodecFixtures::ImageFromLines( Image::ICT_BlackWhite, width, lineBytes );
	struct CScheme {
		int Option;
		CodecFixtures::CTiffCcitt Tiff;
	};
	// Pairs the toolkit's option with libtiff's compression: 0 for run lengths, 1 for fax group 3
	// and 2 for group 4. A changed option number would show as a mismatch here.
	for( const CScheme& scheme : { CScheme{ 0, { COMPRESSION_CCITTRLE, 0 } }, CScheme{ 1, { COMPRESSION_CCITTFAX3, 0 } },
			 CScheme{ 2, { COMPRESSION_CCITTFAX4, 0 } } } ) {
		SCOPED_TRACE( scheme.Option );
		// libtiff's strip decoded by operation 16.
		const auto strip = Source( CodecFixtures::TiffEncodeStrip( pixels, width, scheme.Tiff ) );
		// A bare strip does not tell its size, so the image info supplies the width and the number
		// of rows.
		const CPtr<IImage> decoded = toolkit->ReadCcittImage( strip.Ptr(), scheme.Option, Info( width, height ).Ptr() );
		ExpectSameImage( page.Ptr(), decoded.Ptr() );
		// Operation 15's coding decoded by libtiff.
		const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
		toolkit->WriteCcittImage( target.Ptr(), scheme.Option, page.Ptr() );
		const auto rows = CodecFixtures::TiffDecodeStrip( target->Bytes, width, height, scheme.Tiff );
		ASSERT_EQ( rows.size(), pixels.size() );
		for( int y = 0; y < height; y++ ) {
			// Compares packed pixels and not the coded bytes, so the encoder is free to differ
			// from libtiff's as long as libtiff reads the same rows.
			ASSERT_EQ( rows[y], CodecFixtures::PackRow( pixels[y] ) ) << y;
		}
	}
	// Data that end before the last row, and damaged data.
	const auto cut = Source( CBytes( 5, 0 ) );
	// Data that merely run out are reported as an invalid image file, while the damaged data below
	// give the codec's own error.
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { toolkit->ReadCcittImage( cut.Ptr(), 2, Info( width, height ).Ptr() ); } ),
		"ERR_IMAGE_INVALID_IMAGE_FILE(source)" );
	const auto junk = Source( CBytes( 64, 0x01 ) );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { toolkit->ReadCcittImage( junk.Ptr(), 1, Info( width, height ).Ptr() ); } ),
		"ERR_IMAGE_CCITT_CODEC_ERROR(source)" );
	// The encoder's callback carries an empty name: a stroke past the
	// image's width is no valid line of it.
	const Image::CRleStroke wide[2] = { { 3, 40 }, Image::RleTerminator };
	const CPtr<IImage> broken = CodecFixtures::ImageFromLines( Image::ICT_BlackWhite, 9,
		{ CBytes( reinterpret_cast<const uint8_t*>( wide ), reinterpret_cast<const uint8_t*>( wide + 2 ) ) } );
	const CPtr<CBytesWriteStream> target( new CBytesWriteStream );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { toolkit->WriteCcittImage( target.Ptr(), 2, broken.Ptr() ); } ),
		"ERR_IMAGE_CCITT_CODEC_ERROR()" );
}

// JPEG through a temporary copy, beside libjpeg-turbo

using CodecFixtures::DecodeJpeg;

CBytes EncodeJpeg( const CBytes& samples, int width, int height, int components )
{
	return CodecFixtures::EncodeJpeg( samples, width, height, components, 85 );
}

TEST_F( StreamsToolkitTest, JpegStreamsAgainstLibjpeg )
{
	// Neither side is a multiple of 8, so the last blocks at the right and bottom are partly
	// outside the image and must be cropped: 67 = 8 * 8 + 3 and 45 = 5 * 8 + 5.
	const int width = 67;
	const int height = 45;
	CBytes rgb( static_cast<size_t>( width ) * height * 3 );
	for( size_t k = 0; k < rgb.size(); k++ ) {
		// The cast wraps at 256, which gives steep edges as well as slopes; the 40 added for each
		// channel keeps the three apart.
		rgb[k] = static_cast<uint8_t>( ( k * 13 ) / 7 + ( k % 3 ) * 40 );
	}
	const CBytes jpeg = EncodeJpeg( rgb, width, height, 3 );
	bool adobe = false;
	// JPEG loses detail, so the expected bytes are libjpeg's decoding and not the samples that
	// went in.
	const CBytes expected = DecodeJpeg( jpeg, JCS_RGB, &adobe );
	const CPtr<Image::IJpegParams> params = Twk::CreateObject<Image::IJpegParams>( u"Image.JpegParams" );
	params->SetComponents( 3 );
	IStreamsToolkit::TReadStream stream;
	{
		// The scope drops this pointer to the source before anything is read from the stream.
		const auto source = Source( jpeg );
		toolkit->CreateJpegDecompressingReadStream( source.Ptr(), params.Ptr(), stream );
	}
	// The copy is gone from the folder while the stream reads it.
	EXPECT_EQ( TemporaryFiles(), filesBefore );
	EXPECT_EQ( ReadAll( *stream ), expected );
	stream->Reset();
	// The second pass shows that the copy can be rewound although its name is no longer in the
	// folder.
	EXPECT_EQ( ReadAll( *stream ), expected );
	stream.Release();

	// A nonzero option value breaks the toolkit's precondition; damaged data
	// is the JPEG codec's error with the source's name.
	const auto source = Source( jpeg );
	params->SetOptions( 1 );
	EXPECT_INTERNAL_ERROR( toolkit->CreateJpegDecompressingReadStream( source.Ptr(), params.Ptr(), stream ) );
	// The parameters are shared with the next case, which must fail for its data and not for the
	// options.
	params->SetOptions( 0 );
	const auto junk = Source( CBytes( 300, 0x55 ) );
	// Creating the stream succeeds even for junk; the codec finds the damage only when it reads.
	toolkit->CreateJpegDecompressingReadStream( junk.Ptr(), params.Ptr(), stream );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { ReadAll( *stream ); } ), "ERR_IMAGE_JPEG_CODEC_ERROR(source)" );
	stream.Release();

	// Four inks: operation 27 gives the CMYK formula over the decoded inks.
	CBytes inks( static_cast<size_t>( width ) * height * 4 );
	for( size_t k = 0; k < inks.size(); k++ ) {
		inks[k] = static_cast<uint8_t>( ( k * 29 ) / 11 + ( k % 4 ) * 50 );
	}
	const CBytes cmykJpeg = EncodeJpeg( inks, width, height, 4 );
	CBytes decodedInks = DecodeJpeg( cmykJpeg, JCS_CMYK, &adobe );
	// JPEG files with an Adobe marker commonly store inks inverted, 255 for no ink, so they are
	// turned back before the formula is applied.
	if( adobe ) {
		for( uint8_t& ink : decodedInks ) {
			ink = static_cast<uint8_t>( 255 - ink );
		}
	}
	const auto cmykSource = Source( cmykJpeg );
	// The third argument of Info is the resolution, which must be carried over to the resulting
	// image.
	const CPtr<IImage> image = toolkit->ReadJpegCMYKImage( cmykSource.Ptr(), Info( width, height, 150 ).Ptr() );
	EXPECT_EQ( image->GetColorType(), Image::ICT_Color );
	EXPECT_EQ( image->GetImageInfo()->GetHorizontalResolution(), 150 );
	const std::vector<CBytes> lines = LinesOf( image.Ptr() );
	ASSERT_EQ( lines.size(), static_cast<size_t>( height ) );
	for( int y = 0; y < height; y++ ) {
		for( int x = 0; x < width; x++ ) {
			const uint8_t* ink = decodedInks.data() + ( static_cast<size_t>( y ) * width + x ) * 4;
			// What the black ink leaves of the light; it scales all three colours below.
			const int white = 255 - ink[3];
			// The yellow ink sets the first byte of the pixel, magenta the second and cyan the
			// third. Inks 0, 51, 102, 55 leave white = 200 and give 153 * 200 / 255 = 120, then
			// 160 and 200.
			ASSERT_EQ( lines[y][3 * x], ( 255 - ink[2] ) * white / 255 ) << x << "," << y;
			ASSERT_EQ( lines[y][3 * x + 1], ( 255 - ink[1] ) * white / 255 ) << x << "," << y;
			ASSERT_EQ( lines[y][3 * x + 2], ( 255 - ink[0] ) * white / 255 ) << x << "," << y;
		}
	}
	// Three-component data are no four-ink image.
	const auto rgbSource = Source( jpeg );
	EXPECT_CHECK_ERROR( toolkit->ReadJpegCMYKImage( rgbSource.Ptr(), Info( width, height ).Ptr() ), Image::ERR_IMAGE_JPEG_CODEC_ERROR );
}

// Files opened from streams

TEST_F( StreamsToolkitTest, EveryWritableFormatOpensFromAStream )
{
	const CPtr<IImage> rgb = CodecFixtures::RandomImage( Image::ICT_Color, 40, 23, 8 );
	const CPtr<IImage> gray = CodecFixtures::RandomImage( Image::ICT_Gray, 40, 23, 8 );
	const CPtr<IImage> blackWhite = CodecFixtures::RandomImage( Image::ICT_BlackWhite, 40, 23, 8 );
	Image::IFileFormats* formats = services->GetFileFormats();
	int tried = 0;
	for( int i = 0; i < formats->GetFormatCount(); i++ ) {
		Image::IImageFileFormat* format = formats->GetFormat( i );
		if( !format->SupportsMode( Image::IFM_Write ) ) {
			continue;
		}
		for( IImage* image : { rgb.Ptr(), gray.Ptr(), blackWhite.Ptr() } ) {
			if( !format->CanWriteColorType( image->GetColorType() ) ) {
				continue;
			}
			SCOPED_TRACE( format->GetFormatName().ToUtf8() + " " + std::to_string( image->GetColorType() ) );
			// Made anew for each image, so the file is gone before the next combination.
			const Twk::CTemporaryFileName name( u"img" );
			// The writer is a temporary and is released at the end of the statement, before the
			// file is read back.
			format->CreateWriter( name.Name() )->WriteImage( image, nullptr );
			// The file opened by name is the reference, not the image written, because a format
			// may lose detail or change the pixels when it writes.
			const CPtr<IImage> expected = services->OpenImageFile( name.Name(), nullptr )->GetPageImage( 0 );
			const auto source = Source( ReadFile( name.Name().ToUtf8().c_str() ) );
			const CPtr<IImage> opened = toolkit->OpenImageFileFromStream( source.Ptr() );
			ExpectSameImage( expected.Ptr(), opened.Ptr() );
			tried++;
		}
	}
	// Guards the loop: with no writable formats registered nothing would be compared and the test
	// would pass.
	EXPECT_GE( tried, 10 );
	// Nothing, and bytes no format takes.
	const auto empty = Source( {} );
	EXPECT_CHECK_ERROR( toolkit->OpenImageFileFromStream( empty.Ptr() ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	const auto junk = Source( CBytes( 5000, 0x3C ) );
	EXPECT_CHECK_ERROR( toolkit->OpenImageFileFromStream( junk.Ptr() ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );
	// A file cut short: its format's error, and still no file left.
	const Twk::CTemporaryFileName name( u"png" );
	formats->GetFormatById( Image::IFF_Png )->CreateWriter( name.Name() )->WriteImage( rgb.Ptr(), nullptr );
	CBytes bytes = ReadFile( name.Name().ToUtf8().c_str() );
	bytes.resize( bytes.size() / 2 );
	const auto cut = Source( bytes );
	// Any error will do, as it comes from the format's own reader; TearDown then checks that the
	// failed call left no copy.
	EXPECT_NE( TestSupport::RaisedError( [&] { toolkit->OpenImageFileFromStream( cut.Ptr() ); } ), "" );
}

TEST_F( StreamsToolkitTest, CopiesGoInMegabytePiecesWithinTheLimit )
{
	// Installed so that the source's made-up signature is recognised and the copied bytes can be
	// counted.
	InstallRecordingFormat();
	// Exactly 2 MiB: reads of 1 MiB, 1 MiB and one that delivers nothing.
	const CPtr<CRecordingSource> source( new CRecordingSource( 2 << 20, 0x11 ) );
	const CPtr<IImage> image = toolkit->OpenImageFileFromStream( source.Ptr() );
	// A full read does not tell that the data have ended, so an exact multiple of the piece costs
	// a third call.
	EXPECT_EQ( source->Asked, ( std::vector<int>{ 1 << 20, 1 << 20, 1 << 20 } ) );
	EXPECT_EQ( source->Delivered, ( std::vector<int>{ 1 << 20, 1 << 20, 0 } ) );
	EXPECT_EQ( CRecordingFormat::LastBytes.size(), size_t{ 2 } << 20 );
	EXPECT_EQ( LinesOf( image.Ptr() ), std::vector<CBytes>{ CBytes( { 10, 20 } ) } );
	// Past the limit: the source's fault, and the copy is removed.
	Image::StreamsToolkit::Testing::SetCopyLimit( ( 1 << 20 ) + 100 );
	const CPtr<CRecordingSource> longer( new CRecordingSource( ( 1 << 20 ) + 101, 0x22 ) );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { toolkit->OpenImageFileFromStream( longer.Ptr() ); } ),
		"ERR_IMAGE_INVALID_IMAGE_FILE(recorded)" );
	const CPtr<CRecordingSource> atLimit( new CRecordingSource( ( 1 << 20 ) + 100, 0x22 ) );
	EXPECT_NO_THROW( toolkit->OpenImageFileFromStream( atLimit.Ptr() ) );
	// Ends the lowered limit, which would otherwise outlast this test. 0 does not mean that
	// nothing may be copied: the JBIG2 test after it copies 3013 bytes.
	Image::StreamsToolkit::Testing::SetCopyLimit( 0 );
}

TEST_F( StreamsToolkitTest, Jbig2FileIsHeaderGlobalsAndPage )
{
	// The first 8 bytes are the signature that CRecordingFormat compares; with the 5 after them
	// the header is 13 bytes long.
	const CBytes header = { 0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01 };
	// Any bytes do for the page, because the recording format keeps them without decoding.
	const CBytes page = RandomBytesOf( 3000 );
	const CBytes globals = { 0, 0, 0, 0, 0x30, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5 };
	// Without a format that takes it.
	const auto plainPage = Source( page );
	// Must come before the recording format is installed, which would accept the file.
	EXPECT_CHECK_ERROR( toolkit->OpenJbig2Image( plainPage.Ptr(), nullptr ), Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT );

	InstallRecordingFormat();
	const auto pageSource = Source( page );
	toolkit->OpenJbig2Image( pageSource.Ptr(), nullptr );
	CBytes expected = header;
	expected.insert( expected.end(), page.begin(), page.end() );
	// Without globals the file is the header and the page, 13 + 3000 bytes, with no gap or
	// trailer.
	EXPECT_EQ( CRecordingFormat::LastBytes, expected );

	// The first call read the page to its end.
	pageSource->Reset();
	const auto globalsSource = Source( globals );
	const CPtr<IImage> image = toolkit->OpenJbig2Image( pageSource.Ptr(), globalsSource.Ptr() );
	expected = header;
	// The globals go between header and page, so that segments the page refers to come before it;
	// the file is then 13 + 16 + 3000 bytes.
	expected.insert( expected.end(), globals.begin(), globals.end() );
	expected.insert( expected.end(), page.begin(), page.end() );
	EXPECT_EQ( CRecordingFormat::LastBytes, expected );
	EXPECT_EQ( image->GetColorType(), Image::ICT_Gray );
	// The page is required, while the globals may be null, as in the first call.
	EXPECT_INTERNAL_ERROR( toolkit->OpenJbig2Image( nullptr, globalsSource.Ptr() ) );
}

// Sample conversions and colour spaces: each operation makes its stream

struct COperationCase {
	// Begins with the operation's number in the toolkit, which the other tests' comments use as
	// well.
	const char* Name;
	CBytes Input;
	// Elements of the stream's output read at once.
	int Count;
	// The lambdas stored here may capture the test's palettes and decode pairs by reference, so a
	// case must not outlive the test that builds it.
	std::function<void( IStreamsToolkit&, Image::CReadImageStream*, IStreamsToolkit::TReadStream& )> Make;
	// Counted in bytes, unlike Count: four floats are Count 4 and 16 bytes here.
	CBytes Expected;
};

TEST_F( StreamsToolkitTest, EachStreamOperationMakesItsStream )
{
	// Without the helper module device CMYK follows the plain formula, which gives the expected
	// bytes below; with it the result would come from a profile.
	SetModuleAbsent();
	using Image::CDecodePair;
	const CDecodePair unit[4] = { { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } };
	// Each pair gives the values for the lowest and highest sample, so these turn the range round:
	// 0 becomes 1 and 255 becomes 0.
	const CDecodePair inverted[4] = { { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } };
	const CPtr<Image::IRGBColorMap> rgbMap( new Image::CRGBColorMap );
	rgbMap->SetSize( 2 );
	rgbMap->SetColor( 0, { 1, 2, 3 } );
	rgbMap->SetColor( 1, { 9, 9, 9 } );
	const CPtr<Image::IRGBColorMap> grayMap( new Image::CRGBColorMap );
	grayMap->SetSize( 1 );
	grayMap->SetColor( 0, { 200, 200, 200 } );
	const CPtr<Image::ICMYKColorMap> cmykMap( new Image::CCMYKColorMap );
	cmykMap->SetSize( 1 );
	// As in the palette stream tests, index 1 exists after SetSize( 1 ), and the unset entry 0
	// reads as white.
	cmykMap->SetColor( 1, { 0, 0, 0, 255 } );
	// Gives the float's bytes as they lie in memory, so float output can be compared in the same
	// byte vector as the rest.
	const auto float1 = []( float v ) {
		CBytes b( 4 );
		std::memcpy( b.data(), &v, 4 );
		return b;
	};
	// Input, Count and Expected are worked by hand. For the unpacking case 0xB4 is 10 11 01 00 in
	// bits, the samples 2, 3, 1, 0, and scaling shifts them by 6 to 128, 192, 64, 0. The gray
	// palette's index 4 is past its single entry and takes that one, 255 - 200 = 55.
	const std::vector<COperationCase> cases = {
		{ "22 CMYK palette", { 1, 0 }, 6, [&]( auto& t, auto* s, auto& r ) { t.CreateCMYKColorMapToRGBStream( s, cmykMap.Ptr(), r ); },
			{ 0, 0, 0, 255, 255, 255 } },
		{ "23 RGB palette", { 1, 0 }, 6, [&]( auto& t, auto* s, auto& r ) { t.CreateColorMapToRGBStream( s, rgbMap.Ptr(), r ); },
			{ 9, 9, 9, 1, 2, 3 } },
		{ "24 gray palette", { 0, 4 }, 2, [&]( auto& t, auto* s, auto& r ) { t.CreateColorMapToGrayStream( s, grayMap.Ptr(), r ); },
			{ 55, 55 } },
		{ "25 swap", { 1, 2, 3 }, 3, []( auto& t, auto* s, auto& r ) { t.CreateSwapColorComponentsReadStream( s, r ); }, { 3, 2, 1 } },
		{ "28 unpack", { 0xB4 }, 4, []( auto& t, auto* s, auto& r ) { t.CreateUnpackBitStream( s, 2, 4, 0, 1, r ); }, { 128, 192, 64, 0 } },
		{ "29 four scaled 8", { 0, 255, 0, 255 }, 4, [&]( auto& t, auto* s, auto& r ) { t.CreateFourComponentsScaledDecodeArrayStream8( s, inverted, r ); },
			{ 255, 0, 255, 0 } },
		{ "30 three scaled 8", { 0, 255, 0 }, 3, [&]( auto& t, auto* s, auto& r ) { t.CreateThreeComponentsScaledDecodeArrayStream8( s, inverted, r ); },
			{ 255, 0, 255 } },
		{ "31 one scaled 8", { 255 }, 1, [&]( auto& t, auto* s, auto& r ) { t.CreateOneComponentScaledDecodeArrayStream8( s, inverted[0], r ); },
			{ 0 } },
		{ "32 four scaled 16", { 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 4,
			[&]( auto& t, auto* s, auto& r ) { t.CreateFourComponentsScaledDecodeArrayStream16( s, inverted, r ); },
			{ 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0 } },
		{ "33 three scaled 16", { 0, 0, 0, 0, 0xFF, 0xFF }, 3,
			[&]( auto& t, auto* s, auto& r ) { t.CreateThreeComponentsScaledDecodeArrayStream16( s, inverted, r ); },
			{ 0xFF, 0xFF, 0xFF, 0xFF, 0, 0 } },
		{ "34 one scaled 16", { 0xFF, 0xFF }, 1, [&]( auto& t, auto* s, auto& r ) { t.CreateOneComponentScaledDecodeArrayStream16( s, unit[0], r ); },
			{ 0xFF, 0xFF } },
		{ "35 four float 8", { 0, 0, 0, 255 }, 4, [&]( auto& t, auto* s, auto& r ) { t.CreateFourComponentsNonScaledDecodeArrayStream8( s, unit, r ); },
			Concatenated( { float1( 0 ), float1( 0 ), float1( 0 ), float1( 1 ) } ) },
		{ "36 three float 8", { 255, 0, 0 }, 3, [&]( auto& t, auto* s, auto& r ) { t.CreateThreeComponentsNonScaledDecodeArrayStream8( s, unit, r ); },
			Concatenated( { float1( 1 ), float1( 0 ), float1( 0 ) } ) },
		{ "37 one float 8", { 0 }, 1, [&]( auto& t, auto* s, auto& r ) { t.CreateOneComponentNonScaledDecodeArrayStream8( s, inverted[0], r ); },
			float1( 1 ) },
		{ "38 four float 16", { 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 4,
			[&]( auto& t, auto* s, auto& r ) { t.CreateFourComponentsNonScaledDecodeArrayStream16( s, unit, r ); },
			Concatenated( { float1( 0 ), float1( 0 ), float1( 0 ), float1( 1 ) } ) },
		{ "39 three float 16", { 0xFF, 0xFF, 0, 0, 0, 0 }, 3,
			[&]( auto& t, auto* s, auto& r ) { t.CreateThreeComponentsNonScaledDecodeArrayStream16( s, unit, r ); },
			Concatenated( { float1( 1 ), float1( 0 ), float1( 0 ) } ) },
		{ "40 one float 16", { 0xFF, 0xFF }, 1, [&]( auto& t, auto* s, auto& r ) { t.CreateOneComponentNonScaledDecodeArrayStream16( s, inverted[0], r ); },
			float1( 0 ) },
		{ "41 device gray 8", { 0 }, 1, []( auto& t, auto* s, auto& r ) { t.CreateDeviceGrayDecodingStream8( s, r ); }, { 255 } },
		{ "42 device gray 16", { 0xFF, 0xFF }, 1, []( auto& t, auto* s, auto& r ) { t.CreateDeviceGrayDecodingStream16( s, r ); }, { 0 } },
		{ "43 device RGB 8", { 10, 20, 30 }, 3, []( auto& t, auto* s, auto& r ) { t.CreateDeviceRGBDecodingStream8( s, r ); }, { 30, 20, 10 } },
		{ "44 device RGB 16", { 0, 0, 0, 0, 0xFF, 0xFF }, 3, []( auto& t, auto* s, auto& r ) { t.CreateDeviceRGBDecodingStream16( s, r ); },
			{ 255, 0, 0 } },
		{ "45 device CMYK 8", { 255, 0, 0, 0 }, 3, []( auto& t, auto* s, auto& r ) { t.CreateDeviceCMYKDecodingStream8( s, r ); }, { 255, 255, 0 } },
		{ "46 device CMYK 16", { 0, 0, 0, 0, 0, 0, 0xFF, 0xFF }, 3, []( auto& t, auto* s, auto& r ) { t.CreateDeviceCMYKDecodingStream16( s, r ); },
			{ 0, 0, 0 } },
		{ "53 indexed gray", { 0, 1, 2 }, 3,
			[]( auto& t, auto* s, auto& r ) {
				// Device gray comes out inverted: 0 gives 255, 128 gives 127 and 255 gives 0.
				t.CreateIndexedDeviceGrayDecodingStream( s, { 0, 128, 255 }, r );
			},
			{ 255, 127, 0 } },
		{ "54 indexed RGB", { 1 }, 3,
			[]( auto& t, auto* s, auto& r ) {
				// Palette colours go out in the order they are stored, whereas operation 43
				// reverses the three components of its input.
				t.CreateIndexedDeviceRGBDecodingStream( s, { Image::CRGBColor{ 1, 2, 3 }, Image::CRGBColor{ 4, 5, 6 } }, r );
			},
			{ 4, 5, 6 } },
		{ "55 indexed CMYK", { 0 }, 4, []( auto& t, auto* s, auto& r ) { t.CreateIndexedDeviceCMYKDecodingStream( s, { 0x01020304u }, r ); },
			{ 4, 3, 2, 1 } },
	};
	for( const COperationCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		IStreamsToolkit::TReadStream stream;
		{
			// The local pointer to the source ends with this scope, so the stream must keep its
			// own reference for the read below.
			const auto source = Source( c.Input );
			c.Make( *toolkit, source.Ptr(), stream );
		}
		ASSERT_NE( stream, nullptr );
		EXPECT_EQ( stream->GetName(), u"source" );
		// The spare bytes give room past the expected output; they are cut off again before the
		// comparison.
		CBytes out( c.Expected.size() + 8 );
		// For 16-bit and float output the size counts elements and not bytes: case 35 passes 4,
		// gets 4 back and has 16 bytes filled.
		const int n = stream->Read( out.data(), c.Count );
		out.resize( c.Expected.size() );
		EXPECT_EQ( n, c.Count );
		EXPECT_EQ( out, c.Expected );
	}
	// The managed operations without the helper: their streams report it.
	const double white[3] = { 0.9642, 1, 0.8249 };
	const double gamma[3] = { 1, 1, 1 };
	const double matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	// None of these can be computed without the helper. Device colours have a plain formula to
	// fall back on, but calibrated, Lab and ICC colours do not.
	const std::vector<std::function<void( Image::CReadImageStream*, IStreamsToolkit::TReadStream& )>> managed = {
		[&]( auto* s, auto& r ) { toolkit->CreateCalGrayDecodingStream8( s, white, 1, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateCalGrayDecodingStream16( s, white, 1, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateCalRGBDecodingStream8( s, gamma, matrix, white, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateCalRGBDecodingStream16( s, gamma, matrix, white, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateLabDecodingStream( s, white, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateICCBasedDecodingStream( s, 3, "x", 1, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateIndexedCalGrayDecodingStream( s, { 1 }, white, 1, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateIndexedCalRGBDecodingStream( s, { Image::CRGBColor{} }, gamma, matrix, white, r ); },
		[&]( auto* s, auto& r ) { toolkit->CreateIndexedLabDecodingStream( s, { { 0, 0, 0 } }, unit, white, r ); },
	};
	for( size_t i = 0; i < managed.size(); i++ ) {
		// 48 bytes are ample for one pixel of any of these inputs, so the error cannot come from
		// short data.
		const auto source = Source( CBytes( 48, 1 ) );
		IStreamsToolkit::TReadStream stream;
		// Creation stands outside the check and has to succeed; the missing helper is reported by
		// the read.
		managed[i]( source.Ptr(), stream );
		CBytes out( 3 );
		EXPECT_CHECK_ERROR( stream->Read( out.data(), 3 ), Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE ) << i;
	}
}

TEST_F( StreamsToolkitTest, ManagedOperationsEqualTheLibrary )
{
	// Operation 45 with the helper: the default profile's transform on percent floats.
	const CBytes inks = { 0, 0, 0, 0, 255, 0, 0, 0, 30, 60, 90, 120 };
	const auto source = Source( inks );
	IStreamsToolkit::TReadStream cmyk;
	toolkit->CreateDeviceCMYKDecodingStream8( source.Ptr(), cmyk );
	const CBytes profile = ReadFile( IMAGE_CMYK_PROFILE );
	// The peer takes over the profile handle and closes it; it is declared after the profile's
	// bytes and so is destroyed before them.
	const CPeerTransform peer( cmsOpenProfileFromMem( profile.data(), static_cast<cmsUInt32Number>( profile.size() ) ), TYPE_CMYK_FLT );
	std::vector<float> percent;
	for( const uint8_t ink : inks ) {
		// Inks go in as percentages, 255 as 100 and 51 as 20. The division is done in double and
		// then narrowed, and since the results are compared exactly, the stream must scale alike.
		percent.push_back( static_cast<float>( ink * 100.0 / 255 ) );
	}
	EXPECT_EQ( ReadOnce<uint8_t>( *cmyk, 9 ), peer.Convert( percent, 3 ) );
	// Operation 52 refuses two components while the helper is there.
	IStreamsToolkit::TReadStream icc;
	// The check happens when the stream is made, so it does not matter that the source has been
	// read to its end.
	EXPECT_INTERNAL_ERROR( toolkit->CreateICCBasedDecodingStream( source.Ptr(), 2, profile.data(), profile.size(), icc ) );
	// Operation 58: the white point from (255, 128, 128).
	const Image::CDecodePair lab[3] = { { 0, 100 }, { -128, 127 }, { -128, 127 } };
	const double white[3] = { 0.9642, 1, 0.8249 };
	const auto index = Source( { 0 } );
	IStreamsToolkit::TReadStream indexed;
	toolkit->CreateIndexedLabDecodingStream( index.Ptr(), { { 255, 128, 128 } }, lab, white, indexed );
	const CPeerTransform xyz( cmsCreateXYZProfile(), TYPE_XYZ_DBL );
	// The white point itself, given to the library as one XYZ pixel, must convert to the same
	// three bytes as the stream's Lab white.
	EXPECT_EQ( ReadOnce<uint8_t>( *indexed, 3 ), xyz.Convert( std::vector<double>( white, white + 3 ), 1 ) );
}

} // namespace
