// The recognition-line binarizer's variant images: the full-resolution work
// image thresholded column by column with the thin, medium and bold arrays,
// single pixels cleaned against the rows above and below, the bold variant
// kept from growing much heavier than the medium one, lines of too thin
// strokes rejected, and the second pass around every variant's strokes.
#include "image/binarization/RecLineBinarizer.h"

#include "image/binarization/BinarizationParams.h"
#include "image/binarization/BinarizationRows.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"
#include "image/toolkit/BWEdgeImages.h"
#include "image/toolkit/BWImageOperations.h"

#include "framework/Errors.h"

#include <algorithm>

#include <emmintrin.h>

namespace Image {

namespace {

// Black runs this much above the medium's share of the area remake the bold variant.
constexpr int64_t BoldExcessPercent = 10;
// A medium variant with less black than this share may be rejected for thin strokes.
constexpr int64_t ThinLinePercent = 15;
// The dilation around the strokes of a reworked variant.
constexpr int DilationAmount = 2;

// mask[x] = 1 where levels[x] <= thresholds[x], else 0.
void ClassifyRow( const uint8_t* levels, const uint8_t* thresholds, int width, uint8_t* mask )
{
	int x = 0;
	const __m128i one = _mm_set1_epi8( 1 );
	for( ; x + 16 <= width; x += 16 ) {
		const __m128i l = _mm_loadu_si128( reinterpret_cast<const __m128i*>( levels + x ) );
		const __m128i t = _mm_loadu_si128( reinterpret_cast<const __m128i*>( thresholds + x ) );
		const __m128i black = _mm_cmpeq_epi8( _mm_max_epu8( l, t ), t );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( mask + x ), _mm_and_si128( black, one ) );
	}
	for( ; x < width; x++ ) {
		mask[x] = levels[x] <= thresholds[x] ? 1 : 0;
	}
}

// The cleaned current row: a one-pixel black run with white above and below
// becomes white, a one-pixel white gap (between runs or at a row end) with
// black above and below becomes black, judged on the three classified rows.
void CleanRow( const uint8_t* up, const uint8_t* row, const uint8_t* down, int width, uint8_t* out )
{
	const auto clean = [&]( int x ) {
		const uint8_t value = row[x];
		out[x] = value;
		if( up[x] != down[x] || up[x] == value ) {
			return;
		}
		// The pixel also stands alone in its row, the row's ends bounding it
		// (a white gap needs a run beside it).
		const bool leftOther = x == 0 || row[x - 1] != value;
		const bool rightOther = x == width - 1 || row[x + 1] != value;
		if( leftOther && rightOther && ( width > 1 || value == 1 ) ) {
			out[x] = static_cast<uint8_t>( 1 - value );
		}
	};
	// Inside the row the whole rule is judged 16 pixels at a time.
	const __m128i one = _mm_set1_epi8( 1 );
	int x = 0;
	if( width > 0 ) {
		clean( 0 );
		x = 1;
	}
	for( ; x + 17 <= width; x += 16 ) {
		const __m128i u = _mm_loadu_si128( reinterpret_cast<const __m128i*>( up + x ) );
		const __m128i r = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x ) );
		const __m128i d = _mm_loadu_si128( reinterpret_cast<const __m128i*>( down + x ) );
		const __m128i left = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x - 1 ) );
		const __m128i right = _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x + 1 ) );
		const __m128i vertical = _mm_andnot_si128( _mm_cmpeq_epi8( u, r ), _mm_cmpeq_epi8( u, d ) );
		const __m128i horizontal = _mm_andnot_si128( _mm_or_si128( _mm_cmpeq_epi8( left, r ), _mm_cmpeq_epi8( right, r ) ), vertical );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + x ), _mm_xor_si128( r, _mm_and_si128( horizontal, one ) ) );
	}
	for( ; x < width; x++ ) {
		clean( x );
	}
}

// The held masks of three consecutive rows, made as the rows come.
class CMaskRows {
public:
	explicit CMaskRows( int width ) : rows( 3 * static_cast<size_t>( width ) ), width( width ) {}
	uint8_t* Row( int y ) { return rows.data() + static_cast<size_t>( ( y % 3 + 3 ) % 3 ) * static_cast<size_t>( width ); }

private:
	Twk::CArray<uint8_t> rows;
	int width;
};

} // namespace

bool CRecLineBinarizer::MakeVariants()
{
	if( params->GetElongatedEdgesAsLines() ) {
		for( int v = 0; v < VariantCount; v++ ) {
			variants[v] = ApplyColumnThresholds( edgeThresholds[v] );
		}
		return true;
	}
	for( int v = 0; v < VariantCount; v++ ) {
		variants[v] = ApplyColumnThresholdsWithCleanup( edgeThresholds[v] );
	}
	const int64_t boldBlack = GetBlackPixelCount( variants[V_Bold].Ptr() );
	const int64_t mediumBlack = GetBlackPixelCount( variants[V_Medium].Ptr() );
	const int64_t area = int64_t{ sourceSize.cx } * sourceSize.cy;
	// A bold variant much heavier than the medium one: thresholds halfway
	// between them, and only around the medium strokes.
	if( boldBlack - mediumBlack > area * BoldExcessPercent / 100 ) {
		const Twk::CPtr<IImage> dilated = DilateBlackWhite( variants[V_Medium].Ptr() );
		Twk::CArray<uint8_t>& bold = edgeThresholds[V_Bold];
		const Twk::CArray<uint8_t>& medium = edgeThresholds[V_Medium];
		if( bold.size() != medium.size() ) {
			TWK_INTERNAL_ERROR( "the medium and bold thresholds differ in length" );
		}
		for( size_t i = 0; i < bold.size(); i++ ) {
			bold[i] = static_cast<uint8_t>( ( bold[i] + 1 + medium[i] ) >> 1 );
		}
		variants[V_Bold] = RethresholdVariant( dilated.Ptr(), medium, bold );
	}
	return !( mediumBlack < area * ThinLinePercent / 100 && HasThinStrokes( variants[V_Medium].Ptr() ) );
}

void CRecLineBinarizer::ReworkVariants()
{
	for( int v = 0; v < VariantCount; v++ ) {
		const Twk::CPtr<IImage> dilated = DilateBlackWhite( variants[v].Ptr() );
		variants[v] = RethresholdVariant( dilated.Ptr(), edgeThresholds[v], neighbourhoodThresholds[v] );
	}
}

Twk::CPtr<IImage> CRecLineBinarizer::ApplyColumnThresholds( const Twk::CArray<uint8_t>& thresholds ) const
{
	TWK_ASSERT( thresholds.size() == static_cast<size_t>( sourceSize.cx ) );
	const int width = sourceSize.cx;
	const Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( workImage->GetImageInfo().Ptr() );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( workImage.Ptr() );
	for( int y = 0; y < sourceSize.cy; y++ ) {
		{
			const CHeldGrayLine line( *reader, y );
			writer->CommitLine( y, WriteBlackRuns( line.Get(), thresholds.data(), width, writer->GetLineBuffer( y ) ) );
		}
		writer->ReleaseLine( y );
	}
	return result;
}

Twk::CPtr<IImage> CRecLineBinarizer::ApplyColumnThresholdsWithCleanup( const Twk::CArray<uint8_t>& thresholds ) const
{
	TWK_ASSERT( thresholds.size() == static_cast<size_t>( sourceSize.cx ) );
	const int width = sourceSize.cx;
	const int height = sourceSize.cy;
	const Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( workImage->GetImageInfo().Ptr() );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( workImage.Ptr() );
	CMaskRows masks( width );
	const auto classify = [&]( int y ) {
		const CHeldGrayLine line( *reader, y );
		ClassifyRow( line.Get(), thresholds.data(), width, masks.Row( y ) );
	};
	Twk::CArray<uint8_t> cleaned( static_cast<size_t>( width ) );
	classify( 0 );
	if( height > 1 ) {
		classify( 1 );
	}
	for( int y = 0; y < height; y++ ) {
		if( y + 1 < height && y > 0 ) {
			classify( y + 1 );
		}
		// Row 0 takes row 1 for its missing upper row, the last row the row
		// above for its missing lower one.
		const int up = y > 0 ? y - 1 : std::min( 1, height - 1 );
		const int down = y + 1 < height ? y + 1 : std::max( height - 2, 0 );
		CleanRow( masks.Row( up ), masks.Row( y ), masks.Row( down ), width, cleaned.data() );
		writer->CommitLine( y, MaskToRuns( cleaned.data(), width, writer->GetLineBuffer( y ) ) );
		writer->ReleaseLine( y );
	}
	return result;
}

CRleStroke* CRecLineBinarizer::ThresholdRowWithCleanup( const uint8_t* previous, const uint8_t* current, const uint8_t* next,
	const uint8_t* thresholds, int width, CRleStroke* out )
{
	Twk::CArray<uint8_t> masks( 4 * static_cast<size_t>( width ) );
	uint8_t* up = masks.data();
	uint8_t* row = up + width;
	uint8_t* down = row + width;
	uint8_t* cleaned = down + width;
	ClassifyRow( previous, thresholds, width, up );
	ClassifyRow( current, thresholds, width, row );
	ClassifyRow( next, thresholds, width, down );
	CleanRow( up, row, down, width, cleaned );
	return MaskToRuns( cleaned, width, out );
}

Twk::CPtr<IImage> CRecLineBinarizer::DilateBlackWhite( IImage* image )
{
	Twk::CPtr<IImage> result;
	ExpandStrokesBothDirections( result, image, DilationAmount );
	return result;
}

const uint8_t* CRecLineBinarizer::CombineThresholdRow( const CRleStroke* dilatedRow, const Twk::CArray<uint8_t>& base,
	const Twk::CArray<uint8_t>& near )
{
	std::copy( base.begin(), base.end(), thresholdRow.begin() );
	for( ; !IsTerminator( *dilatedRow ); dilatedRow++ ) {
		for( int x = dilatedRow->Start; x < dilatedRow->End; x++ ) {
			thresholdRow[static_cast<size_t>( x )] = std::max( base[static_cast<size_t>( x )], near[static_cast<size_t>( x )] );
		}
	}
	return thresholdRow.data();
}

Twk::CPtr<IImage> CRecLineBinarizer::RethresholdVariant( IImage* dilated, const Twk::CArray<uint8_t>& base, const Twk::CArray<uint8_t>& near )
{
	const int width = sourceSize.cx;
	const int height = sourceSize.cy;
	TWK_ASSERT( base.size() == static_cast<size_t>( width ) && near.size() == static_cast<size_t>( width ) );
	const Twk::CPtr<IImage> result = GetImageServices()->CreateBWMemoryImage( workImage->GetImageInfo().Ptr() );
	const Twk::CPtr<IRLEImageWriter> writer = GetTypedImageWriter<CRleStroke>( result.Ptr() );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( workImage.Ptr() );
	const Twk::CPtr<IRLEImageReader> dilatedReader = GetTypedImageReader<CRleStroke>( dilated );
	const bool elongated = params->GetElongatedEdgesAsLines();
	CMaskRows masks( width );
	const auto classify = [&]( int y ) {
		const CHeldLine<CRleStroke> dilatedLine( *dilatedReader, y );
		const CHeldGrayLine line( *reader, y );
		ClassifyRow( line.Get(), CombineThresholdRow( dilatedLine.Get(), base, near ), width, masks.Row( y ) );
	};
	Twk::CArray<uint8_t> output( static_cast<size_t>( width ) );
	classify( 0 );
	for( int y = 0; y < height; y++ ) {
		if( y + 1 < height ) {
			classify( y + 1 );
		}
		const uint8_t* row = masks.Row( y );
		std::copy( row, row + width, output.begin() );
		// A pixel whose existing 4-neighbours all have the other colour flips;
		// between the first and the last row only without elongated edges.
		if( y == 0 || y == height - 1 || !elongated ) {
			const uint8_t* up = y > 0 ? masks.Row( y - 1 ) : nullptr;
			const uint8_t* down = y + 1 < height ? masks.Row( y + 1 ) : nullptr;
			for( int x = 0; x < width; x++ ) {
				const uint8_t value = row[x];
				const bool alone = ( x == 0 || row[x - 1] != value ) && ( x == width - 1 || row[x + 1] != value ) &&
					( up == nullptr || up[x] != value ) && ( down == nullptr || down[x] != value );
				const bool hasNeighbour = width > 1 || height > 1;
				if( alone && hasNeighbour ) {
					output[static_cast<size_t>( x )] = static_cast<uint8_t>( 1 - value );
				}
			}
		}
		writer->CommitLine( y, MaskToRuns( output.data(), width, writer->GetLineBuffer( y ) ) );
		writer->ReleaseLine( y );
	}
	return result;
}

bool CRecLineBinarizer::HasThinStrokes( IImage* image )
{
	if( image == nullptr || image->GetColorType() != ICT_BlackWhite ) {
		TWK_INTERNAL_ERROR( "the thin-stroke test takes a black-white image" );
	}
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	const int height = info->GetHeight();
	const int longest = height / 4;
	if( longest <= 1 ) {
		return false;
	}
	// Lengths of the black runs shorter than a quarter of the height.
	Twk::CArray<int64_t> lengths( static_cast<size_t>( longest ), 0 );
	int64_t total = 0;
	const Twk::CPtr<IRLEImageReader> reader = GetTypedImageReader<CRleStroke>( image );
	for( int y = 0; y < height; y++ ) {
		const CHeldLine<CRleStroke> line( *reader, y );
		for( const CRleStroke* run = line.Get(); !IsTerminator( *run ); run++ ) {
			const int length = run->End - run->Start;
			if( length < longest ) {
				lengths[static_cast<size_t>( length )]++;
				total++;
			}
		}
	}
	// The shorter half of the runs: their count and their summed length.
	int64_t count = 0;
	int64_t sum = 0;
	for( int length = 1; length < longest; length++ ) {
		count += lengths[static_cast<size_t>( length )];
		sum += length * lengths[static_cast<size_t>( length )];
		if( count >= total / 2 ) {
			break;
		}
	}
	return static_cast<double>( sum ) * 40 < static_cast<double>( count ) * height;
}

} // namespace Image
