// The transposition, mirror and cut transformers with their parameters.
#include "siblings/transform/GeometryTransformers.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/module/BlankImageColor.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/Rotate90DegreesRaster.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <cstring>

namespace ImageSiblings {

namespace {

using Image::CLineTraits;

using Image::WhiteBlankImageColor;

// Takes the member of the colour that fits the pixel type, since the colour keeps separate
// black-white, gray and RGB values. Run rows are not filled this way; the fetchers below branch on
// CRleStroke before calling it.
template<class T>
void FillRow( T* row, int count, const Image::CBlankImageColor& color )
{
	if constexpr( std::is_same_v<T, CGrayColor> ) {
		std::memset( row, color.Gray, static_cast<size_t>( count ) );
	} else {
		std::fill( row, row + count, color.Rgb );
	}
}

///////////////////////////////////////////////////////////////////////////////
// Transposition.

using CTranspositionTransformer = CTransposingTransformer<Image::TransposeRaster>;

///////////////////////////////////////////////////////////////////////////////
// Mirror.

class CMirrorParams : public Image::IMirrorParams {
public:
	int GetMode() const override { return mode; }
	void SetMode( int value ) override
	{
		// Transform and the converter treat these two values as the only modes, so others are
		// stopped here and again in Serialize.
		TWK_ASSERT( value == 0 || value == 1 );
		mode = value;
	}
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// The mode passes through a 32-bit local in both directions. The member changes only after
		// the range check, so a refused record leaves the old mode in place.
		int32_t value = mode;
		archive.Serialize( value );
		if( value != 0 && value != 1 ) {
			archive.ThrowBadArchive();
		}
		mode = value;
	}

private:
	int mode = 0;
};

// Computes the mirrored rows band by band. Mode 0 reverses the pixels inside each row and keeps
// the row order; mode 1 takes the rows from the other end and copies them unchanged.
template<class T>
class CMirrorFetcher : public CBandFetcher<T> {
public:
	CMirrorFetcher( IImage* source, const Twk::CSize& size, int mode ) : CBandFetcher<T>( size.cx, size.cy ), source( source ), mode( mode ) {}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<T>::TWriter& writer ) override
	{
		const int width = this->width;
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		for( int y = first; y < last; y++ ) {
			// With a height of 100 in mode 1, result row 0 reads source row 99 and row 99 reads
			// row 0.
			const int sourceY = mode == 1 ? this->height - 1 - y : y;
			const T* line = reader->GetLine( sourceY );
			WriteRow( writer, y, [&]( T* row ) {
				// For run rows the lambda returns what the line function yields, while the raster
				// branches return nothing; WriteRow is used with both forms throughout these
				// fetchers.
				if constexpr( std::is_same_v<T, CRleStroke> ) {
					// Run coordinates are 16-bit, which is why the width is narrowed; the largest
					// image side, 32512, still fits.
					return mode == 0 ? Image::MirrorRleLine( line, row, static_cast<int16_t>( width ) ) : CopyRleLine( line, row );
				} else if( mode == 0 ) {
					std::reverse_copy( line, line + width, row );
				} else {
					std::memcpy( static_cast<void*>( row ), line, sizeof( T ) * static_cast<size_t>( width ) );
				}
			} );
			// The release must name the same row as GetLine, so it takes sourceY and not y, and it
			// comes after WriteRow has finished with the line.
			reader->ReleaseLine( sourceY );
		}
	}

private:
	// Rows are computed lazily, after Transform has returned, so the fetcher keeps its own pointer
	// to the source.
	const Twk::CPtr<IImage> source;
	const int mode;
};

// Wraps the source in a cached image whose rows come from CMirrorFetcher. The size does not
// change, and the coordinates converter is built from the same mode, so points and pixels move
// alike.
class CMirrorTransformer : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const int mode = ParamsOf<Image::IMirrorParams>( params ).GetMode();
		const Twk::CSize size = ImageSize( source );
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
		// The lambda's unnamed argument only carries the row type T, which then picks the matching
		// fetcher and result colour type.
		Twk::CPtr<IImage> result = ByColorType( source, [&]<class T>( T ) {
			const Twk::CPtr<CMirrorFetcher<T>> fetcher( new CMirrorFetcher<T>( source, size, mode ) );
			return CreateCachedImage( CLineTraits<T>::ColorType, info.Ptr(), fetcher.Ptr() );
		} );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		return ConvertersCreator()->CreateMirrorConverter( sourceSize, ParamsOf<Image::IMirrorParams>( params ).GetMode() );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		// The mode has no influence on the size, so the value obtained here is dropped.
		ParamsOf<Image::IMirrorParams>( params );
		resultSize = sourceSize;
		return true;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Cut to a rectangle.

bool IsValidCutRect( const Twk::CRect& rect )
{
	// The limits bound the right and bottom edges too: at most 32512 + 32512 = 65024, so adding a
	// row number to the corner stays far inside an int. The rectangle need not touch any image:
	// left -10 with width 5 passes.
	const auto within = []( int64_t value, int64_t low, int64_t high ) { return value >= low && value <= high; };
	return within( rect.Width(), 1, Image::MaxImageSide ) && within( rect.Height(), 1, Image::MaxImageSide )
		&& within( rect.left, -Image::MaxImageSide, Image::MaxImageSide ) && within( rect.top, -Image::MaxImageSide, Image::MaxImageSide );
}

// The rectangle starts unset. That state can be stored and loaded, but SetRect refuses it and
// CutRectOf asserts against it, so a rectangle must be set before the transformer is used.
class CCutRectParams : public Image::ICutRectParams {
public:
	Twk::CRect GetRect() const override { return rect; }
	void SetRect( const Twk::CRect& value ) override
	{
		TWK_ASSERT( IsValidCutRect( value ) );
		rect = value;
	}
	// The rectangle as four 32-bit integers; (0, 0, 0, 0) while unset.
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// The check runs on a copy, so a refused record leaves the current rectangle alone.
		Twk::CRect value = rect;
		archive.Serialize( value.left );
		archive.Serialize( value.top );
		archive.Serialize( value.right );
		archive.Serialize( value.bottom );
		// An all-zero rectangle has no width and would fail the validity test, so it is let
		// through separately to allow unset parameters to make the round trip.
		if( !value.IsNull() && !IsValidCutRect( value ) ) {
			archive.ThrowBadArchive();
		}
		rect = value;
	}

private:
	Twk::CRect rect;
};

// Result row y is source row y + origin.y from column origin.x on; the part
// outside the source is white.
template<class T>
class CCutRectFetcher : public CBandFetcher<T> {
public:
	// The base class gets the rectangle's size, so width and height in ComputeBand count result
	// pixels; sourceSize is kept for clipping against the source.
	CCutRectFetcher( IImage* source, const Twk::CRect& rect ) :
		CBandFetcher<T>( rect.Width(), rect.Height() ),
		source( source ),
		sourceSize( ImageSize( source ) ),
		rect( rect )
	{
	}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<T>::TWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		// The columns [left, right) are the overlap in source coordinates. For a source 100 wide
		// and a rectangle from -10 to 50 they are 0 to 50, and the pixels land at result columns
		// 10 to 59, after ten white ones.
		const int left = std::max( rect.left, 0 );
		const int right = std::min( rect.right, sourceSize.cx );
		for( int y = first; y < last; y++ ) {
			const int sourceY = y + rect.top;
			// The column test matters as much as the row test. A rectangle from 120 to 150 over a
			// source 100 wide gives left 120 and right 100, and the negative difference would
			// become a huge byte count in memcpy.
			const bool inside = sourceY >= 0 && sourceY < sourceSize.cy && left < right;
			const T* line = inside ? reader->GetLine( sourceY ) : nullptr;
			WriteRow( writer, y, [&]( T* row ) {
				if constexpr( std::is_same_v<T, CRleStroke> ) {
					// The shift by -rect.left moves source column rect.left to result column 0. A
					// row outside the source becomes a line without black, which is white, as runs
					// mark black pixels.
					return line != nullptr ? Image::CutRleLine( line, left, right, row, -rect.left ) : SingleRunLine( row, 0, 0 );
				} else {
					// The whole row is made white first, so the copy needs to cover only the
					// overlap.
					FillRow( row, this->width, WhiteBlankImageColor );
					if( line != nullptr ) {
						std::memcpy( static_cast<void*>( row + ( left - rect.left ) ), line + left, sizeof( T ) * static_cast<size_t>( right - left ) );
					}
				}
			} );
			// Only rows that were taken from the reader may be given back.
			if( inside ) {
				reader->ReleaseLine( sourceY );
			}
		}
	}

private:
	const Twk::CPtr<IImage> source;
	const Twk::CSize sourceSize;
	const Twk::CRect rect;
};

// Shared by the transformation, the converter and the size query, so an unset rectangle fails in
// the same way in each of them.
Twk::CRect CutRectOf( Twk::IObject* params )
{
	const Twk::CRect rect = ParamsOf<Image::ICutRectParams>( params ).GetRect();
	TWK_ASSERT( IsValidCutRect( rect ) );
	return rect;
}

// The result size depends on the rectangle alone; the source size matters only for clipping and
// for the converter.
class CCutRectTransformer : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Twk::CRect rect = CutRectOf( params );
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, rect.Size() );
		Twk::CPtr<IImage> result = ByColorType( source, [&]<class T>( T ) {
			const Twk::CPtr<CCutRectFetcher<T>> fetcher( new CCutRectFetcher<T>( source, rect ) );
			return CreateCachedImage( CLineTraits<T>::ColorType, info.Ptr(), fetcher.Ptr() );
		} );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		const Twk::CRect rect = CutRectOf( params );
		// The top-left corner is the place of result pixel (0, 0) in the source, and its
		// coordinates may be negative.
		return ConvertersCreator()->CreateCutConverter( sourceSize, rect.Size(), rect.TopLeft() );
	}
	bool GetResultSize( Twk::CSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		resultSize = CutRectOf( params ).Size();
		return true;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Cut to a region.

class CCutParams : public Image::ICutParams {
public:
	Twk::CPtr<Image::IRegion> GetRegion() const override { return region; }
	// A null region is accepted here; it is CutBounds that asserts one when the parameters are
	// used.
	void SetRegion( Image::IRegion* value ) override { region = value; }
	Image::CBlankImageColor GetFillColor() const override { return fill; }
	void SetFillColor( const Image::CBlankImageColor& color ) override { fill = color; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// Both settings are read into locals first, so the members are replaced only when the
		// whole record has gone through.
		Twk::CPtr<Image::IRegion> loadedRegion = region;
		Image::CBlankImageColor loadedFill = fill;
		SerializeRegion( archive, loadedRegion );
		Image::SerializeColor( archive, loadedFill );
		region = loadedRegion;
		fill = loadedFill;
	}

private:
	Twk::CPtr<Image::IRegion> region;
	Image::CBlankImageColor fill = WhiteBlankImageColor;
};

// The region's part inside the source; it must not be empty.
Twk::CRect CutBounds( const Image::IRegion* region, const Twk::CSize& sourceSize )
{
	// Transform, the converter and GetResultSize all take their rectangle from this function,
	// which keeps the image size and the mapping of points in agreement.
	TWK_ASSERT( region != nullptr );
	// A region spanning (-5, -5) to (20, 30) on a 100 by 100 source gives the bounds (0, 0) to
	// (20, 30). The clipping works on a copy, so the caller's region stays as it was.
	const Twk::CPtr<Image::IRegion> inside = ClippedRegionCopy( region, Twk::CRect( Twk::CPoint(), sourceSize ) );
	const Twk::CRect bounds = inside->GetBoundingRect();
	TWK_ASSERT( !bounds.IsEmpty() );
	return bounds;
}

// Result row y: source row y + bounds.top inside the region (moved to the
// result's origin), the fill elsewhere.
template<class T>
class CCutFetcher : public CBandFetcher<T> {
public:
	// Expects bounds from CutBounds, which lie wholly inside the source; ComputeBand therefore
	// reads rows and columns without testing them.
	CCutFetcher( IImage* source, const Image::IRegion* sourceRegion, const Twk::CRect& bounds, const Image::CBlankImageColor& fill ) :
		CBandFetcher<T>( bounds.Width(), bounds.Height() ),
		source( source ),
		region( ClippedRegionCopy( sourceRegion, bounds ) ),
		bounds( bounds ),
		fill( fill ),
		scratch( bounds.Width(), 3 )
	{
		// From here on the region's rows and runs are in result coordinates: with bounds starting
		// at (10, 20), the region's pixel (10, 20) becomes (0, 0). Only the fetcher's own copy is
		// moved.
		region->Offset( -bounds.left, -bounds.top );
	}

protected:
	void ComputeBand( int first, int last, typename CBandFetcher<T>::TWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<T>( source.Ptr() );
		for( int y = first; y < last; y++ ) {
			const T* line = reader->GetLine( y + bounds.top );
			const CRleStroke* runs = region->GetRLELine( y );
			WriteRow( writer, y, [&]( T* row ) {
				if constexpr( std::is_same_v<T, CRleStroke> ) {
					Image::CutRleLine( line, bounds.left, bounds.right, scratch[0], -bounds.left );
					// A non-zero value is white, and white needs no runs, so keeping the source's
					// black inside the region is enough.
					if( fill.BlackWhite != 0 ) {
						return Image::IntersectRleLines( scratch[0], runs, row );
					}
					// Black outside the region.
					Image::IntersectRleLines( scratch[0], runs, scratch[1] );
					SingleRunLine( scratch[2], 0, this->width );
					Image::XorRleLines( scratch[2], runs, scratch[0] );
					return Image::UniteRleLines( scratch[1], scratch[0], row );
				} else {
					FillRow( row, this->width, fill );
					// Runs are half-open and in result columns, so only the source side needs
					// bounds.left added.
					for( const CRleStroke* run = runs; !Image::IsTerminator( *run ); run++ ) {
						std::memcpy( static_cast<void*>( row + run->Start ), line + bounds.left + run->Start,
							sizeof( T ) * static_cast<size_t>( run->End - run->Start ) );
					}
				}
			} );
			reader->ReleaseLine( y + bounds.top );
		}
	}

private:
	const Twk::CPtr<IImage> source;
	const Twk::CPtr<Image::IRegion> region;
	const Twk::CRect bounds;
	const Image::CBlankImageColor fill;
	// Overwritten for every black-white row and shared by all calls on this fetcher, so two
	// ComputeBand calls on one fetcher must not overlap in time.
	CRleScratch scratch;
};

// Result size and origin both follow from the clipped region, so the same parameters can give
// different sizes for different sources.
class CCutTransformer : public Image::IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Image::ICutParams& cut = ParamsOf<Image::ICutParams>( params );
		const Twk::CPtr<Image::IRegion> region = cut.GetRegion();
		const Twk::CRect bounds = CutBounds( region.Ptr(), ImageSize( source ) );
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, bounds.Size() );
		Twk::CPtr<IImage> result = ByColorType( source, [&]<class T>( T ) {
			const Twk::CPtr<CCutFetcher<T>> fetcher( new CCutFetcher<T>( source, region.Ptr(), bounds, cut.GetFillColor() ) );
			return CreateCachedImage( CLineTraits<T>::ColorType, info.Ptr(), fetcher.Ptr() );
		} );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
	Twk::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override
	{
		const Twk::CRect bounds = CutBounds( ParamsOf<Image::ICutParams>( params ).GetRegion().Ptr(), sourceSize );
		return ConvertersCreator()->CreateCutConverter( sourceSize, bounds.Size(), bounds.TopLeft() );
	}
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override
	{
		resultSize = CutBounds( ParamsOf<Image::ICutParams>( params ).GetRegion().Ptr(), sourceSize ).Size();
		return true;
	}
};

// The classes sit in an unnamed namespace, so code elsewhere can reach them only through these
// registered names and the interfaces. Changing a name breaks whoever creates the object by it.
TWK_REGISTER_CLASS( CTranspositionTransformer, u"Image.TranspositionImageTransformer" );
TWK_REGISTER_CLASS( CMirrorParams, u"Image.MirrorParams" );
TWK_REGISTER_CLASS( CMirrorTransformer, u"Image.MirrorTransformer" );
TWK_REGISTER_CLASS( CCutRectParams, u"Image.CutRectParams" );
TWK_REGISTER_CLASS( CCutRectTransformer, u"Image.CutRectTransformer" );
TWK_REGISTER_CLASS( CCutParams, u"Image.CutParams" );
TWK_REGISTER_CLASS( CCutTransformer, u"Image.CutTransformer" );

} // namespace

} // namespace ImageSiblings
