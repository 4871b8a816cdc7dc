/*
 * Shrinks a source image to a square working image and derives the edge images from it. Preprocess
 * calls CreateWorkingImage, which stretches the rows, then the columns, and for colour input uses
 * histogram variances to choose between luma and a single channel. A copy of the result goes
 * through MedianPasses and then DetectEdges, so the working image itself stays unfiltered. The
 * median handles three pixels at once, packed into one 32-bit word, and falls back to single
 * pixels near the row's ends.
 */
#include "image/fastcrop/Preprocessor.h"

#include "image/fastcrop/EdgeDetector.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Errors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Image::FastCrop {

namespace {

// The largest working size: every later stage keeps its coordinates, up to
// 3 N apart, in 16-bit runs.
constexpr int MaxWorkingSizeLog2 = 13;
// N = 4 is the smallest width that MedianFilterRow accepts.
constexpr int MinWorkingSizeLog2 = 2;

int WorkingSize( const CPreprocessingSettings& settings )
{
	TWK_ASSERT( settings.WorkingSizeLog2 >= MinWorkingSizeLog2 && settings.WorkingSizeLog2 <= MaxWorkingSizeLog2 );
	return 1 << settings.WorkingSizeLog2;
}

// Three 9-bit fields, one pixel each; bit 8 of a field is its guard.
constexpr uint32_t FieldBits = 0xFFu | 0xFFu << 9 | 0xFFu << 18;
// The guards must be clear in the operands of Sort. Setting them in a makes each field at least
// 256, more than a field of b can hold, so no borrow reaches the next field.
constexpr uint32_t GuardBits = 0x100u | 0x100u << 9 | 0x100u << 18;

// The smaller and the larger of each field of a and b: a field's guard bit
// survives (a | guard) - b where a >= b.
inline void Sort( uint32_t& a, uint32_t& b )
{
	// For a = 9 and b = 5 a field gives 256 + 9 - 5 = 260, guard set, so ge is 1; for a = 5 and b
	// = 9 it gives 252, guard clear, so ge is 0.
	const uint32_t ge = ( ( ( a | GuardBits ) - b ) & GuardBits ) >> 8;
	// Widens each 1 to 0xFF within its own field (256 - 1 = 255) and leaves 0 as 0, so the choice
	// below needs no branch.
	const uint32_t mask = ( ge << 8 ) - ge;
	const uint32_t larger = ( a & mask ) | ( b & ~mask & FieldBits );
	const uint32_t smaller = ( b & mask ) | ( a & ~mask & FieldBits );
	a = smaller;
	b = larger;
}

// The median of nine by the 19 compare-exchanges of the classic network.
inline uint32_t Median9( uint32_t p[9] )
{
	// The first nine exchanges sort each triple of p; each one acts on the three fields
	// independently, so three medians come out together.
	Sort( p[1], p[2] );
	Sort( p[4], p[5] );
	Sort( p[7], p[8] );
	Sort( p[0], p[1] );
	Sort( p[3], p[4] );
	Sort( p[6], p[7] );
	Sort( p[1], p[2] );
	Sort( p[4], p[5] );
	Sort( p[7], p[8] );
	Sort( p[0], p[3] );
	Sort( p[5], p[8] );
	Sort( p[4], p[7] );
	Sort( p[3], p[6] );
	Sort( p[1], p[4] );
	Sort( p[2], p[5] );
	Sort( p[4], p[7] );
	// The median of nine is now the median of p[2], p[4] and p[6]. The arguments are reversed on
	// purpose: Sort puts the smaller value in its first argument.
	Sort( p[4], p[2] );
	Sort( p[6], p[4] );
	Sort( p[4], p[2] );
	return p[4];
}

inline uint32_t Pack( const uint8_t* s, int x )
{
	// Reads columns x to x + 2, so the caller must keep x + 2 inside the row.
	return uint32_t{ s[x] } | uint32_t{ s[x + 1] } << 9 | uint32_t{ s[x + 2] } << 18;
}

// Pixel x alone, its columns clamped to the row.
uint8_t MedianAt( const uint8_t* rows[3], int width, int x )
{
	uint32_t p[9];
	for( int r = 0; r < 3; r++ ) {
		for( int k = 0; k < 3; k++ ) {
			// Only the lowest field is used here; the other two stay 0 and do not disturb it.
			p[3 * r + k] = rows[r][std::clamp( x - 1 + k, 0, width - 1 )];
		}
	}
	return static_cast<uint8_t>( Median9( p ) );
}

} // namespace

int32_t CalculateHistogramVariance( const THistogram& histogram )
{
	uint64_t s0 = 0;
	uint64_t s1 = 0;
	uint64_t s2 = 0;
	for( uint64_t i = 0; i < histogram.size(); i++ ) {
		s0 += histogram[i];
		s1 += histogram[i] * i;
		s2 += histogram[i] * i * i;
	}
	// Without counts the divisions below would be by zero.
	TWK_ASSERT( s0 != 0 );
	// S1^2 passes 64 bits for bright images of 2^13 x 2^13 pixels.
	using UInt128 = unsigned __int128;
	const auto meanSquare = static_cast<int32_t>( UInt128( s1 ) * s1 / ( UInt128( s0 ) * s0 ) );
	// One pixel at 0 and one at 10 give 100 / 2 - 100 / 4 = 25. Truncation can lose small
	// variances: values 0 and 1 give 0 - 0 = 0.
	return static_cast<int32_t>( s2 / s0 ) - meanSquare;
}

void MedianFilterRow( const uint8_t* above, const uint8_t* row, const uint8_t* below, int width, uint8_t* out )
{
	TWK_ASSERT( width >= 4 && above != nullptr && row != nullptr && below != nullptr && out != nullptr );
	// The output must not overlap these rows, since later pixels still read columns to the left of
	// those already written.
	const uint8_t* rows[3] = { above, row, below };
	for( int x = 0; x < 3; x++ ) {
		out[x] = MedianAt( rows, width, x );
	}
	// Three pixels x to x + 2 at a time, all their columns inside the row.
	int x = 3;
	// The packs read columns x - 1 to x + 3. At width 10 one step covers pixels 3 to 5, and the
	// loop below does 6 to 9 singly.
	for( ; x + 3 <= width - 3; x += 3 ) {
		uint32_t p[9];
		for( int r = 0; r < 3; r++ ) {
			p[3 * r] = Pack( rows[r], x - 1 );
			p[3 * r + 1] = Pack( rows[r], x );
			p[3 * r + 2] = Pack( rows[r], x + 1 );
		}
		const uint32_t median = Median9( p );
		// The cast keeps the low 8 bits and so drops the other fields; the shifts by 9 and 18
		// bring those down in turn.
		out[x] = static_cast<uint8_t>( median );
		out[x + 1] = static_cast<uint8_t>( median >> 9 );
		out[x + 2] = static_cast<uint8_t>( median >> 18 );
	}
	for( ; x < width; x++ ) {
		out[x] = MedianAt( rows, width, x );
	}
}

void MedianPasses( CImageBuffer& buffer, int passes )
{
	TWK_ASSERT( passes >= 0 && buffer.BitsPerPixel == 8 );
	if( passes == 0 ) {
		return;
	}
	const int h = buffer.Height;
	CImageBuffer next;
	// The same stride as the buffer, because the swap below exchanges only the storage and both
	// buffers go on using their own dimensions.
	next.Create( buffer.Width, h, 8, buffer.Stride );
	for( int pass = 0; pass < passes; pass++ ) {
		for( int y = 0; y < h; y++ ) {
			MedianFilterRow( buffer.Row( y == 0 ? 0 : y - 1 ), buffer.Row( y ), buffer.Row( y == h - 1 ? y : y + 1 ), buffer.Width, next.Row( y ) );
		}
		// After each swap the newest pass is in buffer, whatever the number of passes, and next
		// holds the old rows to be overwritten.
		buffer.Data.Swap( next.Data );
	}
}

void CreateWorkingImage( const CPreprocessingSettings& settings, IImage* image, CImageBuffer& out, int& channel )
{
	const int n = WorkingSize( settings );
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	TWK_ASSERT( info->GetWidth() >= n && info->GetHeight() >= n );
	CImageBuffer rows;
	switch( image->GetColorType() ) {
		case ICT_Gray:
			StretchGrayHorizontally( image, n, rows );
			StretchGrayVertically( rows, n, out );
			channel = WC_Luma;
			return;
		case ICT_Color: {
			StretchColorHorizontally( image, n, rows );
			CImageBuffer colour;
			CImageBuffer luma;
			THistogram red;
			THistogram green;
			THistogram blue;
			THistogram lumaHistogram;
			StretchColorVertically( rows, n, colour, luma, red, green, blue, lumaHistogram );
			const int32_t vr = CalculateHistogramVariance( red );
			const int32_t vg = CalculateHistogramVariance( green );
			const int32_t vb = CalculateHistogramVariance( blue );
			const int32_t vl = CalculateHistogramVariance( lumaHistogram );
			const int32_t largest = std::max( { vr, vg, vb } );
			const int64_t percentSquare = int64_t{ settings.ChannelDeviationPercent } * settings.ChannelDeviationPercent;
			// The percentage applies to deviations, so it is squared to compare variances: 150
			// gives 22500 / 10000 = 2.25, and luma stays unless a channel's variance exceeds 2.25
			// times its own. A flat image compares 0 with 0 and keeps luma.
			if( largest <= vl * ( static_cast<double>( percentSquare ) / 10000 ) ) {
				out = std::move( luma );
				channel = WC_Luma;
				return;
			}
			channel = largest == vg && vg != vr ? WC_Green : WC_Red;
			CImageBuffer single;
			single.Create( n, n, 8, n );
			for( int y = 0; y < n; y++ ) {
				// The channel code doubles as the byte offset within a three-byte pixel; WC_Luma,
				// which is no such offset, has already returned.
				const uint8_t* source = colour.Row( y ) + channel;
				uint8_t* target = single.Row( y );
				for( int x = 0; x < n; x++ ) {
					target[x] = source[3 * x];
				}
			}
			out = std::move( single );
			return;
		}
		case ICT_BlackWhite:
			break;
	}
	TWK_INTERNAL_ERROR( "the working image needs a gray or RGB image" );
}

CPreprocessedImage Preprocess( const CPreprocessingSettings& settings, IImage* image )
{
	// Called for its range check alone, before the image is touched.
	WorkingSize( settings );
	TWK_ASSERT( settings.MedianPasses >= 0 && image != nullptr );
	CPreprocessedImage result;
	result.SourceImage = image;
	CImageBuffer working;
	int channel = 0;
	CreateWorkingImage( settings, image, working, channel );
	CImageBuffer edges;
	edges.Create( working.Width, working.Height, 8, working.Stride );
	// The filter and the edge detection work in place, hence the copy. Equal height and stride let
	// one block copy take all rows.
	std::memcpy( edges.Data.GetPtr(), working.Data.GetPtr(), static_cast<size_t>( working.Data.Size() ) );
	MedianPasses( edges, settings.MedianPasses );
	DetectEdges( edges, settings.EdgeMagnitudeThreshold, settings.EdgeSupportThreshold, settings.EdgeOutputOffset );
	result.WorkingImage = Twk::CPtr<IImage>( new CBufferImageWrapper( working ) );
	result.EdgeImage = Twk::CPtr<IImage>( new CBufferImageWrapper( edges ) );
	result.TransposedEdgeImage = Transposition( result.EdgeImage.Ptr() );
	const Twk::CPtr<IImageInfo> source = image->GetImageInfo();
	const Twk::CPtr<IImageInfo> workingInfo = result.WorkingImage->GetImageInfo();
	// Converted before dividing, so the scale keeps its fraction: a width of 1000 over 256 gives
	// 3.90625.
	result.ScaleX = static_cast<double>( source->GetWidth() ) / workingInfo->GetWidth();
	result.ScaleY = static_cast<double>( source->GetHeight() ) / workingInfo->GetHeight();
	return result;
}

} // namespace Image::FastCrop
