// The shared pieces of the sibling module's transformers.
#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImageInfoEditor.h"
#include "image/model/ImagesCreator.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <emmintrin.h>

namespace ImageSiblings {

// Builds the infos and cached images of lazy transformer results, turns pixel rows into run lines,
// and stores parameters in archives. A lazy result gets its size and resolutions from ResultInfo,
// and CreateCachedImage then joins that info to the fetcher that computes its lines. BandHeight
// sets how many rows such a fetcher computes at once. The functions keep no state between calls,
// so what they produce depends on their arguments alone.
Twk::CPtr<Image::IImageInfo> ResultInfo( IImage* source, const Twk::CSize& size, int horizontalResolution, int verticalResolution )
{
	TWK_ASSERT( source != nullptr );
	if( size.cx > Image::MaxImageSide || size.cy > Image::MaxImageSide ) {
		Image::RaiseImageTooBig();
	}
	const Twk::CPtr<Image::IImageInfoEditor> editor = Image::GetImageInfoEditor();
	const Twk::CPtr<Image::IImageInfo> info = editor->CreateImageInfoCopy( source->GetImageInfo().Ptr(), false, false );
	editor->SetSize( info.Ptr(), size );
	editor->SetResolution( info.Ptr(), horizontalResolution, verticalResolution );
	return info;
}

Twk::CPtr<Image::IImageInfo> ResultInfo( IImage* source, const Twk::CSize& size )
{
	TWK_ASSERT( source != nullptr );
	const Twk::CPtr<Image::IImageInfo> info = source->GetImageInfo();
	return ResultInfo( source, size, info->GetHorizontalResolution(), info->GetVerticalResolution() );
}

Twk::CPtr<IImage> CreateCachedImage( Image::TImageColorType colorType, const Image::IImageInfo* info, Twk::IObject* fetcher )
{
	const Twk::CPtr<Image::IImagesCreator> creator = Image::GetImagesCreator();
	// The fetcher must implement the interface of this colour type, because each case casts it to
	// its own one.
	switch( colorType ) {
		case Image::ICT_BlackWhite:
			return creator->CreateCachedRLEImage( info, Twk::CheckedCast<Image::IRLEImageFetcher>( fetcher ) );
		case Image::ICT_Gray:
			return creator->CreateCachedGrayImage( info, Twk::CheckedCast<Image::IGrayImageFetcher>( fetcher ) );
		case Image::ICT_Color:
			return creator->CreateCachedRGBImage( info, Twk::CheckedCast<Image::IRGBImageFetcher>( fetcher ) );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

int BandHeight( Image::TImageColorType colorType, int width )
{
	// At least one row is always returned, since CBandFetcher::Fetch divides by the result.
	constexpr int BandBytes = 260000;
	switch( colorType ) {
		case Image::ICT_BlackWhite:
			// The longest run line alternates black and white: width 5 gives 3 runs and the
			// terminator, (5 + 3) / 2 = 4 strokes of 4 bytes. Width 1000 takes 2004 bytes a row,
			// so a band has 129 rows.
			return std::max( 1, BandBytes / ( 4 * ( ( width + 3 ) / 2 ) ) );
		case Image::ICT_Gray:
			return std::max( 1, BandBytes / width );
		case Image::ICT_Color:
			return std::max( 1, BandBytes / ( 3 * width ) );
	}
	TWK_INTERNAL_ERROR( "unknown colour type" );
}

CRleStroke* RunsFromMask( const uint8_t* mask, int width, CRleStroke* out )
{
	const __m128i zero = _mm_setzero_si128();
	return RunsFromFlags(
		width,
		[&]( int x ) {
			// Reads 16 bytes at once, which stays inside the row because RunsFromFlags asks for a
			// block only when x + 16 <= width.
			const __m128i bytes = _mm_loadu_si128( reinterpret_cast<const __m128i*>( mask + x ) );
			// The comparison marks the zero bytes, so the complement marks the black ones. It also
			// sets bits 16 to 31, which RunsFromFlags masks off.
			return static_cast<uint32_t>( ~_mm_movemask_epi8( _mm_cmpeq_epi8( bytes, zero ) ) );
		},
		[&]( int x ) { return mask[x] != 0; }, out );
}

CRleStroke* RunsAboveLevel( const CGrayColor* row, int width, uint8_t level, CRleStroke* out )
{
	// Unsigned comparison as a signed one of the bytes with their top bits flipped.
	const __m128i flip = _mm_set1_epi8( static_cast<char>( 0x80 ) );
	// Level 200 becomes 72 and pixel 201 becomes 73, so it is black; pixel 100 becomes -28 and
	// stays white. Level 255 becomes 127, which no byte exceeds.
	const __m128i bound = _mm_set1_epi8( static_cast<char>( level ^ 0x80 ) );
	return RunsFromFlags(
		width,
		[&]( int x ) {
			const __m128i bytes = _mm_xor_si128( _mm_loadu_si128( reinterpret_cast<const __m128i*>( row + x ) ), flip );
			return static_cast<uint32_t>( _mm_movemask_epi8( _mm_cmpgt_epi8( bytes, bound ) ) );
		},
		[&]( int x ) { return row[x] > level; }, out );
}

void AddRunCounts( const CRleStroke* line, uint8_t* counts )
{
	for( ; !Image::IsTerminator( *line ); line++ ) {
		// End is exclusive. Counts are bytes, so a column wraps to 0 at its 256th black pixel.
		for( int x = line->Start; x < line->End; x++ ) {
			counts[x]++;
		}
	}
}

void SerializeIntSettings( Twk::CArchive& archive, int32_t* values, const CIntRange* ranges, int count )
{
	if( archive.IsStoring() ) {
		for( int i = 0; i < count; i++ ) {
			archive << values[i];
		}
		return;
	}
	// Values are gathered here and copied only after the last one passes, so a refused archive
	// cannot leave the settings half loaded.
	std::vector<int32_t> loaded( static_cast<size_t>( count ) );
	for( int i = 0; i < count; i++ ) {
		archive >> loaded[i];
		if( !ranges[i].Contains( loaded[i] ) ) {
			archive.ThrowBadArchive();
		}
	}
	std::copy( loaded.begin(), loaded.end(), values );
}

Twk::CPtr<Image::ICoordinatesConvertersCreator> ConvertersCreator()
{
	return Twk::CreateObject<Image::ICoordinatesConvertersCreator>( u"Image.CoordinatesConvertersCreator" );
}

Twk::CPtr<Image::IRegion> ClippedRegionCopy( const Image::IRegion* region, const Twk::CRect& rect )
{
	// The cut is made on a new object, leaving the caller's region untouched; a null region yields
	// this new object, not null.
	const Twk::CPtr<Image::IRegion> copy = Twk::CreateObject<Image::IRegion>( u"Image.Region" );
	if( region != nullptr ) {
		copy->Assign( region );
		copy->Intersect( rect );
	}
	return copy;
}

void SerializeRegion( Twk::CArchive& archive, Twk::CPtr<Image::IRegion>& region )
{
	if( archive.IsStoring() ) {
		archive.WriteObject( region.Ptr() );
	} else {
		region = archive.ReadObjectAs<Image::IRegion>();
	}
}

void SerializeRegionParams( Twk::CArchive& archive, Twk::CPtr<Image::IRegion>& region )
{
	// The version precedes the region in both directions, so this order is part of the stored
	// format.
	archive.SerializeVersion( 0 );
	SerializeRegion( archive, region );
}

} // namespace ImageSiblings
