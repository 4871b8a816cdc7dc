// The contour smoother: every contour's vertices become float signals that go
// through the kit's median, low-pass and up-sampling filters and the Deriche
// smoothing, then are rasterised as start and end marks on the rows they cross;
// pairing the marks of each row gives the result's runs.
#include "image/contours/ContourSmoother.h"

#include "image/contours/Contours.h"
#include "image/model/RleImageData.h"
#include "image/module/ErrorIds.h"
#include "image/module/RleStroke.h"

#include "platform/ipp/IppSignal.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace Image {

namespace {

#define CHECK_IPP( call ) TWK_ASSERT( ( call ) == ippStsNoErr )

// A kit vector that grows on demand; its contents do not survive growth.
template<class T>
class CIppVector {
public:
	CIppVector() = default;
	~CIppVector() { ippsFree( data ); }
	CIppVector( const CIppVector& ) = delete;
	CIppVector& operator=( const CIppVector& ) = delete;

	T* Get( int64_t count )
	{
		TWK_ASSERT( count >= 1 );
		if( count > capacity ) {
			if( count > INT_MAX / static_cast<int64_t>( sizeof( T ) ) ) {
				Twk::GenerateMemoryException();
			}
			ippsFree( data );
			data = nullptr;
			capacity = 0;
			data = reinterpret_cast<T*>( ippsMalloc_8u( static_cast<int>( count * sizeof( T ) ) ) );
			if( data == nullptr ) {
				Twk::GenerateMemoryException();
			}
			capacity = count;
		}
		return data;
	}

private:
	T* data = nullptr;
	int64_t capacity = 0;
};

// Rounds half away from zero, holding runaway values (an unstable filter's)
// within a range that no image side reaches.
int RoundCoordinate( double value )
{
	constexpr double Limit = 1 << 30;
	if( !( value > -Limit ) ) {
		return -( 1 << 30 );
	}
	if( value > Limit ) {
		return 1 << 30;
	}
	return static_cast<int>( value > 0 ? value + 0.5 : value - 0.5 );
}

// Rows of bits that grow when a bit beyond their words is set; absent bits
// read as clear.
class CBinaryImage {
public:
	CBinaryImage( int width, int height ) :
		rows( static_cast<size_t>( height ), Twk::CArray<uint64_t>( ( static_cast<size_t>( width ) + 63 ) / 64 ) ) {}

	int Height() const { return static_cast<int>( rows.size() ); }
	bool Test( int row, int x ) const
	{
		const Twk::CArray<uint64_t>& words = rows[row];
		const size_t word = static_cast<size_t>( x ) / 64;
		return word < words.size() && ( words[word] >> ( x % 64 ) & 1 ) != 0;
	}
	void Set( int row, int x )
	{
		Twk::CArray<uint64_t>& words = rows[row];
		const size_t word = static_cast<size_t>( x ) / 64;
		if( word >= words.size() ) {
			words.resize( word + 1 );
		}
		words[word] |= uint64_t{ 1 } << ( x % 64 );
		Count++;
	}
	int FirstClearFrom( int row, int x ) const
	{
		while( Test( row, x ) ) {
			x++;
		}
		return x;
	}
	// The first set bit after the given column (-1 for the first of the row), or -1.
	int FindNextElement( int row, int after ) const
	{
		const Twk::CArray<uint64_t>& words = rows[row];
		const int start = after + 1;
		size_t word = static_cast<size_t>( start ) / 64;
		if( word >= words.size() ) {
			return -1;
		}
		uint64_t bits = words[word] & ( ~uint64_t{ 0 } << ( start % 64 ) );
		while( bits == 0 ) {
			if( ++word == words.size() ) {
				return -1;
			}
			bits = words[word];
		}
		return static_cast<int>( word * 64 + std::countr_zero( bits ) );
	}

	int64_t Count = 0;

private:
	Twk::CArray<Twk::CArray<uint64_t>> rows;
};

// Starts give way to the left and ends to the right, so that touching
// boundaries do not eat into the black areas; every mark is one crossing.
void SetStartMark( CBinaryImage& image, int row, int x )
{
	if( row < 0 || row >= image.Height() ) {
		return;
	}
	x = std::max( x, 0 );
	if( !image.Test( row, x ) ) {
		image.Set( row, x );
	} else if( x > 0 && !image.Test( row, x - 1 ) ) {
		image.Set( row, x - 1 );
	} else if( !image.Test( row, x + 1 ) ) {
		image.Set( row, x + 1 );
	} else {
		int c = x - 2;
		while( c > 0 && image.Test( row, c ) ) {
			c--;
		}
		c = std::max( c, 0 );
		if( !image.Test( row, c ) ) {
			image.Set( row, c );
		} else {
			image.Set( row, image.FirstClearFrom( row, x + 2 ) );
		}
	}
}

void SetEndMark( CBinaryImage& image, int row, int x )
{
	if( row < 0 || row >= image.Height() ) {
		return;
	}
	x = std::max( x, 0 );
	if( !image.Test( row, x ) ) {
		image.Set( row, x );
	} else if( !image.Test( row, x + 1 ) ) {
		image.Set( row, x + 1 );
	} else if( x > 0 && !image.Test( row, x - 1 ) ) {
		image.Set( row, x - 1 );
	} else {
		image.Set( row, image.FirstClearFrom( row, x + 2 ) );
	}
}

// Low-pass filtering with the filter's state warmed up on the sequence's own
// end, as if the closed contour had been running before its first sample.
void LowPass( const Twk::CArray<float>& taps, int preRoll, const float* source, float* target, int count,
	CIppVector<Ipp8u>& stateBuffer )
{
	const int order = static_cast<int>( taps.size() ) / 2 - 1;
	int stateSize = 0;
	CHECK_IPP( ippsIIRGetStateSize_32f( order, &stateSize ) );
	IppsIIRState_32f* state = nullptr;
	CHECK_IPP( ippsIIRInit_32f( &state, taps.data(), order, nullptr, stateBuffer.Get( stateSize ) ) );
	if( preRoll <= count ) {
		CHECK_IPP( ippsIIR_32f( source + count - preRoll, target, preRoll, state ) );
	} else {
		// preRoll - count runs over the first sample, then one over the whole
		// sequence; the constant runs go in batches through the target.
		std::fill( target, target + count, source[0] );
		for( int left = preRoll - count; left > 0; left -= std::min( left, count ) ) {
			CHECK_IPP( ippsIIR_32f( target, target, std::min( left, count ), state ) );
			std::fill( target, target + count, source[0] );
		}
		CHECK_IPP( ippsIIR_32f( source, target, count, state ) );
	}
	CHECK_IPP( ippsIIR_32f( source, target, count, state ) );
}

// Deriche's recursive smoothing of a closed sequence (at least 3 samples): a
// causal and an anti-causal second-order pass, each started from the far end.
void DericheSmooth( const float* c, const float* x, float* target, int n, float* causal )
{
	const float a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3], b1 = c[4], b2 = c[5], cp = c[6], cn = c[7];
	const float s = cp * x[n - 3];
	const float start2 = a0 * x[n - 2] + a1 * x[n - 3] - ( b1 + b2 ) * s;
	const float start1 = a0 * x[n - 1] + a1 * x[n - 2] - b1 * start2 - b2 * s;
	float previous2 = start2;
	float previous1 = start1;
	float xPrevious = x[n - 1];
	for( int i = 0; i < n; i++ ) {
		const float y = a0 * x[i] + a1 * xPrevious - b1 * previous1 - b2 * previous2;
		causal[i] = y;
		previous2 = previous1;
		previous1 = y;
		xPrevious = x[i];
	}
	const float t = cn * x[2];
	const float after1 = a2 * x[1] + a3 * x[2] - ( b1 + b2 ) * t;
	const float after2 = a2 * x[0] + a3 * x[1] - b1 * after1 - b2 * t;
	float next1 = after1; // y-[i + 1]
	float next2 = after2; // y-[i + 2]
	float xNext1 = x[0];  // x[i + 1]
	float xNext2 = x[1];  // x[i + 2]
	for( int i = n - 1; i >= 0; i-- ) {
		const float y = a2 * xNext1 + a3 * xNext2 - b1 * next1 - b2 * next2;
		next2 = next1;
		next1 = y;
		xNext2 = xNext1;
		xNext1 = x[i];
		target[i] = causal[i] + y;
	}
}

} // namespace

// The state of one Smooth call: work vectors reused from contour to contour,
// the up-sampling filter and the two mark images.
class CBWImageContourSmoother::CRenderer {
public:
	CRenderer( int width, int height ) : Starts( width, height ), Ends( width + 1, height ) {}

	CIppVector<float> X;
	CIppVector<float> Y;
	CIppVector<float> Work;
	CIppVector<float> UpX;
	CIppVector<float> UpY;
	CIppVector<Ipp8u> MedianBuffer;
	CIppVector<Ipp8u> StateBuffer;
	CIppVector<Ipp8u> FirSpec;
	CIppVector<Ipp8u> FirBuffer;
	// Up-sampling by the scale with the kernel, in FirSpec and FirBuffer.
	IppsFIRSpec_32f* UpSampler = nullptr;
	Ipp8u* UpSamplerWork = nullptr;
	CBinaryImage Starts;
	CBinaryImage Ends;

	// Marks where each edge of the closed polygon crosses rows: going up is a
	// left boundary (start), going down a right one (end).
	void RenderPolygon( const float* xs, const float* ys, int count )
	{
		double xp = xs[count - 1];
		double yp = ys[count - 1];
		for( int i = 0; i < count; i++ ) {
			const double xc = xs[i];
			const double yc = ys[i];
			const int rowP = RoundCoordinate( yp );
			const int rowC = RoundCoordinate( yc );
			if( yc < yp ) {
				if( rowP == rowC + 1 ) {
					SetStartMark( Starts, rowC, ClampColumn( RoundCoordinate( xc ) ) );
				} else if( rowP != rowC ) {
					const int x = ClampColumn( RoundCoordinate( std::min( xc, xp ) ) );
					for( int row = std::max( rowC, 0 ); row < std::min( rowP, Starts.Height() ); row++ ) {
						SetStartMark( Starts, row, x );
					}
				}
			} else if( yc > yp ) {
				if( rowC == rowP + 1 ) {
					SetEndMark( Ends, rowP, ClampColumn( RoundCoordinate( xp ) ) );
				} else if( rowP != rowC ) {
					const int x = ClampColumn( RoundCoordinate( std::max( xc, xp ) ) );
					for( int row = std::max( rowP, 0 ); row < std::min( rowC, Ends.Height() ); row++ ) {
						SetEndMark( Ends, row, x );
					}
				}
			}
			xp = xc;
			yp = yc;
		}
	}

	// Columns far beyond the result carry no meaning (the runs are cut at its
	// width); holding them near it keeps the rows small.
	int ClampColumn( int x ) const { return std::min( x, MaxResultSide * 2 ); }
};

CBWImageContourSmoother::CBWImageContourSmoother( int medianRadius, double sigma, double cutoff, int filterOrder, int scale ) :
	MedianRadius( medianRadius ),
	Sigma( sigma ),
	Cutoff( cutoff ),
	Scale( scale )
{
	TWK_ASSERT( scale >= 1 );
	TWK_ASSERT( medianRadius < ( 1 << 23 ) );
	if( sigma > 0 ) {
		const float s = std::max( static_cast<float>( sigma ), 0.1f );
		const float alpha = 1.695f / s;
		const float a = std::exp( -alpha );
		const float b = std::exp( -2 * alpha );
		const float k = ( 1 - a ) * ( 1 - a ) / ( 1 + 2 * alpha * a - b );
		const float a0 = k;
		const float a1 = k * a * ( alpha - 1 );
		const float a2 = k * a * ( alpha + 1 );
		const float a3 = -k * b;
		const float b1 = -2 * a;
		const float b2 = b;
		const float values[8] = { a0, a1, a2, a3, b1, b2, ( a0 + a1 ) / ( 1 + b1 + b2 ), ( a2 + a3 ) / ( 1 + b1 + b2 ) };
		for( const float value : values ) {
			// A scale so large that single precision cannot tell the poles from 1.
			TWK_ASSERT( std::isfinite( value ) );
		}
		std::copy( values, values + 8, Deriche );
	}
	if( IsLowPassOn() ) {
		TWK_ASSERT( filterOrder >= 1 );
		const int tapCount = 2 * filterOrder + 2;
		// The warm-up of a cut-off this small would not end in useful time.
		TWK_ASSERT( std::ceil( tapCount * 0.5 / cutoff ) <= MaxPreRoll );
		const auto design = [&]( double frequency, Twk::CArray<float>& taps ) {
			int bufferSize = 0;
			CHECK_IPP( ippsIIRGenGetBufferSize( filterOrder, &bufferSize ) );
			CIppVector<Ipp8u> buffer;
			Twk::CArray<double> doubleTaps( tapCount );
			CHECK_IPP( ippsIIRGenLowpass_64f( frequency, 0.0, filterOrder, doubleTaps.data(), ippButterworth, buffer.Get( bufferSize ) ) );
			taps.resize( tapCount );
			CHECK_IPP( ippsConvert_64f32f( doubleTaps.data(), taps.data(), tapCount ) );
		};
		design( cutoff, LowPass1 );
		// At twice a cut-off of a quarter or more the low-pass would pass every
		// frequency: the short contours then go unfiltered.
		if( 2 * cutoff < 0.5 ) {
			design( 2 * cutoff, LowPass2 );
		}
	}
	// No source passes the size check at a larger scale: the kernel is not needed.
	if( scale > 1 && scale < MaxResultSide ) {
		const float unit = ( 1.0f / static_cast<float>( scale ) ) * static_cast<float>( scale );
		Kernel.resize( 2 * scale - 1 );
		float sum = 0;
		for( int i = 0; i < scale; i++ ) {
			sum += unit;
			Kernel[i] = sum;
		}
		for( int i = scale; i < 2 * scale - 1; i++ ) {
			sum -= unit;
			Kernel[i] = sum;
		}
	}
}

Twk::CPtr<::CRLEImageData>& CBWImageContourSmoother::Smooth( Twk::CPtr<::CRLEImageData>& result,
	const Twk::CPtr<::CRLEImageData>& source ) const
{
	TWK_ASSERT( source != nullptr );
	const int64_t resultWidth = static_cast<int64_t>( Scale ) * source->Width();
	const int64_t resultHeight = static_cast<int64_t>( Scale ) * source->LineCount();
	if( resultWidth >= MaxResultSide || resultHeight >= MaxResultSide ) {
		Twk::GenerateCheck( ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Twk::CUnicodeString(),
			Twk::CUnicodeString::Format( "%d x %d", MaxResultSide, MaxResultSide ), Twk::CUnicodeString() );
	}
	const int width = static_cast<int>( resultWidth );
	const int height = static_cast<int>( resultHeight );
	Twk::CPtr<CContourImage> contours = new CContourImage( source );
	CRenderer renderer( width, height );
	if( Scale > 1 ) {
		const int tapCount = 2 * Scale - 1;
		int specSize = 0;
		int bufferSize = 0;
		CHECK_IPP( ippsFIRMRGetSize( tapCount, Scale, 1, ipp32f, &specSize, &bufferSize ) );
		renderer.UpSampler = reinterpret_cast<IppsFIRSpec_32f*>( renderer.FirSpec.Get( specSize ) );
		renderer.UpSamplerWork = renderer.FirBuffer.Get( bufferSize );
		CHECK_IPP( ippsFIRMRInit_32f( Kernel.data(), tapCount, Scale, 1, 1, 0, renderer.UpSampler ) );
	}

	// Depth first, the children of a contour before the contour, siblings in
	// order: where marks collide, this order decides which gives way.
	struct CFrame {
		const CContour* contour;
		const CContour* nextChild;
	};
	Twk::CArray<CFrame> stack;
	for( const CContour* top = contours->GetFirstChild(); top != nullptr; top = top->GetNextSibling() ) {
		stack.push_back( { top, top->GetFirstChild() } );
		while( !stack.empty() ) {
			CFrame& frame = stack.back();
			if( frame.nextChild != nullptr ) {
				const CContour* child = frame.nextChild;
				frame.nextChild = child->GetNextSibling();
				stack.push_back( { child, child->GetFirstChild() } );
			} else {
				const CContour* contour = frame.contour;
				stack.pop_back();
				SmoothContour( *contour, renderer );
			}
		}
	}
	contours.Release();

	// Pairs the i-th start of each row with its i-th end.
	const int64_t room = height + std::max( renderer.Starts.Count, renderer.Ends.Count );
	TWK_ASSERT( room <= INT_MAX );
	Twk::CPtr<::CRLEImageData> block = ::CRLEImageData::Create( static_cast<int>( room ) );
	block->SetWidth( width );
	block->SetLineCount( height );
	CRleStroke* out = block->Lines();
	for( int row = 0; row < height; row++ ) {
		CRleStroke* rowStart = out;
		int s = renderer.Starts.FindNextElement( row, -1 );
		int e = renderer.Ends.FindNextElement( row, -1 );
		while( s != -1 && e != -1 && s < width ) {
			const int low = std::min( s, e );
			const int high = std::max( s, e );
			const int start = low == high ? std::max( low - 1, 0 ) : low;
			const int end = std::min( high, width );
			if( start < end ) {
				if( out == rowStart || out[-1].End < start ) {
					*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
				} else {
					out[-1].End = static_cast<int16_t>( end );
				}
			}
			s = renderer.Starts.FindNextElement( row, s );
			e = renderer.Ends.FindNextElement( row, e );
		}
		*out++ = RleTerminator;
	}
	TWK_ASSERT( ::CRLEImageData::IsValid( block.Ptr() ) );
	result = block;
	return result;
}

void CBWImageContourSmoother::SmoothContour( const CContour& contour, CRenderer& renderer ) const
{
	const int n = contour.CodeCount;
	float* x = renderer.X.Get( n );
	float* y = renderer.Y.Get( n );
	float* work = renderer.Work.Get( n );
	// The start point, then the vertex reached after each code but the last.
	TPointWord vertex = contour.StartPoint;
	const TContourCode* codes = contour.Codes();
	for( int i = 0; i < n; i++ ) {
		x[i] = static_cast<float>( PointX( vertex ) );
		y[i] = static_cast<float>( PointY( vertex ) );
		vertex += ContourStepDelta[codes[i]];
	}
	// Each stage filters x, then y, into the work vector and swaps it in.
	const auto filterBoth = [&]( const auto& filter ) {
		filter( x, work );
		std::swap( x, work );
		filter( y, work );
		std::swap( y, work );
	};
	if( MedianRadius >= 1 && n >= 16 ) {
		const int mask = 2 * MedianRadius + 1;
		int bufferSize = 0;
		CHECK_IPP( ippsFilterMedianGetBufferSize( mask, ipp32f, &bufferSize ) );
		Ipp8u* buffer = renderer.MedianBuffer.Get( bufferSize );
		filterBoth( [&]( const float* source, float* target ) {
			CHECK_IPP( ippsFilterMedian_32f( source, target, n, mask, nullptr, nullptr, buffer ) );
		} );
	}
	if( IsLowPassOn() && n >= 7 ) {
		const bool isLong = n >= 16;
		const Twk::CArray<float>& taps = isLong ? LowPass1 : LowPass2;
		if( !taps.empty() ) {
			const double tapCount = static_cast<double>( taps.size() );
			const int preRoll = static_cast<int>( std::ceil( tapCount * ( isLong ? 0.5 : 0.25 ) / Cutoff ) );
			filterBoth( [&]( const float* source, float* target ) {
				LowPass( taps, preRoll, source, target, n, renderer.StateBuffer );
			} );
		}
	}
	if( Sigma > 0 && n >= 16 ) {
		// The causal pass goes to a vector of its own, free until the up-sampling.
		float* causal = renderer.UpX.Get( n );
		filterBoth( [&]( const float* source, float* target ) { DericheSmooth( Deriche, source, target, n, causal ); } );
	}
	if( Scale > 1 ) {
		constexpr int DelayLength = 2;
		TWK_ASSERT( n >= DelayLength );
		const int64_t count = static_cast<int64_t>( Scale ) * n;
		float* upX = renderer.UpX.Get( count );
		float* upY = renderer.UpY.Get( count );
		// The delay line is the sequence's own end, so the resampled contour
		// continues across its closure.
		CHECK_IPP( ippsFIRMR_32f( x, upX, n, renderer.UpSampler, x + n - DelayLength, nullptr, renderer.UpSamplerWork ) );
		CHECK_IPP( ippsFIRMR_32f( y, upY, n, renderer.UpSampler, y + n - DelayLength, nullptr, renderer.UpSamplerWork ) );
		renderer.RenderPolygon( upX, upY, static_cast<int>( count ) );
	} else {
		renderer.RenderPolygon( x, y, n );
	}
}

} // namespace Image
