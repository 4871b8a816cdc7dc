// The stretch-twice, scale-down-twice and smoothing downscale transformers.
#include "siblings/transform/ScaleTransformers.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"

#include "framework/Factory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace ImageSiblings {

namespace {

// Result index i of a doubled axis of n pixels lies between source pixels
// Near (weight 3/4) and Far (weight 1/4).
struct CTap {
	int Near;
	int Far;
};

inline CTap DoubledTap( int i, int n )
{
	const int near = i / 2;
	const int far = i % 2 == 0 ? near - 1 : near + 1;
	return CTap{ near, std::clamp( far, 0, n - 1 ) };
}

template<class T>
class CStretchTwiceFetcher : public CBandFetcher<T> {
public:
	static constexpr int Channels = sizeof( T );

	CStretchTwiceFetcher( IImage* source, const Twk::CSize& sourceSize ) :
		CBandFetcher<T>( 2 * sourceSize.cx, 2 * sourceSize.cy ),
		source( source ),
		sourceSize( sourceSize )
	{
	}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<T>::TWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		// The source rows that the band's taps reach.
		const int top = std::max( first / 2 - 1, 0 );
		const int bottom = std::min( ( last - 1 ) / 2 + 1, sourceSize.cy - 1 );
		// Each source row of the band interpolated along x once: 3 near + far.
		const size_t rowValues = static_cast<size_t>( this->width ) * Channels;
		std::vector<int> widened( static_cast<size_t>( bottom - top + 1 ) * rowValues );
		for( int y = top; y <= bottom; y++ ) {
			const auto* line = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
			int* out = widened.data() + static_cast<size_t>( y - top ) * rowValues;
			for( int x = 0; x < this->width; x++ ) {
				const CTap tap = DoubledTap( x, sourceSize.cx );
				for( int k = 0; k < Channels; k++ ) {
					out[x * Channels + k] = 3 * line[tap.Near * Channels + k] + line[tap.Far * Channels + k];
				}
			}
			reader->ReleaseLine( y );
		}
		for( int y = first; y < last; y++ ) {
			const CTap tap = DoubledTap( y, sourceSize.cy );
			const int* nearRow = widened.data() + static_cast<size_t>( tap.Near - top ) * rowValues;
			const int* farRow = widened.data() + static_cast<size_t>( tap.Far - top ) * rowValues;
			WriteRow( writer, y, [&]( T* row ) {
				auto* out = reinterpret_cast<uint8_t*>( row );
				for( size_t i = 0; i < rowValues; i++ ) {
					out[i] = static_cast<uint8_t>( ( 3 * nearRow[i] + farRow[i] + 8 ) >> 4 );
				}
			} );
		}
	}

private:
	const Twk::CPtr<IImage> source;
	const Twk::CSize sourceSize;
};

// The transformers that change the scale by a fixed factor: a lazy result
// over the fetcher that CreateFetcher makes, both resolutions mapped, and the
// scaling converter between the two sizes.
class CFixedScaleTransformer : public Image::IImageTransformer, public Image::IImageTransformerResolution {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Twk::CSize size = ImageSize( source );
		Twk::CSize resultSize;
		GetResultSize( size, params, resultSize );
		const Twk::CPtr<Image::IImageInfo> sourceInfo = source->GetImageInfo();
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, resultSize, GetResultResolution( sourceInfo->GetHorizontalResolution() ),
			GetResultResolution( sourceInfo->GetVerticalResolution() ) );
		const Twk::CPtr<Twk::IObject> fetcher = CreateFetcher( source, size, resultSize );
		Twk::CPtr<IImage> result = CreateCachedImage( source->GetColorType(), info.Ptr(), fetcher.Ptr() );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		Twk::CSize resultSize;
		GetResultSize( sourceSize, params, resultSize );
		return ConvertersCreator()->CreateScaleConverter( sourceSize, resultSize );
	}

protected:
	// The fetcher of the result's lines; refuses the colour types it does not take.
	virtual Twk::CPtr<Twk::IObject> CreateFetcher( IImage* source, const Twk::CSize& size, const Twk::CSize& resultSize ) = 0;
};

class CStretchTwiceTransformer : public CFixedScaleTransformer {
public:
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize ) override
	{
		if( sourceSize.cx > Image::MaxImageSide / 2 || sourceSize.cy > Image::MaxImageSide / 2 ) {
			Image::RaiseImageTooBig();
		}
		resultSize = Twk::CSize( 2 * sourceSize.cx, 2 * sourceSize.cy );
		return true;
	}
	int GetResultResolution( int resolution ) const override { return 2 * resolution; }

protected:
	Twk::CPtr<Twk::IObject> CreateFetcher( IImage* source, const Twk::CSize& size, const Twk::CSize& ) override
	{
		return ByRasterType( source, [&]<class T>( T ) { return Twk::CPtr<Twk::IObject>( new CStretchTwiceFetcher<T>( source, size ) ); } );
	}
};

///////////////////////////////////////////////////////////////////////////////
// Scale down twice.

// Result pixel (X, Y) is the cell of source columns 2X, 2X + 1 and rows 2Y,
// 2Y + 1 that lie inside the source.
template<class T>
class CScaleDownTwiceFetcher : public CBandFetcher<T> {
public:
	CScaleDownTwiceFetcher( IImage* source, const Twk::CSize& sourceSize, const Twk::CSize& resultSize ) :
		CBandFetcher<T>( resultSize.cx, resultSize.cy ),
		source( source ),
		sourceSize( sourceSize )
	{
	}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<T>::TWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		for( int y = first; y < last; y++ ) {
			const int top = 2 * y;
			const int rows = std::min( 2, sourceSize.cy - top );
			const T* upper = reader->GetLine( top );
			const T* lower = rows == 2 ? reader->GetLine( top + 1 ) : upper;
			WriteRow( writer, y, [&]( T* row ) {
				if constexpr( std::is_same_v<T, CRleStroke> ) {
					return QuarterRuns( upper, lower, rows, row );
				} else {
					MeanRow( reinterpret_cast<const uint8_t*>( upper ), reinterpret_cast<const uint8_t*>( lower ), rows,
						reinterpret_cast<uint8_t*>( row ) );
				}
			} );
			reader->ReleaseLine( top );
			if( rows == 2 ) {
				reader->ReleaseLine( top + 1 );
			}
		}
	}

private:
	static constexpr int Channels = sizeof( T );

	const Twk::CPtr<IImage> source;
	const Twk::CSize sourceSize;
	CRleScratch scratch{ this->width, 6 };

	// The result row of black cells, those at least three quarters black, of
	// the source rows upper and lower (the same row when rows is 1): a whole
	// cell has 3 of its 4 pixels black when one of its rows is all black and
	// the other has a black pixel.
	CRleStroke* QuarterRuns( const CRleStroke* upper, const CRleStroke* lower, int rows, CRleStroke* out )
	{
		const int whole = sourceSize.cx / 2;
		CRleStroke* row = out;
		if( rows == 2 ) {
			BothBlack( upper, whole, scratch[0] );
			AnyBlack( lower, whole, scratch[1] );
			BothBlack( lower, whole, scratch[2] );
			AnyBlack( upper, whole, scratch[3] );
			Image::IntersectRleLines( scratch[0], scratch[1], scratch[4] );
			Image::IntersectRleLines( scratch[2], scratch[3], scratch[5] );
			row = Image::UniteRleLines( scratch[4], scratch[5], out ) - 1;
		} else {
			row = BothBlack( upper, whole, out ) - 1;
		}
		// The last cell of an odd width has one column: black when all of it is.
		const auto lastBlack = [this]( const CRleStroke* line ) {
			const int count = Image::RleStrokeCount( line );
			return count > 0 && line[count - 1].End == sourceSize.cx;
		};
		if( whole < this->width && lastBlack( upper ) && ( rows == 1 || lastBlack( lower ) ) ) {
			if( row != out && row[-1].End == whole ) {
				row[-1].End = static_cast<int16_t>( whole + 1 );
			} else {
				*row++ = CRleStroke{ static_cast<int16_t>( whole ), static_cast<int16_t>( whole + 1 ) };
			}
		}
		*row++ = Image::RleTerminator;
		return row;
	}

	// The whole cells with both pixels of the line black.
	static CRleStroke* BothBlack( const CRleStroke* line, int whole, CRleStroke* out )
	{
		for( ; !Image::IsTerminator( *line ); line++ ) {
			const int start = ( line->Start + 1 ) / 2;
			const int end = std::min( line->End / 2, whole );
			if( start < end ) {
				*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
			}
		}
		*out++ = Image::RleTerminator;
		return out;
	}

	// The whole cells with a black pixel of the line; cells that touch merge.
	static CRleStroke* AnyBlack( const CRleStroke* line, int whole, CRleStroke* out )
	{
		CRleStroke* first = out;
		for( ; !Image::IsTerminator( *line ); line++ ) {
			const int start = line->Start / 2;
			const int end = std::min( ( line->End + 1 ) / 2, whole );
			if( start >= end ) {
				continue;
			}
			if( out != first && start <= out[-1].End ) {
				out[-1].End = static_cast<int16_t>( end );
			} else {
				*out++ = CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( end ) };
			}
		}
		*out++ = Image::RleTerminator;
		return out;
	}

	// The rounded mean of each cell, channel by channel.
	void MeanRow( const uint8_t* upper, const uint8_t* lower, int rows, uint8_t* out ) const
	{
		const int whole = sourceSize.cx / 2;
		if( rows == 2 ) {
			for( int x = 0; x < whole; x++ ) {
				for( int k = 0; k < Channels; k++ ) {
					const int i = 2 * x * Channels + k;
					out[x * Channels + k] = static_cast<uint8_t>( ( upper[i] + upper[i + Channels] + lower[i] + lower[i + Channels] + 2 ) >> 2 );
				}
			}
		} else {
			for( int x = 0; x < whole; x++ ) {
				for( int k = 0; k < Channels; k++ ) {
					const int i = 2 * x * Channels + k;
					out[x * Channels + k] = static_cast<uint8_t>( ( upper[i] + upper[i + Channels] + 1 ) >> 1 );
				}
			}
		}
		if( whole < this->width ) {
			// The last column of an odd width.
			for( int k = 0; k < Channels; k++ ) {
				const int i = 2 * whole * Channels + k;
				out[whole * Channels + k] = static_cast<uint8_t>( rows == 2 ? ( upper[i] + lower[i] + 1 ) >> 1 : upper[i] );
			}
		}
	}
};

class CScaleDownTwiceTransformer : public CFixedScaleTransformer {
public:
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize ) override
	{
		resultSize = Twk::CSize( ( sourceSize.cx + 1 ) / 2, ( sourceSize.cy + 1 ) / 2 );
		return true;
	}
	int GetResultResolution( int resolution ) const override { return resolution / 2; }

protected:
	Twk::CPtr<Twk::IObject> CreateFetcher( IImage* source, const Twk::CSize& size, const Twk::CSize& resultSize ) override
	{
		return ByColorType(
			source, [&]<class T>( T ) { return Twk::CPtr<Twk::IObject>( new CScaleDownTwiceFetcher<T>( source, size, resultSize ) ); } );
	}
};

///////////////////////////////////////////////////////////////////////////////
// Downscale twice with smoothing.

// A band of result rows is the pyramid reduction of the source rows it
// reaches, two more above and below taken mirrored at the image's edges, so
// that every band holds the rows of the whole image's reduction.
template<class T>
class CSmoothDownscaleFetcher : public CBandFetcher<T> {
public:
	static constexpr int Channels = sizeof( T );

	CSmoothDownscaleFetcher( IImage* source, const Twk::CSize& sourceSize, const Twk::CSize& resultSize ) :
		CBandFetcher<T>( resultSize.cx, resultSize.cy ),
		source( source ),
		sourceSize( sourceSize )
	{
	}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<T>::TWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		// Padded rows 2 first - 2 ... 2 last + 1; result row first + j is
		// padded row 2 j + 2.
		const int top = 2 * first - 2;
		const int count = 2 * ( last - first ) + 4;
		cv::Mat band( count, sourceSize.cx, CV_8UC( Channels ) );
		const size_t rowBytes = static_cast<size_t>( sourceSize.cx ) * Channels;
		for( int i = 0; i < count; i++ ) {
			const int y = Mirrored( top + i, sourceSize.cy );
			std::memcpy( band.ptr( i ), reader->GetLine( y ), rowBytes );
			reader->ReleaseLine( y );
		}
		cv::Mat reduced;
		cv::pyrDown( band, reduced, cv::Size( this->width, ( count + 1 ) / 2 ) );
		const size_t resultBytes = static_cast<size_t>( this->width ) * Channels;
		for( int y = first; y < last; y++ ) {
			WriteRow( writer, y, [&]( T* row ) { std::memcpy( row, reduced.ptr( y - first + 1 ), resultBytes ); } );
		}
	}

private:
	const Twk::CPtr<IImage> source;
	const Twk::CSize sourceSize;

	// Index i of an axis of n pixels mirrored about its edge pixels.
	static int Mirrored( int i, int n )
	{
		if( n == 1 ) {
			return 0;
		}
		while( i < 0 || i >= n ) {
			i = i < 0 ? -i : 2 * n - 2 - i;
		}
		return i;
	}
};

class CDownscaleTwiceWithSmoothingTransformer : public CScaleDownTwiceTransformer {
protected:
	Twk::CPtr<Twk::IObject> CreateFetcher( IImage* source, const Twk::CSize& size, const Twk::CSize& resultSize ) override
	{
		TWK_ASSERT( source->GetColorType() != Image::ICT_BlackWhite );
		return ByRasterType(
			source, [&]<class T>( T ) { return Twk::CPtr<Twk::IObject>( new CSmoothDownscaleFetcher<T>( source, size, resultSize ) ); } );
	}
};

TWK_REGISTER_CLASS( CStretchTwiceTransformer, u"Image.StretchTwiceTransformer" );
TWK_REGISTER_CLASS( CScaleDownTwiceTransformer, u"Image.ScaleDownTwiceTransformer" );
TWK_REGISTER_CLASS( CDownscaleTwiceWithSmoothingTransformer, u"Image.DownscaleTwiceWithSmoothingTransformer" );

} // namespace

} // namespace ImageSiblings
