// RGB rows split into three planes and merged back. The vector kernels move
// 16 pixels (48 bytes) a step: each plane's 16 bytes are gathered from the
// three 16-byte loads by one shuffle each, and scattered back likewise.
#include "image/binarization/RgbPlanes.h"

#include "image/model/ImageSize.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/ImageRows.h"

#include "core/drennix/ProcessorFeatures.h"

#include "framework/Errors.h"

#include <array>

#include <tmmintrin.h>

namespace Image {

namespace {

// Moves pixels between interleaved colour rows and three separate gray planes, in both directions.
// The image functions check their input, create the target images and open matching rows of source
// and target together, then hand the row pointers to a row function. The row function lets the
// vector kernel take the blocks of 16 pixels where the processor allows it, and the kernel returns
// how many pixels it finished, so that the scalar tail goes on from exactly there. The shuffle
// tables, built at compile time, and the kernels share one channel order: 0 blue, 1 green, 2 red.
constexpr int Lanes = 16;
constexpr int PlaneRowAlignment = 4;
// Shuffle lanes that take no byte.
constexpr int8_t NoByte = -128;

using CShuffle = std::array<int8_t, Lanes>;

// Split: lane i of plane c (0 blue, 1 green, 2 red) comes from byte 3i + c of
// the 48 bytes, that is from load (3i + c) / 16.
constexpr CShuffle SplitShuffle( int channel, int load )
{
	// For channel 0 and load 0 the lanes 0 to 5 take bytes 0, 3, 6, 9, 12 and 15, and the other
	// ten take none; lane 6 needs byte 18, which is byte 2 of load 1.
	CShuffle shuffle{};
	for( int i = 0; i < Lanes; i++ ) {
		const int byte = 3 * i + channel;
		// NoByte has its top bit set, which makes the byte shuffle write 0. A lane gets a real
		// index for just one of the three loads, so OR-ing the three results loses nothing.
		shuffle[i] = static_cast<int8_t>( byte / Lanes == load ? byte % Lanes : NoByte );
	}
	return shuffle;
}

// Merge: byte j of store s is channel (16s + j) % 3 of pixel (16s + j) / 3.
constexpr CShuffle MergeShuffle( int channel, int store )
{
	CShuffle shuffle{};
	for( int j = 0; j < Lanes; j++ ) {
		// Store 1, j = 0 is byte 16 of the block: channel 1 (green) of pixel 5. The pixel index
		// ends at 47 / 3 = 15, so it fits a lane index.
		const int byte = Lanes * store + j;
		shuffle[j] = static_cast<int8_t>( byte % 3 == channel ? byte / 3 : NoByte );
	}
	return shuffle;
}

// The maker is a template argument, so one builder serves both directions. The table is indexed by
// channel first, then by load when splitting or by store when merging.
template<CShuffle ( *Make )( int, int )>
constexpr std::array<std::array<CShuffle, 3>, 3> ShuffleTable()
{
	std::array<std::array<CShuffle, 3>, 3> table{};
	for( int channel = 0; channel < 3; channel++ ) {
		for( int k = 0; k < 3; k++ ) {
			table[channel][k] = Make( channel, k );
		}
	}
	return table;
}

alignas( 16 ) constexpr auto SplitShuffles = ShuffleTable<SplitShuffle>();
alignas( 16 ) constexpr auto MergeShuffles = ShuffleTable<MergeShuffle>();

// The target attribute allows SSSE3 instructions in this function alone, so it may run only after
// HasSsse3 has said yes; the same holds for the two row kernels.
__attribute__( ( target( "ssse3" ) ) ) inline __m128i Shuffle( __m128i bytes, const CShuffle& shuffle )
{
	return _mm_shuffle_epi8( bytes, _mm_loadu_si128( reinterpret_cast<const __m128i*>( shuffle.data() ) ) );
}

// Returns the number of pixels done, the width rounded down to a multiple of 16: of 40 pixels it
// does 32 and leaves 8. A width below 16 gives 0.
__attribute__( ( target( "ssse3" ) ) ) int SplitRowSsse3( const CRGBColor* row, CGrayColor* red, CGrayColor* green, CGrayColor* blue, int width )
{
	// This order must match the channel index of the tables; swapping entries would swap colours
	// without any error.
	CGrayColor* planes[3] = { blue, green, red };
	const auto* bytes = reinterpret_cast<const uint8_t*>( row );
	int x = 0;
	// A block starts only if 16 whole pixels are left, so the last load ends at byte 3x + 48,
	// within the row's 3 * width bytes.
	for( ; x + Lanes <= width; x += Lanes ) {
		const __m128i loads[3] = { _mm_loadu_si128( reinterpret_cast<const __m128i*>( bytes + 3 * x ) ),
			_mm_loadu_si128( reinterpret_cast<const __m128i*>( bytes + 3 * x + Lanes ) ),
			_mm_loadu_si128( reinterpret_cast<const __m128i*>( bytes + 3 * x + 2 * Lanes ) ) };
		for( int c = 0; c < 3; c++ ) {
			// For blue, lanes 0 to 5 come from the first load, 6 to 10 from the second and 11 to
			// 15 from the third.
			const __m128i plane = _mm_or_si128( _mm_or_si128( Shuffle( loads[0], SplitShuffles[c][0] ), Shuffle( loads[1], SplitShuffles[c][1] ) ),
				Shuffle( loads[2], SplitShuffles[c][2] ) );
			_mm_storeu_si128( reinterpret_cast<__m128i*>( planes[c] + x ), plane );
		}
	}
	return x;
}

// The reverse of SplitRowSsse3 with the same block rule and return value; the 48 bytes written per
// block stay inside the row.
__attribute__( ( target( "ssse3" ) ) ) int MergeRowSsse3( const CGrayColor* red, const CGrayColor* green, const CGrayColor* blue, CRGBColor* row, int width )
{
	const CGrayColor* planes[3] = { blue, green, red };
	auto* bytes = reinterpret_cast<uint8_t*>( row );
	int x = 0;
	for( ; x + Lanes <= width; x += Lanes ) {
		__m128i loads[3];
		for( int c = 0; c < 3; c++ ) {
			loads[c] = _mm_loadu_si128( reinterpret_cast<const __m128i*>( planes[c] + x ) );
		}
		for( int s = 0; s < 3; s++ ) {
			const __m128i store = _mm_or_si128( _mm_or_si128( Shuffle( loads[0], MergeShuffles[0][s] ), Shuffle( loads[1], MergeShuffles[1][s] ) ),
				Shuffle( loads[2], MergeShuffles[2][s] ) );
			_mm_storeu_si128( reinterpret_cast<__m128i*>( bytes + 3 * x + Lanes * s ), store );
		}
	}
	return x;
}

bool HasSsse3()
{
	// The processor is asked once, on the first call, and the answer is kept for the later ones.
	static const bool has = ( Drennix::GetProcessorFeatures() & Drennix::PF_SSSE3 ) != 0;
	return has;
}

// Starts at the first pixel the kernel left; with from equal to width it does nothing, with from 0
// it does the whole row.
void SplitTail( const CRGBColor* row, CGrayColor* red, CGrayColor* green, CGrayColor* blue, int from, int width )
{
	for( int x = from; x < width; x++ ) {
		red[x] = row[x].Red;
		green[x] = row[x].Green;
		blue[x] = row[x].Blue;
	}
}

void MergeTail( const CGrayColor* red, const CGrayColor* green, const CGrayColor* blue, CRGBColor* row, int from, int width )
{
	for( int x = from; x < width; x++ ) {
		// The initializer is positional, in memory order: blue first, red last.
		row[x] = CRGBColor{ blue[x], green[x], red[x] };
	}
}

} // namespace

void SplitRGBRowToPlanesScalar( const CRGBColor* row, CGrayColor* red, CGrayColor* green, CGrayColor* blue, int width )
{
	SplitTail( row, red, green, blue, 0, width );
}

void SplitRGBRowToPlanes( const CRGBColor* row, CGrayColor* red, CGrayColor* green, CGrayColor* blue, int width )
{
	// Without SSSE3 done is 0 and the tail loop does the full row.
	const int done = HasSsse3() ? SplitRowSsse3( row, red, green, blue, width ) : 0;
	SplitTail( row, red, green, blue, done, width );
}

void MergePlanesToRGBRowScalar( const CGrayColor* red, const CGrayColor* green, const CGrayColor* blue, CRGBColor* row, int width )
{
	MergeTail( red, green, blue, row, 0, width );
}

void MergePlanesToRGBRow( const CGrayColor* red, const CGrayColor* green, const CGrayColor* blue, CRGBColor* row, int width )
{
	const int done = HasSsse3() ? MergeRowSsse3( red, green, blue, row, width ) : 0;
	MergeTail( red, green, blue, row, done, width );
}

CRGBPlanes SplitRGBImage( IImage* image, IImageInfo* planeInfo )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == ICT_Color );
	const Twk::CSize size = ImageSizeOf( image );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	// Called three times below, so that each plane gets an image of its own; with a planeInfo the
	// size comes from it, not from the source.
	const auto makePlane = [&] {
		return planeInfo != nullptr ? services->CreateGrayMemoryImage( planeInfo, PlaneRowAlignment )
									: services->CreateGrayMemoryImage( size.cx, size.cy, 0, PlaneRowAlignment );
	};
	CRGBPlanes planes{ makePlane(), makePlane(), makePlane() };
	// A planeInfo of another size is caught here, before rows are written with the source's width.
	// One plane is enough to check, as the three are made alike.
	TWK_ASSERT( ImageSizeOf( planes.Red.Ptr() ) == size );
	const Twk::CPtr<IRGBImageReader> reader = GetRGBImageReader( image );
	const Twk::CPtr<IGrayImageWriter> red = GetGrayImageWriter( planes.Red.Ptr() );
	const Twk::CPtr<IGrayImageWriter> green = GetGrayImageWriter( planes.Green.Ptr() );
	const Twk::CPtr<IGrayImageWriter> blue = GetGrayImageWriter( planes.Blue.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		// The calls are nested so that the source row and the three target rows are open at the
		// same time for one split.
		UseRow( *reader, y, [&]( const CRGBColor* row ) {
			FillRow( *red, y, [&]( CGrayColor* r ) {
				FillRow( *green, y, [&]( CGrayColor* g ) {
					FillRow( *blue, y, [&]( CGrayColor* b ) { SplitRGBRowToPlanes( row, r, g, b, size.cx ); } );
				} );
			} );
		} );
	}
	return planes;
}

Twk::CPtr<IImage> MergeRGBPlanes( const CRGBPlanes& planes, IImageInfo* info )
{
	// The null checks come first because the next lines read the info and the planes.
	TWK_ASSERT( planes.Red != nullptr && planes.Green != nullptr && planes.Blue != nullptr && info != nullptr );
	const Twk::CSize size( info->GetWidth(), info->GetHeight() );
	// The loop below takes its width and height from the info, so a plane of another size would be
	// read out of step or past its end.
	TWK_ASSERT( ImageSizeOf( planes.Red.Ptr() ) == size && ImageSizeOf( planes.Green.Ptr() ) == size && ImageSizeOf( planes.Blue.Ptr() ) == size );
	const Twk::CPtr<IImage> result = GetImageServices()->CreateRGBMemoryImage( info, PlaneRowAlignment );
	const Twk::CPtr<IRGBImageWriter> writer = GetRGBImageWriter( result.Ptr() );
	const auto red = GetTypedImageReader<CGrayColor>( planes.Red.Ptr() );
	const auto green = GetTypedImageReader<CGrayColor>( planes.Green.Ptr() );
	const auto blue = GetTypedImageReader<CGrayColor>( planes.Blue.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		UseRow( *red, y, [&]( const CGrayColor* r ) {
			UseRow( *green, y, [&]( const CGrayColor* g ) {
				UseRow( *blue, y, [&]( const CGrayColor* b ) {
					FillRow( *writer, y, [&]( CRGBColor* row ) { MergePlanesToRGBRow( r, g, b, row, size.cx ); } );
				} );
			} );
		} );
	}
	return result;
}

} // namespace Image
