// The fast binarizer.
#include "siblings/transform/FastBinarizer.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"

#include "framework/Factory.h"

#include <cmath>

namespace ImageSiblings {

namespace {

constexpr double SauvolaK = 0.34;
constexpr double SauvolaR = 128;
constexpr int ReferenceResolution = 300;
constexpr int ReferenceHalfSide = 15;
constexpr int MaxHalfSide = 511;

int HalfSide( int resolution )
{
	const int64_t r = resolution <= 0 ? ReferenceResolution : resolution;
	const int64_t half = ( ReferenceHalfSide * r + ReferenceResolution / 2 ) / ReferenceResolution;
	return static_cast<int>( std::clamp<int64_t>( half, 1, MaxHalfSide ) );
}

// The brightness of a source row.
template<class T>
void Brightness( const T* line, int width, uint8_t* out )
{
	for( int x = 0; x < width; x++ ) {
		if constexpr( std::is_same_v<T, CGrayColor> ) {
			out[x] = static_cast<uint8_t>( 255 - line[x] );
		} else {
			out[x] = Luminance( line[x] );
		}
	}
}

template<class T>
Twk::CPtr<IImage> Binarize( IImage* source )
{
	const Twk::CSize size = ImageSize( source );
	const int width = size.cx;
	const int height = size.cy;
	const Twk::CPtr<Image::IImageInfo> sourceInfo = source->GetImageInfo();
	const int halfWidth = HalfSide( sourceInfo->GetHorizontalResolution() );
	const int halfHeight = HalfSide( sourceInfo->GetVerticalResolution() );
	const auto reader = Image::GetTypedImageReader<T>( source );
	// The brightness of the rows of the window, kept in a ring.
	const int ringRows = std::min( height, 2 * halfHeight + 2 );
	std::vector<uint8_t> ring( static_cast<size_t>( ringRows ) * static_cast<size_t>( width ) );
	const auto ringRow = [&]( int y ) { return ring.data() + static_cast<size_t>( y % ringRows ) * static_cast<size_t>( width ); };
	// Sums of b and b squared over the window's rows, column by column, and
	// their prefix sums along the row.
	std::vector<uint32_t> columnSum( static_cast<size_t>( width ), 0 );
	std::vector<uint64_t> columnSquares( static_cast<size_t>( width ), 0 );
	std::vector<uint64_t> prefixSum( static_cast<size_t>( width ) + 1, 0 );
	std::vector<uint64_t> prefixSquares( static_cast<size_t>( width ) + 1, 0 );
	std::vector<uint8_t> black( static_cast<size_t>( width ) );
	const auto addRow = [&]( const uint8_t* row, int sign ) {
		for( int x = 0; x < width; x++ ) {
			const uint32_t b = row[x];
			columnSum[x] += static_cast<uint32_t>( sign ) * b;
			columnSquares[x] += static_cast<uint64_t>( static_cast<int64_t>( sign ) ) * ( b * b );
		}
	};
	int next = 0;
	const auto readRow = [&]() {
		Brightness( reader->GetLine( next ), width, ringRow( next ) );
		reader->ReleaseLine( next );
		addRow( ringRow( next ), 1 );
		next++;
	};
	const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( result.Ptr() );
	for( int y = 0; y < height; y++ ) {
		// The window's rows are y - halfHeight to y + halfHeight, cut to the image.
		while( next < std::min( height, y + halfHeight + 1 ) ) {
			readRow();
		}
		const int dropped = y - halfHeight - 1;
		if( dropped >= 0 ) {
			addRow( ringRow( dropped ), -1 );
		}
		const int64_t rows = std::min( height, y + halfHeight + 1 ) - std::max( 0, y - halfHeight );
		for( int x = 0; x < width; x++ ) {
			prefixSum[x + 1] = prefixSum[x] + columnSum[x];
			prefixSquares[x + 1] = prefixSquares[x] + columnSquares[x];
		}
		const uint8_t* row = ringRow( y );
		for( int x = 0; x < width; x++ ) {
			const int left = std::max( 0, x - halfWidth );
			const int right = std::min( width, x + halfWidth + 1 );
			const int64_t n = rows * ( right - left );
			const int64_t sum = static_cast<int64_t>( prefixSum[right] - prefixSum[left] );
			const int64_t squares = static_cast<int64_t>( prefixSquares[right] - prefixSquares[left] );
			// n^2 times the variance, exact in 64 bits for windows up to 1023 x 1023.
			const int64_t spread = n * squares - sum * sum;
			const double mean = static_cast<double>( sum ) / static_cast<double>( n );
			const double deviation = std::sqrt( static_cast<double>( spread ) ) / static_cast<double>( n );
			const double threshold = mean * ( 1 + SauvolaK * ( deviation / SauvolaR - 1 ) );
			black[x] = static_cast<uint8_t>( row[x] <= threshold );
		}
		WriteRow( *writer, y, [&]( CRleStroke* out ) { return RunsFromMask( black.data(), width, out ); } );
	}
	return result;
}

class CFastBinarizer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		Twk::CPtr<IImage> result = ByRasterType( source, [&]<class T>( T ) { return Binarize<T>( source ); } );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

TWK_REGISTER_CLASS( CFastBinarizer, u"Image.FastBinarizer" );

} // namespace

} // namespace ImageSiblings
