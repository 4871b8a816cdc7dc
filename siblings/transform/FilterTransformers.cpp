// The Gaussian smoothing, morphological, gray morphology, gradient-magnitude,
// averaging and auto-contrast filters with their parameters.
#include "siblings/transform/FilterTransformers.h"

#include "siblings/transform/RasterMats.h"
#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace ImageSiblings {

namespace {

using Image::CLineTraits;

bool IsValidSide( int64_t side )
{
	return side >= 1 && side <= Image::MaxImageSide;
}

///////////////////////////////////////////////////////////////////////////////
// Gaussian smoothing.

bool IsValidSigma( double sigma )
{
	return sigma > 0 && sigma <= 256;
}

class CGaussSmoothingParams : public Image::IGaussSmoothingParams {
public:
	double GetSigma() const override { return sigma; }
	void SetSigma( double value ) override
	{
		TWK_ASSERT( IsValidSigma( value ) );
		sigma = value;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		double value = sigma;
		archive.Serialize( value );
		if( !IsValidSigma( value ) ) {
			archive.ThrowBadArchive();
		}
		sigma = value;
	}

private:
	double sigma = 1;
};

class CGaussSmoothingTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const double sigma = ParamsOf<Image::IGaussSmoothingParams>( params ).GetSigma();
		TWK_ASSERT( IsValidSigma( sigma ) );
		const cv::Mat pixels = ReadRaster( source );
		cv::Mat smoothed;
		cv::GaussianBlur( pixels, smoothed, cv::Size(), sigma, sigma );
		Twk::CPtr<IImage> result = WriteRaster( source, smoothed );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Gaussian smoothing in integers.

// The weights are fixed-point numbers of 14 fractional bits, summing to 2^14;
// the rows between the passes keep 6 fractional bits. Every term (a tap, or
// the sum of the two taps at the same distance, times its weight) is one
// 16-bit rounding product, (value x 2 weight + 2^14) >> 15, and the terms add
// up in 16 bits: two rows' values and their weighted sums stay below 2^15.
constexpr int WeightBits = 14;
constexpr int RowFractionBits = 6;

// cv::GaussianBlur's kernel for 8-bit images: side cvRound (6 sigma + 1) (to
// the nearest, ties to even) made odd, weights exp (-x^2 / 2 sigma^2)
// normalised, here rounded to 2^14 in all (the centre takes what the rounding
// left). Answers the half side r and the doubled weights of 0 .. r from the
// outermost to the centre (the centre's held to 2^15 - 1, which keeps a
// weight of 2^14 exact for the values here).
std::vector<int32_t> IntegerGaussKernel( double sigma, int& radius )
{
	const int side = static_cast<int>( std::lrint( sigma * 6 + 1 ) ) | 1;
	radius = side / 2;
	std::vector<double> exact( static_cast<size_t>( side ) );
	double total = 0;
	for( int i = 0; i < side; i++ ) {
		const double x = i - radius;
		exact[static_cast<size_t>( i )] = std::exp( -x * x / ( 2 * sigma * sigma ) );
		total += exact[static_cast<size_t>( i )];
	}
	std::vector<int32_t> weights( static_cast<size_t>( radius ) + 1 );
	int32_t sum = 0;
	for( int i = 0; i < radius; i++ ) {
		weights[static_cast<size_t>( i )] = static_cast<int32_t>( std::lround( exact[static_cast<size_t>( i )] / total * ( 1 << WeightBits ) ) );
		sum += 2 * weights[static_cast<size_t>( i )];
	}
	weights[static_cast<size_t>( radius )] = ( 1 << WeightBits ) - sum;
	for( int32_t& weight : weights ) {
		weight = std::min( 2 * weight, 32767 );
	}
	return weights;
}

// cv::BORDER_REFLECT_101: -1 is 1, length is length - 2, as often as needed.
int Reflect101( int p, int length )
{
	if( length == 1 ) {
		return 0;
	}
	while( p < 0 || p >= length ) {
		p = p < 0 ? -p : 2 * length - 2 - p;
	}
	return p;
}

// One term: the rounding product of the 16-bit kernels.
inline int32_t Term( int32_t value, int32_t weight )
{
	return ( value * weight + ( 1 << 14 ) ) >> 15;
}

// The row pass over the values from..to: taps[k][i] is value i's tap k, a
// byte scaled to the rows' fractional bits.
void SmoothRowValues( const uint16_t* const* taps, int from, int to, const int32_t* weights, int radius, uint16_t* out )
{
	for( int i = from; i < to; i++ ) {
		int32_t sum = Term( taps[radius][i], weights[radius] );
		for( int k = 1; k <= radius; k++ ) {
			sum += Term( taps[radius - k][i] + taps[radius + k][i], weights[radius - k] );
		}
		out[i] = static_cast<uint16_t>( sum );
	}
}

// The column pass over the values from..to, rounded to bytes.
void SmoothColumnValues( const uint16_t* const* rows, int from, int to, const int32_t* weights, int radius, uint8_t* out )
{
	for( int i = from; i < to; i++ ) {
		int32_t sum = Term( rows[radius][i], weights[radius] );
		for( int k = 1; k <= radius; k++ ) {
			sum += Term( rows[radius - k][i] + rows[radius + k][i], weights[radius - k] );
		}
		out[i] = static_cast<uint8_t>( std::min( ( sum + ( 1 << ( RowFractionBits - 1 ) ) ) >> RowFractionBits, 255 ) );
	}
}

// Sixteen values of a row pass's taps: scaled bytes at step channels apart.
struct CRowTaps {
	const uint16_t* First;
	int Step;

	__attribute__( ( target( "avx2" ) ) ) __m256i operator()( int k ) const
	{
		return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( First + k * Step ) );
	}
};

// Sixteen values of a column pass's taps: 16-bit rows.
struct CWordTaps {
	const uint16_t* const* Rows;
	int Index;

	__attribute__( ( target( "avx2" ) ) ) __m256i operator()( int k ) const
	{
		return _mm256_loadu_si256( reinterpret_cast<const __m256i*>( Rows[k] + Index ) );
	}
};

// Sixteen sums of the terms.
template<class TTaps>
__attribute__( ( target( "avx2" ) ) ) inline __m256i SmoothSixteen( const TTaps& taps, int radius, const int32_t* weights )
{
	__m256i sum = _mm256_mulhrs_epi16( taps( radius ), _mm256_set1_epi16( static_cast<int16_t>( weights[radius] ) ) );
	for( int k = 1; k <= radius; k++ ) {
		const __m256i pair = _mm256_add_epi16( taps( radius - k ), taps( radius + k ) );
		sum = _mm256_add_epi16( sum, _mm256_mulhrs_epi16( pair, _mm256_set1_epi16( static_cast<int16_t>( weights[radius - k] ) ) ) );
	}
	return sum;
}

__attribute__( ( target( "avx2" ) ) ) void SmoothRowAvx2( const uint16_t* padded, int count, int step, const int32_t* weights, int radius,
	uint16_t* out )
{
	int i = 0;
	for( ; i + 16 <= count; i += 16 ) {
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + i ), SmoothSixteen( CRowTaps{ padded + i, step }, radius, weights ) );
	}
	std::vector<const uint16_t*> taps( static_cast<size_t>( 2 * radius + 1 ) );
	for( int k = 0; k <= 2 * radius; k++ ) {
		taps[static_cast<size_t>( k )] = padded + k * step;
	}
	SmoothRowValues( taps.data(), i, count, weights, radius, out );
}

__attribute__( ( target( "avx2" ) ) ) void SmoothColumnsAvx2( const uint16_t* const* rows, int count, const int32_t* weights, int radius,
	uint8_t* out )
{
	const __m256i half = _mm256_set1_epi16( 1 << ( RowFractionBits - 1 ) );
	int i = 0;
	for( ; i + 16 <= count; i += 16 ) {
		const __m256i sum = SmoothSixteen( CWordTaps{ rows, i }, radius, weights );
		const __m256i words = _mm256_srli_epi16( _mm256_add_epi16( sum, half ), RowFractionBits );
		const __m256i bytes = _mm256_permute4x64_epi64( _mm256_packus_epi16( words, words ), 0x08 );
		_mm_storeu_si128( reinterpret_cast<__m128i*>( out + i ), _mm256_castsi256_si128( bytes ) );
	}
	SmoothColumnValues( rows, i, count, weights, radius, out );
}

// One padded row (the row between radius mirrored pixels on either side,
// scaled to the rows' fractional bits) to 16-bit values.
void SmoothRow( const uint16_t* padded, int count, int step, const int32_t* weights, int radius, uint16_t* out )
{
	if( __builtin_cpu_supports( "avx2" ) ) {
		SmoothRowAvx2( padded, count, step, weights, radius, out );
		return;
	}
	std::vector<const uint16_t*> taps( static_cast<size_t>( 2 * radius + 1 ) );
	for( int k = 0; k <= 2 * radius; k++ ) {
		taps[static_cast<size_t>( k )] = padded + k * step;
	}
	SmoothRowValues( taps.data(), 0, count, weights, radius, out );
}

__attribute__( ( target( "avx2" ) ) ) size_t ScaleBytesAvx2( const uint8_t* bytes, size_t count, uint16_t* out )
{
	size_t i = 0;
	for( ; i + 16 <= count; i += 16 ) {
		const __m256i words = _mm256_cvtepu8_epi16( _mm_loadu_si128( reinterpret_cast<const __m128i*>( bytes + i ) ) );
		_mm256_storeu_si256( reinterpret_cast<__m256i*>( out + i ), _mm256_slli_epi16( words, RowFractionBits ) );
	}
	return i;
}

// Bytes scaled to the rows' fractional bits.
void ScaleBytes( const uint8_t* bytes, size_t count, uint16_t* out )
{
	size_t i = __builtin_cpu_supports( "avx2" ) ? ScaleBytesAvx2( bytes, count, out ) : 0;
	for( ; i < count; i++ ) {
		out[i] = static_cast<uint16_t>( bytes[i] << RowFractionBits );
	}
}

// One output row from the 16-bit rows of its window: rows[k] is row y - r + k.
void SmoothColumns( const uint16_t* const* rows, int count, const int32_t* weights, int radius, uint8_t* out )
{
	if( __builtin_cpu_supports( "avx2" ) ) {
		SmoothColumnsAvx2( rows, count, weights, radius, out );
		return;
	}
	SmoothColumnValues( rows, 0, count, weights, radius, out );
}

// The separable smoothing of a gray or RGB image, row by row: each source
// row is padded by reflection and smoothed along the row once, into a ring of
// the 2r + 1 rows that an output row needs (all of them when the image is
// lower); rows outside the image are reflected in the same way.
template<class T>
Twk::CPtr<IImage> SmoothInIntegers( IImage* source, double sigma )
{
	constexpr int channels = static_cast<int>( sizeof( T ) );
	const Twk::CSize size = ImageSize( source );
	const int width = size.cx;
	const int height = size.cy;
	const size_t rowValues = static_cast<size_t>( width ) * channels;
	int radius = 0;
	const std::vector<int32_t> weights = IntegerGaussKernel( sigma, radius );
	const int ringRows = std::min( height, 2 * radius + 1 );
	std::vector<uint16_t> ring( static_cast<size_t>( ringRows ) * rowValues );
	// The row between radius mirrored pixels on either side, scaled.
	std::vector<uint16_t> padded( ( static_cast<size_t>( width ) + 2 * static_cast<size_t>( radius ) ) * channels );
	std::vector<int> border;
	for( int x = -radius; x < width + radius; x++ ) {
		if( x < 0 || x >= width ) {
			border.push_back( x );
		}
	}
	const auto slot = [&]( int row ) { return ring.data() + static_cast<size_t>( row % ringRows ) * rowValues; };
	const Twk::CPtr<typename CLineTraits<T>::TReader> reader = Image::GetTypedImageReader<T>( source );
	int smoothedRows = 0;
	const auto smoothNextRow = [&]() {
		const int row = smoothedRows++;
		const uint8_t* line = reinterpret_cast<const uint8_t*>( reader->GetLine( row ) );
		ScaleBytes( line, rowValues, padded.data() + static_cast<size_t>( radius ) * channels );
		reader->ReleaseLine( row );
		for( const int x : border ) {
			std::copy_n( padded.data() + static_cast<size_t>( Reflect101( x, width ) + radius ) * channels, channels,
				padded.data() + static_cast<size_t>( x + radius ) * channels );
		}
		SmoothRow( padded.data(), static_cast<int>( rowValues ), channels, weights.data(), radius, slot( row ) );
	};
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( ResultInfo( source, size ).Ptr(), CLineTraits<T>::ColorType, 4 );
	const Twk::CPtr<typename CLineTraits<T>::TWriter> writer = Image::GetTypedImageWriter<T>( result.Ptr() );
	std::vector<const uint16_t*> window( static_cast<size_t>( 2 * radius + 1 ) );
	for( int y = 0; y < height; y++ ) {
		while( smoothedRows < std::min( height, y + radius + 1 ) ) {
			smoothNextRow();
		}
		for( int k = -radius; k <= radius; k++ ) {
			window[static_cast<size_t>( k + radius )] = slot( Reflect101( y + k, height ) );
		}
		SmoothColumns( window.data(), static_cast<int>( rowValues ), weights.data(), radius,
			reinterpret_cast<uint8_t*>( writer->GetLineBuffer( y ) ) );
		writer->ReleaseLine( y );
	}
	return result;
}

class CGaussSmoothingIntegerCalculationsTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const double sigma = ParamsOf<Image::IGaussSmoothingParams>( params ).GetSigma();
		TWK_ASSERT( IsValidSigma( sigma ) );
		Twk::CPtr<IImage> result = ByRasterType( source, [&]( auto pixel ) { return SmoothInIntegers<decltype( pixel )>( source, sigma ); } );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Morphology.

class CMorphologicalFilteringParams : public Image::IMorphologicalFilteringParams {
public:
	int GetBoxWidth() const override { return values[0]; }
	void SetBoxWidth( int width ) override { Set( 0, width ); }
	int GetBoxHeight() const override { return values[1]; }
	void SetBoxHeight( int height ) override { Set( 1, height ); }
	int GetCount() const override { return values[2]; }
	void SetCount( int count ) override { Set( 2, count ); }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		int32_t loaded[3] = { values[0], values[1], values[2] };
		for( int32_t& value : loaded ) {
			archive.Serialize( value );
			if( !IsValidSide( value ) ) {
				archive.ThrowBadArchive();
			}
		}
		std::copy( loaded, loaded + 3, values );
	}

private:
	int values[3] = { 3, 3, 1 };

	void Set( int index, int value )
	{
		TWK_ASSERT( IsValidSide( value ) );
		values[index] = value;
	}
};

// Rows first to first + count - 1 of run lines, kept one after another, each
// closed by its terminator, with their stroke counts; every other row is the
// empty line. Room is not initialised.
class CRunRows {
public:
	void Clear( int64_t firstRow, int rowCount )
	{
		used = 0;
		first = firstRow;
		starts.assign( static_cast<size_t>( rowCount ), 0 );
		counts.assign( static_cast<size_t>( rowCount ), 0 );
	}
	int64_t First() const { return first; }
	int64_t End() const { return first + static_cast<int64_t>( starts.size() ); }
	// Room for count more words at the end, for row y.
	CRleStroke* Room( int64_t y, size_t count )
	{
		if( used + count > capacity ) {
			const size_t grown = std::max( used + count, 2 * capacity );
			std::unique_ptr<CRleStroke[]> larger( new CRleStroke[grown] );
			std::copy( words.get(), words.get() + used, larger.get() );
			words = std::move( larger );
			capacity = grown;
		}
		starts[Index( y )] = used;
		return words.get() + used;
	}
	// Row y ends just before end.
	void Close( int64_t y, const CRleStroke* end )
	{
		const size_t next = static_cast<size_t>( end - words.get() );
		counts[Index( y )] = static_cast<int>( next - starts[Index( y )] ) - 1;
		used = next;
	}
	const CRleStroke* Row( int64_t y ) const
	{
		static const CRleStroke empty[1] = { Image::RleTerminator };
		return IsRow( y ) ? words.get() + starts[Index( y )] : empty;
	}
	int Count( int64_t y ) const { return IsRow( y ) ? counts[Index( y )] : 0; }

private:
	std::unique_ptr<CRleStroke[]> words;
	size_t used = 0;
	size_t capacity = 0;
	int64_t first = 0;
	std::vector<size_t> starts;
	std::vector<int> counts;

	bool IsRow( int64_t y ) const { return y >= first && y < End(); }
	size_t Index( int64_t y ) const { return static_cast<size_t>( y - first ); }
};

// A black source pixel darkens the pixels from left before it to right after
// it, and result row y is the union of the widened rows y - up to y + down
// (no reach beyond the image's own side).
void DilateRuns( IImage* source, IImage* result, int width, int height, int left, int right, int up, int down )
{
	const auto reader = Image::GetTypedImageReader<CRleStroke>( source );
	CRunRows rows;
	rows.Clear( 0, height );
	// Each run widened; widened runs that touch merge.
	for( int y = 0; y < height; y++ ) {
		const CRleStroke* line = reader->GetLine( y );
		CRleStroke* out = rows.Room( y, static_cast<size_t>( Image::MaxRleLineWords( width ) ) );
		CRleStroke* first = out;
		for( ; !Image::IsTerminator( *line ); line++ ) {
			const int start = std::max( 0, line->Start - left );
			const int end = std::min( width, line->End + right );
			if( out != first && start <= out[-1].End ) {
				out[-1].End = static_cast<int16_t>( std::max<int>( out[-1].End, end ) );
			} else {
				*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
			}
		}
		*out++ = Image::RleTerminator;
		rows.Close( y, out );
		reader->ReleaseLine( y );
	}
	// The union of a window of n rows by doubling: level k holds, for each y
	// from -(2^k - 1) on, the union of rows y to y + 2^k - 1 (rows outside the
	// image being empty), and a window is the union of two overlapping levels.
	const int n = up + down + 1;
	int span = 1;
	CRunRows next;
	while( span * 2 <= n ) {
		next.Clear( rows.First() - span, height + 2 * span - 1 );
		for( int64_t y = next.First(); y < next.End(); y++ ) {
			const int64_t below = y + span;
			CRleStroke* out = next.Room( y, static_cast<size_t>( rows.Count( y ) + rows.Count( below ) ) + 1 );
			next.Close( y, Image::UniteRleLines( rows.Row( y ), rows.Row( below ), out ) );
		}
		std::swap( rows, next );
		span *= 2;
	}
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( result );
	for( int y = 0; y < height; y++ ) {
		WriteRow( *writer, y, [&]( CRleStroke* row ) {
			const int64_t top = static_cast<int64_t>( y ) - up;
			return Image::UniteRleLines( rows.Row( top ), rows.Row( top + n - span ), row );
		} );
	}
}

class CMorphologicalFilter : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Image::IMorphologicalFilteringParams& filter = ParamsOf<Image::IMorphologicalFilteringParams>( params );
		const int64_t a = filter.GetBoxWidth();
		const int64_t b = filter.GetBoxHeight();
		const int64_t c = filter.GetCount();
		TWK_ASSERT( IsValidSide( a ) && IsValidSide( b ) && IsValidSide( c ) );
		TWK_ASSERT( source->GetColorType() == Image::ICT_BlackWhite );
		const Twk::CSize size = ImageSize( source );
		// c dilations by a box of side s anchored at s / 2 reach c (s / 2)
		// before and c (s - 1 - s / 2) after each pixel.
		const auto reach = [c]( int64_t side, int64_t limit, bool before ) {
			return static_cast<int>( std::min( limit, c * ( before ? side / 2 : side - 1 - side / 2 ) ) );
		};
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
		Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_BlackWhite, 4 );
		// A black pixel darkens reach-after pixels before it and reach-before
		// after it; a result row takes the source rows from reach-before
		// above it to reach-after below it.
		DilateRuns( source, result.Ptr(), size.cx, size.cy, reach( a, size.cx, false ), reach( a, size.cx, true ), reach( b, size.cy, true ),
			reach( b, size.cy, false ) );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Gray morphology.

// cv::MorphTypes' erosion to black-hat, with 4 (OpenCV's gradient) taken by
// an opening followed by a closing, and the inverted top-hat.
constexpr int OpeningThenClosing = 4;
constexpr int InvertedTopHat = 8;

bool IsValidMorphology( int64_t operation )
{
	return ( operation >= cv::MORPH_ERODE && operation <= cv::MORPH_BLACKHAT ) || operation == InvertedTopHat;
}

class CGrayMorphologyParams : public Image::IGrayMorphologyParams {
public:
	int GetOperation() const override { return settings[0]; }
	void SetOperation( int operation ) override
	{
		TWK_ASSERT( IsValidMorphology( operation ) );
		settings.Set( 0, operation );
	}
	int GetSide() const override { return settings[1]; }
	void SetSide( int side ) override { settings.Set( 1, side ); }
	int GetShape() const override { return settings[2]; }
	void SetShape( int shape ) override { settings.Set( 2, shape ); }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		CIntSettings<3> loaded = settings;
		loaded.Serialize( archive );
		if( !IsValidMorphology( loaded[0] ) ) {
			archive.ThrowBadArchive();
		}
		settings = loaded;
	}

private:
	CIntSettings<3> settings{ { cv::MORPH_ERODE, 3, 0 }, { CIntRange{ cv::MORPH_ERODE, InvertedTopHat }, CIntRange{ 1, Image::MaxImageSide },
															  CIntRange{ 0, 2 } } };
};

class CGrayMorphologyTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && ( source->GetColorType() == Image::ICT_Gray || source->GetColorType() == Image::ICT_Color ) );
		const Image::IGrayMorphologyParams& settings = ParamsOf<Image::IGrayMorphologyParams>( params );
		const int operation = settings.GetOperation();
		const int side = settings.GetSide();
		const int shape = settings.GetShape();
		TWK_ASSERT( IsValidMorphology( operation ) && IsValidSide( side ) && shape >= 0 && shape <= 2 );
		const cv::Size elementSize = shape == 0 ? cv::Size( side, side ) : shape == 1 ? cv::Size( side, 1 ) : cv::Size( 1, side );
		const cv::Mat element = cv::getStructuringElement( cv::MORPH_RECT, elementSize );
		const cv::Mat pixels = ReadRaster( source );
		cv::Mat morphed;
		if( operation == InvertedTopHat ) {
			// 255 - (g - open (g)): thin dark strokes light, the rest dark.
			cv::morphologyEx( pixels, morphed, cv::MORPH_TOPHAT, element, cv::Point( -1, -1 ), 1, cv::BORDER_REPLICATE );
			cv::subtract( cv::Scalar::all( 255 ), morphed, morphed );
		} else if( operation == OpeningThenClosing ) {
			// Edges along the element stay, shorter dark and light details go.
			cv::morphologyEx( pixels, morphed, cv::MORPH_OPEN, element, cv::Point( -1, -1 ), 1, cv::BORDER_REPLICATE );
			cv::morphologyEx( morphed, morphed, cv::MORPH_CLOSE, element, cv::Point( -1, -1 ), 1, cv::BORDER_REPLICATE );
		} else {
			cv::morphologyEx( pixels, morphed, operation, element, cv::Point( -1, -1 ), 1, cv::BORDER_REPLICATE );
		}
		Twk::CPtr<IImage> result = WriteRaster( source, morphed );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Auto contrast.

bool IsValidClipPercent( double percent )
{
	return percent >= 0 && percent < 50;
}

class CAutoContrastParams : public Image::IAutoContrastParams {
public:
	double GetClipPercent() const override { return clipPercent; }
	void SetClipPercent( double value ) override
	{
		TWK_ASSERT( IsValidClipPercent( value ) );
		clipPercent = value;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		double value = clipPercent;
		archive.Serialize( value );
		if( !IsValidClipPercent( value ) ) {
			archive.ThrowBadArchive();
		}
		clipPercent = value;
	}

private:
	double clipPercent = 0.5;
};

class CAutoContrastTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && ( source->GetColorType() == Image::ICT_Gray || source->GetColorType() == Image::ICT_Color ) );
		const double percent = ParamsOf<Image::IAutoContrastParams>( params ).GetClipPercent();
		TWK_ASSERT( IsValidClipPercent( percent ) );
		const cv::Mat pixels = ReadRaster( source );
		// The values of every channel counted together.
		int64_t histogram[256] = {};
		for( int y = 0; y < pixels.rows; y++ ) {
			const uint8_t* row = pixels.ptr( y );
			for( size_t i = 0; i < pixels.elemSize() * static_cast<size_t>( pixels.cols ); i++ ) {
				histogram[row[i]]++;
			}
		}
		const double clipped = static_cast<double>( pixels.total() * pixels.elemSize() ) * percent / 100;
		// The lowest level whose count from below, and the highest whose count
		// from above, passes the clipped share.
		int low = 0;
		for( int64_t below = histogram[0]; low < 255 && !( static_cast<double>( below ) > clipped ); below += histogram[++low] ) {
		}
		int high = 255;
		for( int64_t above = histogram[255]; high > 0 && !( static_cast<double>( above ) > clipped ); above += histogram[--high] ) {
		}
		cv::Mat stretched = pixels;
		if( high > low ) {
			cv::Mat table( 1, 256, CV_8U );
			for( int v = 0; v < 256; v++ ) {
				const int level = static_cast<int>( std::floor( ( v - low ) * 255.0 / ( high - low ) + 0.5 ) );
				table.at<uint8_t>( v ) = static_cast<uint8_t>( std::clamp( level, 0, 255 ) );
			}
			cv::LUT( pixels, table, stretched );
		}
		Twk::CPtr<IImage> result = WriteRaster( source, stretched );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Shadows and highlights.

bool IsValidAmount( double amount )
{
	return amount >= 0 && amount <= 1;
}

bool IsValidRadius( double radius )
{
	return radius > 0 && radius <= 1;
}

class CShadowsHighlightsParams : public Image::IShadowsHighlightsParams {
public:
	double GetAmount() const override { return amount; }
	void SetAmount( double value ) override
	{
		TWK_ASSERT( IsValidAmount( value ) );
		amount = value;
	}
	double GetRadius() const override { return radius; }
	void SetRadius( double value ) override
	{
		TWK_ASSERT( IsValidRadius( value ) );
		radius = value;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		double loadedAmount = amount;
		double loadedRadius = radius;
		archive.Serialize( loadedAmount );
		archive.Serialize( loadedRadius );
		if( !IsValidAmount( loadedAmount ) || !IsValidRadius( loadedRadius ) ) {
			archive.ThrowBadArchive();
		}
		amount = loadedAmount;
		radius = loadedRadius;
	}

private:
	double amount = 0.5;
	double radius = 0.1;
};

// The illumination's gain enlarged bilinearly from its small grid (pixel
// centres aligned): every grid row spread across the image's width, and for
// every image row the two grid rows and the weight between them.
struct CGainField {
	cv::Mat Rows; // grid rows x width, CV_32F
	std::vector<int> Low;
	std::vector<int> High;
	std::vector<float> Weight;
};

void GainAxis( int size, int smallSize, std::vector<int>& low, std::vector<int>& high, std::vector<float>& weight )
{
	low.resize( size_t( size ) );
	high.resize( size_t( size ) );
	weight.resize( size_t( size ) );
	const double scale = double( smallSize ) / size;
	for( int i = 0; i < size; i++ ) {
		const double at = std::clamp( ( i + 0.5 ) * scale - 0.5, 0.0, double( smallSize - 1 ) );
		low[size_t( i )] = int( at );
		high[size_t( i )] = std::min( low[size_t( i )] + 1, smallSize - 1 );
		weight[size_t( i )] = float( at - low[size_t( i )] );
	}
}

std::shared_ptr<const CGainField> SpreadGain( const cv::Mat& gain, int width, int height )
{
	const std::shared_ptr<CGainField> field = std::make_shared<CGainField>();
	std::vector<int> x0, x1;
	std::vector<float> wx;
	GainAxis( width, gain.cols, x0, x1, wx );
	GainAxis( height, gain.rows, field->Low, field->High, field->Weight );
	field->Rows.create( gain.rows, width, CV_32F );
	for( int r = 0; r < gain.rows; r++ ) {
		const float* in = gain.ptr<float>( r );
		float* out = field->Rows.ptr<float>( r );
		for( int x = 0; x < width; x++ ) {
			const float a = in[x0[size_t( x )]];
			out[x] = a + ( in[x1[size_t( x )]] - a ) * wx[size_t( x )];
		}
	}
	return field;
}

// Density 255 - min (255, brightness x gain + 0.5) of each gray byte, the
// gain between the rows a and b at the weight.
void EvenGrayRowPlain( const uint8_t* in, const float* a, const float* b, float weight, int from, int width, uint8_t* out )
{
	for( int x = from; x < width; x++ ) {
		const float g = a[x] + ( b[x] - a[x] ) * weight;
		const int value = std::min( 255, int( float( 255 - in[x] ) * g + 0.5f ) );
		out[x] = uint8_t( 255 - value );
	}
}

// The same eight bytes at a time; the columns it leaves for the plain loop.
__attribute__( ( target( "avx2" ) ) ) int EvenGrayRowAvx2( const uint8_t* in, const float* a, const float* b, float weight, int width, uint8_t* out )
{
	const __m256 w = _mm256_set1_ps( weight );
	const __m256 half = _mm256_set1_ps( 0.5f );
	const __m256i full = _mm256_set1_epi32( 255 );
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		const __m256 low = _mm256_loadu_ps( a + x );
		const __m256 g = _mm256_add_ps( low, _mm256_mul_ps( _mm256_sub_ps( _mm256_loadu_ps( b + x ), low ), w ) );
		const __m256i density = _mm256_cvtepu8_epi32( _mm_loadl_epi64( reinterpret_cast<const __m128i*>( in + x ) ) );
		const __m256 brightness = _mm256_cvtepi32_ps( _mm256_sub_epi32( full, density ) );
		const __m256i value = _mm256_min_epi32( _mm256_cvttps_epi32( _mm256_add_ps( _mm256_mul_ps( brightness, g ), half ) ), full );
		const __m256i result = _mm256_sub_epi32( full, value );
		const __m128i words = _mm_packus_epi32( _mm256_castsi256_si128( result ), _mm256_extracti128_si256( result, 1 ) );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out + x ), _mm_packus_epi16( words, words ) );
	}
	return x;
}

// Every channel's brightness times the gain.
void EvenColourRow( const CRGBColor* in, const float* a, const float* b, float weight, int width, CRGBColor* out )
{
	for( int x = 0; x < width; x++ ) {
		const float g = a[x] + ( b[x] - a[x] ) * weight;
		const auto channel = [g]( uint8_t value ) { return uint8_t( std::min( 255, int( float( value ) * g + 0.5f ) ) ); };
		out[x] = CRGBColor{ channel( in[x].Blue ), channel( in[x].Green ), channel( in[x].Red ) };
	}
}

// The luminance of a copy whose shorter side is at most 128, each of its
// pixels the mean of a grid of samples over its box of source pixels, a
// quarter of the box apart (every pixel of boxes below 8 a side): the light
// varies far more slowly.
cv::Mat ReducedLuminance( IImage* source, const cv::Size& smallSize )
{
	const Twk::CSize size = ImageSize( source );
	const bool gray = source->GetColorType() == Image::ICT_Gray;
	std::vector<int> columns;
	std::vector<int> cellOfColumn;
	for( int c = 0; c < smallSize.width; c++ ) {
		const int first = int( int64_t( c ) * size.cx / smallSize.width );
		const int last = int( int64_t( c + 1 ) * size.cx / smallSize.width );
		const int step = std::max( 1, ( last - first ) / 4 );
		for( int x = first + step / 2; x < last; x += step ) {
			columns.push_back( x );
			cellOfColumn.push_back( c );
		}
	}
	std::vector<float> sums( size_t( smallSize.width ) );
	std::vector<int> counts( size_t( smallSize.width ) );
	for( const int c : cellOfColumn ) {
		counts[size_t( c )]++;
	}
	cv::Mat luminance( smallSize, CV_32F );
	const auto grayReader = gray ? Image::GetTypedImageReader<CGrayColor>( source ) : nullptr;
	const auto colourReader = gray ? nullptr : Image::GetTypedImageReader<CRGBColor>( source );
	for( int r = 0; r < smallSize.height; r++ ) {
		const int first = int( int64_t( r ) * size.cy / smallSize.height );
		const int last = int( int64_t( r + 1 ) * size.cy / smallSize.height );
		const int step = std::max( 1, ( last - first ) / 4 );
		std::fill( sums.begin(), sums.end(), 0.0f );
		int rows = 0;
		for( int y = first + step / 2; y < last; y += step, rows++ ) {
			if( gray ) {
				const CGrayColor* line = grayReader->GetLine( y );
				for( size_t i = 0; i < columns.size(); i++ ) {
					sums[size_t( cellOfColumn[i] )] += float( 255 - line[columns[i]] );
				}
				grayReader->ReleaseLine( y );
			} else {
				const CRGBColor* line = colourReader->GetLine( y );
				for( size_t i = 0; i < columns.size(); i++ ) {
					const CRGBColor& p = line[columns[i]];
					sums[size_t( cellOfColumn[i] )] += 0.299f * p.Red + 0.587f * p.Green + 0.114f * p.Blue;
				}
				colourReader->ReleaseLine( y );
			}
		}
		float* out = luminance.ptr<float>( r );
		for( int c = 0; c < smallSize.width; c++ ) {
			out[c] = sums[size_t( c )] / float( counts[size_t( c )] * rows );
		}
	}
	return luminance;
}

class CShadowsHighlightsTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && ( source->GetColorType() == Image::ICT_Gray || source->GetColorType() == Image::ICT_Color ) );
		const Image::IShadowsHighlightsParams& settings = ParamsOf<Image::IShadowsHighlightsParams>( params );
		const double amount = settings.GetAmount();
		const double radius = settings.GetRadius();
		TWK_ASSERT( IsValidAmount( amount ) && IsValidRadius( radius ) );
		const Twk::CSize size = ImageSize( source );
		// The illumination: the luminance of a reduced copy, blurred; gray
		// images hold ink densities.
		const int shorter = std::min( size.cx, size.cy );
		const double reduction = std::min( 1.0, 128.0 / shorter );
		const cv::Size smallSize( std::max( 1, int( std::lround( size.cx * reduction ) ) ), std::max( 1, int( std::lround( size.cy * reduction ) ) ) );
		cv::Mat small = ReducedLuminance( source, smallSize );
		const double sigma = std::max( 0.5, radius * shorter * reduction );
		cv::GaussianBlur( small, small, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE );
		// The gain (m / L)^amount, held to [1/4, 4], made there: it varies as
		// slowly as the light.
		const double mean = cv::mean( small )[0];
		cv::Mat gain;
		cv::max( small, 1.0f, gain );
		cv::divide( mean, gain, gain );
		cv::pow( gain, amount, gain );
		cv::min( gain, 4.0f, gain );
		cv::max( gain, 0.25f, gain );
		const std::shared_ptr<const CGainField> field = SpreadGain( gain, size.cx, size.cy );
		// Rows are evened as they are read.
		Twk::CPtr<IImage> image;
		if( source->GetColorType() == Image::ICT_Gray ) {
			const bool avx2 = __builtin_cpu_supports( "avx2" );
			image = CreateRowImage<CGrayColor, CGrayColor>( source, [field, avx2]( int y, const CGrayColor* in, CGrayColor* out ) {
				const float* a = field->Rows.ptr<float>( field->Low[size_t( y )] );
				const float* b = field->Rows.ptr<float>( field->High[size_t( y )] );
				const float weight = field->Weight[size_t( y )];
				const int width = field->Rows.cols;
				const int done = avx2 ? EvenGrayRowAvx2( in, a, b, weight, width, out ) : 0;
				EvenGrayRowPlain( in, a, b, weight, done, width, out );
			} );
		} else {
			image = CreateRowImage<CRGBColor, CRGBColor>( source, [field]( int y, const CRGBColor* in, CRGBColor* out ) {
				EvenColourRow( in, field->Rows.ptr<float>( field->Low[size_t( y )] ), field->Rows.ptr<float>( field->High[size_t( y )] ),
					field->Weight[size_t( y )], field->Rows.cols, out );
			} );
		}
		Image::AppendStepConverter( *this, source, params, chain );
		return image;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Gradient magnitude.

// Sobel sums of the 3 x 3 neighbourhood of column x with the columns xl and
// xr beside it: left minus right, top minus bottom.
struct CSobel {
	int Gx;
	int Gy;
};

template<class TValue>
inline CSobel Sobel( TValue p, TValue c, TValue n, int xl, int x, int xr )
{
	return CSobel{ ( p( xl ) + 2 * c( xl ) + n( xl ) ) - ( p( xr ) + 2 * c( xr ) + n( xr ) ),
		( p( xl ) + 2 * p( x ) + p( xr ) ) - ( n( xl ) + 2 * n( x ) + n( xr ) ) };
}

template<class T>
class CGradientFetcher : public CBandFetcher<CGrayColor> {
public:
	CGradientFetcher( IImage* source, const Twk::CSize& size ) : CBandFetcher<CGrayColor>( size.cx, size.cy ), source( source ) {}

protected:
	void ComputeBand( int first, int last, Image::IGrayImageWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		const int top = std::max( first - 1, 0 );
		const int bottom = std::min( last, height - 1 );
		std::vector<const T*> lines( static_cast<size_t>( bottom - top + 1 ) );
		for( int y = top; y <= bottom; y++ ) {
			lines[y - top] = reader->GetLine( y );
		}
		for( int y = first; y < last; y++ ) {
			const T* p = lines[std::max( y - 1, 0 ) - top];
			const T* c = lines[y - top];
			const T* n = lines[std::min( y + 1, height - 1 ) - top];
			WriteRow( writer, y, [&]( CGrayColor* row ) { ComputeRow( p, c, n, row ); } );
		}
		for( int y = top; y <= bottom; y++ ) {
			reader->ReleaseLine( y );
		}
	}

private:
	const Twk::CPtr<IImage> source;

	void ComputeRow( const T* p, const T* c, const T* n, CGrayColor* row ) const
	{
		const int last = width - 1;
		if constexpr( std::is_same_v<T, CGrayColor> ) {
			const auto at = []( const CGrayColor* line ) { return [line]( int x ) { return static_cast<int>( line[x] ); }; };
			for( int x = 0; x < width; x++ ) {
				const CSobel g = Sobel( at( p ), at( c ), at( n ), std::max( x - 1, 0 ), x, std::min( x + 1, last ) );
				row[x] = static_cast<CGrayColor>( ( std::abs( g.Gx ) + std::abs( g.Gy ) ) / 8 );
			}
		} else {
			// The edge columns copy their neighbours when there are inner columns.
			const bool inner = width >= 3;
			const int from = inner ? 1 : 0;
			const int to = inner ? last - 1 : last;
			for( int x = from; x <= to; x++ ) {
				const int xl = std::max( x - 1, 0 );
				const int xr = std::min( x + 1, last );
				int best = -1;
				for( int channel = 0; channel < 3; channel++ ) {
					const auto at = [channel]( const CRGBColor* line ) {
						return [line, channel]( int i ) { return static_cast<int>( ( &line[i].Blue )[channel] ); };
					};
					const CSobel g = Sobel( at( p ), at( c ), at( n ), xl, x, xr );
					// Blue, then green, then red on ties.
					best = std::max( best, g.Gx * g.Gx + g.Gy * g.Gy );
				}
				row[x] = static_cast<CGrayColor>( std::min( 255L, std::lround( std::sqrt( static_cast<double>( best ) ) / 8 ) ) );
			}
			if( inner ) {
				row[0] = row[1];
				row[last] = row[last - 1];
			}
		}
	}
};

class CGradientMagnitudeCalculator : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Twk::CSize size = ImageSize( source );
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
		const Twk::CPtr<Twk::IObject> fetcher =
			ByRasterType( source, [&]<class T>( T ) { return Twk::CPtr<Twk::IObject>( new CGradientFetcher<T>( source, size ) ); } );
		Twk::CPtr<IImage> result = CreateCachedImage( Image::ICT_Gray, info.Ptr(), fetcher.Ptr() );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Averaging.

class CAveragingParams : public Image::IAveragingParams {
public:
	std::vector<int> GetWindowSizes() const override { return sizes; }
	void SetWindowSizes( const std::vector<int>& value ) override
	{
		for( const int side : value ) {
			TWK_ASSERT( IsValidSide( side ) );
		}
		sizes = value;
	}
	std::vector<Twk::CPtr<Twk::IObject>> GetRegions() const override { return regions; }
	void SetRegions( const std::vector<Twk::CPtr<Twk::IObject>>& value ) override
	{
		for( const Twk::CPtr<Twk::IObject>& region : value ) {
			TWK_ASSERT( region == nullptr || Twk::TryCast<Image::IRegion>( region ) != nullptr );
		}
		regions = value;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		if( archive.IsStoring() ) {
			archive << static_cast<int32_t>( sizes.size() );
			for( const int side : sizes ) {
				archive << static_cast<int32_t>( side );
			}
			archive << static_cast<int32_t>( regions.size() );
			for( const Twk::CPtr<Twk::IObject>& region : regions ) {
				archive.WriteObject( region.Ptr() );
			}
			return;
		}
		std::vector<int> loadedSizes;
		for( int32_t count = ReadCount( archive, 4 ); count > 0; count-- ) {
			int32_t side = 0;
			archive >> side;
			if( !IsValidSide( side ) ) {
				archive.ThrowBadArchive();
			}
			loadedSizes.push_back( side );
		}
		std::vector<Twk::CPtr<Twk::IObject>> loadedRegions;
		for( int32_t count = ReadCount( archive, 1 ); count > 0; count-- ) {
			loadedRegions.emplace_back( archive.ReadObjectAs<Image::IRegion>() );
		}
		sizes.swap( loadedSizes );
		regions.swap( loadedRegions );
	}

private:
	std::vector<int> sizes;
	std::vector<Twk::CPtr<Twk::IObject>> regions;

	static int32_t ReadCount( Twk::CArchive& archive, size_t itemSize )
	{
		int32_t count = 0;
		archive >> count;
		if( count < 0 ) {
			archive.ThrowBadArchive();
		}
		archive.CheckCount( static_cast<uint64_t>( count ), itemSize );
		return count;
	}
};

// The mirrored index of p in [0, n) without repeating the edge (cv's default border).
int Reflect101( int64_t p, int n )
{
	if( n == 1 ) {
		return 0;
	}
	const int64_t period = 2 * static_cast<int64_t>( n ) - 2;
	p %= period;
	if( p < 0 ) {
		p += period;
	}
	return static_cast<int>( p < n ? p : period - p );
}

// One pass: every pixel of the region (all pixels for null) becomes the
// rounded mean of its side x side window over the input.
void AverageWindow( const cv::Mat& input, cv::Mat& output, int side, const Image::IRegion* region )
{
	const int width = input.cols;
	const int height = input.rows;
	const int channels = input.channels();
	const int before = side / 2;
	const int64_t area = static_cast<int64_t>( side ) * side;
	// Column sums of the window's rows, kept up to date row by row.
	std::vector<int64_t> columns( static_cast<size_t>( width ) * channels, 0 );
	const auto addRow = [&]( int y, int sign ) {
		const uint8_t* row = input.ptr( y );
		for( size_t i = 0; i < columns.size(); i++ ) {
			columns[i] += sign * row[i];
		}
	};
	for( int dy = 0; dy < side; dy++ ) {
		addRow( Reflect101( dy - before, height ), 1 );
	}
	std::vector<int> columnIndex( static_cast<size_t>( width ) + side );
	for( int i = 0; i < width + side; i++ ) {
		columnIndex[i] = Reflect101( static_cast<int64_t>( i ) - before, width );
	}
	input.copyTo( output );
	std::vector<uint8_t> means( static_cast<size_t>( width ) * channels );
	for( int y = 0; y < height; y++ ) {
		for( int channel = 0; channel < channels; channel++ ) {
			int64_t sum = 0;
			for( int i = 0; i < side; i++ ) {
				sum += columns[static_cast<size_t>( columnIndex[i] ) * channels + channel];
			}
			for( int x = 0; x < width; x++ ) {
				means[static_cast<size_t>( x ) * channels + channel] = static_cast<uint8_t>( ( sum + area / 2 ) / area );
				sum += columns[static_cast<size_t>( columnIndex[x + side] ) * channels + channel]
					- columns[static_cast<size_t>( columnIndex[x] ) * channels + channel];
			}
		}
		uint8_t* out = output.ptr( y );
		if( region == nullptr ) {
			std::memcpy( out, means.data(), means.size() );
		} else {
			for( const CRleStroke* run = region->GetRLELine( y ); !Image::IsTerminator( *run ); run++ ) {
				std::memcpy( out + static_cast<size_t>( run->Start ) * channels, means.data() + static_cast<size_t>( run->Start ) * channels,
					static_cast<size_t>( run->End - run->Start ) * channels );
			}
		}
		if( y + 1 < height ) {
			addRow( Reflect101( static_cast<int64_t>( y ) + 1 - before + side - 1, height ), 1 );
			addRow( Reflect101( static_cast<int64_t>( y ) - before, height ), -1 );
		}
	}
}

class CAveragingTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Image::IAveragingParams& averaging = ParamsOf<Image::IAveragingParams>( params );
		const std::vector<int> sizes = averaging.GetWindowSizes();
		const std::vector<Twk::CPtr<Twk::IObject>> regions = averaging.GetRegions();
		TWK_ASSERT( sizes.size() == regions.size() );
		TWK_ASSERT( source->GetColorType() == Image::ICT_Gray || source->GetColorType() == Image::ICT_Color );
		Twk::CPtr<IImage> result = source;
		if( !sizes.empty() ) {
			const Twk::CSize size = ImageSize( source );
			cv::Mat current = ReadRaster( source );
			cv::Mat next;
			for( size_t i = 0; i < sizes.size(); i++ ) {
				TWK_ASSERT( IsValidSide( sizes[i] ) );
				const Twk::CPtr<Image::IRegion> region =
					regions[i] == nullptr ? Twk::CPtr<Image::IRegion>()
										  : ClippedRegionCopy( Twk::CheckedCast<Image::IRegion>( regions[i] ).Ptr(), Twk::CRect( Twk::CPoint(), size ) );
				AverageWindow( current, next, sizes[i], region.Ptr() );
				std::swap( current, next );
			}
			result = WriteRaster( source, current );
		}
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

TWK_REGISTER_CLASS( CGaussSmoothingParams, u"Image.GaussSmoothingParams" );
TWK_REGISTER_CLASS( CGaussSmoothingTransformer, u"Image.GaussSmoothingTransformer" );
TWK_REGISTER_CLASS( CGaussSmoothingIntegerCalculationsTransformer, u"Image.GaussSmoothingIntegerCalculationsTransformer" );
TWK_REGISTER_CLASS( CMorphologicalFilteringParams, u"Image.MorphologicalFilteringParams" );
TWK_REGISTER_CLASS( CMorphologicalFilter, u"Image.MorphologicalFilter" );
TWK_REGISTER_CLASS( CGrayMorphologyParams, u"Image.GrayMorphologyParams" );
TWK_REGISTER_CLASS( CGrayMorphologyTransformer, u"Image.GrayMorphologyTransformer" );
TWK_REGISTER_CLASS( CAutoContrastParams, u"Image.AutoContrastParams" );
TWK_REGISTER_CLASS( CAutoContrastTransformer, u"Image.AutoContrastTransformer" );
TWK_REGISTER_CLASS( CShadowsHighlightsParams, u"Image.ShadowsHighlightsParams" );
TWK_REGISTER_CLASS( CShadowsHighlightsTransformer, u"Image.ShadowsHighlightsTransformer" );
TWK_REGISTER_CLASS( CGradientMagnitudeCalculator, u"Image.GradientMagnitudeCalculator" );
TWK_REGISTER_CLASS( CAveragingParams, u"Image.AveragingParams" );
TWK_REGISTER_CLASS( CAveragingTransformer, u"Image.AveragingTransformer" );

} // namespace

} // namespace ImageSiblings
