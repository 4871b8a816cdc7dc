// The convolution sums every kernel row over a row of the source widened by
// the replicated border, so the inner loop runs on contiguous bytes.
#include "image/filters/GrayConvolutionTransformer.h"

#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Factory.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Image {

class CGrayConvolutionTransformerParams : public IGrayConvolutionTransformerParams {
public:
	void SetKernel( const Twk::CArray<double>& values, int kernelHeight, int kernelWidth ) override
	{
		TWK_ASSERT( kernelHeight >= 0 && kernelWidth >= 0 );
		TWK_ASSERT( static_cast<uint64_t>( values.size() ) == static_cast<uint64_t>( kernelHeight ) * static_cast<uint64_t>( kernelWidth ) );
		if( &values != &kernel ) {
			kernel.assign( values.begin(), values.end() );
		}
		height = kernelHeight;
		width = kernelWidth;
	}
	const Twk::CArray<double>& GetKernel() const override { return kernel; }
	int GetKernelWidth() const override { return width; }
	int GetKernelHeight() const override { return height; }

private:
	Twk::CArray<double> kernel;
	int width = 0;
	int height = 0;
};

namespace {

// Half away from zero, then clamped; NaN gives 0.
uint8_t RoundToByte( double sum )
{
	const double rounded = sum > 0 ? sum + 0.5 : sum - 0.5;
	if( !( rounded >= 1 ) ) {
		return 0;
	}
	return rounded >= 255 ? 255 : static_cast<uint8_t>( static_cast<int>( rounded ) );
}

// The same eight sums at a time: clamped to -1..256 first, 0.5 with the
// sum's sign added, truncated, packed with saturation.
void RoundRow( const double* sums, int width, CGrayColor* out )
{
	const __m128d low = _mm_set1_pd( -1.0 );
	const __m128d high = _mm_set1_pd( 256.0 );
	const __m128d sign = _mm_set1_pd( -0.0 );
	const __m128d half = _mm_set1_pd( 0.5 );
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		__m128i values[4];
		for( int k = 0; k < 4; k++ ) {
			// max( s, low ) answers low for NaN.
			const __m128d s = _mm_min_pd( _mm_max_pd( _mm_loadu_pd( sums + x + 2 * k ), low ), high );
			values[k] = _mm_cvttpd_epi32( _mm_add_pd( s, _mm_or_pd( _mm_and_pd( s, sign ), half ) ) );
		}
		const __m128i words =
			_mm_packs_epi32( _mm_unpacklo_epi64( values[0], values[1] ), _mm_unpacklo_epi64( values[2], values[3] ) );
		_mm_storel_epi64( reinterpret_cast<__m128i*>( out + x ), _mm_packus_epi16( words, words ) );
	}
	for( ; x < width; x++ ) {
		out[x] = RoundToByte( sums[x] );
	}
}

// The sums of one result row: rows[i] the widened row that kernel row i
// meets, kernel the rows reversed. Every pixel adds its products in kernel
// order (row by row, column by column, from 0.0) without fused
// multiply-adds, so every path gives the same doubles. Blocks of pixels keep
// their sums in registers over the whole kernel.
void SumPixels( const double* const* rows, const double* kernel, int kh, int kw, int first, int width, double* sums )
{
	for( int x = first; x < width; x++ ) {
		double sum = 0;
		for( int i = 0; i < kh; i++ ) {
			for( int j = 0; j < kw; j++ ) {
				sum += kernel[static_cast<size_t>( i ) * kw + j] * rows[i][x + j];
			}
		}
		sums[x] = sum;
	}
}

void SumRow( const double* const* rows, const double* kernel, int kh, int kw, int width, double* sums )
{
	int x = 0;
	for( ; x + 8 <= width; x += 8 ) {
		__m128d s[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
		for( int i = 0; i < kh; i++ ) {
			const double* row = rows[i] + x;
			const double* k = kernel + static_cast<size_t>( i ) * kw;
			for( int j = 0; j < kw; j++ ) {
				const __m128d weight = _mm_set1_pd( k[j] );
				for( int lane = 0; lane < 4; lane++ ) {
					s[lane] = _mm_add_pd( s[lane], _mm_mul_pd( weight, _mm_loadu_pd( row + j + 2 * lane ) ) );
				}
			}
		}
		for( int lane = 0; lane < 4; lane++ ) {
			_mm_storeu_pd( sums + x + 2 * lane, s[lane] );
		}
	}
	SumPixels( rows, kernel, kh, kw, x, width, sums );
}

__attribute__( ( target( "avx" ) ) ) void SumRowAvx( const double* const* rows, const double* kernel, int kh, int kw, int width, double* sums )
{
	int x = 0;
	for( ; x + 16 <= width; x += 16 ) {
		__m256d s[4] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };
		for( int i = 0; i < kh; i++ ) {
			const double* row = rows[i] + x;
			const double* k = kernel + static_cast<size_t>( i ) * kw;
			for( int j = 0; j < kw; j++ ) {
				const __m256d weight = _mm256_broadcast_sd( k + j );
				for( int lane = 0; lane < 4; lane++ ) {
					s[lane] = _mm256_add_pd( s[lane], _mm256_mul_pd( weight, _mm256_loadu_pd( row + j + 4 * lane ) ) );
				}
			}
		}
		for( int lane = 0; lane < 4; lane++ ) {
			_mm256_storeu_pd( sums + x + 4 * lane, s[lane] );
		}
	}
	SumPixels( rows, kernel, kh, kw, x, width, sums );
}

bool UseAvx()
{
	static const bool avx = __builtin_cpu_supports( "avx" );
	return avx;
}

// The result rows of a source of width x height: kernel row i meets source
// row clamp( y + (kh - 1) - kh / 2 - i ), kernel column j the column
// clamp( x + (kw - 1) - kw / 2 - j ).
void Convolve( IImage* source, IImage* result, const IGrayConvolutionTransformerParams& params, int width, int height )
{
	const int kw = params.GetKernelWidth();
	const int kh = params.GetKernelHeight();
	const auto writer = GetTypedImageWriter<CGrayColor>( result );
	if( kw == 0 || kh == 0 ) {
		for( int y = 0; y < height; y++ ) {
			std::memset( writer->GetLineBuffer( y ), 0, static_cast<size_t>( width ) );
			writer->ReleaseLine( y );
		}
		return;
	}
	const double* kernel = params.GetKernel().data();
	// Widened column x' holds source column clamp( x' - kw / 2 ), so kernel
	// column j meets widened column x + kw - 1 - j: each kernel row is kept
	// reversed, its element j' = kw - 1 - j meeting widened column x + j'.
	const int top = kh - 1 - kh / 2;
	std::vector<double> flipped( static_cast<size_t>( kw ) * kh );
	for( int i = 0; i < kh; i++ ) {
		for( int j = 0; j < kw; j++ ) {
			flipped[static_cast<size_t>( i ) * kw + ( kw - 1 - j )] = kernel[static_cast<size_t>( i ) * kw + j];
		}
	}
	const size_t wide = static_cast<size_t>( width ) + kw - 1;
	// The widened rows of the kernel's window as doubles, source row sy in
	// slot sy mod slots: the rows one result row meets are consecutive.
	const int slots = std::min( kh, height );
	std::vector<double> rows( wide * static_cast<size_t>( slots ) );
	std::vector<int> slotRow( static_cast<size_t>( slots ), -1 );
	const auto reader = GetTypedImageReader<CGrayColor>( source );
	const auto widenedRow = [&]( int sy ) {
		double* out = rows.data() + wide * static_cast<size_t>( sy % slots );
		if( slotRow[sy % slots] != sy ) {
			slotRow[sy % slots] = sy;
			const CGrayColor* line = reader->GetLine( sy );
			// Source column x' - kw / 2, the border replicated.
			const size_t half = static_cast<size_t>( kw / 2 );
			size_t x = 0;
			for( ; x < half && x < wide; x++ ) {
				out[x] = line[0];
			}
			for( ; x < wide && x - half < static_cast<size_t>( width ); x++ ) {
				out[x] = line[x - half];
			}
			for( ; x < wide; x++ ) {
				out[x] = line[width - 1];
			}
			reader->ReleaseLine( sy );
		}
		return static_cast<const double*>( out );
	};
	std::vector<double> sums( static_cast<size_t>( width ) );
	std::vector<const double*> windowRows( static_cast<size_t>( kh ) );
	const auto sumRow = UseAvx() ? SumRowAvx : SumRow;
	for( int y = 0; y < height; y++ ) {
		for( int i = 0; i < kh; i++ ) {
			windowRows[static_cast<size_t>( i )] = widenedRow( std::clamp( y + top - i, 0, height - 1 ) );
		}
		sumRow( windowRows.data(), flipped.data(), kh, kw, width, sums.data() );
		RoundRow( sums.data(), width, writer->GetLineBuffer( y ) );
		writer->ReleaseLine( y );
	}
}

} // namespace

class CGrayConvolutionTransformer : public CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr && source->GetColorType() == ICT_Gray && params != nullptr );
		AppendStepConverter( *this, source, params, chain );
		const IGrayConvolutionTransformerParams& kernel = *Twk::CheckedCast<IGrayConvolutionTransformerParams>( params );
		const Twk::CPtr<IImageInfo> info = source->GetImageInfo();
		const Twk::CPtr<IImage> result = GetImageServices()->CreateMemoryImage( source, 4 );
		Convolve( source, result.Ptr(), kernel, info->GetWidth(), info->GetHeight() );
		return result;
	}
	Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		TWK_ASSERT( params != nullptr );
		return CSizeKeepingImageTransformer::CreateCoordinatesConverter( sourceSize, params );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		TWK_ASSERT( params != nullptr );
		return CSizeKeepingImageTransformer::GetResultSize( sourceSize, params, resultSize );
	}
};

TWK_REGISTER_CLASS( CGrayConvolutionTransformerParams, u"Image.GrayConvolutionTransformerParams" );
TWK_REGISTER_CLASS( CGrayConvolutionTransformer, u"Image.GrayConvolutionTransformer" );

} // namespace Image
