// Image and region archive records: each kind pinned by hand-written bytes,
// bit-exact round trips, the image kinds that are stored inline although a
// mapping could be shared, a table of damaged records, and file-mapping
// records read by a second process.
#include "image/codec/ImageSerializationTools.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/MappedRasterImage.h"
#include "image/module/ErrorIds.h"
#include "image/regions/RegionImpl.h"
#include "tests/codec/ImageFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/ProcessSupport.h"
#include "tests/support/TestSupport.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/FileMapping.h"
#include "framework/FileSystem.h"
#include "framework/Memory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

using namespace Image;
using namespace CodecFixtures;
using TestSupport::Hex;
using TestSupport::InChildProcess;
using TestSupport::LoadBytes;
using TestSupport::StoreBytes;

namespace {

// Gives a value's bytes as they lie in memory, which are little-endian on a little-endian machine.
// T sets the width of the field, so calls name int32_t or int64_t where a plain literal would give
// the wrong size.
template<class T>
CBytes Le( T value )
{
	CBytes bytes( sizeof( T ) );
	std::memcpy( bytes.data(), &value, sizeof( T ) );
	return bytes;
}

CBytes Cat( std::initializer_list<CBytes> parts )
{
	CBytes bytes;
	for( const CBytes& part : parts ) {
		bytes.insert( bytes.end(), part.begin(), part.end() );
	}
	return bytes;
}

// The image info's own record: version 4, size, resolutions, no objects.
CBytes InfoRecord( int width, int height, int resolution = 300 )
{
	// The record is 1 + 4 * 4 + 4 = 21 bytes long. Offsets elsewhere take this length from
	// InfoRecord( 1, 1 ).size(), as it does not depend on the values.
	return Cat( { Hex( "04" ), Le<int32_t>( width ), Le<int32_t>( height ), Le<int32_t>( resolution ), Le<int32_t>( resolution ), Hex( "00000000" ) } );
}

// An image record of version 1, kind 0, inline version 0.
CBytes InlineRecord( uint32_t colorType, uint32_t compression, int width, int height, const CBytes& data,
	int64_t dataLength = INT64_MIN )
{
	// Offsets in the result: 0 version, 1 kind, 2 inline version, 3 version before the info, 4
	// info, 25 colour type, 29 compression, 33 data length, 41 data. INT64_MIN stands for "use the
	// real size", which leaves 0 and negative lengths free for damaged records.
	return Cat( { Hex( "01 00 00 00" ), InfoRecord( width, height ), Le( colorType ), Le( compression ),
		Le<int64_t>( dataLength != INT64_MIN ? dataLength : static_cast<int64_t>( data.size() ) ), data } );
}

// A legacy image record: version 0, no kind, no inner versions.
CBytes LegacyRecord( uint32_t colorType, uint32_t compression, int width, int height, const CBytes& data )
{
	// With a single version byte in front instead of four bytes, the info starts at 1 and the row
	// data at 38.
	return Cat( { Hex( "00" ), InfoRecord( width, height ), Le( colorType ), Le( compression ), Le<int64_t>( static_cast<int64_t>( data.size() ) ),
		data } );
}

// What the handle of a mapping tells a file by: device, inode, birth time.
struct CIdentity {
	// The fields start at zero, so an identity without a known birth time is still well defined
	// and compares equal to another such one.
	uint64_t Device = 0;
	uint64_t Inode = 0;
	int64_t BirthSeconds = 0;
	uint32_t BirthNanoseconds = 0;
};

CIdentity IdentityOf( int descriptor )
{
	struct statx info;
	// The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so it also works
	// for a file that no longer has a name, and for a pipe.
	EXPECT_EQ( ::statx( descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info ), 0 );
	CIdentity identity{ makedev( info.stx_dev_major, info.stx_dev_minor ), info.stx_ino };
	// Not every file system reports a birth time; the mask tells whether the field was filled.
	// Without it the two birth fields stay 0.
	if( ( info.stx_mask & STATX_BTIME ) != 0 ) {
		identity.BirthSeconds = info.stx_btime.tv_sec;
		identity.BirthNanoseconds = info.stx_btime.tv_nsec;
	}
	return identity;
}

CBytes MappingRecord( int width, int height, uint32_t processId, int64_t length, uint32_t colorType, int32_t descriptor, const CIdentity& file )
{
	// The process id is written twice, once in the record and once at the start of the handle.
	// After the 4 version and kind bytes and the 21 of the info come id at 25, length at 29,
	// colour type at 37, second id at 41 and descriptor at 45; the record ends at 77.
	return Cat( { Hex( "01 01 00 00" ), InfoRecord( width, height ), Le( processId ), Le( length ), Le( colorType ), Le( processId ),
		Le( descriptor ), Le( file.Device ), Le( file.Inode ), Le( file.BirthSeconds ), Le( file.BirthNanoseconds ) } );
}

// The CCITT T.6 lines "011" and "100" at width 3 (VL2 V0, VL1 VL2 V0, EOFB).
const CBytes TwoLinesT6 = Hex( "0A 82 80 08 00 80" );

// Stored directly behind a record. A loader that takes a byte too many or too few reads something
// else here, so each load also checks the record's length.
constexpr uint32_t Marker = 0x12345678;

Twk::CPtr<IImageSerializationTools> Tools()
{
	return GetImageSerializationTools();
}

// The bytes of an image record followed by the marker.
CBytes StoredImage( IImage* image, uint32_t compression = 0, bool share = false )
{
	// The result already ends with the marker: pass it to LoadedImage as it is, and add WithMarker
	// only to records built by hand.
	return StoreBytes( [&]( Twk::CArchive& archive ) {
		Tools()->StoreImage( image, archive, compression, share );
		archive << Marker;
	} );
}

CBytes StoredRegion( IRegion* region )
{
	return StoreBytes( [&]( Twk::CArchive& archive ) {
		Tools()->StoreRegion( region, archive );
		archive << Marker;
	} );
}

// Loads a record, then expects the marker and nothing more.
template<class TLoad>
auto LoadedRecord( const CBytes& bytes, TLoad&& load )
{
	// The result is declared before the lambda that fills it, so the type returned by load must
	// have a default value, here a null pointer.
	decltype( load( std::declval<Twk::CArchive&>() ) ) loaded;
	const int64_t left = LoadBytes( bytes, [&]( Twk::CArchive& archive ) {
		loaded = load( archive );
		uint32_t marker = 0;
		archive >> marker;
		EXPECT_EQ( marker, Marker );
	} );
	// LoadBytes gives the number of bytes not consumed. EXPECT is used since ASSERT cannot leave a
	// function that returns a value.
	EXPECT_EQ( left, 0 );
	return loaded;
}

Twk::CPtr<IImage> LoadedImage( const CBytes& bytes )
{
	return LoadedRecord( bytes, []( Twk::CArchive& archive ) { return Tools()->LoadImage( archive ); } );
}

Twk::CPtr<IRegion> LoadedRegion( const CBytes& bytes )
{
	return LoadedRecord( bytes, []( Twk::CArchive& archive ) { return Tools()->LoadRegion( archive ); } );
}

CBytes WithMarker( const CBytes& record )
{
	return Cat( { record, Le( Marker ) } );
}

Twk::CPtr<IRegion> RegionOf( std::initializer_list<Twk::CRect> rects )
{
	const Twk::CPtr<IRegion> region = Twk::CreateObject<IRegion>( u"Image.Region" );
	Twk::CArray<Twk::CRect> list;
	for( const Twk::CRect& rect : rects ) {
		list.push_back( rect );
	}
	// The region receives the whole list in one call, as a CArray, which is why the initializer
	// list is copied first.
	region->AssignRects( list );
	return region;
}

// Rows "011" and "100" moved right by dx.
Twk::CPtr<IRegion> TwoLineRegion( int dx )
{
	// For dx = 0 these are columns 1 and 2 of row 0 and column 0 of row 1, the same pixels as in
	// TwoLinesT6. Moving them changes the rectangle but not the coded lines.
	return RegionOf( { Twk::CRect( 1 + dx, 0, 3 + dx, 1 ), Twk::CRect( dx, 1, 1 + dx, 2 ) } );
}

const CBytes Rows2x2 = Hex( "0A 14 1E 28" );

TEST( ImageSerializationToolsTest, ImageRecordsInTheirBytes )
{
	// Gray, W x H bytes.
	const Twk::CPtr<IImage> gray = ImageFromLines( ICT_Gray, 2, { { 10, 20 }, { 30, 40 } } );
	const CBytes grayRecord = InlineRecord( 1, 0, 2, 2, Rows2x2 );
	// Comparing the stored bytes with the hand-written ones and then loading the hand-written ones
	// keeps a matching mistake in writer and reader from going unnoticed.
	EXPECT_EQ( StoredImage( gray.Ptr() ), WithMarker( grayRecord ) );
	ExpectSameImage( gray.Ptr(), LoadedImage( WithMarker( grayRecord ) ).Ptr() );
	// RGB, 3W x H bytes.
	const Twk::CPtr<IImage> rgb = ImageFromLines( ICT_Color, 1, { { 1, 2, 3 } } );
	const CBytes rgbRecord = InlineRecord( 2, 0, 1, 1, Hex( "01 02 03" ) );
	EXPECT_EQ( StoredImage( rgb.Ptr() ), WithMarker( rgbRecord ) );
	ExpectSameImage( rgb.Ptr(), LoadedImage( WithMarker( rgbRecord ) ).Ptr() );
	// Black-white, 4 x (strokes + H) bytes, and the same lines CCITT-coded.
	const Twk::CPtr<IImage> bw = ImageFromLines( ICT_BlackWhite, 3,
		{ StrokeBytes( RleReference::Line( { { 1, 3 } } ) ), StrokeBytes( RleReference::Line( { { 0, 1 } } ) ) } );
	// Each of the two lines has one stroke and a terminator: 4 * (2 + 2) = 16 bytes. Coordinates
	// are 16-bit and low byte first, so 01000300 is the stroke from 1 to 3.
	const CBytes bwRecord = InlineRecord( 0, 0, 3, 2, Hex( "01000300 FF7FFFFF 00000100 FF7FFFFF" ) );
	EXPECT_EQ( StoredImage( bw.Ptr() ), WithMarker( bwRecord ) );
	ExpectSameImage( bw.Ptr(), LoadedImage( WithMarker( bwRecord ) ).Ptr() );
	const CBytes ccittRecord = InlineRecord( 0, 1, 3, 2, TwoLinesT6 );
	EXPECT_EQ( StoredImage( bw.Ptr(), 1 ), WithMarker( ccittRecord ) );
	ExpectSameImage( bw.Ptr(), LoadedImage( WithMarker( ccittRecord ) ).Ptr() );
	// Predictor and zip: a stored deflate block of the differences 10 10 30 10.
	const CBytes zipRecord = InlineRecord( 1, 1, 2, 2, Hex( "78 01 01 04 00 FB FF 0A 0A 1E 0A 00 90 00 3D" ) );
	// The differences start anew in each row: 10, 20 - 10 = 10, then 30 as it stands, 40 - 30 =
	// 10. Undoing them across rows would give wrong pixels from the second row on.
	ExpectSameImage( gray.Ptr(), LoadedImage( WithMarker( zipRecord ) ).Ptr() );
	const CBytes zipped = StoredImage( gray.Ptr(), 1 );
	// The compressed bytes depend on the zip encoder, so only the 33 bytes before the data length
	// are compared: 4 + 21 + 4 for the colour type + 4 for the compression.
	EXPECT_EQ( CBytes( zipped.begin(), zipped.begin() + 33 ), CBytes( zipRecord.begin(), zipRecord.begin() + 33 ) );
	// What lies between the 41 header bytes and the 4 marker bytes is the data, and the length
	// field at 33 must say exactly that.
	EXPECT_EQ( Le<int64_t>( static_cast<int64_t>( zipped.size() ) - 41 - 4 ), CBytes( zipped.begin() + 33, zipped.begin() + 41 ) );
	// An inline record of version 1 reads as version 0.
	CBytes version1 = grayRecord;
	// Offset 2 is the inline version; nothing else in the record changes.
	version1[2] = 1;
	ExpectSameImage( gray.Ptr(), LoadedImage( WithMarker( version1 ) ).Ptr() );
}

TEST( ImageSerializationToolsTest, LegacyRecordsWithCountedLines )
{
	const Twk::CPtr<IImage> bw = ImageFromLines( ICT_BlackWhite, 3,
		{ StrokeBytes( RleReference::Line( { { 1, 3 } } ) ), StrokeBytes( RleReference::Line( {} ) ) } );
	// In a legacy uncompressed black-white record each line has a 32-bit word count in front,
	// terminator included: 2 for one stroke, 1 for the white line. The data length covers the
	// counts as well.
	ExpectSameImage( bw.Ptr(), LoadedImage( WithMarker( LegacyRecord( 0, 0, 3, 2, Hex( "02000000 01000300 FF7FFFFF 01000000 FF7FFFFF" ) ) ) ).Ptr() );
	// Other legacy combinations carry their rows as inline records do.
	const Twk::CPtr<IImage> gray = ImageFromLines( ICT_Gray, 2, { { 10, 20 }, { 30, 40 } } );
	ExpectSameImage( gray.Ptr(), LoadedImage( WithMarker( LegacyRecord( 1, 0, 2, 2, Rows2x2 ) ) ).Ptr() );
	const Twk::CPtr<IImage> twoLines = ImageFromLines( ICT_BlackWhite, 3,
		{ StrokeBytes( RleReference::Line( { { 1, 3 } } ) ), StrokeBytes( RleReference::Line( { { 0, 1 } } ) ) } );
	ExpectSameImage( twoLines.Ptr(), LoadedImage( WithMarker( LegacyRecord( 0, 1, 3, 2, TwoLinesT6 ) ) ).Ptr() );
}

TEST( ImageSerializationToolsTest, RegionRecordsInTheirBytes )
{
	// A null region is a lone version byte 0, so it comes back as null and stays distinct from an
	// empty region, which has a version and four zero coordinates.
	EXPECT_EQ( StoredRegion( nullptr ), WithMarker( Hex( "00" ) ) );
	EXPECT_EQ( LoadedRegion( WithMarker( Hex( "00" ) ) ), nullptr );

	const Twk::CPtr<IRegion> empty = Twk::CreateObject<IRegion>( u"Image.Region" );
	const CBytes emptyRecord = Hex( "02 00000000 00000000 00000000 00000000" );
	EXPECT_EQ( StoredRegion( empty.Ptr() ), WithMarker( emptyRecord ) );
	EXPECT_TRUE( LoadedRegion( WithMarker( emptyRecord ) )->IsEmpty() );

	const Twk::CPtr<IRegion> rectangle = RegionOf( { Twk::CRect( 1, 2, 5, 9 ) } );
	// The flag 01 after the corners says that the region fills its rectangle; no length and no
	// lines follow.
	const CBytes rectangleRecord = Hex( "02 01000000 02000000 05000000 09000000 01" );
	EXPECT_EQ( StoredRegion( rectangle.Ptr() ), WithMarker( rectangleRecord ) );
	EXPECT_TRUE( LoadedRegion( WithMarker( rectangleRecord ) )->IsEqual( rectangle.Ptr() ) );

	const Twk::CPtr<IRegion> lines = TwoLineRegion( 0 );
	// With the flag 00 the corners 0, 0, 3, 2 are followed by a 64-bit length of 6 and the coded
	// lines.
	const CBytes linesRecord = Cat( { Hex( "02 00000000 00000000 03000000 02000000 00 0600000000000000" ), TwoLinesT6 } );
	EXPECT_EQ( StoredRegion( lines.Ptr() ), WithMarker( linesRecord ) );
	EXPECT_TRUE( LoadedRegion( WithMarker( linesRecord ) )->IsEqual( lines.Ptr() ) );

	// Version 1 has no flag byte.
	const CBytes version1 = Cat( { Hex( "01 00000000 00000000 03000000 02000000 0600000000000000" ), TwoLinesT6 } );
	EXPECT_TRUE( LoadedRegion( WithMarker( version1 ) )->IsEqual( lines.Ptr() ) );

	// A negative left edge: the lines start at 0, W = right - left.
	const Twk::CPtr<IRegion> left = TwoLineRegion( -2 );
	// FEFFFFFF is -2, so the width is 1 - (-2) = 3 and the coded bytes are the same as for the
	// region at 0. The loader has to move the lines back by 2.
	const CBytes leftRecord = Cat( { Hex( "02 FEFFFFFF 00000000 01000000 02000000 00 0600000000000000" ), TwoLinesT6 } );
	EXPECT_EQ( StoredRegion( left.Ptr() ), WithMarker( leftRecord ) );
	EXPECT_TRUE( LoadedRegion( WithMarker( leftRecord ) )->IsEqual( left.Ptr() ) );
}

TEST( ImageSerializationToolsTest, ImagesOfEveryKindComeBackBitForBit )
{
	for( const TImageColorType type : { ICT_BlackWhite, ICT_Gray, ICT_Color } ) {
		for( const uint32_t compression : { 0u, 1u } ) {
			for( const auto& [width, height] : { std::pair{ 1, 1 }, { 3, 5 }, { 77, 40 }, { 2480, 60 } } ) {
				const std::string what = std::to_string( type ) + "/" + std::to_string( compression ) + " " + std::to_string( width );
				// The resolution varies with the width, for example 152 at 2480 and 153 at 3, so a
				// loader that filled in a fixed value would be noticed.
				const Twk::CPtr<IImage> image = RandomImage( type, width, height, static_cast<unsigned>( width + type ), 150 + width % 7 );
				// Two records in one archive, each followed by a field.
				const CBytes bytes = StoreBytes( [&]( Twk::CArchive& archive ) {
					Tools()->StoreImage( image.Ptr(), archive, compression, false );
					archive << Marker;
					// The same image again, with sharing allowed. For uncompressed gray and RGB
					// this can yield a file-mapping record, so both kinds of record are read from
					// one archive.
					Tools()->StoreImage( image.Ptr(), archive, compression, true );
					archive << Marker + 1;
				} );
				LoadBytes( bytes, [&]( Twk::CArchive& archive ) {
					for( uint32_t i = 0; i < 2; i++ ) {
						// The image must still be alive here, because a file-mapping record holds
						// a reference to its rows and not the rows themselves.
						ExpectSameImage( image.Ptr(), Tools()->LoadImage( archive ).Ptr(), what );
						uint32_t marker = 0;
						archive >> marker;
						EXPECT_EQ( marker, Marker + i ) << what;
					}
					EXPECT_EQ( archive.BytesLeft(), 0 ) << what;
				} );
			}
		}
	}
}

TEST( ImageSerializationToolsTest, RandomRegionsComeBackExactly )
{
	std::mt19937 random( 11 );
	for( int trial = 0; trial < 60; trial++ ) {
		Twk::CArray<Twk::CRect> rects;
		const int count = 1 + static_cast<int>( random() % 12 );
		const int top = static_cast<int>( random() % 400 ) - 200;
		// Lines at most 32766 wide: from 0 or from a negative left edge.
		const int left = trial % 2 == 0 ? 0 : -3000;
		const int right = left + 32766;
		for( int i = 0; i < count; i++ ) {
			// x0 is at most left + 32765, so at least one column is left for x1 after it is cut to
			// the right edge, and no rectangle is empty.
			const int x0 = left + static_cast<int>( random() % 32766 );
			// Every third trial uses strokes of at most 20 pixels, the others up to 4000, giving
			// regions with many short gaps as well as large joined areas.
			const int x1 = std::min( right, x0 + 1 + static_cast<int>( random() % ( trial % 3 == 0 ? 20 : 4000 ) ) );
			const int y0 = top + static_cast<int>( random() % 300 );
			rects.push_back( Twk::CRect( x0, y0, x1, y0 + 1 + static_cast<int>( random() % 40 ) ) );
		}
		// The first two trials, one for each left edge, add a pixel at both ends. This makes the
		// width exactly 32766, the largest that is accepted, which random rectangles would rarely
		// reach.
		if( trial < 2 ) {
			rects.push_back( Twk::CRect( right - 1, top, right, top + 1 ) );
			rects.push_back( Twk::CRect( left, top + 2, left + 1, top + 3 ) );
		}
		const Twk::CPtr<IRegion> region = Twk::CreateObject<IRegion>( u"Image.Region" );
		region->AssignRects( rects );
		const Twk::CPtr<IRegion> loaded = LoadedRegion( StoredRegion( region.Ptr() ) );
		ASSERT_NE( loaded, nullptr );
		EXPECT_TRUE( loaded->IsEqual( region.Ptr() ) ) << trial;
		EXPECT_EQ( loaded->GetBoundingRect(), region->GetBoundingRect() ) << trial;
	}
	// Lines that could not be loaded again are refused when storing.
	EXPECT_INTERNAL_ERROR( StoredRegion( RegionOf( { Twk::CRect( 0, 0, 2, 1 ), Twk::CRect( 32766, 0, 32767, 1 ) } ).Ptr() ) );
	// Rows 0 to 32766 are 32767 rows, one more than can be loaded. The region does not fill its
	// rectangle, so it would need coded lines and could not be stored by its corners alone.
	EXPECT_INTERNAL_ERROR( StoredRegion( RegionOf( { Twk::CRect( 0, 0, 2, 1 ), Twk::CRect( 0, 32766, 1, 32767 ) } ).Ptr() ) );
}

uint8_t KindOf( const CBytes& record )
{
	// The byte after the version: 0 for rows stored inline, 1 for a file mapping. at() throws on a
	// record too short to have one.
	return record.at( 1 );
}

TEST( ImageSerializationToolsTest, OnlyMappedRowsThatAnotherProcessCanReadAreShared )
{
	const Twk::CPtr<IImage> mapped = RandomImage( ICT_Gray, 37, 11, 3 );
	// Without a mapping the kind would be 0 for that reason alone, and the checks on compression
	// and sharing below would say nothing.
	ASSERT_NE( mapped->GetFileMapping(), nullptr );
	EXPECT_EQ( KindOf( StoredImage( mapped.Ptr(), 0, true ) ), 1 );
	EXPECT_EQ( KindOf( StoredImage( mapped.Ptr(), 0, false ) ), 0 );
	// A request for compression wins over sharing, since a mapping record has no place for coded
	// data.
	EXPECT_EQ( KindOf( StoredImage( mapped.Ptr(), 1, true ) ), 0 );
	EXPECT_EQ( KindOf( StoredImage( RandomImage( ICT_BlackWhite, 37, 11, 3 ).Ptr(), 0, true ) ), 0 );
	const Twk::CPtr<IImage> heap = GetImageServices()->CreateGrayHeapImage( Info( 8, 8 ).Ptr(), 4 );
	EXPECT_EQ( heap->GetFileMapping(), nullptr );
	EXPECT_EQ( KindOf( StoredImage( heap.Ptr(), 0, true ) ), 0 );
	// Rows aligned to 1 are not where a shared mapping's reader looks for them.
	const Twk::CPtr<IImage> packed = GetImageServices()->CreateMemoryImage( Info( 37, 11 ).Ptr(), ICT_Gray, 1 );
	ASSERT_NE( packed->GetFileMapping(), nullptr );
	// At alignment 1 a row of 37 gray pixels takes 37 bytes, while a reader of a shared mapping
	// expects 40. Sharing these rows would shift every line after the first.
	EXPECT_EQ( KindOf( StoredImage( packed.Ptr(), 0, true ) ), 0 );
	// An image under another info shares its mapping with that info.
	const Twk::CPtr<IImage> rgb = RandomImage( ICT_Color, 21, 13, 4 );
	const Twk::CPtr<IImage> wrapped = GetImageInfoEditor()->CreateImageWithResolution( rgb.Ptr(), 96 );
	const CBytes record = StoredImage( wrapped.Ptr(), 0, true );
	// The mapping belongs to the wrapped image and the resolution of 96 to the wrapper. The record
	// has to combine the two, which the comparison with the wrapper then confirms.
	EXPECT_EQ( KindOf( record ), 1 );
	ExpectSameImage( wrapped.Ptr(), LoadedImage( record ).Ptr() );
}

TEST( ImageSerializationToolsTest, AFileMappingRecordInItsBytes )
{
	const Twk::CPtr<IImage> image = RandomImage( ICT_Color, 5, 3, 9 );
	const Twk::CFileMapping* mapping = image->GetFileMapping();
	ASSERT_NE( mapping, nullptr );
	// The length 48 comes from rows of 5 * 3 = 15 bytes padded to 16, times 3 rows. The length is
	// that of the mapping, padding included, and not of the pixels alone.
	const CBytes record = MappingRecord( 5, 3, static_cast<uint32_t>( ::getpid() ), 48, 2, mapping->FileDescriptor(),
		IdentityOf( mapping->FileDescriptor() ) );
	EXPECT_EQ( mapping->Size(), 48 );
	EXPECT_EQ( StoredImage( image.Ptr(), 0, true ), WithMarker( record ) );
	const Twk::CPtr<IImage> loaded = LoadedImage( WithMarker( record ) );
	ExpectSameImage( image.Ptr(), loaded.Ptr() );
	// The loaded image opens a descriptor of its own, so closing one image does not take the file
	// from the other.
	EXPECT_NE( loaded->GetFileMapping()->FileDescriptor(), mapping->FileDescriptor() );
	// An image loaded from a shared mapping can be read but not written, which protects the pixels
	// of the process that owns them.
	EXPECT_INTERNAL_ERROR( loaded->GetImageWriter() );
}


TEST( ImageSerializationToolsTest, ASecondProcessSeesTheWritersPixels )
{
	for( const TImageColorType type : { ICT_Gray, ICT_Color } ) {
		const Twk::CPtr<IImage> image = RandomImage( type, 301, 77, 21 );
		// The lines are taken before the child starts, so it compares against plain bytes and not
		// against the image it shares with its parent.
		const std::vector<CBytes> lines = LinesOf( image.Ptr() );
		const CBytes record = StoredImage( image.Ptr(), 0, true );
		ASSERT_EQ( KindOf( record ), 1 );
		// The parent's image stays alive while the child loads, as the record leads to the
		// parent's open descriptor. The child answers with its status, 0 for equal and 3 for
		// different.
		const int status = InChildProcess( [&] {
			const Twk::CPtr<IImage> loaded = LoadedImage( record );
			return loaded->GetColorType() == type && LinesOf( loaded.Ptr() ) == lines ? 0 : 3;
		} );
		EXPECT_EQ( status, 0 ) << type;
	}
}

// A record of the process pid: the one of this process for its image with
// the process id replaced (a child inherits the descriptor).
CBytes RecordOfProcess( const CBytes& record, pid_t pid )
{
	CBytes patched = record;
	const CBytes id = Le( static_cast<uint32_t>( pid ) );
	// The process id follows the versions, the info and the kind; it is
	// repeated at the start of the handle.
	const size_t first = 4 + InfoRecord( 1, 1 ).size();
	std::copy( id.begin(), id.end(), patched.begin() + static_cast<std::ptrdiff_t>( first ) );
	// From the first id at 25 the second lies 4 (id) + 8 (length) + 4 (colour type) bytes further,
	// at 41. Both must change, as a record whose ids differ is refused.
	std::copy( id.begin(), id.end(), patched.begin() + static_cast<std::ptrdiff_t>( first + 4 + 8 + 4 ) );
	return patched;
}

// A child that waits until its pipe closes, under another user when asked.
class CWaitingChild {
public:
	explicit CWaitingChild( bool otherUser )
	{
		int fds[2];
		EXPECT_EQ( ::pipe( fds ), 0 );
		pid = ::fork();
		if( pid == 0 ) {
			::close( fds[1] );
			// The group is changed before the user: once the process has given up root it may no
			// longer set its group.
			if( otherUser && ( ::setgid( 65534 ) != 0 || ::setuid( 65534 ) != 0 ) ) {
				::_exit( 4 );
			}
			char byte;
			// Nobody writes to the pipe, so the read blocks until the write end is closed and then
			// returns 0. The child has closed its own copy of that end; with it open the read
			// would wait forever.
			while( ::read( fds[0], &byte, 1 ) > 0 ) {
			}
			::_exit( 0 );
		}
		::close( fds[0] );
		pipe = fds[1];
		// Long enough for the child to change its user.
		::usleep( 100000 );
	}
	// The pipe is closed first, which ends the child's loop, and then the child is collected.
	// Waiting first would block, because the child lives as long as the pipe is open.
	~CWaitingChild()
	{
		::close( pipe );
		::waitpid( pid, nullptr, 0 );
	}
	pid_t pid;

private:
	// The write end, kept open by the parent for as long as the child has to live.
	int pipe;
};

TEST( ImageSerializationToolsTest, MappingsOfOtherUsersAndDeadWritersAreRefused )
{
	const Twk::CPtr<IImage> image = RandomImage( ICT_Gray, 30, 20, 5 );
	const CBytes record = StoredImage( image.Ptr(), 0, true );
	ASSERT_EQ( KindOf( record ), 1 );
	{
		// A child of the same user holds the same descriptor: its record loads.
		CWaitingChild child( false );
		// The child inherited the descriptor under the same number when it was forked, so only the
		// process ids in the record need replacing.
		ExpectSameImage( image.Ptr(), LoadedImage( RecordOfProcess( record, child.pid ) ).Ptr() );
	}
	// Changing the user needs root; for any other user this part is left out.
	if( ::geteuid() == 0 ) {
		CWaitingChild child( true );
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { LoadedImage( RecordOfProcess( record, child.pid ) ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
	}
	// A writer that has ended.
	int fds[2];
	ASSERT_EQ( ::pipe( fds ), 0 );
	// The child sends the record of its own image through the pipe and ends. The record is small
	// enough for the pipe to hold, so the child does not wait for the parent to read.
	const int status = InChildProcess( [&] {
		::close( fds[0] );
		const Twk::CPtr<IImage> own = RandomImage( ICT_Gray, 30, 20, 5 );
		const CBytes bytes = StoredImage( own.Ptr(), 0, true );
		return ::write( fds[1], bytes.data(), bytes.size() ) == static_cast<ssize_t>( bytes.size() ) ? 0 : 3;
	} );
	::close( fds[1] );
	EXPECT_EQ( status, 0 );
	CBytes dead( 4096 );
	const ssize_t size = ::read( fds[0], dead.data(), dead.size() );
	::close( fds[0] );
	ASSERT_GT( size, 0 );
	dead.resize( static_cast<size_t>( size ) );
	// Confirms that the refusal below concerns a mapping whose process has ended; an inline record
	// would have loaded without the writer.
	EXPECT_EQ( KindOf( dead ), 1 );
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { LoadedImage( dead ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
}

TEST( ImageSerializationToolsTest, AHandleMustStillLeadToTheSameRegularFile )
{
	const uint32_t self = static_cast<uint32_t>( ::getpid() );
	const std::string otherName = Twk::FileSystem::Merge( Twk::FileSystem::GetVirtualRootDir(), u"other.bin" ).ToUtf8();
	// The image goes, its descriptor number is taken by a file made after it
	// (which may get the freed inode).
	CBytes record;
	int descriptor = -1;
	{
		const Twk::CPtr<IImage> image = RandomImage( ICT_Gray, 16, 4, 1 );
		record = StoredImage( image.Ptr(), 0, true );
		// The number is noted before the block ends, because the image closes its descriptor when
		// it goes.
		descriptor = image->GetFileMapping()->FileDescriptor();
	}
	const int other = ::open( otherName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600 );
	ASSERT_GE( other, 0 );
	// The file is larger than the 64 bytes the record asks for, so the length cannot be what makes
	// the load fail.
	ASSERT_EQ( ::ftruncate( other, 4096 ), 0 );
	if( other != descriptor ) {
		// open usually returns the lowest free number, often the one just released. If it did not,
		// dup2 puts the new file there, so that the old record certainly meets another file.
		ASSERT_EQ( ::dup2( other, descriptor ), descriptor );
	}
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { LoadedImage( record ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
	if( other != descriptor ) {
		::close( descriptor );
	}
	// That file itself loads; longer than the file, it does not.
	const CIdentity file = IdentityOf( other );
	// The untouched record loads first: 16 x 4 gray pixels are 64 bytes and the identity is right.
	// This shows that each case below fails through the one value it changes.
	EXPECT_NE( LoadedImage( WithMarker( MappingRecord( 16, 4, self, 64, 1, other, file ) ) ), nullptr );
	int pipe[2];
	ASSERT_EQ( ::pipe( pipe ), 0 );
	// Works on a copy of the identity, so a change made for one case does not carry over to the
	// next.
	const auto with = [&file]( auto change ) {
		CIdentity changed = file;
		change( changed );
		return changed;
	};
	// The lengths stand just beyond the limits: 4097 for a file of 4096 bytes, and 63 for rows
	// that need 64. The pipe is given with its own true identity, so it is refused for not being a
	// regular file.
	const struct {
		const char* Name;
		CBytes Record;
	} cases[] = {
		{ "longer than the file", MappingRecord( 16, 4, self, 4097, 1, other, file ) },
		{ "another inode", MappingRecord( 16, 4, self, 64, 1, other, with( []( CIdentity& i ) { i.Inode++; } ) ) },
		{ "another device", MappingRecord( 16, 4, self, 64, 1, other, with( []( CIdentity& i ) { i.Device++; } ) ) },
		{ "another birth", MappingRecord( 16, 4, self, 64, 1, other, with( []( CIdentity& i ) { i.BirthNanoseconds ^= 1; } ) ) },
		{ "a pipe", MappingRecord( 16, 4, self, 64, 1, pipe[0], IdentityOf( pipe[0] ) ) },
		{ "no such descriptor", MappingRecord( 16, 4, self, 64, 1, 99999, file ) },
		{ "negative descriptor", MappingRecord( 16, 4, self, 64, 1, -1, file ) },
		{ "no such process", MappingRecord( 16, 4, INT_MAX, 64, 1, other, file ) },
		{ "process 0", MappingRecord( 16, 4, 0, 64, 1, other, file ) },
		{ "length below the pixels", MappingRecord( 16, 4, self, 63, 1, other, file ) },
		{ "black-white", MappingRecord( 16, 4, self, 64, 0, other, file ) },
		{ "colour type 3", MappingRecord( 16, 4, self, 64, 3, other, file ) },
	};
	for( const auto& c : cases ) {
		EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { LoadedImage( WithMarker( c.Record ) ); } ), "ERR_BAD_ARCHIVE(test.archive)" ) << c.Name;
	}
	// The two process ids must agree.
	CBytes split = MappingRecord( 16, 4, self, 64, 1, other, file );
	// Offset 25 is the id in the record itself; the one in the handle keeps its value. Adding 1 to
	// the low byte is enough to make them differ.
	split[4 + InfoRecord( 1, 1 ).size()]++;
	EXPECT_EQ( TestSupport::RaisedErrorWithName( [&] { LoadedImage( WithMarker( split ) ); } ), "ERR_BAD_ARCHIVE(test.archive)" );
	::close( pipe[0] );
	::close( pipe[1] );
	::close( other );
	::unlink( otherName.c_str() );
}

// Counts blocks and live bytes while it is current.
class CPeakManager : public Twk::IMemoryManager {
public:
	void* Allocate( size_t size ) override
	{
		// The memory itself comes from the default manager; this class just keeps the books, and
		// the lock guards only those.
		void* block = Twk::GetDefaultMemoryManager()->Allocate( size );
		std::lock_guard<std::mutex> guard( lock );
		sizes[block] = size;
		live += size;
		peak = std::max( peak, live );
		allocations++;
		return block;
	}
	void Free( void* block ) override
	{
		{
			std::lock_guard<std::mutex> guard( lock );
			// A block allocated before this manager became current is not in the map. It is passed
			// on without being counted, so frees can be compared with allocations.
			const auto found = sizes.find( block );
			if( found != sizes.end() ) {
				live -= found->second;
				// The entry goes before the block is given back. In the other order another thread
				// could receive the same address, and its new entry would be erased here.
				sizes.erase( found );
				frees++;
			}
		}
		Twk::GetDefaultMemoryManager()->Free( block );
	}
	std::mutex lock;
	std::map<void*, size_t> sizes;
	size_t live = 0;
	// The highest number of live bytes reached, not the sum of all requests.
	size_t peak = 0;
	int allocations = 0;
	int frees = 0;
};

int FilesIn( const Twk::CUnicodeString& folder )
{
	DIR* dir = ::opendir( folder.ToUtf8().c_str() );
	int count = 0;
	// The count includes the entries "." and "..", and a folder that cannot be opened gives 0, so
	// the number is good for comparing before and after, not as a count of files.
	while( dir != nullptr && ::readdir( dir ) != nullptr ) {
		count++;
	}
	if( dir != nullptr ) {
		::closedir( dir );
	}
	return count;
}

// A valid record with bytes replaced at an offset from its start.
CBytes Patched( CBytes record, size_t offset, const CBytes& bytes )
{
	// Overwrites in place and keeps the record's length, so offset + bytes.size() must stay within
	// the record.
	std::copy( bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>( offset ) );
	return record;
}

TEST( ImageSerializationToolsTest, DamagedRecordsRaiseTheirErrorAndLeaveNothingBehind )
{
	const Twk::CPtr<IImage> bw = ImageFromLines( ICT_BlackWhite, 3,
		{ StrokeBytes( RleReference::Line( { { 1, 3 } } ) ), StrokeBytes( RleReference::Line( { { 0, 1 } } ) ) } );
	const CBytes bwRecord = StoredImage( bw.Ptr() );
	// The row data begin at 4 + 21 + 8 for colour type and compression + 8 for the length = 41.
	const size_t dataAt = 4 + InfoRecord( 1, 1 ).size() + 8 + 8;
	const CBytes lines = Cat( { Hex( "02 00000000 00000000 03000000 02000000 00 0600000000000000" ), TwoLinesT6 } );
	// Rows [1, 3) and [1, 2) in a rectangle one pixel wider on the left.
	const CBytes wider = Patched( StoredRegion( RegionOf( { Twk::CRect( 1, 0, 3, 1 ), Twk::CRect( 1, 1, 2, 2 ) } ).Ptr() ), 1, Le<int32_t>( 0 ) );
	// The errors keep apart a record whose fields cannot be right, an unknown version, and rows
	// that do not form a valid image; the two codecs have errors of their own in the table.
	const std::string bad = "ERR_BAD_ARCHIVE(test.archive)";
	const std::string version = "ERR_BAD_ARCHIVE_VERSION(test.archive)";
	const std::string invalid = "ERR_IMAGE_INVALID_IMAGE_FILE(test.archive)";
	const struct {
		const char* Name;
		bool Region;
		CBytes Record;
		std::string Error;
	} cases[] = {
		{ "image version 2", false, Hex( "02 00" ), version },
		{ "kind 2", false, Patched( bwRecord, 1, Hex( "02" ) ), bad },
		{ "inline version 2", false, Patched( bwRecord, 2, Hex( "02" ) ), version },
		{ "info wrapper version 1", false, Patched( bwRecord, 3, Hex( "01" ) ), version },
		{ "compression 2", false, InlineRecord( 1, 2, 2, 2, Rows2x2 ), bad },
		{ "colour type 3", false, InlineRecord( 3, 0, 2, 2, Rows2x2 ), bad },
		{ "data length 0", false, InlineRecord( 1, 0, 2, 2, Rows2x2, 0 ), bad },
		{ "negative data length", false, InlineRecord( 1, 0, 2, 2, Rows2x2, -5 ), bad },
		{ "data beyond the archive", false, InlineRecord( 1, 1, 2, 2, Rows2x2, 5000 ), bad },
		{ "width 0", false, InlineRecord( 1, 0, 0, 2, Rows2x2 ), bad },
		{ "height 32513", false, InlineRecord( 0, 0, 2, 32513, Rows2x2 ), bad },
		{ "32512 x 32512 gray over 4 bytes", false, InlineRecord( 1, 0, 32512, 32512, Rows2x2 ), bad },
		{ "32512 x 32512 zip over 15 bytes", false, InlineRecord( 1, 1, 32512, 32512, Hex( "78 01 01 04 00 FB FF 0A 0A 1E 0A 00 90 00 3D" ) ), bad },
		{ "RGB one byte short", false, InlineRecord( 2, 0, 2, 1, Hex( "01 02 03 04 05" ) ), bad },
		{ "zip rows short", false, InlineRecord( 1, 1, 2, 2, Hex( "78 01 01 03 00 FC FF 0A 0A 1E 00 53 00 33" ) ), invalid },
		{ "damaged zip", false, InlineRecord( 1, 1, 2, 2, Hex( "78 01 07 00 00 00" ) ), "ERR_IMAGE_ZIP_CODEC_ERROR(test.archive)" },
		{ "damaged CCITT", false, InlineRecord( 0, 1, 3, 2, Hex( "01 FF FF FF FF FF" ) ), "ERR_IMAGE_CCITT_CODEC_ERROR(test.archive)" },
		{ "stroke beyond the width", false, Patched( bwRecord, dataAt, Hex( "01000400" ) ), invalid },
		{ "line longer than its buffer", false, InlineRecord( 0, 0, 3, 1, Hex( "00000100 02000300 02000300 FF7FFFFF" ) ), invalid },
		{ "legacy count 0xFFFFFFFF", false, LegacyRecord( 0, 0, 3, 1, Hex( "FFFFFFFF 01000300 FF7FFFFF" ) ), invalid },
		{ "legacy count 0", false, LegacyRecord( 0, 0, 3, 1, Hex( "00000000 FF7FFFFF" ) ), invalid },
		{ "legacy count beyond the longest line", false, LegacyRecord( 0, 0, 3, 1, Hex( "04000000 00000100 02000300 FF7FFFFF FF7FFFFF" ) ),
			invalid },
		{ "legacy stroke beyond the width", false, LegacyRecord( 0, 0, 3, 1, Hex( "02000000 01000400 FF7FFFFF" ) ), invalid },
		{ "legacy count past the terminator", false, LegacyRecord( 0, 0, 3, 1, Hex( "02000000 FF7FFFFF 01000200" ) ), invalid },
		{ "legacy line without terminator", false, LegacyRecord( 0, 0, 3, 1, Hex( "01000000 01000200" ) ), invalid },
		{ "legacy lines short", false, LegacyRecord( 0, 0, 3, 2, Hex( "02000000 01000300 FF7FFFFF" ) ), invalid },
		{ "mapping version 1", false, Hex( "01 01 01" ), version },
		{ "region version 3", true, Hex( "03" ), version },
		{ "region flag 2", true, Patched( lines, 17, Hex( "02" ) ), bad },
		{ "region data length 0", true, Patched( lines, 18, Le<int64_t>( 0 ) ), bad },
		{ "region data beyond the archive", true, Patched( lines, 18, Le<int64_t>( 7 ) ), bad },
		{ "region wider than 32 bits", true, Patched( lines, 1, Cat( { Le<int32_t>( INT_MIN ), Le<int32_t>( 0 ), Le<int32_t>( INT_MAX ) } ) ), bad },
		{ "region 32767 wide", true, Patched( lines, 9, Le<int32_t>( 32767 ) ), bad },
		{ "region 32767 wide left of 0", true, Patched( lines, 1, Cat( { Le<int32_t>( -32764 ), Le<int32_t>( 0 ), Le<int32_t>( 3 ) } ) ), bad },
		{ "region of 32767 rows", true, Patched( lines, 13, Le<int32_t>( 32767 ) ), bad },
		{ "region 32766 x 32766 over 6 bytes", true, Patched( lines, 9, Cat( { Le<int32_t>( 32766 ), Le<int32_t>( 32766 ) } ) ), invalid },
		{ "region line left of its rectangle", true, Patched( lines, 1, Le<int32_t>( 1 ) ), bad },
		{ "region smaller than its rectangle", true, wider, bad },
		{ "region damaged CCITT", true, Patched( lines, 26, Hex( "06 FF FF FF FF FF" ) ), "ERR_IMAGE_CCITT_CODEC_ERROR(test.archive)" },
	};
	// Singletons and codec objects made once beforehand.
	LoadedImage( StoredImage( bw.Ptr(), 1 ) );
	// This runs the zip codec once, as the line above does for CCITT. Objects that stay for the
	// whole process would otherwise be allocated under the counting manager and never be freed
	// there.
	LoadedImage( StoredImage( RandomImage( ICT_Gray, 4, 4, 1 ).Ptr(), 1 ) );
	const Twk::CUnicodeString folder = Twk::FileSystem::GetVirtualRootDir();
	for( const auto& c : cases ) {
		const int files = FilesIn( folder );
		// A new manager for each case keeps the counts apart, so a block left behind is reported
		// under the name of the record that caused it.
		CPeakManager manager;
		std::string error;
		{
			// The switcher is confined to this block, so the checks after it run with the previous
			// manager again and do not add to the counts.
			Twk::CMemoryManagerSwitcher switcher( &manager );
			error = TestSupport::RaisedErrorWithName( [&] {
				if( c.Region ) {
					LoadedRegion( WithMarker( c.Record ) );
				} else {
					LoadedImage( WithMarker( c.Record ) );
				}
			} );
		}
		EXPECT_EQ( error, c.Error ) << c.Name;
		// Equal numbers mean that everything allocated during the failed load was given back while
		// the error was passing through.
		EXPECT_EQ( manager.allocations, manager.frees ) << c.Name;
		// The limit is 4 MiB. A gray image of 32512 x 32512 would need about 1 GB, so its claimed
		// size must be checked against the data present before memory is taken for the rows.
		EXPECT_LT( manager.peak, size_t{ 4 } << 20 ) << c.Name;
		// Rows may be kept in files, so a failed load must not leave one behind in the folder
		// either.
		EXPECT_EQ( FilesIn( folder ), files ) << c.Name;
	}
}

TEST( ImageSerializationToolsTest, TheArchiveGoesOnAtTheEndOfTheRowData )
{
	// Coded data that the codec stops reading early: bytes after EOFB and
	// after the zip stream belong to the record and are passed over.
	const Twk::CPtr<IImage> bw = ImageFromLines( ICT_BlackWhite, 3,
		{ StrokeBytes( RleReference::Line( { { 1, 3 } } ) ), StrokeBytes( RleReference::Line( { { 0, 1 } } ) ) } );
	// The length covers 6 coded bytes and 300000 more. The marker is found only if the archive is
	// moved to the end given by the length, wherever the codec or its input buffer stopped.
	ExpectSameImage( bw.Ptr(), LoadedImage( WithMarker( InlineRecord( 0, 1, 3, 2, Cat( { TwoLinesT6, CBytes( 300000, 0xAA ) } ) ) ) ).Ptr() );
	const Twk::CPtr<IImage> gray = ImageFromLines( ICT_Gray, 2, { { 10, 20 }, { 30, 40 } } );
	ExpectSameImage( gray.Ptr(),
		LoadedImage( WithMarker( InlineRecord( 1, 1, 2, 2, Hex( "78 01 01 04 00 FB FF 0A 0A 1E 0A 00 90 00 3D 11 22 33" ) ) ) ).Ptr() );
	// The length is 9, 6 for the lines and 3 for the extra bytes; regions follow the same rule as
	// images.
	const Twk::CPtr<IRegion> region = LoadedRegion(
		WithMarker( Cat( { Hex( "02 00000000 00000000 03000000 02000000 00 0900000000000000" ), TwoLinesT6, Hex( "01 02 03" ) } ) ) );
	EXPECT_TRUE( region->IsEqual( TwoLineRegion( 0 ).Ptr() ) );
}

TEST( ImageSerializationToolsTest, OneInstanceAndTheFacadesSlots )
{
	EXPECT_EQ( Tools(), Tools() );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CPtr<IImage> mapped = RandomImage( ICT_Gray, 40, 10, 2 );
	// The cast to a reference throws if the image is of another class. HasFile must be false at
	// the start, or the same check after storing would prove nothing.
	ASSERT_FALSE( dynamic_cast<CMappedRasterImage<CGrayColor>&>( *mapped ).HasFile() );
	const Twk::CPtr<IRegion> region = TwoLineRegion( -7 );
	// The facade never shares a mapping.
	const CBytes bytes = StoreBytes( [&]( Twk::CArchive& archive ) {
		services->StoreImage( archive, mapped.Ptr(), 0 );
		services->StoreRegion( archive, region.Ptr() );
		services->StoreRegion( archive, nullptr );
	} );
	// Uncompressed gray rows could have been shared, so kind 0 shows that the facade did not allow
	// it.
	EXPECT_EQ( KindOf( bytes ), 0 );
	// Rows kept on the heap were not sent to a file to ask for a mapping.
	EXPECT_FALSE( dynamic_cast<CMappedRasterImage<CGrayColor>&>( *mapped ).HasFile() );
	// The records carry no mark of what they are, so they must be loaded in the order in which
	// they were stored: image, region, null region.
	LoadBytes( bytes, [&]( Twk::CArchive& archive ) {
		ExpectSameImage( mapped.Ptr(), services->LoadImage( archive ).Ptr() );
		EXPECT_TRUE( services->LoadRegion( archive )->IsEqual( region.Ptr() ) );
		EXPECT_EQ( services->LoadRegion( archive ), nullptr );
		// The archive is open for loading here, and storing into it is refused by the facade and
		// by the tools themselves.
		EXPECT_INTERNAL_ERROR( services->StoreImage( archive, mapped.Ptr(), 0 ) );
		EXPECT_INTERNAL_ERROR( services->StoreRegion( archive, region.Ptr() ) );
		EXPECT_INTERNAL_ERROR( Tools()->StoreImage( mapped.Ptr(), archive, 0, false ) );
	} );
	StoreBytes( [&]( Twk::CArchive& archive ) {
		EXPECT_INTERNAL_ERROR( services->StoreImage( archive, nullptr, 0 ) );
		// Compression is 0 or 1; the value 2 is refused when storing, as it is when a record is
		// loaded.
		EXPECT_INTERNAL_ERROR( Tools()->StoreImage( mapped.Ptr(), archive, 2, false ) );
		// The reverse case: an archive open for storing cannot be loaded from.
		EXPECT_INTERNAL_ERROR( services->LoadImage( archive ) );
		EXPECT_INTERNAL_ERROR( services->LoadRegion( archive ) );
		EXPECT_INTERNAL_ERROR( Tools()->LoadRegion( archive ) );
	} );
}

} // namespace

namespace {

// Stored records of every kind, each loading back, seed the archive fuzzer's
// corpus (written to $FUZZ_CORPUS_DIR, else to this test's output folder):
// a first byte 0 or 2 (stored again uncompressed or compressed) before an
// image record, 1 before a region record.
TEST( ArchiveFuzzSeedsTest, RecordsOfEveryKindLoadBack )
{
	const char* folder = std::getenv( "FUZZ_CORPUS_DIR" );
	// A variable that is set but empty counts as not set, so the seeds do not end up in the root
	// folder.
	const std::string corpus = folder != nullptr && folder[0] != '\0' ? std::string( folder ) : TestSupport::OutputFolder( "archive-fuzz-corpus" );
	std::vector<CBytes> seeds;
	for( const TImageColorType type : { ICT_BlackWhite, ICT_Gray, ICT_Color } ) {
		for( const uint32_t compression : { 0u, 1u } ) {
			const Twk::CPtr<IImage> image = RandomImage( type, 24, 9, 7 + type );
			const CBytes record = StoredImage( image.Ptr(), compression );
			ExpectSameImage( image.Ptr(), LoadedImage( record ).Ptr() );
			// The first byte asks for the other compression than the record has: 02 before
			// uncompressed rows, 00 before compressed ones. Each seed thus leads through both
			// forms.
			seeds.push_back( Cat( { Hex( compression == 0 ? "02" : "00" ), record } ) );
		}
	}
	seeds.push_back( Cat( { Hex( "00" ), LegacyRecord( 0, 0, 3, 2, Hex( "02000000 01000300 FF7FFFFF 01000000 FF7FFFFF" ) ) } ) );
	// Fixed values for process, descriptor and identity keep this seed the same on every run. It
	// is not loaded here, as it refers to no real file of this test.
	seeds.push_back( Cat( { Hex( "00" ), MappingRecord( 16, 4, 1, 64, 1, 3, CIdentity{} ) } ) );
	// The regions cover both stored forms: the third fills its rectangle and has no line data, the
	// others need coded lines, one of them with a negative left edge.
	for( const Twk::CPtr<IRegion>& region : { TwoLineRegion( 0 ), TwoLineRegion( -5 ), RegionOf( { Twk::CRect( 1, 2, 5, 9 ) } ),
			 RegionOf( { Twk::CRect( 0, 0, 40, 3 ), Twk::CRect( 10, 3, 12, 30 ), Twk::CRect( 30, 20, 31, 21 ) } ) } ) {
		const CBytes record = StoredRegion( region.Ptr() );
		EXPECT_TRUE( LoadedRegion( record )->IsEqual( region.Ptr() ) );
		seeds.push_back( Cat( { Hex( "01" ), record } ) );
	}
	// The null region: selector 01, then the lone version byte 0.
	seeds.push_back( Cat( { Hex( "01" ), Hex( "00" ) } ) );
	for( size_t i = 0; i < seeds.size(); i++ ) {
		// The names follow the position in the list, so inserting a seed renames those after it.
		// The temporary stream is closed at the end of the statement, which puts each file on disk
		// before the next is begun.
		std::ofstream( corpus + "/archive-seed-" + std::to_string( i ), std::ios::binary )
			.write( reinterpret_cast<const char*>( seeds[i].data() ), static_cast<std::streamsize>( seeds[i].size() ) );
	}
}

} // namespace
