// The stretch-twice transformer.
#include "siblings/transform/ScaleTransformers.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"

#include "framework/Factory.h"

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

class CStretchTwiceTransformer : public Image::IImageTransformer, public Image::IImageTransformerResolution {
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
		const Twk::CPtr<Twk::IObject> fetcher =
			ByRasterType( source, [&]<class T>( T ) { return Twk::CPtr<Twk::IObject>( new CStretchTwiceFetcher<T>( source, size ) ); } );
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
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject*, Twk::CSize& resultSize ) override
	{
		if( sourceSize.cx > Image::MaxImageSide / 2 || sourceSize.cy > Image::MaxImageSide / 2 ) {
			Image::RaiseImageTooBig();
		}
		resultSize = Twk::CSize( 2 * sourceSize.cx, 2 * sourceSize.cy );
		return true;
	}
	int GetResultResolution( int resolution ) const override { return 2 * resolution; }
};

TWK_REGISTER_CLASS( CStretchTwiceTransformer, u"Image.StretchTwiceTransformer" );

} // namespace

} // namespace ImageSiblings
