/*
 * Shrinks gray and color images by area averaging in 16.16 fixed point, one direction at a time.
 * Resampling works out once, for a whole axis, which source samples each target sample covers and
 * with what weights; the horizontal functions apply this along each line of an image, the vertical
 * ones across the rows of a buffer. The color vertical pass also derives the luma plane and four
 * histograms from the pixels it has just made. Each function builds its result aside and moves it
 * out last, so the vertical ones can take the same buffer as input and output.
 */
#include "image/fastcrop/Stretch.h"

#include "framework/Errors.h"

#include <vector>

namespace Image::FastCrop {

namespace {

// Target sample t of L source samples over N: the first source sample and its
// weight (the part of it inside the target's interval, of 65536), the whole
// samples after it up to Last - 1, and the last one's weight (0 past the end).
struct CTap {
	int32_t First;
	int32_t FirstWeight;
	int32_t Last;
	int32_t LastWeight;
};

// Inverse is the target length over the source length, of 65536: the factor that turns a weighted
// sum into a mean.
struct CResampling {
	std::vector<CTap> Taps;
	int32_t Inverse;
};

CResampling Resampling( int sourceLength, int targetLength )
{
	// The limit of 32767 keeps the length shifted left by 16 within 31 bits. A source no shorter
	// than the target makes the step at least one whole sample, so Last is always beyond First and
	// no sample is weighted twice in one tap.
	TWK_ASSERT( targetLength >= 1 && sourceLength >= targetLength && sourceLength <= 32767 );
	const int32_t step = ( sourceLength << 16 ) / targetLength;
	CResampling resampling{ std::vector<CTap>( static_cast<size_t>( targetLength ) ), ( targetLength << 16 ) / sourceLength };
	int32_t a = 0;
	// Each interval starts where the previous one ended, so a sample on a border is split between
	// two targets. For 5 samples to 2 the step is 163840: the first tap takes samples 0 and 1
	// whole and half of 2 (32768), the second the other half of 2, then 3 and 4.
	for( CTap& tap : resampling.Taps ) {
		const int32_t b = a + step;
		tap.First = a >> 16;
		tap.FirstWeight = ( ( a >> 16 ) + 1 ) * 65536 - a;
		tap.Last = b >> 16;
		// An interval ending at the source's end has Last equal to its length; the zero weight
		// keeps the callers from reading that sample.
		tap.LastWeight = tap.Last < sourceLength ? b - ( b >> 16 ) * 65536 : 0;
		a = b;
	}
	return resampling;
}

// One target sample of the samples at s[k * pitch].
inline uint8_t Resample( const uint8_t* s, int pitch, const CTap& tap, int32_t inverse )
{
	// Every product is shifted down before it is added, so the sum stays in sample units and far
	// from overflow.
	int32_t sum = ( s[tap.First * pitch] * tap.FirstWeight ) >> 16;
	for( int32_t k = tap.First + 1; k < tap.Last; k++ ) {
		sum += s[k * pitch];
	}
	if( tap.LastWeight != 0 ) {
		sum += ( s[tap.Last * pitch] * tap.LastWeight ) >> 16;
	}
	// The sum grows with the source-to-target ratio as Inverse shrinks, so the mean stays within
	// 255. Samples 10, 20 and 30 under the first tap of 5 to 2 give 10 + 20 + 15 = 45, and 45 *
	// 26214 >> 16 is 17, the fraction being dropped.
	return static_cast<uint8_t>( ( sum * inverse ) >> 16 );
}

// Each target row: the weighted source rows summed column by column; a
// column's sum is the same as Resample's of that column.
template<class TStore>
void ResampleRows( const CImageBuffer& buffer, int rowBytes, int n, std::vector<int32_t>& sums, TStore&& store )
{
	// This also holds the buffer's height to Resampling's limits, which the vertical functions do
	// not check themselves.
	const CResampling resampling = Resampling( buffer.Height, n );
	sums.resize( static_cast<size_t>( rowBytes ) );
	for( int t = 0; t < n; t++ ) {
		const CTap& tap = resampling.Taps[static_cast<size_t>( t )];
		const uint8_t* first = buffer.Row( tap.First );
		for( int x = 0; x < rowBytes; x++ ) {
			// Plain assignment clears what the previous target row left in the shared sums.
			sums[static_cast<size_t>( x )] = ( first[x] * tap.FirstWeight ) >> 16;
		}
		for( int32_t k = tap.First + 1; k < tap.Last; k++ ) {
			const uint8_t* row = buffer.Row( k );
			for( int x = 0; x < rowBytes; x++ ) {
				sums[static_cast<size_t>( x )] += row[x];
			}
		}
		if( tap.LastWeight != 0 ) {
			const uint8_t* last = buffer.Row( tap.Last );
			for( int x = 0; x < rowBytes; x++ ) {
				sums[static_cast<size_t>( x )] += ( last[x] * tap.LastWeight ) >> 16;
			}
		}
		for( int x = 0; x < rowBytes; x++ ) {
			sums[static_cast<size_t>( x )] = static_cast<uint8_t>( ( sums[static_cast<size_t>( x )] * resampling.Inverse ) >> 16 );
		}
		// The values are already in 0 to 255 here, and they last only until the next target row
		// overwrites them.
		store( t, sums.data() );
	}
}

void CheckSource( IImage* image, TImageColorType colorType, int n )
{
	TWK_ASSERT( image != nullptr && image->GetColorType() == colorType );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	// Only shrinking is supported in width; the height merely has to be nonzero, as the horizontal
	// pass keeps it.
	TWK_ASSERT( n >= 1 && info->GetWidth() >= n && info->GetHeight() >= 1 );
}

} // namespace

void StretchGrayHorizontally( IImage* image, int n, CImageBuffer& out )
{
	CheckSource( image, ICT_Gray, n );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const CResampling resampling = Resampling( info->GetWidth(), n );
	CImageBuffer result;
	result.Create( n, info->GetHeight(), 8, n );
	const auto reader = GetTypedImageReader<CGrayColor>( image );
	for( int y = 0; y < result.Height; y++ ) {
		const CGrayColor* line = reader->GetLine( y );
		uint8_t* row = result.Row( y );
		for( int t = 0; t < n; t++ ) {
			row[t] = Resample( line, 1, resampling.Taps[static_cast<size_t>( t )], resampling.Inverse );
		}
		reader->ReleaseLine( y );
	}
	out = std::move( result );
}

void StretchGrayVertically( const CImageBuffer& buffer, int n, CImageBuffer& out )
{
	TWK_ASSERT( buffer.BitsPerPixel == 8 && buffer.Width >= 1 );
	CImageBuffer result;
	result.Create( buffer.Width, n, 8, buffer.Width );
	std::vector<int32_t> sums;
	ResampleRows( buffer, buffer.Width, n, sums, [&]( int t, const int32_t* values ) {
		uint8_t* row = result.Row( t );
		for( int x = 0; x < buffer.Width; x++ ) {
			row[x] = static_cast<uint8_t>( values[x] );
		}
	} );
	out = std::move( result );
}

void StretchColorHorizontally( IImage* image, int n, CImageBuffer& out )
{
	CheckSource( image, ICT_Color, n );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const CResampling resampling = Resampling( info->GetWidth(), n );
	CImageBuffer result;
	// The row length is rounded up to a multiple of 4: n = 5 needs 15 bytes and gets 16.
	result.Create( n, info->GetHeight(), 24, ( 3 * n + 3 ) & ~3 );
	const auto reader = GetRGBImageReader( image );
	for( int y = 0; y < result.Height; y++ ) {
		const auto* line = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
		uint8_t* row = result.Row( y );
		// The three bytes of each pixel summed together: Resample's sums of
		// each channel.
		for( int t = 0; t < n; t++ ) {
			const CTap& tap = resampling.Taps[static_cast<size_t>( t )];
			const uint8_t* first = line + 3 * tap.First;
			int32_t sums[3] = { ( first[0] * tap.FirstWeight ) >> 16, ( first[1] * tap.FirstWeight ) >> 16, ( first[2] * tap.FirstWeight ) >> 16 };
			for( const uint8_t* p = first + 3; p < line + 3 * tap.Last; p += 3 ) {
				sums[0] += p[0];
				sums[1] += p[1];
				sums[2] += p[2];
			}
			if( tap.LastWeight != 0 ) {
				const uint8_t* last = line + 3 * tap.Last;
				for( int c = 0; c < 3; c++ ) {
					sums[c] += ( last[c] * tap.LastWeight ) >> 16;
				}
			}
			for( int c = 0; c < 3; c++ ) {
				row[3 * t + c] = static_cast<uint8_t>( ( sums[c] * resampling.Inverse ) >> 16 );
			}
		}
		reader->ReleaseLine( y );
	}
	out = std::move( result );
}

void StretchColorVertically( const CImageBuffer& buffer, int n, CImageBuffer& out, CImageBuffer& luma, THistogram& red, THistogram& green,
	THistogram& blue, THistogram& lumaHistogram )
{
	TWK_ASSERT( buffer.BitsPerPixel == 24 && buffer.Width >= 1 );
	CImageBuffer result;
	// The input's stride is kept, so row padding survives, while the resampling covers only the 3
	// * Width bytes of pixels.
	result.Create( buffer.Width, n, 24, buffer.Stride );
	CImageBuffer lumaResult;
	lumaResult.Create( buffer.Width, n, 8, buffer.Width );
	// The histograms are cleared first because the row callback only increments them; each ends
	// with a total of Width * n.
	red.fill( 0 );
	green.fill( 0 );
	blue.fill( 0 );
	lumaHistogram.fill( 0 );
	std::vector<int32_t> sums;
	ResampleRows( buffer, 3 * buffer.Width, n, sums, [&]( int t, const int32_t* values ) {
		uint8_t* row = result.Row( t );
		uint8_t* lumaRow = lumaResult.Row( t );
		for( int x = 0; x < buffer.Width; x++ ) {
			const int32_t b = values[3 * x];
			const int32_t g = values[3 * x + 1];
			const int32_t r = values[3 * x + 2];
			row[3 * x] = static_cast<uint8_t>( b );
			row[3 * x + 1] = static_cast<uint8_t>( g );
			row[3 * x + 2] = static_cast<uint8_t>( r );
			// The weights add up to 256, so the luma cannot pass 255 and is a valid histogram
			// index. Blue 10, green 20 and red 30 give 5600 >> 8 = 21.
			const int32_t y = ( 150 * g + 77 * r + 29 * b ) >> 8;
			lumaRow[x] = static_cast<uint8_t>( y );
			blue[static_cast<size_t>( b )]++;
			green[static_cast<size_t>( g )]++;
			red[static_cast<size_t>( r )]++;
			lumaHistogram[static_cast<size_t>( y )]++;
		}
	} );
	out = std::move( result );
	luma = std::move( lumaResult );
}

} // namespace Image::FastCrop
